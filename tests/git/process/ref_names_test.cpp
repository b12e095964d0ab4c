// A revision a request sends, read as Git reads the names in it: which names Git looks up among the
// references, which references it tries for each, and the refusal of a name that several answer
// to, against the real Git.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/ref_names.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::TempDir;
using test::TempRepo;

constexpr const char* kRefNamesRepo = "repo-refs";

TEST(RefNames, TheNamesGitLooksUpInARevision) {
    const std::string id40(40, 'a');
    const std::string id64(64, 'b');
    const struct {
        std::string revision;
        std::vector<std::string_view> names;
    } cases[] = {
        {"b", {"b"}},
        {"origin/b", {"origin/b"}},
        {"b~2", {"b"}},
        {"b^{tree}", {"b"}},
        {"b^2~1", {"b"}},
        {"b@{1}", {"b"}},
        {"b@{upstream}", {"b"}},
        {"b:dir/a..b.txt", {"b"}},
        {"a..b", {"a", "b"}},
        {"a...b", {"a", "b"}},
        {"..b", {"b"}},
        {"^b", {"b"}},
        {"b..b", {"b"}},
        // An abbreviated id may be a reference's name too.
        {"abc1234", {"abc1234"}},
        // Git reads these before any reference, or no reference is named so.
        {"HEAD", {}},
        {"HEAD~3", {}},
        {"@", {}},
        {"@{-1}", {}},
        {":/fix the bug", {}},
        {":0:a.txt", {}},
        {"refs/heads/b", {}},
        {"refs/tags/b^{commit}", {}},
        {id40, {}},
        {id64, {}},
        {"a b", {}},
        {"x*", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_looked_up(c.revision), c.names) << c.revision;
}

TEST(RefNames, EachReferenceGitTriesInItsOrder) {
    EXPECT_EQ(references_tried("origin/b"),
              (std::vector<std::string>{"refs/origin/b", "refs/tags/origin/b", "refs/heads/origin/b",
                                        "refs/remotes/origin/b", "refs/remotes/origin/b/HEAD"}));
}

TEST(RefNames, TheRefusalNamesEachReference) {
    EXPECT_EQ(ambiguous_name_text("b", {"refs/tags/b", "refs/heads/b"}),
              "'b' names both refs/heads/b and refs/tags/b: send the full name");
    EXPECT_EQ(ambiguous_name_text("x", {"refs/tags/x", "refs/remotes/x", "refs/heads/x"}),
              "'x' names refs/heads/x, refs/remotes/x and refs/tags/x: send the full name");
}

// Names that need no look cost no Git run: asked in a folder that is no repository, where any run
// would fail, they pass.
TEST(RefNames, NamesGitReadsBeforeAnyReferenceRunNothing) {
    TempDir none;
    const RepoHandle repo{none.path(), nullptr, kRefNamesRepo};
    const std::string id(40, 'c');
    const std::string_view sent[] = {"HEAD", "HEAD~2", "refs/heads/main", id, ":/text", "@{-1}", ""};
    EXPECT_TRUE(refuse_ambiguous_names(repo, sent));
    // A short name is looked up, so there the run's failure is the answer.
    const std::string_view short_name[] = {"main"};
    EXPECT_FALSE(refuse_ambiguous_names(repo, short_name));
}

TEST(RefNames, ANameThatSeveralReferencesAnswerToIsRefused) {
    TempRepo r;
    r.commit_file("a.txt", "a\n", "first");
    for (const auto* ref :
         {"refs/tags/main", "refs/remotes/origin/HEAD", "refs/remotes/origin/x", "refs/heads/origin/x",
          "refs/heads/solo", "refs/heads/feature/a", "refs/heads/feature/b"})
        r.git({"update-ref", ref, "HEAD"});
    const RepoHandle repo{r.path(), nullptr, kRefNamesRepo};
    const struct {
        std::string_view revision;
        NameReading reading;
        std::string refusal;  // empty: passes
    } cases[] = {
        {"main", NameReading::Revision,
         "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main~1", NameReading::Revision,
         "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"solo..main", NameReading::Revision,
         "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        // A local branch is read first where the field names one.
        {"main", NameReading::BranchFirst, ""},
        {"origin/x", NameReading::Revision,
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        // A remote's name reads as its HEAD.
        {"origin", NameReading::Revision, ""},
        {"solo", NameReading::Revision, ""},
        // A reference below the name is no reference of its name.
        {"feature", NameReading::Revision, ""},
        {"refs/heads/main", NameReading::Revision, ""},
        {"refs/tags/main", NameReading::Revision, ""},
        {"nothing", NameReading::Revision, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        const std::string_view sent[] = {c.revision};
        auto r = refuse_ambiguous_names(repo, sent, c.reading);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message, c.refusal);
        EXPECT_EQ(r.error().repo_id, std::optional<std::string>(kRefNamesRepo));
    }
    // A branch "origin" beside the remote's HEAD is read two ways too.
    r.git({"update-ref", "-d", "refs/heads/origin/x"});
    r.git({"update-ref", "refs/heads/origin", "HEAD"});
    const std::string_view origin[] = {"origin"};
    auto refused = refuse_ambiguous_names(repo, origin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "'origin' names both refs/heads/origin and refs/remotes/origin/HEAD: send the full name");
}

}  // namespace
}  // namespace lb
