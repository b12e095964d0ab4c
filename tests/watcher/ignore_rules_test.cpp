// The watcher's ignore rules and the classification of changed paths, as pure functions.
#include <gtest/gtest.h>

#include "src/watcher/ignore_rules.h"
#include "src/watcher/repo_watcher.h"

namespace lb {
namespace {

TEST(IgnoreRules, WholeExactComponentsAndGitStores) {
    const std::pair<const char*, bool> cases[] = {
        {"node_modules/react/index.js", true},
        {"packages/app/node_modules/x", true},
        {"node_modules", true},
        {"src/build/gen.c", true},
        {"target/debug/app", true},
        {"web/.next/cache/x", true},
        {"a/b/__pycache__/m.pyc", true},
        {"out", true},  // a file of that name too
        {".git/objects/ab/cdef0123", true},
        {".git/objects", true},
        {".git/lfs/objects/x", true},
        {".git/modules/sub/HEAD", true},
        {".git", false},
        {".git/index", false},
        {".git/HEAD", false},
        {".git/refs/heads/main", false},
        {".git/logs/HEAD", false},
        {".git/info/exclude", false},
        {"objects/x", false},
        {"lfs/x", false},
        {"modules/x", false},
        {"a/.git/objects/x", false},  // only the top-level Git folder's stores
        {"Build/x", false},
        {"OUT/y", false},
        {"Node_Modules/z", false},
        {"builds/x", false},
        {"output/x", false},
        {"dist.zip", false},
        {"node_modules/\xff\xfe", true},  // a name that is no text does not hide the others
        {"src/\xff/x", false},
        {"./src/../x", false},
    };
    for (const auto& [path, ignored] : cases) EXPECT_EQ(is_ignored_path(path), ignored) << path;
    EXPECT_EQ(collect_path_components("/a/./b/../\xff"),
              (std::vector<std::string>{"a", "b", "\xef\xbf\xbd"}));
}

TEST(IgnoreRules, ChangedPathsAreClassifiedAgainstTheRoots) {
    // Opened through a link: the canonical root first, the registered one second.
    const WatchRoots roots{{"/real/repo", "/link/repo"}, {"/real/main/.git/worktrees/wt"}};
    using K = std::optional<ChangeKind>;
    const std::pair<const char*, K> cases[] = {
        {"/real/repo/src/main.c", ChangeKind::WorkTree},
        {"/link/repo/src/main.c", ChangeKind::WorkTree},
        {"/real/repo/.git/index", ChangeKind::GitDir},
        {"/real/repo/.GIT/config", ChangeKind::WorkTree},
        {"/real/repo/.gitignore", ChangeKind::WorkTree},
        {"/real/repo", std::nullopt},
        {"/real/repo2/x", std::nullopt},
        {"/elsewhere/x", std::nullopt},
        {"/real/repo/node_modules/x/index.js", std::nullopt},
        {"/real/repo/.git/objects/ab/cdef", std::nullopt},
        // A Git folder that ".git" names: its paths lie in ".git".
        {"/real/main/.git/worktrees/wt/HEAD", ChangeKind::GitDir},
        {"/real/main/.git/worktrees/wt/objects/x", std::nullopt},
        {"/real/main/.git/worktrees/wt", std::nullopt},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(classify_watch_event(roots, path), kind) << path;

    struct Batch {
        std::vector<std::filesystem::path> paths;
        bool overflow;
        std::optional<bool> flag;
    };
    const Batch batches[] = {
        {{"/real/repo/.git/HEAD", "/real/repo/README.md"}, false, true},
        {{"/real/repo/.git/index", "/real/repo/.git/refs/heads/main"}, false, false},
        {{"/real/repo/node_modules/x", "/real/repo/.git/objects/ab"}, false, std::nullopt},
        {{"/real/repo/node_modules/x", "/real/repo/src/x"}, false, true},  // a rename's two paths
        {{}, true, true},                                                  // lost changes may be anywhere
    };
    for (const auto& b : batches)
        EXPECT_EQ(batch_worktree_flag(roots, TreeChanges{b.paths, b.overflow}), b.flag) << b.paths.size();
}

}  // namespace
}  // namespace lb
