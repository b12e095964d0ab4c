// A short name that more than one reference answers to reaches no reference by Git's silent choice:
// every command with a reference, branch, start point, target or revision field is sent, through
// the real dispatcher, each item of the branch and tag listings as listed, in a repository where
// a branch "b" stands beside a tag "b", a local branch "origin/b" beside the remote-tracking
// "origin/b", a tag "origin/t" beside the remote-tracking "origin/t", and a branch beside a tag
// both named as 64 hex digits (no object id in a repository of SHA-1 objects). Where a field takes
// any revision, the short name the listing shows is refused before anything changes, and the item's
// full reference name reaches that item and no other; where a field names a branch, the branch's
// short name reaches that branch, and is refused where two branches answer to it. "@{-1}" after a
// switch from a local branch is read as that branch's name. What passes reaches what the check
// found, even where a tag of the name appears right after. The fields are found from the command
// table as the other walks find them: a field added later is walked too, or the walk fails until
// it says how.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/headless_host.h"
#include "tests/commands/text_places.h"
#include "tests/support/git_helpers.h"
#include "tests/support/headless_program.h"
#include "tests/support/host_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace ambiguous_names {

namespace fs = std::filesystem;
using nlohmann::json;

// A branch's and a tag's name: 64 hex digits, an object id only where the objects are SHA-256.
constexpr std::string_view kHex64 = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

// One listed item: the reference, the commit of its own it stands on and what marks that commit,
// and the values the listings give it.
struct Item {
    std::string ref;
    std::string marker;
    std::string commit;
    std::string shown;                // the name the listing shows: full_name, or a tag's name
    std::optional<std::string> name;  // a local branch's name, which a branch field takes
    std::string ref_name;             // the listing's full reference name
};

// What a walked command may change in the repository, and so what the walk reads after its rows.
enum class Changes {
    Nothing,  // a read: only its answer tells what it reached
    Head,     // HEAD and the commits it stands on (and a worktree the row adds)
    Refs,     // the same, and the refs it may make: a tag or branch of its own, a bisection's
};

// The three pairs, each reference on a commit of its own (off the base) that writes "who.txt" and
// "<marker>.txt"; the current branch "main" stands on a commit that adds every "<marker>.txt", so
// that a merge, pick, revert or rebase of any item goes through without a conflict.
class Fixture {
  public:
    // How the commands are called: by the host in this process, or by the program with a Git that
    // makes a tag "c" right after the first listing of the references the name "c" could mean
    // once the test arms it (arm_tag), as another program could make it while a command prepares.
    enum class Calls { InProcess, RacingTag };

