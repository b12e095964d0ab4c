// A read whose Git run fails answers that failure, never an empty answer. Every read command of
// the table (and the opening of a repository) is called with its valid request in a repository Git
// refuses to read: a configuration it can't parse (the repository's own file, a file it includes,
// or a ".gitmodules" with conflict markers in it) or a folder owned by another user, which Git
// refuses as of dubious ownership. Each answers an error carrying Git's own words; the few that
// answer without Git where Git would refuse are listed with their reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <tuple>

#include "src/app/headless_host.h"
#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/scoped_env.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Broken { Config, Include, Gitmodules, Owner };

struct Breakage {
    Broken kind;
    std::string_view name;
    // What Git says when it refuses.
    std::string_view git_words;
};

const Breakage kBreakages[] = {
    {Broken::Config, "config", "bad config line"},
    {Broken::Include, "include", "bad config line"},
    {Broken::Gitmodules, "gitmodules", "bad config line"},
    {Broken::Owner, "owner", "dubious ownership"},
};

// The reads that run no Git at all, answered from files of the working tree: what they read is the
// same whatever Git makes of the configuration. A folder Git refuses as another user's is refused
// before any command runs, these included.
const std::map<std::string_view, std::string_view> kWithoutGit = {
    {"repo_pr_templates", "templates are files of the working tree; no Git setting names one"},
};

// The reads whose program is not Git itself: Git LFS asks Git and, where Git can't read the
// configuration, says only "Not in a Git repository." on its standard output. Such a read must fail,
// but Git's own words are not there to pass on.
const std::map<std::string_view, std::string_view> kNotGitsWords = {
    {"git_lfs_ls_files", "git-lfs tells only that it found no repository"},
};

// A user that owns nothing of ours.
constexpr uid_t kOtherUser = 65534;

// The reads that run no Git run which reads ".gitmodules", and so answer as raw Git does with
// conflict markers in it: Git reads that file only where a command looks at submodules (the
// status, a diff of the working tree, the submodule listing).
const std::map<std::string_view, std::string_view> kGitmodulesUnread = {
    {"git_log", "the log looks at no submodule"},
    {"git_log_file", "the log looks at no submodule"},
    {"git_search", "the log looks at no submodule"},
    {"git_reflog", "the reflog looks at no submodule"},
    {"git_show_commit_files", "a commit's files are read from its trees"},
    {"git_diff_commit_file", "a commit's diff is read from its trees"},
    {"git_diff_branches", "a diff of two commits is read from their trees"},
    {"git_blame", "a blame reads the file and its history"},
    {"git_diff_file", "a diff of one file looks at no other path"},
    {"git_branch_list", "references only"},
    {"git_branch_cleanup_candidates", "references only"},
    {"git_tag_list", "references only"},
    {"git_remote_list", "the configuration only"},
    {"git_resolve_ref", "references only"},
    {"git_stash_list", "references only"},
    {"git_backup_list", "references only"},
    {"git_read_blob", "an object by its name"},
    {"git_conflicts", "the index only"},
    {"git_worktree_list", "the worktree list only"},
    {"git_sparse_checkout_status", "the configuration and the patterns only"},
    {"git_composer_pending", "references only"},
    {"git_flow_status", "the configuration and references only"},
    {"git_lfs_ls_files", "LFS reads its own files"},
    {"git_lfs_env", "LFS reads its own files"},
    {"git_config_get", "the configuration only"},
    {"git_repo_hooks", "the configuration only"},
    {"git_commit_template_get", "the configuration only"},
    {"fs_read_repo_file", "a file and the index"},
    {"repo_pr_templates", "files of the working tree"},
    {"repo_open", "the branch and the repository's kind only"},
    {"repo_activate", "the branch and the repository's kind only"},
};

void append(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::app) << text;
}

void chown_all(const fs::path& dir, uid_t uid) {
    ASSERT_EQ(::lchown(dir.c_str(), uid, static_cast<gid_t>(-1)), 0) << dir;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ASSERT_EQ(::lchown(it->path().c_str(), uid, static_cast<gid_t>(-1)), 0) << it->path();
    ASSERT_FALSE(ec) << ec.message();
}

// Gives the folder back to its owner when the test ends, so that it can be cleaned away.
struct OwnerBack {
    fs::path dir;
    uid_t uid = 0;
    ~OwnerBack() {
        if (!dir.empty()) chown_all(dir, uid);
    }
};

