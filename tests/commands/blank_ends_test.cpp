// A text that ends in white space reaches what it names, never its neighbour without the white
// space: every command of a repository (and the commands that clone, make or open one) is sent,
// through the real dispatcher, each of its texts (paths, names, URLs, patterns, settings values,
// messages and any free text) as the text of an object named with white space at an end: a no-break
// space after it, an ideographic space before it, an ASCII space after it, and one more blank that
// turns with each text (Unicode's and ASCII's, line breaks and tabs among them, at either end). The
// object stands beside its twin without the white space. Only the named object may change, or a
// refusal changes nothing: the twin's files, index entries, references (here and on the remotes),
// submodule, worktree, settings, attributes, messages and folders stay as they were, and no answer
// shows the twin. The texts are found from the command table and the records' field lists, so that
// a command or a field added later is walked too.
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

// The white space a text may end in: first what Git's own cleanup of a text keeps (white space
// beyond ASCII: line and paragraph separators, the next line control, Ogham's space mark, a figure
// space; and a vertical tab and a form feed), then what it takes off (a space, a tab, a line break).
constexpr std::string_view kBlanks[] = {
    kNbsp, kIdeographic, "\xE2\x80\xA8", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\x87", "\v",
    "\f",  " ",          "\t",           "\r",       "\n",
};
constexpr std::size_t kKeptByGit = 8;

// A text with `blank` after it, or before it.
std::string with_blank(std::string_view text, std::string_view blank, bool after) {
    return after ? std::string(text) + std::string(blank) : std::string(blank) + std::string(text);
}

// The objects that stand beside a twin: a no-break space after it, an ideographic space before it;
// a path also with an ASCII space after it, which a file name may end in as well.
std::vector<std::string> named_forms(std::string_view twin, TextKind kind) {
    std::vector<std::string> out{with_blank(twin, kNbsp, true), with_blank(twin, kIdeographic, false)};
    if (kind == TextKind::Path) out.push_back(std::string(twin) + " ");
    return out;
}

std::vector<std::string> every_form(std::string_view twin, TextKind kind) {
    auto out = named_forms(twin, kind);
    out.insert(out.begin(), std::string(twin));
    return out;
}

// The texts a walked place is sent: the named objects' (and an ASCII space after the twin, which no
// reference name can hold), and the turn'th blank of all at the turn's end. Where Git itself takes
// its own white space off a text's ends (a message's cleanup, a cone's folders, a trailer), the
// blanks it keeps alone: what Git keeps must arrive.
std::vector<std::string> walked_forms(std::string_view twin, bool git_trims, std::size_t turn) {
    std::vector<std::string> out{with_blank(twin, kNbsp, true), with_blank(twin, kIdeographic, false)};
    if (!git_trims) out.push_back(std::string(twin) + " ");
    const std::size_t n = git_trims ? kKeptByGit : std::size(kBlanks);
    const std::string turned = with_blank(twin, kBlanks[turn % n], (turn / n) % 2 == 0);
    if (std::find(out.begin(), out.end(), turned) == out.end()) out.push_back(turned);
    return out;
}

std::string marker(std::string_view name) {
    return "<" + std::string(name) + ">\n";
}

// The first pattern of an attributes line as Git reads it: Git splits at ASCII blanks alone.
std::string_view attribute_pattern(std::string_view line) {
    constexpr std::string_view kGitBlanks = " \t\r\n";
    const auto begin = line.find_first_not_of(kGitBlanks);
    if (begin == std::string_view::npos) return {};
    line.remove_prefix(begin);
    return line.substr(0, line.find_first_of(kGitBlanks));
}

// The history every fixture starts from, made once and copied: files "f" and folders "d" and "h"
// committed on "main", "develop" beside it, and branches and tags "x" and "feature/x" (each on a
// commit of its own that adds "on-x").
struct History {
    TempRepo repo;
    std::string twin_commit;

    History() {
        repo.write("a.txt", "a\n");
        for (const auto& f : every_form("f", TextKind::Path)) repo.write(f, marker(f));
        for (const auto& d : every_form("d", TextKind::Path)) repo.write(d + "/in", marker(d));
        for (const auto& h : every_form("h", TextKind::Path)) repo.write(h + "/keep", "");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m", "base"});
        repo.git({"branch", "develop"});
        repo.git({"config", "gitflow.branch.master", "main"});
        repo.git({"config", "gitflow.branch.develop", "develop"});
        for (const auto& x : every_form("x", TextKind::Name)) {
            repo.git({"checkout", "-q", "-b", x, "main"});
            repo.write("on-" + x, marker("on " + x));
            repo.git({"add", "-A"});
            repo.git({"commit", "-q", "-m", "on " + x});
            const std::string commit = trim_nl(repo.git({"rev-parse", "HEAD"}));
            repo.git({"tag", x, commit});
            repo.git({"branch", "feature/" + x, commit});
            if (x == "x") twin_commit = commit;
        }
        repo.git({"checkout", "-q", "main"});
    }
};