    explicit Fixture(Calls calls = Calls::InProcess) {
        // The whole history in one run of Git's fast-import, each commit a second after the one
        // before: the base, each item's commit on it, then "main".
        std::string stream;
        long when = 1700000000;
        const auto commit = [&](std::string_view ref, std::string_view from, std::string_view message,
                                const std::vector<std::pair<std::string, std::string>>& files) {
            const std::string who = "T <t@example.com> " + std::to_string(++when) + " +0000\n";
            stream += "commit " + std::string(ref) + "\nauthor " + who + "committer " + who;
            stream += "data " + std::to_string(message.size()) + "\n" + std::string(message) + "\n";
            if (!from.empty()) stream += "from " + std::string(from) + "\n";
            for (const auto& [path, content] : files)
                stream += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" +
                          content + "\n";
            stream += "\n";
        };
        commit("refs/heads/main", "", "base", {{"a.txt", "a\n"}});
        // A branch of the stream's own holds the base while "main" moves on; it goes at the end.
        stream += "reset refs/heads/base\nfrom refs/heads/main\n\n";
        const std::string hex64 = "refs/heads/" + std::string(kHex64);
        const std::string tag64 = "refs/tags/" + std::string(kHex64);
        const char* refs[] = {"refs/heads/b",          "refs/tags/b",        "refs/heads/origin/b",
                              "refs/remotes/origin/b", "refs/tags/origin/t", "refs/remotes/origin/t",
                              hex64.c_str(),           tag64.c_str()};
        std::vector<std::pair<std::string, std::string>> all;
        for (std::size_t k = 0; k < std::size(refs); ++k) {
            Item it{refs[k], "mark-i" + std::to_string(k), {}, {}, {}, {}};
            commit(it.ref, "refs/heads/base", "on " + it.marker,
                   {{"who.txt", it.marker + "\n"}, {it.marker + ".txt", it.marker + "\n"}});
            all.emplace_back(it.marker + ".txt", it.marker + "\n");
            items_.push_back(std::move(it));
        }
        commit("refs/heads/main", "", "all", all);
        stream += "reset refs/heads/base\nfrom 0000000000000000000000000000000000000000\n\n";
        repo_.git({"fast-import", "--quiet"}, stream);
        repo_.git({"reset", "-q", "--hard", "main"});
        const auto ids = lines(repo_.git({"rev-parse", "main", "main^"}));
        main_ = ids.at(0);
        base_ = ids.at(1);
        repo_.git({"remote", "add", "origin", repo_.str()});
        for (const auto& line : lines(repo_.git({"for-each-ref", "--format=%(refname) %(objectname)",
                                                 "refs/heads", "refs/tags", "refs/remotes"}))) {
            const auto space = line.find(' ');
            for (auto& it : items_)
                if (it.ref == line.substr(0, space)) it.commit = line.substr(space + 1);
        }
        if (calls == Calls::RacingTag) {
            const fs::path script = dir_.path() / "git";
            // Git's listing for the check names refs/tags/c among the references it tries.
            std::ofstream(script) << "#!/bin/sh\n'" << real_git() << "' \"$@\"\nrc=$?\n"
                                  << "arm='" << armed().string() << "'\n"
                                  << "if [ -f \"$arm\" ] && [ \"$1\" = for-each-ref ]; then for a; do "
                                  << "if [ \"$a\" = refs/tags/c ]; then id=$(cat \"$arm\"); rm -f \"$arm\"; '"
                                  << real_git() << "' tag c \"$id\"; break; fi; done; fi\nexit $rc\n";
            fs::permissions(script, fs::perms::owner_all);
            ScopedEnv git_path("LARCHBOW_GIT_PATH", script.string());
            program_.emplace();
            repo_id_ = program_->open_repo(repo_.str());
        } else {
            repo_id_ = register_repo_in(host_, repo_.path());
        }
        read_listings();
        for (const auto changes : {Changes::Nothing, Changes::Head, Changes::Refs})
            start_[changes] = state("made-none", changes);
    }

    // One call through the dispatcher, by the host or the program.
    CallResult call(std::string_view command, const std::string& args) {
        if (!program_) return host_.call(command, args);
        const json answer = program_->call(command, json::parse(args));
        if (answer.contains("ok")) return {true, answer["ok"].dump()};
        return {false, answer.value("err", answer.dump())};
    }
    // The next listing of what "c" could mean is followed by a tag "c" at `commit`.
    void arm_tag(const std::string& commit) const { std::ofstream(armed()) << commit; }
    // Whether the tag was made since it was armed.
    bool tag_made() const { return !fs::exists(armed()); }
    const std::string& repo_id() const { return repo_id_; }
    const std::vector<Item>& items() const { return items_; }
    const std::string& base() const { return base_; }
    const std::string& main_commit() const { return main_; }
    std::string fresh() { return "made-" + std::to_string(++fresh_); }
    fs::path worktree(const std::string& name) const { return dir_.path() / name; }
    const TempRepo& repo() const { return repo_; }

