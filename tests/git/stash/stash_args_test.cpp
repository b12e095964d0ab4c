// The stash area's argument lists, the decision whether
// anything would be stashed, and the message of a failed apply.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/guard.h"
#include "src/git/stash/stash.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using Argv = std::vector<std::string>;

TEST(StashArgs, PushListsAreExact) {
    test::TempRepo repo;
    auto paths = validate_repo_paths(repo.path(), {"*.txt", "-n", "dir/a b"});
    ASSERT_TRUE(paths) << paths.error().message;

    StashSaveArgs plain;
    EXPECT_EQ(stash_push_args(plain).argv(), (Argv{"stash", "push"}));
    StashSaveArgs all{"-m looks like an option", false, true, {}};
    EXPECT_EQ(stash_push_args(all).argv(),
              (Argv{"stash", "push", "--message=-m looks like an option", "-u"}));
    StashSaveArgs staged{std::nullopt, true, false, {}};
    EXPECT_EQ(stash_push_args(staged).argv(), (Argv{"stash", "push", "--staged"}));
    StashSaveArgs chosen{"wip", false, true, *paths};
    EXPECT_EQ(stash_push_args(chosen).argv(), (Argv{"stash", "push", "--message=wip", "-u", "--",
                                                    ":(literal)*.txt", ":(literal)-n", ":(literal)dir/a b"}));
    EXPECT_FALSE(stash_push_args(chosen).pathspec_input());

    EXPECT_EQ(stash_apply_args(stash_ref(2)).argv(), (Argv{"stash", "apply", "stash@{2}"}));
    const auto commit = *ObjectId::from_git(std::string(40, 'a'));
    EXPECT_EQ(stash_apply_args(commit).argv(), (Argv{"stash", "apply", std::string(40, 'a')}));
    EXPECT_EQ(stash_store_args("-m On main: x", commit).argv(),
              (Argv{"stash", "store", "--message=-m On main: x", std::string(40, 'a')}));
    EXPECT_EQ(stash_drop_args(stash_ref(0)).argv(), (Argv{"stash", "drop", "stash@{0}"}));
    EXPECT_EQ(stash_untracked_args(stash_ref(1)).argv(),
              (Argv{"stash", "show", "--only-untracked", "--name-only", "-z", "stash@{1}"}));
    // Untracked files are listed only when they would be stashed.
    EXPECT_EQ(stash_precheck_args(plain).argv(),
              (Argv{"status", "--porcelain=v2", "-z", "--untracked-files=no"}));
    EXPECT_EQ(stash_precheck_args(all).argv(),
              (Argv{"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
    EXPECT_EQ(stash_precheck_args(StashSaveArgs{std::nullopt, true, true, {}}).argv(),
              (Argv{"status", "--porcelain=v2", "-z", "--untracked-files=no"}));
}

TEST(StashNothingToStash, DecidesByStagedFlagAndStatus) {
    const FileStatus staged{"s", std::nullopt, "M", true};
    const FileStatus changed{"c", std::nullopt, "M", false};
    const FileStatus untracked{"u", std::nullopt, "?", false};
    const FileStatus ignored{"i", std::nullopt, "!", false};
    struct Case {
        std::vector<FileStatus> entries;
        bool staged_only;
        bool untracked;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {{}, false, false, "No local changes to stash"},
        {{}, true, false, "No staged changes to stash"},
        {{changed}, true, false, "No staged changes to stash"},
        {{staged}, true, false, std::nullopt},
        {{changed}, false, false, std::nullopt},
        {{untracked}, false, false, "No local changes to stash"},
        {{untracked}, false, true, std::nullopt},
        {{ignored}, false, true, "No local changes to stash"},
        {{ignored, untracked}, false, false, "No local changes to stash"},
        {{ignored, staged}, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nothing_to_stash(c.entries, c.staged_only, c.untracked), c.want)
            << c.entries.size() << " " << c.staged_only << c.untracked;
    }
}

// The drop's report names the commit Git dropped, which need not be the one it was asked for when
// the list changed in between.
TEST(StashDropReport, NamesTheDroppedCommit) {
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "stashed (with parentheses)\n");
    repo.git({"stash", "push", "-q", "-m", "a (note)"});
    const std::string sha = test::rev(repo, "stash@{0}");
    auto report = test::runner_git(repo.path(), stash_drop_args(stash_ref(0)).argv());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(dropped_stash_commit(report->out), sha) << report->out;

    EXPECT_EQ(dropped_stash_commit(""), std::nullopt);
    EXPECT_EQ(dropped_stash_commit("Dropped refs/stash@{0} (not an id)\n"), std::nullopt);
    EXPECT_EQ(dropped_stash_commit("Dropped refs/stash@{0} (" + sha), std::nullopt);
}

// Where the drop finds the checked entry in a list read again: the asked position while it holds
// the commit, else the nearest one that does, the later of two as near.
TEST(StashDropPosition, TheAskedPositionFirstThenTheNearest) {
    const auto list = [](std::string_view shas) {
        std::vector<StashEntry> out;
        for (char c : shas) {
            StashEntry e;
            e.index = static_cast<std::uint32_t>(out.size());
            e.sha = std::string(40, c);
            out.push_back(std::move(e));
        }
        return out;
    };
    const std::string a(40, 'a');
    struct Row {
        const char* name;
        std::string_view shas;  // one letter a position, stash@{0} first
        std::uint32_t asked;
        std::optional<std::uint32_t> at;
    };
    const Row rows[] = {
        {"the asked position, an earlier one holding it too", "aba", 2, 2},
        {"the asked position, a later one holding it too", "aba", 0, 0},
        {"one pushed in front", "xaba", 2, 3},
        {"one pushed in front of the newest", "xaba", 0, 1},
        {"one dropped in front", "aa", 2, 1},
        {"the only other place, far away", "abbbb", 4, 0},
        {"nowhere", "bcd", 1, std::nullopt},
        {"an empty list", "", 0, std::nullopt},
        {"past the end", "ab", 7, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto entries = list(r.shas);
        EXPECT_EQ(stash_drop_position(entries, a, r.asked), r.at);
    }
}

TEST(StashApplyFailure, MessageIsTheLineThatTellsWhatWentWrong) {
    struct Case {
        std::string_view err;
        std::string_view want;
    };
    const Case cases[] = {
        {"Auto-merging a.txt\nerror: Your local changes to the following files would be overwritten by "
         "merge:\n",
         "error: Your local changes to the following files would be overwritten by merge:"},
        {"  a.txt WOULD BE OVERWRITTEN by merge  \r\nlater\n", "a.txt WOULD BE OVERWRITTEN by merge"},
        {"note one\nCONFLICT (content): Merge conflict in a.txt\n",
         "CONFLICT (content): Merge conflict in a.txt"},
        {"hint\nsomething with Unmerged paths inside\nfatal: late\n", "something with Unmerged paths inside"},
        {"\n  \nfirst plain line\nsecond plain line\n", "first plain line"},
        {"", "git stash apply failed"},
        {" \n\t\n", "git stash apply failed"},
    };
    for (const auto& c : cases) {
        GitCommandError failed = git_error(ErrorCode::GitCommandFailed, "git stash failed");
        failed.git_stderr = std::string(c.err);
        const auto e = classify_stash_apply_failure(failed, "rid");
        EXPECT_EQ(e.code, ErrorCode::GitCommandFailed) << c.err;
        EXPECT_EQ(e.message, c.want) << c.err;
        EXPECT_EQ(e.git_stderr, std::string(c.err));
        EXPECT_EQ(e.repo_id, "rid");
    }
    // A run that never exited with a status keeps its own classification.
    const auto timeout =
        classify_stash_apply_failure(git_error(ErrorCode::Timeout, "git timed out after 5s"), "rid");
    EXPECT_EQ(timeout.code, ErrorCode::Timeout);
    EXPECT_EQ(timeout.message, "git timed out after 5s");
    EXPECT_FALSE(timeout.git_stderr);
    EXPECT_EQ(timeout.repo_id, "rid");
}

}  // namespace
}  // namespace lb