const History& history() {
    static const History h;
    return h;
}

// A repository with every twin and its named forms: the history above (its files "f" edited in the
// work tree), and where the command takes them, remotes "x" (each a bare copy of its own), populated
// submodules "s" whose checked-out commit is not the recorded one, worktrees "w" (each with an
// edit and an untracked file), repositories to clone or add at the URL "U", an empty folder "T"
// to clone or make a repository in, the setting "user.x" and Git LFS patterns "x". "main" and
// "a.txt", "origin" and "develop" stand for the values that a walked field's neighbours take.
class Fixture {
  public:
    explicit Fixture(std::string_view command) : command_(command) {
        fs::remove_all(repo_.path() / ".git");
        fs::copy(history().repo.path(), repo_.path(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing);
        twin_commit_ = history().twin_commit;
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
        // Repositories at the URL "U" and at the named forms a clone can reach.
        if (command == "git_clone" || command == "git_submodule_add" || command == "git_remote_add" ||
            command == "git_remote_set_url") {
            for (const auto& u : every_form("U", TextKind::Path))
                if (!u.starts_with(kIdeographic))
                    git_in(dir_.path(), {"clone", "-q", "--bare", repo_.str(), u});
        }
        fs::create_directories(dir_.path() / "T");
        fs::create_directories(dir_.path() / "made");
        if (command == "git_config_get") repo_.git({"config", "user.x", "<user.x>"});
        // The patterns as Git LFS writes them, every one tracked for an untrack to leave alone.
        if (command == "git_lfs_untrack")
            std::ofstream(repo_.path() / ".gitattributes")
                << "x filter=lfs diff=lfs merge=lfs -text\n"
                << "x" << kNbsp << " filter=lfs diff=lfs merge=lfs -text\n"
                << kIdeographic << "x filter=lfs diff=lfs merge=lfs -text\n"
                << "x[[:space:]] filter=lfs diff=lfs merge=lfs -text\n";
        for (const auto& f : every_form("f", TextKind::Path)) repo_.write(f, marker(f + " edited"));
        repo_id_ = register_repo_in(host_, repo_.path());
    }

    // The commands that reach a remote by its name.
    static bool takes_a_remote(std::string_view command) {
        for (std::string_view part : {"remote", "push", "pull", "fetch"})
            if (command.find(part) != std::string_view::npos) return true;
        return false;
    }

    // What each call needs to do its work rather than refuse for want of it: a change staged for a
    // commit, and one in "a.txt" for a stash of that file alone.
    void before_each_call() {
        if (command_ == "git_commit") {
            const std::string name = fresh();
            repo_.write(name, name);
            repo_.git({"add", "--", name});
        }
        if (command_ == "git_stash_save") repo_.write("a.txt", fresh());
    }

    HeadlessHost& host() { return host_; }
    const std::string& repo_id() const { return repo_id_; }
    const fs::path& repo_path() const { return repo_.path(); }
    fs::path worktree(std::string_view name) const { return dir_.path() / "wt" / std::string(name); }
    const fs::path& folder() const { return dir_.path(); }
    fs::path beside(std::string_view name) const { return dir_.path() / std::string(name); }
    fs::path made(std::string_view name) const { return dir_.path() / "made" / std::string(name); }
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
        // Every reference with its subject: the twin's own references, and any message made as the
        // twin's text ("x", or "On main: x" for a stash).
        const auto listed =
            repo_.git({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(contents:subject)%00"});
        const auto fields = split_fields(listed, '\0');
        for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
            const auto name = trim_ascii_space(fields[i]);
            if (name == "refs/heads/x" || name == "refs/tags/x" || name == "refs/heads/feature/x")
                v["refs"] += std::string(name) + " " + std::string(fields[i + 1]) + "\n";
            if (fields[i + 2] == "x" || fields[i + 2].ends_with(": x"))
                v["messages that are the twin's text"] += std::string(name) + "\n";
        }
        // Only a command that reaches a remote by its name can change a remote's references.
        if (takes_a_remote(command_))
            v["origin's x"] = git_in(origin_, {"for-each-ref", "refs/heads/x", "refs/tags/x"});
        // The settings in one read, each key with its values in Git's order ("--get" takes the last).
        std::map<std::string, std::vector<std::string>> settings;
        const auto config = repo_.git_result({"config", "-z", "--get-regexp", "."});
        const std::string url_twin = beside("U").string();
        for (const auto& [key, value] : config_settings(config.out)) {
            settings[std::string(key)].emplace_back(value.value_or(""));
            if (value == "x" || value == url_twin) v["settings that hold a twin"] += std::string(key) + "\n";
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
        // The patterns Git reads as "x".
        std::ifstream attributes(repo_.path() / ".gitattributes");
        for (std::string line; std::getline(attributes, line);)
            if (attribute_pattern(line) == "x") v["attributes of x"] += line + "\n";
        // The folder "T", and what was cloned or made elsewhere from the twins "U" and "x".
        for (const auto& e : fs::directory_iterator(dir_.path() / "T", ec))
            v["folder T"] += e.path().filename().string() + "\n";
        for (const auto& e : fs::directory_iterator(dir_.path() / "made", ec)) {
            const auto git = e.path() / ".git";
            if (read_if_there(git / "config").find("url = " + url_twin + "\n") != std::string::npos)
                v["clones of U"] += e.path().filename().string() + "\n";
            if (read_if_there(git / "HEAD") == "ref: refs/heads/x\n")
                v["repositories made on x"] += e.path().filename().string() + "\n";
        }
        return v;
    }

    // What an answer holds that only the twin could have given.
    std::vector<std::string> twin_markers() const {
        std::vector<std::string> out{twin_commit_.substr(0, 7),
                                     marker("f"),
                                     marker("f edited"),
                                     marker("on x"),
                                     marker("d"),
                                     "<user.x>"};
        // The repository's own folder, as the opening of a folder answers it.
        if (command_ == "repo_open") out.push_back(json(repo_.str()).dump());
        return out;
    }

  private:
    static std::string read_if_there(const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) ? read_bytes(p) : std::string();
    }

    fs::path bare_copy(const std::string& name) {
        const fs::path at = dir_.path() / (name + ".git");
        git_in(dir_.path(), {"clone", "-q", "--bare", repo_.str(), at.string()});
        remotes_.push_back(at);
        return at;
    }

    std::string command_;
    HeadlessHost host_;
    TempRepo repo_;
    TempDir dir_;
    std::string repo_id_;
    std::string twin_commit_;
    fs::path origin_;
    std::vector<fs::path> remotes_;
    int fresh_ = 0;
};

// A walked text's twin: its name, and the folder it stands in when the text is a whole path.
struct Twin {
    std::string name;
    std::optional<fs::path> folder;