    // What the repository holds that a row of `changes` may change: HEAD (read from its file) and
    // its last commits; with Refs, the refs the row may make and a bisection's; a worktree the row
    // added. A read changes nothing and its answer alone tells what it reached.
    std::string state(const std::string& made, Changes changes) const {
        if (changes == Changes::Nothing) return {};
        std::string s = head_state();
        if (changes == Changes::Refs) {
            s += repo_.git({"for-each-ref", "--format=%(refname) %(objectname) %(*objectname)",
                            "refs/tags/" + made, "refs/heads/" + made, "refs/bisect"});
        }
        if (fs::exists(worktree(made))) s += git_in(worktree(made), {"log", "-n", "1", "--format=%H %s"});
        return s;
    }

    // The state every row of `changes` starts in, with nothing made yet.
    const std::string& start_state(Changes changes) const { return start_.at(changes); }

    // Back to "main" on its commit, with no bisection and no worktree of a row's. HEAD is put back
    // when the row moved it (its state `after` no longer starts as every row's does), or `always`:
    // after a step of the row's own or a call that failed, which may leave more behind.
    void restore(const std::string& made, const std::string& after, bool always) {
        bool moved = always || !after.starts_with(start_state(Changes::Head));
        if (fs::exists(repo_.path() / ".git" / "BISECT_START")) {
            repo_.git({"bisect", "reset"});
            moved = true;
        }
        if (moved) repo_.git({"checkout", "-q", "-f", "-B", "main", main_});
        if (fs::exists(worktree(made))) repo_.git({"worktree", "remove", "--force", worktree(made).string()});
    }

  private:
    // The items as the listings give them.
    void read_listings() {
        const auto branches =
            call("git_branch_list", json{{"req", {{"repo_id", repo_id_}, {"include_remotes", true}}}}.dump());
        ASSERT_TRUE(branches.ok) << branches.value;
        const json listed = json::parse(branches.value);
        for (const auto& b : listed["branches"]) {
            for (auto& it : items_) {
                if (b.value("ref_name", "") != it.ref) continue;
                it.shown = b["full_name"];
                if (!b.contains("remote")) it.name = b["name"];
                it.ref_name = b["ref_name"];
            }
        }
        const auto tags = call("git_tag_list", json{{"req", {{"repo_id", repo_id_}}}}.dump());
        ASSERT_TRUE(tags.ok) << tags.value;
        const json tag_list = json::parse(tags.value);
        for (const auto& t : tag_list["tags"]) {
            for (auto& it : items_) {
                if (t["ref_name"] != it.ref) continue;
                it.shown = t["name"];
                it.ref_name = t["ref_name"];
            }
        }
    }

    // HEAD as its file names it (a branch, or the commit of a detached HEAD), and its last commits.
    std::string head_state() const {
        return read_bytes(repo_.path() / ".git" / "HEAD") +
               repo_.git({"log", "-n", "3", "--format=%H %s", "HEAD"});
    }

    fs::path armed() const { return dir_.path() / "armed"; }

    HeadlessHost host_;
    TempRepo repo_;
    TempDir dir_;
    std::optional<HeadlessProgram> program_;
    std::string repo_id_, base_, main_;
    std::map<Changes, std::string> start_;
    std::vector<Item> items_;
    int fresh_ = 0;
};

// How a walked field reads what it is sent.
enum class Reading {
    Revision,  // any revision
    // A branch: the one branch (local or remote-tracking) of the short name, whatever else answers
    // to it; refused where both a local and a remote-tracking branch do (a worktree's branch, which
    // Git reads as the local branch first, is refused there too).
    Branch,
    // The field's own kind by its own name (a local branch by its name, a tag by its own); a
    // local branch's name refused where a remote-tracking branch has it too.
    OwnName,
};

// One walked field: its command and key, how it reads its value, what a call may change, the
// call's arguments with the value in place (`made` names what the call may make), and what must
// stand before the call.
struct Walk {
    std::string_view command;
    std::string_view key;
    Reading reading;
    Changes changes;
    std::function<json(Fixture&, const std::string& value, const std::string& made)> args;
    std::function<void(Fixture&)> before = nullptr;
    // The items the field takes; all of them when empty.
    std::function<bool(const Item&)> takes = nullptr;
    // Whether the answer tells what was reached; else only the repository does (a listing of
    // every branch, a bisection's report of the commit "main" stands on, which adds every item's
    // file).
    bool answer_tells = true;
};

