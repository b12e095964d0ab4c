// A name or path that ends in white space reaches the object it names, never its neighbour without
// the white space: every command of a repository is sent, through the real dispatcher, each of its
// paths and names as an object named with a no-break or ideographic space at an end (a path also
// with an ASCII space) that stands beside its twin without one. Only the named object may change,
// or a refusal changes nothing: the twin's files, index entries, references (here and on the
// remotes), submodule, worktree and settings stay as they were, and no answer shows the twin.
// The paths and names are found from the command table and the records' field lists, so that a
// command or a field added later is walked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/headless_host.h"
#include "src/base/base64.h"
#include "src/git/process/text.h"
#include "tests/commands/text_places.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kIdeographic = "\xE3\x80\x80";

// The forms of a name beside its twin: a no-break space after it, an ideographic space before it;
// a path also with an ASCII space after it, which a file name may end in as well.
std::vector<std::string> named_forms(std::string_view twin, TextKind kind) {
    std::vector<std::string> out{std::string(twin) + std::string(kNbsp),
                                 std::string(kIdeographic) + std::string(twin)};
    if (kind == TextKind::Path) out.push_back(std::string(twin) + " ");
    return out;
}

std::vector<std::string> every_form(std::string_view twin, TextKind kind) {
    auto out = named_forms(twin, kind);
    out.insert(out.begin(), std::string(twin));
    return out;
}

std::string marker(std::string_view name) {
    return "<" + std::string(name) + ">\n";
}

