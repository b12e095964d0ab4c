// What commands answer when a value is refused before any Git run: through the dispatcher, on a
// real repository.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;

TEST(RunRefusals, ANulInAValueIsAnInvalidArgumentAndNothingRuns) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.write("a.txt", "changed\n");
    const std::string nul("x\0y", 3);
    // A message is free text, which the request keeps: the run refuses it.
    test::expect_error(s.call("git_stash_save", {{"message", nul}}),
                       {"invalid_argument", "argument must not contain NUL", std::nullopt, s.repo_id});
    // Any other text is refused as the request is decoded, before the repository is looked up.
    const json searches[] = {
        {{"query", nul}},
        {{"query", "first"}, {"after", nul}},
        {{"query", "first"}, {"before", nul}},
    };
    for (const auto& req : searches)
        test::expect_error(s.call("git_search", req), {"invalid_argument", "argument must not contain NUL"});
    EXPECT_EQ(s.repo.git({"stash", "list"}), "");
    EXPECT_EQ(s.repo.read("a.txt"), "changed\n");
}

}  // namespace
}  // namespace lb
