// Git writes only where the program looks: every command on a repository, with its one valid
// request, in each layout of the folder it names. Where the folder's files send Git to another
// working tree (a ".git" that is no repository, so that Git works in the repository above; a
// "core.worktree" naming another folder, or naming the folder through a link that leads elsewhere
// since), the command is refused and nothing anywhere changes, though the folder was a good
// repository when it was registered (activating it too, which only reads: its answer would be
// another repository's branch). Where Git's working tree is the
// folder itself (a linked worktree; a Git folder elsewhere named by a ".git" file, with
// "core.worktree" naming the folder as a submodule's does), the command is not refused for it; and
// where a value names the folder, every Git of the call that works on it is given the folder itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/command_table.h"
#include "src/git/command/repo_command.h"
#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/request_fields.h"
#include "tests/support/scoped_env.h"

namespace lb::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Everything below `root` (its Git folders too): each entry's kind and bytes or link target.
std::map<std::string, std::string> everything(const fs::path& root, bool with_git = true) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).generic_string();
        if (!with_git && it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) {
            out[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "folder";
        } else {
            out[rel] = "file " + read_bytes(it->path());
        }
    }
    return out;
}

// `args` with every text that is `from` replaced by `to`.
json with_id(json args, const std::string& from, const std::string& to) {
    if (args.is_string() && args.get<std::string>() == from) return to;
    if (args.is_object() || args.is_array())
        for (auto& v : args) v = with_id(v, from, to);
    return args;
}

bool names(const json& args, const std::string& id) {
    if (args.is_string()) return args.get<std::string>() == id;
    if (args.is_object() || args.is_array())
        for (const auto& v : args)
            if (names(v, id)) return true;
    return false;
}

// The code of an error record, or the error text itself.
std::string failure_of(const CallResult& r) {
    auto e = json::parse(r.value, nullptr, false);
    if (e.is_object()) return e.value("code", "");
    return r.value;
}

bool refused_for_layout(const CallResult& r) {
    if (r.ok) return false;
    const std::string f = failure_of(r);
    return f == "not_a_git_repo" ||
           f.find("not the top folder of its git working tree: ") != std::string::npos;
}

// A layout that sends Git elsewhere: the command is refused, and nothing changes where the
// program looked nor where Git would have worked.
void expect_refused(const CommandCase& c, HeadlessHost& host, const json& args,
                    const std::vector<fs::path>& places) {
    std::vector<std::map<std::string, std::string>> before;
    for (const auto& p : places) before.push_back(everything(p));
    const auto r = host.call(c.name, args.dump());
    EXPECT_FALSE(r.ok) << r.value;
    if (!c.error) {
        EXPECT_TRUE(refused_for_layout(r)) << r.value;
    }
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(everything(places[i]), before[i]) << places[i];
}

// The command lines of the Gits that worked on `work_tree` without being given it in
// GIT_WORK_TREE, from the trace events in `events` (written with GIT_TRACE2_ENV_VARS naming it).
std::vector<std::string> runs_not_given_the_work_tree(const fs::path& events, const fs::path& work_tree) {
    struct Run {
        std::string argv;
        bool here = false;
        bool given = false;
    };
    std::map<std::string, Run> runs;
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
        const auto e = json::parse(line, nullptr, false);
        if (!e.is_object()) continue;
        Run& run = runs[e.value("sid", "")];
        const std::string event = e.value("event", "");
        if (event == "start") run.argv = e.value("argv", json::array()).dump();
        if (event == "def_repo") run.here = run.here || e.value("worktree", "") == work_tree.string();
        if (event == "def_param") run.given = run.given || e.value("param", "") == "GIT_WORK_TREE";
    }
    std::vector<std::string> out;
    for (const auto& [sid, run] : runs)
        if (run.here && !run.given) out.push_back(run.argv);
    return out;
}

class Layouts : public ::testing::TestWithParam<std::string> {};