// A repository with every twin and its named forms: files "f" (edited in the work tree), folders
// "d" and "h", branches and tags "x" and "feature/x" (each on a commit of its own that adds "on-x"),
// and where the command takes them, remotes "x" (each a bare copy of its own), populated
// submodules "s" whose checked-out commit is not the recorded one, and worktrees "w" (each with an
// edit and an untracked file). "main" and "a.txt", "origin" and "develop" stand for the values
// that a walked field's neighbours take.
class Fixture {
  public:
    explicit Fixture(std::string_view command) {
        repo_.write("a.txt", "a\n");
        for (const auto& f : every_form("f", TextKind::Path)) repo_.write(f, marker(f));
        for (const auto& d : every_form("d", TextKind::Path)) repo_.write(d + "/in", marker(d));
        for (const auto& h : every_form("h", TextKind::Path)) repo_.write(h + "/keep", "");
        repo_.git({"add", "-A"});
        repo_.git({"commit", "-q", "-m", "base"});
        if (command.starts_with("git_submodule_")) {
            const fs::path upstream = bare_copy("upstream");
            for (const auto& s : every_form("s", TextKind::Path)) {
                repo_.git(
                    {"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.string(), s});
                git_in(repo_.path() / s, {"commit", "-q", "--allow-empty", "-m", "moved"});
                if (command == "git_submodule_init")
                    repo_.git({"config", "--unset", "submodule." + s + ".url"});
            }
            repo_.git({"commit", "-q", "-m", "submodules"});
        }
        repo_.git({"branch", "develop"});
        repo_.git({"config", "gitflow.branch.master", "main"});
        repo_.git({"config", "gitflow.branch.develop", "develop"});
        for (const auto& x : every_form("x", TextKind::Name)) {
            repo_.git({"checkout", "-q", "-b", x, "main"});
            repo_.write("on-" + x, marker("on " + x));
            repo_.git({"add", "-A"});
            repo_.git({"commit", "-q", "-m", "on " + x});
            const std::string commit = trim_nl(repo_.git({"rev-parse", "HEAD"}));
            repo_.git({"tag", x, commit});
            repo_.git({"branch", "feature/" + x, commit});
            if (x == "x") twin_commit_ = commit;
        }
        repo_.git({"checkout", "-q", "main"});
        origin_ = bare_copy("origin");
        repo_.git({"remote", "add", "origin", origin_.string()});
        repo_.git({"fetch", "-q", "origin"});
        if (takes_a_remote(command))
            for (const auto& x : every_form("x", TextKind::Name))
                repo_.git(
                    {"remote", "add", x, bare_copy("remote" + std::to_string(remotes_.size())).string()});
        if (command.starts_with("git_worktree_")) {
            for (const auto& w : every_form("w", TextKind::Path)) {
                repo_.git({"worktree", "add", "-q", "--detach", worktree(w).string()});
                std::ofstream(worktree(w) / "a.txt") << "edited\n";
                std::ofstream(worktree(w) / "notes.txt") << "mine\n";
            }
        }
        for (const auto& f : every_form("f", TextKind::Path)) repo_.write(f, marker(f + " edited"));
        repo_id_ = register_repo_in(host_, repo_.path());
    }

    // The commands that reach a remote by its name.
    static bool takes_a_remote(std::string_view command) {
        for (std::string_view part : {"remote", "push", "pull", "fetch"})
            if (command.find(part) != std::string_view::npos) return true;
        return false;
    }

    HeadlessHost& host() { return host_; }
    const std::string& repo_id() const { return repo_id_; }
    fs::path worktree(std::string_view name) const { return dir_.path() / "wt" / std::string(name); }
    std::string fresh() { return "fresh-" + std::to_string(++fresh_); }
    const fs::path& origin() const { return origin_; }

    // What the twins hold, keyed by what they are.
    std::map<std::string, std::string> twins() const {
        std::map<std::string, std::string> v;
        for (const auto* p : {"f", "d/in", "h/keep", "on-x", "s/f", "s/.git"}) {
            std::error_code ec;
            v[std::string("file ") + p] =
                fs::exists(fs::symlink_status(repo_.path() / p, ec))
                    ? (fs::is_regular_file(repo_.path() / p) ? read_bytes(repo_.path() / p) : "present")
                    : "(none)";
        }
        v["index"] = repo_.git(
            {"ls-files", "-s", "--", ":(literal)f", ":(literal)s", ":(literal)on-x", ":(literal)d"});
        // Each line names its reference: a pattern matches its reference whole (or folders below
        // it, which a reference of that name rules out).
        v["refs"] = repo_.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads/x",
                               "refs/tags/x", "refs/heads/feature/x"});
        v["origin's x"] = git_in(origin_, {"for-each-ref", "refs/heads/x", "refs/tags/x"});
        // The settings in one read, each key with its values in Git's order ("--get" takes the last).
        std::map<std::string, std::vector<std::string>> settings;
        const auto listed = repo_.git_result(
            {"config", "-z", "--get-regexp",
             "^(remote\\.x\\.url|submodule\\.s\\.url|core\\.hookspath|core\\.sparsecheckout)$"});
        for (const auto& [key, value] : config_settings(listed.out)) {
            settings[std::string(key)].emplace_back(value.value_or(""));
        }
        const auto last = [&](const std::string& key) {
            const auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second.back();
        };
        if (const auto url = last("remote.x.url"); !url.empty())
            v["remote x"] = url + "\n" + git_in(url, {"for-each-ref"});
        for (const auto& url : settings["submodule.s.url"]) v["config submodule.s.url"] += url + "\n";
        v["hooks in h"] = last("core.hookspath") == "h" ? "set" : "";
        // Looked at only where there is something to see: Git answers nothing for a submodule
        // folder that isn't there, a cone where no sparse checkout is set, or a worktree of a
        // repository that has none.
        std::error_code ec;
        v["submodule s head"] = "";
        v["sparse"] = "";
        if (fs::exists(repo_.path() / "s", ec))
            v["submodule s head"] = repo_.git_result({"-C", "s", "rev-parse", "HEAD"}).out;
        if (settings.count("core.sparsecheckout")) {
            const auto cone = lines(repo_.git_result({"sparse-checkout", "list"}).out);
            v["sparse"] = std::find(cone.begin(), cone.end(), "d") != cone.end() ? "d in the cone" : "";
        }
        const auto w = worktree("w");
        v["worktree w"] = fs::exists(w) ? read_bytes(w / "a.txt") + read_bytes(w / "notes.txt") : "(none)";
        if (fs::exists(repo_.path() / ".git/worktrees", ec)) {
            std::string listed_w;
            for (const auto& line : lines(repo_.git({"worktree", "list", "--porcelain"}))) {
                if (line.starts_with("worktree "))
                    listed_w = line.substr(9) == w.string() ? "listed\n" : "";
                if (!listed_w.empty() && line.starts_with("locked")) listed_w += "locked\n";
                if (!listed_w.empty()) v["worktree w listing"] = listed_w;
            }
        }
        return v;
    }