json req(Fixture& fx, json fields) {
    fields["repo_id"] = fx.repo_id();
    return json{{"req", std::move(fields)}};
}

bool is_local_branch(const Item& it) {
    return it.name.has_value();
}
bool is_branch(const Item& it) {
    return !it.ref.starts_with("refs/tags/");
}
bool is_tag(const Item& it) {
    return it.ref.starts_with("refs/tags/");
}

void start_bisecting(Fixture& fx) {
    fx.repo().git({"bisect", "start", fx.main_commit(), fx.base()});
}

std::vector<Walk> walks() {
    using V = const std::string&;
    return {
        {"git_merge", "branch", Reading::Branch, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"branch", v}});
         }},
        {"git_reset", "target", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"mode", "hard"}, {"target", v}, {"confirm", true}});
         }},
        {"git_tag_create", "ref", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V made) {
             return req(fx, {{"name", made}, {"ref", v}});
         }},
        {"git_blame", "git_ref", Reading::Revision, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"path", "who.txt"}, {"git_ref", v}});
         }},
        {"git_branch_create", "start_point", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V made) {
             return req(fx, {{"name", made}, {"start_point", v}});
         },
         nullptr, nullptr, false},
        {"git_checkout", "ref", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"ref", v}, {"detach", true}});
         }},
        {"git_checkout", "ref", Reading::OwnName, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"ref", v}});
         },
         nullptr, is_local_branch},
        {"git_resolve_ref", "name", Reading::OwnName, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"kind", "branch"}, {"name", v}});
         },
         nullptr, is_branch},
        {"git_resolve_ref", "name", Reading::OwnName, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"kind", "tag"}, {"name", v}});
         },
         nullptr, is_tag},
        {"git_diff_branches", "base", Reading::Branch, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"base", v}, {"head", fx.base()}});
         }},
        {"git_diff_branches", "head", Reading::Branch, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"base", fx.base()}, {"head", v}});
         }},
        {"git_show_commit_files", "sha", Reading::Revision, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"sha", v}});
         }},
        {"git_diff_commit_file", "sha", Reading::Revision, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"sha", v}, {"path", "who.txt"}});
         }},
        {"git_read_blob", "revision", Reading::Revision, Changes::Nothing,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"path", "who.txt"}, {"revision", v}});
         }},
        {"git_cherry_pick", "sha", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"sha", v}, {"confirm", true}});
         }},
        {"git_revert", "sha", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"sha", v}, {"confirm", true}});
         }},
        {"git_rebase", "onto", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"onto", v}});
         }},
        {"git_rebase_interactive", "onto", Reading::Revision, Changes::Head,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"onto", v},
                             {"todo_list", json::array({{{"action", "pick"}, {"sha", fx.main_commit()}}})}});
         }},
        {"git_bisect_start", "bad", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"bad", v}, {"good", fx.base()}});
         },
         nullptr, nullptr, false},
        {"git_bisect_start", "good", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"bad", fx.main_commit()}, {"good", v}});
         },
         nullptr, nullptr, false},
        {"git_bisect_good", "git_ref", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"git_ref", v}});
         },
         start_bisecting, nullptr, false},
        {"git_bisect_bad", "git_ref", Reading::Revision, Changes::Refs,
         [](Fixture& fx, V v, V) {
             return req(fx, {{"git_ref", v}});
         },
         start_bisecting, nullptr, false},
        {"git_worktree_add", "branch", Reading::Branch, Changes::Head,
         [](Fixture& fx, V v, V made) {
             return req(fx, {{"path", fx.worktree(made).string()}, {"branch", v}});
         }},
    };
}