// Breaks the repository at `dir` as `b` says; a submodule is recorded first where ".gitmodules" is
// to be broken, as Git reads that file only for the submodules it knows.
void break_repository(const fs::path& dir, const Breakage& b, OwnerBack& owner) {
    const fs::path git = dir / ".git";
    switch (b.kind) {
        case Broken::Config:
            append(git / "config", "[core\n\tbroken\n");
            break;
        case Broken::Include:
            append(git / "broken.inc", "[core\n\tbroken\n");
            append(git / "config", "[include]\n\tpath = broken.inc\n");
            break;
        case Broken::Gitmodules: {
            const RunResult head = run(dir, {"git", "rev-parse", "HEAD"});
            ASSERT_EQ(head.exit_code, 0) << head.err;
            const RunResult listed = run(dir, {"git", "ls-files", "-s"});
            if (listed.out.find("160000 ") == std::string::npos) {
                const std::string id = head.out.substr(0, head.out.find('\n'));
                const RunResult added =
                    run(dir, {"git", "update-index", "--add", "--cacheinfo", "160000," + id + ",recorded"});
                ASSERT_EQ(added.exit_code, 0) << added.err;
            }
            std::ofstream(dir / ".gitmodules") << "[submodule \"recorded\"]\n\tpath = recorded\n"
                                                  "<<<<<<< ours\n\turl = ./a\n=======\n\turl = ./b\n"
                                                  ">>>>>>> theirs\n";
            break;
        }
        case Broken::Owner: {
            struct stat st;
            ASSERT_EQ(::stat(dir.c_str(), &st), 0);
            owner = {dir, st.st_uid};
            chown_all(dir, kOtherUser);
            break;
        }
    }
}

// The reads of an open repository, and the opening and activating of one.
const std::vector<ReadCall>& every_read() {
    static const std::vector<ReadCall> all = [] {
        std::vector<ReadCall> reads = read_calls();
        reads.push_back({"repo_open"});
        reads.push_back({"repo_activate"});
        return reads;
    }();
    return all;
}

class ReadUnderRefusal : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ReadUnderRefusal, AnswersGitsFailure) {
    const ReadCall& read = every_read()[std::get<0>(GetParam())];
    const Breakage& b = kBreakages[std::get<1>(GetParam())];
    if (b.kind == Broken::Owner && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const CommandCase& c = case_named(std::string(read.command));
    HeadlessHost host;
    CaseContext ctx(host);
    const json args = read_call_args(ctx, read);
    if (HasFatalFailure()) return;
    // The repository the request acts on: an opening names its folder.
    const fs::path dir =
        read.command == "repo_open" ? fs::path(args["req"]["path"].get<std::string>()) : ctx.repo().path();

    OwnerBack owner;
    break_repository(dir, b, owner);
    if (HasFatalFailure()) return;
    // Git run directly refuses the repository.
    const RunResult raw = run(dir, {"git", "status", "--porcelain"});
    ASSERT_NE(raw.exit_code, 0) << raw.out;
    ASSERT_NE(raw.err.find(b.git_words), std::string::npos) << raw.err;

    const auto r = host.call(read.command, args.dump());
    if ((b.kind == Broken::Gitmodules && kGitmodulesUnread.count(read.command)) ||
        (b.kind != Broken::Owner && kWithoutGit.count(read.command))) {
        EXPECT_TRUE(r.ok || c.error) << read.command << ": " << r.value.substr(0, 500);
        return;
    }
    ASSERT_FALSE(r.ok) << read.command << " " << read.label << " answered " << r.value.substr(0, 500);
    if (b.kind != Broken::Owner && kNotGitsWords.count(read.command)) return;
    EXPECT_NE(r.value.find(b.git_words), std::string::npos) << read.command << ": " << r.value.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(EveryRead, ReadUnderRefusal,
                         ::testing::Combine(::testing::Range<std::size_t>(0, every_read().size()),
                                            ::testing::Range<std::size_t>(0, std::size(kBreakages))),
                         [](const auto& info) {
                             return read_call_name(every_read()[std::get<0>(info.param)]) + "_" +
                                    std::string(kBreakages[std::get<1>(info.param)].name);
                         });

// Git's refusal is Git's to make: a repository of another user that a "safe.directory" setting lets
// in answers as its owner's own.
TEST(ReadOfAnotherUsersRepository, AnswersWhereGitLetsItIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    HeadlessHost host;
    CaseContext ctx(host);
    ctx.repo().git({"config", "user.name", "Ada Lovelace"});
    const std::string& id = ctx.repo_id();
    // The test program's own settings, and the one that lets in every folder.
    TempDir config_dir;
    const fs::path global = config_dir.path() / "gitconfig";
    const char* own = std::getenv("GIT_CONFIG_GLOBAL");
    std::ofstream(global) << (own ? read_bytes(own) : std::string()) << "[safe]\n\tdirectory = *\n";
    ScopedEnv let_in("GIT_CONFIG_GLOBAL", global.string());
    OwnerBack owner;
    break_repository(ctx.repo().path(), {Broken::Owner, "owner", "dubious ownership"}, owner);
    if (HasFatalFailure()) return;
    const auto status = host.call("git_status", ctx.req().dump());
    ASSERT_TRUE(status.ok) << status.value;
    const auto value = host.call("git_config_get", ctx.req({{"key", "user.name"}}).dump());
    ASSERT_TRUE(value.ok) << value.value;
    EXPECT_EQ(json::parse(value.value)["value"], "Ada Lovelace");
    const auto opened = host.call("repo_open", json{{"req", {{"path", ctx.repo().str()}}}}.dump());
    ASSERT_TRUE(opened.ok) << opened.value;
    EXPECT_EQ(json::parse(opened.value)["repo_id"], id);
    EXPECT_EQ(json::parse(opened.value)["branch"], "main");
}

}  // namespace
}  // namespace lb::test