    // What an answer holds that only the twin could have given.
    std::vector<std::string> twin_markers() const {
        return {twin_commit_.substr(0, 7), marker("f"), marker("f edited"), marker("on x"), marker("d")};
    }

  private:
    fs::path bare_copy(const std::string& name) {
        const fs::path at = dir_.path() / (name + ".git");
        git_in(dir_.path(), {"clone", "-q", "--bare", repo_.str(), at.string()});
        remotes_.push_back(at);
        return at;
    }

    HeadlessHost host_;
    TempRepo repo_;
    TempDir dir_;
    std::string repo_id_;
    std::string twin_commit_;
    fs::path origin_;
    std::vector<fs::path> remotes_;
    int fresh_ = 0;
};

// The twin a walked text names, by its command and key: a path is a file "f" unless the command
// takes a submodule, a worktree, a cone's folder or a hooks folder.
std::string twin_of(std::string_view command, std::string_view key, TextKind kind) {
    if (kind == TextKind::Name) return "x";
    if (command.starts_with("git_submodule_")) return "s";
    if (command.starts_with("git_worktree_")) return "w";
    if (command == "git_sparse_checkout_set") return "d";
    if (command == "git_repo_set_hooks_path") return "h";
    (void)key;
    return "f";
}

// What a text beside the walked one holds: an existing neighbour of no twin, or a new name where
// the command makes something.
std::string neighbour(Fixture& fx, std::string_view command, std::string_view key, TextKind kind) {
    if (key == "repo_id" || key == "repoId") return fx.repo_id();
    const bool makes =
        (command == "git_branch_create" && key == "name") || (command == "git_tag_create" && key == "name") ||
        (command == "git_branch_rename" && key == "new_name") ||
        (command == "git_remote_add" && key == "name") || (command == "git_flow_start" && key == "name") ||
        (command == "git_submodule_add" && key == "path");
    if (command == "git_worktree_add" && key == "path") return fx.worktree(fx.fresh()).string();
    if (makes) return fx.fresh();
    if (key == "url") return fx.origin().string();
    if (key == "remote") return "origin";
    return kind == TextKind::Path ? "a.txt" : "main";
}

json plain_value(Fixture& fx, std::string_view command, const ArgumentShape& a) {
    if (a.type == argument_type<std::string> || a.type == argument_type<std::optional<std::string>>)
        return neighbour(fx, command, a.key, TextKind::Name);
    if (a.type == argument_type<PathText>) return neighbour(fx, command, a.key, TextKind::Path);
    if (a.type == argument_type<FreeText>) return "x";
    if (is_list_type(a.type)) return json::array();
    if (a.type == argument_type<bool> || a.type == argument_type<std::optional<bool>>) return true;
    if (a.type == argument_type<RawJson>) return nullptr;
    return 1;
}

// The call's whole argument object, `text` at `place`. A worktree's removal is forced, so that its
// edits and untracked files would go with it.
json call_arguments(Fixture& fx, const TextPlace& place, const std::string& text) {
    const std::string_view command = place.row->name;
    const auto text_of = [&](const FieldInfo& f) {
        return f.kind == TextKind::Free ? std::string("x") : neighbour(fx, command, f.key, f.kind);
    };
    const auto args = arguments_of(*place.row);
    json out = json::object();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string key(args[i].key);
        const RecordFields* record = record_fields(args[i].type);
        if (i != place.argument) {
            out[key] =
                record ? record_json(*record, {}, nullptr, text_of) : plain_value(fx, command, args[i]);
            continue;
        }
        const json value = texts_holding(place.holds, text);
        out[key] = record ? record_json(*record, place.trail, value, text_of) : value;
        if (command == "git_worktree_remove") out[key]["force"] = true;
    }
    return out;
}