// Fields that name a reference and are not walked here, each with why.
const std::map<std::pair<std::string_view, std::string_view>, std::string_view>& not_walked() {
    static const std::map<std::pair<std::string_view, std::string_view>, std::string_view> m{
        {{"git_pull", "branch"}, "a branch of the remote, named there"},
        {{"git_push", "branch"}, "matched against the local branches by their full names"},
        {{"git_remote_branch_delete", "branch"}, "a branch of the remote, named there"},
        {{"git_submodule_add", "branch"}, "a branch of the submodule's remote"},
        {{"git_tag_push", "tag"}, "pushed as refs/tags/<tag>"},
        {{"git_branch_cleanup_candidates", "base"}, "read as refs/heads/<base>"},
        {{"git_stash_apply", "sha"}, "the stash entry's own commit, compared with it"},
        {{"git_stash_pop", "sha"}, "the stash entry's own commit, compared with it"},
        {{"git_stash_drop", "sha"}, "the stash entry's own commit, compared with it"},
        {{"git_open_diff_tool", "sha"}, "starts the user's own tool; the same check as the others"},
        {{"git_rebase_interactive", "sha"}, "a commit held against the commits being replayed"},
    };
    return m;
}

// The keys of fields that name a reference, a branch, a start point, a target or a revision.
bool names_a_reference(std::string_view command, std::string_view key) {
    for (std::string_view k : {"ref", "git_ref", "branch", "start_point", "target", "onto", "base", "head",
                               "sha", "revision", "bad", "good", "tag"})
        if (key == k) return true;
    return command == "git_resolve_ref" && key == "name";
}

// Which items' commits `text` shows, by their markers and commit ids.
std::vector<std::string> items_shown(const Fixture& fx, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& it : fx.items())
        if (text.find(it.marker) != std::string_view::npos || text.find(it.commit) != std::string_view::npos)
            out.push_back(it.ref);
    return out;
}

// One row of a walked field: a value sent for an item, and the refusal's text where it is refused.
struct Row {
    const Item* item;
    std::string value;
    std::optional<std::string> refusal;
    // A step of the row's own, after the field's.
    std::function<void(Fixture&)> before = nullptr;
};

// Sends the row's value and checks that the call reached the row's item and no other.
void expect_reaches(Fixture& fx, const Walk& w, const Row& row) {
    const std::string made = fx.fresh();
    if (w.before) w.before(fx);
    if (row.before) row.before(fx);
    const json args = w.args(fx, row.value, made);
    SCOPED_TRACE(std::string(w.command) + " sent " + row.value + " for " + row.item->ref + ": " +
                 args.dump());
    const auto r = fx.call(w.command, args.dump());
    const std::string after = fx.state(made, w.changes);
    const std::string seen = (w.answer_tells ? answer_text(r) : std::string()) + after;
    EXPECT_EQ(items_shown(fx, seen), std::vector<std::string>{row.item->ref}) << r.value << "\n" << seen;
    if (w.changes != Changes::Nothing) fx.restore(made, after, w.before || !r.ok);
}

// Sends the rows' values, short names that several references answer to, and checks each
// refusal and that nothing changed. The rows share the field's step before them: a refused call
// leaves it standing.
void expect_refused(Fixture& fx, const Walk& w, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    const std::string made = fx.fresh();
    if (w.before) w.before(fx);
    // Without a step of its own the field starts where every row does.
    const std::string before = w.before ? fx.state(made, w.changes) : fx.start_state(w.changes);
    std::string after = before;
    for (const Row& row : rows) {
        if (row.before) row.before(fx);
        const json args = w.args(fx, row.value, made);
        SCOPED_TRACE(std::string(w.command) + " sent " + row.value + " for " + row.item->ref + ": " +
                     args.dump());
        const auto r = fx.call(w.command, args.dump());
        EXPECT_FALSE(r.ok) << r.value;
        const json e = json::parse(r.value, nullptr, false);
        EXPECT_EQ(e.value("code", ""), "invalid_argument") << r.value;
        EXPECT_EQ(e.value("message", ""), *row.refusal);
        EXPECT_EQ(e.value("repo_id", ""), fx.repo_id());
        after = fx.state(made, w.changes);
        EXPECT_EQ(after, before);
    }
    if (w.changes != Changes::Nothing) fx.restore(made, after, w.before != nullptr);
}

