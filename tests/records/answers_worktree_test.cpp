// The answers of worktrees, submodules, sparse checkout and Git Flow as exact JSON text.
#include <gtest/gtest.h>

#include "records/answers_worktree.h"

namespace lb {
namespace {

// Encodes one hand-filled record of each answer type and compares the whole text, which pins
// member names, their order and the lack of spaces.
TEST(WorktreeAnswers, ExactText) {
    // The first entry has no lock reason, which is written as null and not left out; the second
    // shows quotes being escaped.
    WorktreeListResponse list{"r", {{"/w", "abc", "main", false, true, false, std::nullopt},
                                    {"/x", "", "", true, false, true, "on \"usb\""}}};
    EXPECT_EQ(encode(list),
              R"({"repo_id":"r","worktrees":[{"path":"/w","head":"abc","branch":"main","bare":false,"main":true,)"
              R"("locked":false,"lock_reason":null},{"path":"/x","head":"","branch":"","bare":true,"main":false,)"
              R"("locked":true,"lock_reason":"on \"usb\""}]})");
    EXPECT_EQ(encode(WorktreeRemoveResponse{"r", true, 0}), R"({"repo_id":"r","ok":true,"ignored_skipped":0})");
    EXPECT_EQ(encode(SubmoduleListResponse{"r", {{"sub m", "123", "../u", "uninitialized"}}}),
              R"({"repo_id":"r","submodules":[{"path":"sub m","sha":"123","url":"../u","status":"uninitialized"}]})");
    // An empty path list is still written, as [].
    EXPECT_EQ(encode(SparseStatusResponse{"r", false, false, {}}),
              R"({"repo_id":"r","enabled":false,"cone":false,"paths":[]})");
    // The branch names and prefixes are given by position: "main" comes first and lands under the
    // key "master". The empty version tag stays as "".
    EXPECT_EQ(encode(GitFlowStatusResponse{"r", false, {"main", "develop", "feature/", "release/", "hotfix/", ""}}),
              R"({"repo_id":"r","initialized":false,"config":{"master":"main","develop":"develop",)"
              R"("feature":"feature/","release":"release/","hotfix":"hotfix/","version_tag":""}})");
}

}  // namespace
}  // namespace lb