// The commands of a repository: a text of theirs names an object that is there, which the walk
// sets beside its twin. Opening, making and cloning a repository take a folder the user typed.
bool on_a_repository(const CommandRow& row) {
    for (const auto& a : arguments_of(row)) {
        if (a.key == "repo_id" || a.key == "repoId") return true;
        if (const RecordFields* r = record_fields(a.type))
            for (const auto& f : r->fields)
                if (f.key == "repo_id") return true;
    }
    return false;
}

// An answer's text, and the bytes of what it carries in base64.
std::string answer_text(const CallResult& r) {
    std::string out = r.value;
    const json a = json::parse(r.value, nullptr, false);
    if (a.is_object() && a.contains("base64") && a["base64"].is_string())
        out += decode_base64(a["base64"].get<std::string>()).value_or("");
    return out;
}

// The texts of every command of a repository, by command.
std::map<std::string_view, std::vector<TextPlace>> places_by_command() {
    std::map<std::string_view, std::vector<TextPlace>> out;
    for (TextPlace& place : text_places())
        // A commit's message names nothing: only names and paths are walked.
        if (on_a_repository(*place.row) && place_key(place) != "repo_id" &&
            (place.kind == TextKind::Name || place.kind == TextKind::Path))
            out[place.row->name].push_back(place);
    return out;
}

// Each command costs a repository of its own: the commands are walked in shards that run apart.
constexpr int kShards = 6;

class BlankEnds : public ::testing::TestWithParam<int> {};

TEST_P(BlankEnds, ANameOrPathReachesTheObjectItNamesNotItsTwin) {
    const auto by_command = places_by_command();
    ASSERT_FALSE(by_command.empty());
    int n = 0;
    for (const auto& [command, its_places] : by_command) {
        if (n++ % kShards != GetParam()) continue;
        Fixture fx(command);
        for (const TextPlace& p : its_places) {
            const TextPlace* place = &p;
            const std::string twin = twin_of(command, place_key(*place), place->kind);
            for (const auto& form : named_forms(twin, place->kind)) {
                // Git's cone patterns lose an ASCII blank at a folder's end, as Git reads any
                // pattern: a cone of "d " is Git's own "d".
                if (command == "git_sparse_checkout_set" && form.ends_with(' ')) continue;
                const std::string text = twin_of(command, place_key(*place), place->kind) == "w"
                                             ? fx.worktree(form).string()
                                             : form;
                const json args = call_arguments(fx, *place, text);
                SCOPED_TRACE(std::string(command) + " " + place->where + ": " + args.dump());
                // A cone sets what the whole work tree holds: only whether the twin joined it counts.
                const bool cone = command == "git_sparse_checkout_set";
                const auto twins = [&] {
                    auto v = fx.twins();
                    if (cone) return decltype(v){{"sparse", v["sparse"]}};
                    return v;
                };
                const auto before = twins();
                const auto r = fx.host().call(command, args.dump());
                EXPECT_EQ(twins(), before) << r.value;
                const std::string answer = answer_text(r);
                for (const auto& m : fx.twin_markers())
                    EXPECT_EQ(answer.find(m), std::string::npos) << "the twin's " << m << " in " << r.value;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, BlankEnds, ::testing::Range(0, kShards));

// The walk reaches the commands whose texts were found reaching a twin.
TEST(BlankEndsWalk, ReachesTheCommandsFoundReachingATwin) {
    const auto by_command = places_by_command();
    for (std::string_view c : {"git_worktree_remove", "git_submodule_remove", "git_stash_save",
                               "git_tag_push", "git_remote_branch_delete", "git_resolve_ref",
                               "git_flow_finish", "git_sparse_checkout_set", "git_repo_set_hooks_path"})
        EXPECT_TRUE(by_command.count(c)) << c;
}

}  // namespace
}  // namespace lb::test
