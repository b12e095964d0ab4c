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
    const struct {
        const char* command;
        json req;
    } cases[] = {
        {"git_stash_save", {{"message", nul}}},
        {"git_search", {{"query", nul}}},
        {"git_search", {{"query", "first"}, {"after", nul}}},
        {"git_search", {{"query", "first"}, {"before", nul}}},
    };
    for (const auto& c : cases) {
        test::expect_error(s.call(c.command, c.req),
                           {"invalid_argument", "argument must not contain NUL", std::nullopt, s.repo_id});
    }
    EXPECT_EQ(s.repo.git({"stash", "list"}), "");
    EXPECT_EQ(s.repo.read("a.txt"), "changed\n");
}

}  // namespace
}  // namespace lb