// The refusal's text for a short name: each reference it could mean, by name.
std::string refusal_for(const Fixture& fx, const std::string& shown) {
    std::vector<std::string> refs;
    for (const auto& it : fx.items())
        if (it.ref == "refs/heads/" + shown || it.ref == "refs/tags/" + shown ||
            it.ref == "refs/remotes/" + shown)
            refs.push_back(it.ref);
    std::sort(refs.begin(), refs.end());
    return "'" + shown + "' names both " + refs.at(0) + " and " + refs.at(1) + ": send the full name";
}

// The other item of `it`'s pair: the one that shows the same short name.
const Item& mate_of(const Fixture& fx, const Item& it) {
    for (const auto& other : fx.items())
        if (&other != &it && other.shown == it.shown) return other;
    ADD_FAILURE() << it.ref << " has no mate";
    return it;
}

// "@{-1}" after a switch from `it`, a local branch, and back: Git reads it as the branch's name.
Row after_switch_from(const Item& it, std::optional<std::string> refusal) {
    return {&it, "@{-1}", std::move(refusal), [name = *it.name](Fixture& fx) {
                fx.repo().git({"checkout", "-q", name});
                fx.repo().git({"checkout", "-q", "-"});
            }};
}

void walk(Fixture& fx, const Walk& w) {
    std::vector<Row> reached, refused;
    // A reference resolution reads no "@{-N}", and a blob's revision takes none of its characters.
    const bool reads_prior = w.command != "git_resolve_ref" && w.command != "git_read_blob";
    for (const Item& it : fx.items()) {
        if (w.takes && !w.takes(it)) continue;
        const Row by_short{&it, it.shown, std::nullopt};
        const Row by_full{&it, it.ref_name, std::nullopt};
        // Where the short name is refused, so is what stands for it.
        const auto with_prior = [&](std::optional<std::string> refusal) {
            if (!reads_prior || !is_local_branch(it)) return;
            (refusal ? refused : reached).push_back(after_switch_from(it, std::move(refusal)));
        };
        switch (w.reading) {
            case Reading::Revision:
                refused.push_back({&it, it.shown, refusal_for(fx, it.shown)});
                with_prior(refusal_for(fx, it.shown));
                reached.push_back(by_full);
                break;
            case Reading::Branch:
                // A tag's short name is its branch's here: only its full name names it.
                if (is_branch(it)) {
                    if (!is_branch(mate_of(fx, it))) {
                        reached.push_back(by_short);
                        with_prior(std::nullopt);
                    } else {
                        refused.push_back({&it, it.shown, refusal_for(fx, it.shown)});
                        with_prior(refusal_for(fx, it.shown));
                    }
                }
                reached.push_back(by_full);
                break;
            case Reading::OwnName:
                // A local branch by its name, a tag by its own; a remote-tracking branch's short
                // name is a local branch's first, so only its full name names it. A local branch
                // that a remote-tracking branch shares its name with is read two ways by Git.
                if (is_local_branch(it) && is_branch(mate_of(fx, it))) {
                    refused.push_back({&it, *it.name, refusal_for(fx, it.shown)});
                    with_prior(refusal_for(fx, it.shown));
                } else if (is_local_branch(it) || is_tag(it)) {
                    reached.push_back({&it, it.name.value_or(it.shown), {}});
                    if (is_local_branch(it)) with_prior(std::nullopt);
                }
                reached.push_back(by_full);
                break;
        }
    }
    expect_refused(fx, w, refused);
    for (const Row& row : reached) expect_reaches(fx, w, row);
}

