// The stash area's argument lists, the decision whether
// anything would be stashed, and the message of a failed apply.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What tells two entries of one commit apart is the message of their reflog lines, which is not the
// commit's subject.
TEST(StashReflog, ReadsPositionCommitAndTheLinesOwnMessage) {
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "stashed\n");
    repo.git({"stash", "push", "-q", "-m", "first"});
    const std::string first = test::rev(repo, "stash@{0}");
    repo.write("a.txt", "other\n");
    repo.git({"stash", "push", "-q", "-m", "other"});
    const std::string other = test::rev(repo, "stash@{0}");
    repo.git({"stash", "store", "-m", "first \xE2\x80\xA1 again: (stash@{9})", first});

    auto out = test::runner_git(repo.path(), stash_reflog_args().argv());
    ASSERT_TRUE(out) << out.error().message;
    const auto entries = parse_stash_reflog(out->out);
    ASSERT_EQ(entries.size(), 3u);
    const std::pair<std::string, std::string> want[] = {{first, "first \xE2\x80\xA1 again: (stash@{9})"},
                                                        {other, "On main: other"},
                                                        {first, "On main: first"}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].index, i);
        EXPECT_EQ(entries[i].sha, want[i].first);
        EXPECT_EQ(entries[i].message, want[i].second);
    }
}

// Where the drop finds the checked entry in a list read again: among the positions holding its
// commit under its message, the asked one, else the nearest, the later of two as near.
TEST(StashDropPosition, TheAskedPositionFirstThenTheNearest) {
    // One word a position, stash@{0} first: the commit's letter, then the message's.
    const auto list = [](std::string_view words) {
        std::vector<StashReflogEntry> out;
        for (std::size_t i = 0; i + 1 < words.size(); i += 3) {
            StashReflogEntry e;
            e.index = static_cast<std::uint32_t>(out.size());
            e.sha = std::string(40, words[i]);
            e.message = std::string("On main: ") + words[i + 1];
            out.push_back(std::move(e));
        }
        return out;
    };
    struct Row {
        const char* name;
        std::string_view words;
        std::uint32_t asked;
        std::optional<std::uint32_t> at;
    };
    const Row rows[] = {
        {"the asked position, an earlier one holding it too", "am bm am", 2, 2},
        {"the asked position, a later one holding it too", "am bm am", 0, 0},
        {"one pushed in front", "xm am bm am", 2, 3},
        {"one pushed in front of the newest", "xm am bm am", 0, 1},
        {"one dropped in front", "am am", 2, 1},
        {"the only other place, far away", "am bm bm bm bm", 4, 0},
        {"nowhere", "bm cm dm", 1, std::nullopt},
        {"an empty list", "", 0, std::nullopt},
        {"past the end", "am bm", 7, 0},
        // The commit under another message is another entry, at the asked position too.
        {"two pushed in front, the commit under another message at the asked position", "xm ym an bm am", 2,
         4},
        {"the commit under another message nearer", "an am bm", 0, 1},
        {"only under another message", "an bm an", 2, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto entries = list(r.words);
        EXPECT_EQ(stash_drop_position(entries, {r.asked, std::string(40, 'a'), "On main: m"}), r.at);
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