TEST_P(Layouts, GitWritesNowhereTheCommandDidNotLook) {
    const CommandCase& c = case_named(GetParam());
    HeadlessHost host;
    CaseContext ctx(host);
    const json args = c.args(ctx);
    if (HasFatalFailure()) return;
    const std::string id = ctx.repo_id();
    ASSERT_TRUE(names(args, id));
    const fs::path top = ctx.repo().path();

    {
        SCOPED_TRACE("a subfolder whose .git is an empty folder");
        const fs::path sub = top / "lb-empty";
        fs::create_directories(sub / ".git");
        const auto sub_id = register_repo_in(host, sub);
        expect_refused(c, host, with_id(args, id, sub_id), {top});
        fs::remove_all(sub);
    }
    {
        SCOPED_TRACE("a subfolder whose .git has lost its HEAD");
        const fs::path sub = top / "lb-damaged";
        make_nested_repo(sub);
        const auto sub_id = register_repo_in(host, sub);
        fs::remove(sub / ".git/HEAD");
        expect_refused(c, host, with_id(args, id, sub_id), {top});
        fs::remove_all(sub);
    }
    {
        SCOPED_TRACE("core.worktree naming another folder");
        const fs::path elsewhere = ctx.dir();
        make_nested_repo(elsewhere / "tp/lib");
        std::ofstream(elsewhere / "notes.txt") << "the user's own\n";
        ctx.repo().git({"config", "core.worktree", elsewhere.string()});
        expect_refused(c, host, args, {top, elsewhere});
        ctx.repo().git({"config", "--unset", "core.worktree"});
    }
    {
        SCOPED_TRACE("core.worktree naming the folder through a link that then leads elsewhere");
        // To the folder of the row above, with the user's repository and notes.
        const fs::path elsewhere = ctx.dir();
        const fs::path link = elsewhere / "lb-link";
        fs::create_directory_symlink(top, link);
        ctx.repo().git({"config", "core.worktree", link.string()});
        // Git approves the folder while the link leads to it.
        ASSERT_TRUE(resolve_repo(host.app(), id));
        fs::remove(link);
        fs::create_directory_symlink(elsewhere, link);
        expect_refused(c, host, args, {top, elsewhere});
        ctx.repo().git({"config", "--unset", "core.worktree"});
        fs::remove(link);
    }
    {
        SCOPED_TRACE("a linked worktree");
        const fs::path linked = ctx.dir() / "linked";
        if (ctx.repo().git_result({"worktree", "add", "-q", "--detach", linked.string()}).exit_code == 0) {
            const auto linked_id = register_repo_in(host, linked);
            const auto files = everything(top, false);
            const auto r = host.call(c.name, with_id(args, id, linked_id).dump());
            EXPECT_FALSE(refused_for_layout(r)) << r.value;
            EXPECT_EQ(everything(top, false), files);
        }
    }
    {
        SCOPED_TRACE("a Git folder elsewhere, named by a .git file, and core.worktree naming the folder");
        const fs::path git_dir = ctx.dir() / "top.git";
        fs::rename(top / ".git", git_dir);
        std::ofstream(top / ".git") << "gitdir: " << git_dir.string() << "\n";
        git_in(top, {"config", "core.worktree", fs::relative(top, git_dir).string()});
        git_in(top, {"worktree", "repair"});
        // Approved before the call, whose runs are then all its own.
        ASSERT_TRUE(resolve_repo(host.app(), id));
        const fs::path events = ctx.dir() / "events";
        CallResult r;
        {
            ScopedEnv trace("GIT_TRACE2_EVENT", events.string());
            ScopedEnv shown("GIT_TRACE2_ENV_VARS", "GIT_WORK_TREE");
            r = host.call(c.name, args.dump());
        }
        EXPECT_FALSE(refused_for_layout(r)) << r.value;
        // A value names the working tree, and a link on it may lead elsewhere by the time of a
        // later run: every Git of the call that works on the folder was given the folder itself.
        EXPECT_EQ(runs_not_given_the_work_tree(events, fs::canonical(top)), std::vector<std::string>{});
    }
}

// The commands that name a repository: an argument, or a field of the request record, "repo_id".
std::vector<std::string> repository_commands() {
    const auto is_id = [](std::string_view key) { return key == "repo_id" || key == "repoId"; };
    std::vector<std::string> out;
    for (const auto& row : all_commands()) {
        bool takes = false;
        for (const auto& arg : arguments_of(row)) {
            takes = takes || is_id(arg.key);
            if (const auto* record = record_fields(arg.type))
                for (const auto& f : record->fields) takes = takes || is_id(f.key);
        }
        // Commands that run no Git and take no look at the folder: close forgets the id, stopping a
        // watcher ends it. Activating reads the branch, which must be the folder's own.
        static constexpr std::string_view kNoWrites[] = {"repo_close", "watcher_stop"};
        if (takes && std::find(std::begin(kNoWrites), std::end(kNoWrites), row.name) == std::end(kNoWrites))
            out.emplace_back(row.name);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Layouts, ::testing::ValuesIn(repository_commands()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lb::test