// The listing's premise: the two items of each pair show the same short name, and their full
// reference names tell them apart.
TEST(AmbiguousNames, TheListingsGiveEachItemAFullNameOfItsOwn) {
    Fixture fx;
    std::set<std::string> full;
    for (const auto& it : fx.items()) {
        SCOPED_TRACE(it.ref);
        EXPECT_EQ(it.ref_name, it.ref);
        full.insert(it.ref_name);
        EXPECT_FALSE(it.commit.empty());
    }
    EXPECT_EQ(full.size(), fx.items().size());
    for (std::size_t k = 0; k + 1 < fx.items().size(); k += 2)
        EXPECT_EQ(fx.items()[k].shown, fx.items()[k + 1].shown) << fx.items()[k].ref;
}

// Each command's rows share one repository, put back after every row; the commands are parted
// among the instances so that they run apart.
constexpr int kParts = 4;

class AmbiguousNameWalk : public ::testing::TestWithParam<int> {};

TEST_P(AmbiguousNameWalk, EachListedItemReachesItselfOrIsRefused) {
    const auto all = walks();
    std::vector<std::string_view> commands;
    for (const auto& w : all)
        if (std::find(commands.begin(), commands.end(), w.command) == commands.end())
            commands.push_back(w.command);
    std::optional<Fixture> fx;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        if (static_cast<int>(c % kParts) != GetParam()) continue;
        if (!fx) fx.emplace();
        for (const auto& w : all)
            if (w.command == commands[c]) walk(*fx, w);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, AmbiguousNameWalk, ::testing::Range(0, kParts));

// Fields that send a name that passed the check as it was sent, and why.
const std::map<std::pair<std::string_view, std::string_view>, std::string_view>& sent_as_sent() {
    static const std::map<std::pair<std::string_view, std::string_view>, std::string_view> m{
        {{"git_merge", "branch"},
         "Git's merge names what it is sent in the commit's message: \"Merge branch 'b'\" stays so"},
    };
    return m;
}

// A name that passes the check reaches what the check found: a branch "c", the one reference of
// its name, is sent as refs/heads/c, so a tag "c" that another program makes right after the check
// (here Git's own stand-in, after the check's listing) is not what the command reaches. A switch,
// a worktree's branch and a resolution take refs/heads/c first or by its full name whatever else
// is there.
TEST(AmbiguousNameWalk, ANameReachesWhatTheCheckFound) {
    Fixture fx(Fixture::Calls::RacingTag);
    const Item& branch = fx.items().at(0);
    const Item& tag = fx.items().at(1);
    ASSERT_EQ(branch.ref, "refs/heads/b");
    fx.repo().git({"branch", "c", branch.commit});
    for (const auto& w : walks()) {
        if (w.takes && !w.takes(branch)) continue;
        if (sent_as_sent().count({w.command, w.key})) continue;
        fx.arm_tag(tag.commit);
        expect_reaches(fx, w, {&branch, "c", std::nullopt});
        EXPECT_TRUE(fx.tag_made()) << w.command << " " << w.key << " listed no reference of the name";
        fx.repo().git({"tag", "-d", "c"});
    }
}

// Every field of the table that names a reference is walked, or says why not.
TEST(AmbiguousNameWalk, ReachesEveryFieldThatNamesAReference) {
    const auto all = walks();
    std::set<std::pair<std::string_view, std::string_view>> walked;
    for (const auto& w : all) walked.insert({w.command, w.key});
    std::set<std::pair<std::string_view, std::string_view>> found;
    for (const TextPlace& place : text_places()) {
        const std::string_view command = place.row->name;
        const std::string_view key = place_key(place);
        if (place.kind != TextKind::Name || !names_a_reference(command, key)) continue;
        found.insert({command, key});
        EXPECT_TRUE(walked.count({command, key}) || not_walked().count({command, key}))
            << command << " " << place.where << " names a reference and is not walked";
    }
    for (const auto& w : walked) EXPECT_TRUE(found.count(w)) << w.first << " " << w.second << " is in no row";
    for (const auto& [k, why] : not_walked()) EXPECT_TRUE(found.count(k)) << k.first << " " << k.second;
}

}  // namespace ambiguous_names
}  // namespace lb::test
