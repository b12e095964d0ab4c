// A read starts no program that the repository names and writes nothing. Every read command of
// the table is called with its valid request in a repository whose configuration names an
// fsmonitor program (in the repository's own file, its worktree's file or a file it includes,
// taking turns), that has a post-index-change hook, whose files have a diff driver with a text
// conversion and an external diff program (and an external diff for every file), and whose
// tracked files' recorded times no longer match the files (a refresh of the index would write it):
// none of the programs starts, and the index stays byte for byte as it was. Git LFS is not
// installed (PATH has no git-lfs) and the repository has an alias "lfs", which Git would run in its
// place; and the user's global or system configuration (taking turns) sends Git's traces into its
// standard output: the alias never runs, and the answer is the one given without the traces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "src/app/headless_host.h"
#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/scoped_env.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
}

// Where the repository's configuration names the fsmonitor program.
enum class Placement { Own, Worktree, Included };

void name_fsmonitor(const TempRepo& repo, Placement where, const fs::path& program) {
    switch (where) {
        case Placement::Own:
            repo.git({"config", "core.fsmonitor", program.string()});
            break;
        case Placement::Worktree:
            repo.git({"config", "extensions.worktreeConfig", "true"});
            repo.git({"config", "--worktree", "core.fsmonitor", program.string()});
            break;
        case Placement::Included:
            std::ofstream(repo.path() / ".git/watch.inc")
                << "[core]\n\tfsmonitor = " << program.string() << "\n";
            repo.git({"config", "include.path", "watch.inc"});
            break;
    }
}

// Every tracked file as it is, with a recorded time that no longer matches it.
void age_tracked_files(const TempRepo& repo) {
    repo.write("aged.txt", "aged\n");
    repo.git({"add", "aged.txt"});
    for (const char* name : {"aged.txt", "a.txt"}) {
        const fs::path p = repo.path() / name;
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        if (!ec) fs::last_write_time(p, t - std::chrono::hours(1), ec);
    }
}

// The search path of a system without Git LFS, made once for the whole program.
const std::string& path_without_git_lfs() {
    static const TempDir dir;
    static const std::string path = path_without(dir.path() / "bin", "git-lfs");
    return path;
}

// Where the user's configuration names the trace targets.
enum class TraceConfig { Global, System };

class Reads : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Reads, StartNoProgramOfTheRepositoryAndWriteNothing) {
    const ReadCall& read = read_calls()[GetParam()];
    const CommandCase& c = case_named(std::string(read.command));
    HeadlessHost host;
    CaseContext ctx(host);
    const json args = read_call_args(ctx, read);
    if (HasFatalFailure()) return;

    const TempRepo& repo = ctx.repo();
    age_tracked_files(repo);
    const fs::path tools = ctx.dir();
    const fs::path started = tools / "started";
    write_script(tools / "watch", "echo \"fsmonitor $*\" >> '" + started.string() + "'\nexit 1\n");
    write_script(repo.path() / ".git/hooks/post-index-change",
                 "echo \"post-index-change $*\" >> '" + started.string() + "'\n");
    const auto where = static_cast<Placement>(GetParam() % 3);
    name_fsmonitor(repo, where, tools / "watch");
    write_script(tools / "textconv", "echo \"textconv $*\" >> '" + started.string() + "'\ncat \"$1\"\n");
    write_script(tools / "extdiff", "echo \"extdiff $*\" >> '" + started.string() + "'\n");
    std::ofstream(repo.path() / ".git/info/attributes", std::ios::app) << "* diff=shown\n";
    repo.git({"config", "diff.shown.textconv", (tools / "textconv").string()});
    repo.git({"config", "diff.shown.command", (tools / "extdiff").string()});
    repo.git({"config", "diff.external", (tools / "extdiff").string()});
    // Git would run the alias for a subcommand it finds no program of.
    repo.git({"config", "alias.lfs", "!echo \"lfs alias $*\" >> '" + started.string() + "'"});
    const fs::path index = repo.path() / ".git/index";
    const std::string index_before = read_bytes(index);

    ScopedEnv no_lfs("PATH", path_without_git_lfs());
    const auto r = host.call(read.command, args.dump());
    EXPECT_TRUE(r.ok || c.error) << read.command << ": " << r.value.substr(0, 500);
    {
        const fs::path traced = write_traced_config(tools / "traced.gitconfig");
        const bool in_system = GetParam() % 2 == static_cast<std::size_t>(TraceConfig::System);
        ScopedEnv global("GIT_CONFIG_GLOBAL", in_system ? std::string() : traced.string());
        ScopedEnv nosystem("GIT_CONFIG_NOSYSTEM", in_system ? "" : "1");
        ScopedEnv system_file("GIT_CONFIG_SYSTEM", in_system ? traced.string() : std::string());
        const auto t = host.call(read.command, args.dump());
        EXPECT_EQ(t.value, r.value) << read.command << " " << read.label << (in_system ? " system" : " global");
    }
    EXPECT_FALSE(fs::exists(started))
        << read.command << " " << read.label << " started: " << read_bytes(started);
    EXPECT_EQ(read_bytes(index), index_before) << read.command << " " << read.label << " wrote the index";
    EXPECT_FALSE(fs::exists(repo.path() / ".git/index.lock"));

    // The programs are in force for Git run directly.
    repo.git({"lfs", "ls-files"});
    repo.git({"status", "--porcelain"});
    repo.git({"diff", "--cached", "--", "aged.txt"});
    repo.git({"diff", "--cached", "--no-ext-diff", "--", "aged.txt"});
    const std::string raw = read_bytes(started);
    EXPECT_NE(raw.find("fsmonitor"), std::string::npos) << static_cast<int>(where);
    EXPECT_NE(raw.find("post-index-change"), std::string::npos);
    EXPECT_NE(raw.find("extdiff"), std::string::npos);
    EXPECT_NE(raw.find("textconv"), std::string::npos);
    EXPECT_NE(raw.find("lfs alias ls-files"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryRead, Reads, ::testing::Range<std::size_t>(0, read_calls().size()),
                         [](const auto& info) { return read_call_name(read_calls()[info.param]); });

}  // namespace
}  // namespace lb::test