    std::string text(std::string_view form) const {
        return folder ? (*folder / std::string(form)).string() : std::string(form);
    }
};

// The twin a walked text names, by its command and key: a path is a file "f" unless the command
// takes a submodule, a worktree, a cone's folder, a hooks folder, a folder to clone, make a
// repository or add a worktree in, or a repository to open; a URL names the repository "U"; a
// configuration key the setting "user.x"; any other text "x".
Twin twin_of(const Fixture& fx, std::string_view command, std::string_view key, TextKind kind) {
    if (key == "url") return {"U", fx.folder()};
    if (command == "git_config_get" && key == "key") return {"user.x", std::nullopt};
    if (kind != TextKind::Path) return {"x", std::nullopt};
    // A folder that may receive a repository or a worktree: "T", empty.
    if (command == "git_clone" || command == "git_init" || command == "git_worktree_add")
        return {"T", fx.folder()};
    if (command == "repo_open") return {fx.repo_path().filename().string(), fx.repo_path().parent_path()};
    if (command.starts_with("git_submodule_")) return {"s", std::nullopt};
    if (command.starts_with("git_worktree_")) return {"w", fx.folder() / "wt"};
    if (command == "git_sparse_checkout_set") return {"d", std::nullopt};
    if (command == "git_repo_set_hooks_path") return {"h", std::nullopt};
    return {"f", std::nullopt};
}

// Where Git itself takes its own white space off a text's ends: a message's cleanup, a cone's
// folders and a trailer's value.
bool git_trims_own_space(std::string_view command, std::string_view key, TextKind kind) {
    return kind == TextKind::Message || kind == TextKind::Free || command == "git_sparse_checkout_set" ||
           key == "co_authors";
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
    if ((command == "git_clone" && key == "dir") || (command == "git_init" && key == "path"))
        return fx.made(fx.fresh()).string();
    // A profile without an e-mail: each walked value is written alone, and a stale name is looked at.
    if (command == "git_set_identity" && (key == "name" || key == "email")) return "";
    if (makes) return fx.fresh();
    if (key == "url") return fx.origin().string();
    if (key == "remote" || (command == "git_remote_set_url" && key == "name")) return "origin";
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
// edits and untracked files would go with it; a stash whose paths are not walked takes "a.txt"
// alone, which leaves the twins' edits where they are.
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
        if (command == "git_stash_save" && place_key(place) != "paths") out[key]["paths"] = {"a.txt"};
    }
    return out;
}

// The commands a walked text reaches: those of a repository, whose texts name objects that are
// there, and those that clone, make or open one, whose folders and URLs the user typed.
bool walked_command(const CommandRow& row) {
    if (row.name == "git_clone" || row.name == "git_init" || row.name == "repo_open") return true;
    for (const auto& a : arguments_of(row)) {
        if (a.key == "repo_id" || a.key == "repoId") return true;
        if (const RecordFields* r = record_fields(a.type))
            for (const auto& f : r->fields)
                if (f.key == "repo_id") return true;
    }
    return false;
}

// Every text of the walked commands, by command.
std::map<std::string_view, std::vector<TextPlace>> places_by_command() {
    std::map<std::string_view, std::vector<TextPlace>> out;
    for (TextPlace& place : text_places(FreeTexts::Take))
        if (walked_command(*place.row) && place_key(place) != "repo_id" && place_key(place) != "repoId")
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
    // Each text's turn among the blanks, the same in every shard.
    std::size_t turn = 0;
    for (const auto& [command, its_places] : by_command) {
        if (n++ % kShards != GetParam()) {
            turn += its_places.size();
            continue;
        }
        Fixture fx(command);
        for (const TextPlace& place : its_places) {
            const auto key = place_key(place);
            const Twin twin = twin_of(fx, command, key, place.kind);
            for (const auto& form :
                 walked_forms(twin.name, git_trims_own_space(command, key, place.kind), turn)) {
                fx.before_each_call();
                const json args = call_arguments(fx, place, twin.text(form));
                SCOPED_TRACE(std::string(command) + " " + place.where + ": " + args.dump());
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
                // A new branch is answered with every branch, the twin's among them: its references
                // are looked at above.
                if (command == "git_branch_create") continue;
                const std::string answer = answer_text(r);
                for (const auto& m : fx.twin_markers())
                    EXPECT_EQ(answer.find(m), std::string::npos) << "the twin's " << m << " in " << r.value;
            }
            ++turn;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, BlankEnds, ::testing::Range(0, kShards));

// The walk reaches the commands whose texts were found reaching a twin, and their texts of every
// kind.
TEST(BlankEndsWalk, ReachesTheCommandsFoundReachingATwin) {
    const auto by_command = places_by_command();
    for (std::string_view c : {"git_worktree_remove", "git_submodule_remove", "git_stash_save",
                               "git_tag_push", "git_remote_branch_delete", "git_resolve_ref",
                               "git_flow_finish", "git_sparse_checkout_set", "git_repo_set_hooks_path"})
        EXPECT_TRUE(by_command.count(c)) << c;
    std::set<std::string> texts;
    for (const auto& [command, its_places] : by_command)
        for (const auto& place : its_places) texts.insert(std::string(command) + " " + place.where);
    for (std::string_view t : {"git_lfs_track pattern",
                               "git_lfs_untrack pattern",
                               "git_remote_add req.url",
                               "git_remote_set_url req.url",
                               "git_clone req.url",
                               "git_clone req.dir",
                               "git_init req.path",
                               "repo_open req.path",
                               "git_submodule_add req.url",
                               "git_set_identity req.name",
                               "git_set_identity req.email",
                               "git_set_identity req.stale_name",
                               "git_gpg_set_signing_key key",
                               "git_config_get req.key",
                               "git_search req.query",
                               "git_tag_create req.message",
                               "git_stash_save req.message",
                               "git_commit req.message",
                               "git_flow_finish req.tag_message",
                               "git_worktree_lock req.reason"})
        EXPECT_TRUE(texts.count(std::string(t))) << t;
}

}  // namespace
}  // namespace lb::test
