// A revision a request sends, read as Git reads the names in it: which names Git looks up among the
// references, which references it tries for each, and the refusal of a name that several answer
// to, against the real Git.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/guard.h"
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
    // So for a field that names a branch.
    auto full = require_arg("refs/heads/main", "branch");
    auto any = require_arg(id, "branch");
    ASSERT_TRUE(full && any);
    CheckedName* const fields[] = {&*full, &*any};
    EXPECT_TRUE(reach_branches(repo, fields));
    EXPECT_EQ(full->view(), "refs/heads/main");
    auto branch = require_arg("main", "branch");
    ASSERT_TRUE(branch);
    CheckedName* const named[] = {&*branch};
    EXPECT_FALSE(reach_branches(repo, named));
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
        std::string refusal;  // empty: passes
    } cases[] = {
        {"main", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main~1", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"solo..main", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"origin/x",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        // A remote's name reads as its HEAD.
        {"origin", ""},
        {"solo", ""},
        // A reference below the name is no reference of its name.
        {"feature", ""},
        {"refs/heads/main", ""},
        {"refs/tags/main", ""},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        const std::string_view sent[] = {c.revision};
        auto r = refuse_ambiguous_names(repo, sent);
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

// A field that names a branch reaches the branch of its name: sent as that branch's full name
// where another reference answers to the name too, as sent where none does, refused where two
// branches or only references of other kinds answer.
TEST(RefNames, AFieldThatNamesABranchReachesThatBranch) {
    TempRepo r;
    r.commit_file("a.txt", "a\n", "first");
    for (const auto* ref :
         {"refs/tags/main", "refs/heads/origin/x", "refs/remotes/origin/x", "refs/tags/origin/t",
          "refs/remotes/origin/t", "refs/tags/v", "refs/remotes/v/HEAD", "refs/heads/x3", "refs/remotes/x3",
          "refs/tags/x3", "refs/heads/solo", "refs/remotes/origin/solo"})
        r.git({"update-ref", ref, "HEAD"});
    const RepoHandle repo{r.path(), nullptr, kRefNamesRepo};
    using enum BranchReading;
    const struct {
        std::string_view sent;
        BranchReading reading;
        std::string reaches;  // what the field holds after; empty: refused with `refusal`
        std::string refusal = {};
    } cases[] = {
        {"main", Branch, "refs/heads/main"},
        // Git's worktree add reads the local branch first, and only its short name attaches it.
        {"main", LocalFirst, "main"},
        {"origin/t", Branch, "refs/remotes/origin/t"},
        {"origin/t", LocalFirst, "refs/remotes/origin/t"},
        {"origin/x", Branch, "",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        {"origin/x", LocalFirst, "origin/x"},
        {"x3", Branch, "", "'x3' names both refs/heads/x3 and refs/remotes/x3: send the full name"},
        {"x3", LocalFirst, "x3"},
        // No branch of the name: read as any revision.
        {"v", Branch, "", "'v' names both refs/remotes/v/HEAD and refs/tags/v: send the full name"},
        {"v", LocalFirst, "", "'v' names both refs/remotes/v/HEAD and refs/tags/v: send the full name"},
        // A revision built on a name names no branch.
        {"main~1", Branch, "", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main^{tree}", LocalFirst, "",
         "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        // One reference or none: as sent, as Git runs for it today.
        {"solo", Branch, "solo"},
        {"origin/solo", Branch, "origin/solo"},
        {"nothing", Branch, "nothing"},
        {"solo~1", Branch, "solo~1"},
        {"refs/tags/main", Branch, "refs/tags/main"},
        {"refs/remotes/origin/x", Branch, "refs/remotes/origin/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + (c.reading == Branch ? " as a branch" : " local first"));
        auto field = require_arg(c.sent, "branch");
        ASSERT_TRUE(field);
        CheckedName* const fields[] = {&*field};
        auto reached = reach_branches(repo, fields, c.reading);
        if (!c.reaches.empty()) {
            EXPECT_TRUE(reached) << reached.error().message;
            EXPECT_EQ(field->view(), c.reaches);
            continue;
        }
        ASSERT_FALSE(reached);
        EXPECT_EQ(reached.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(reached.error().message, c.refusal);
        EXPECT_EQ(reached.error().repo_id, std::optional<std::string>(kRefNamesRepo));
        EXPECT_EQ(field->view(), c.sent);
    }

    // Two fields of one call: each reaches its own branch; where one is refused, neither changes.
    auto base = require_arg("main", "base");
    auto head = require_arg("origin/t", "head");
    ASSERT_TRUE(base && head);
    CheckedName* const ends[] = {&*base, &*head};
    ASSERT_TRUE(reach_branches(repo, ends));
    EXPECT_EQ(base->view(), "refs/heads/main");
    EXPECT_EQ(head->view(), "refs/remotes/origin/t");
    auto first = require_arg("main", "base");
    auto second = require_arg("origin/x", "head");
    ASSERT_TRUE(first && second);
    CheckedName* const refused[] = {&*first, &*second};
    EXPECT_FALSE(reach_branches(repo, refused));
    EXPECT_EQ(first->view(), "main");
    EXPECT_EQ(second->view(), "origin/x");
}

// Git tries a short name as a file of its own folder before any reference: a branch of the name of
// such a file is read two ways, as raw Git's own warning says. The walk asks Git of each case.
TEST(RefNames, AFileOfTheGitFolderThatGitReadsAsAReferenceIsOneOfTheNamesReadings) {
    TempRepo r;
    r.commit_file("a.txt", "a\n", "first");
    const std::string first = r.git({"rev-parse", "HEAD"}).substr(0, 40);
    r.commit_file("a.txt", "b\n", "second");
    r.git({"worktree", "add", "-q", "--detach", (r.path() / "wt").string()});
    const auto git_dir = r.path() / ".git";
    const auto own_dir = git_dir / "worktrees" / "wt";
    const struct {
        std::string name;          // of the branch, and of the file
        std::filesystem::path at;  // the folder the file is written in
        std::string content;       // empty: a folder
        std::filesystem::path repo;
        bool refused;
    } cases[] = {
        {"FETCH_HEAD", git_dir, first + "\t\tbranch 'main' of .\n", r.path(), true},
        {"shallow", git_dir, first + "\n", r.path(), true},
        {"lower", git_dir, first, r.path(), true},
        {"SYM", git_dir, "ref: refs/heads/main\n", r.path(), true},
        // A capitals' name is the work tree's own; any other is shared.
        {"WT_HEAD", git_dir, first + "\n", r.path() / "wt", false},
        {"WT_OWN", own_dir, first + "\n", r.path() / "wt", true},
        {"shared", git_dir, first + "\n", r.path() / "wt", true},
        // What Git does not read as a reference.
        {"description", git_dir, "Unnamed repository; edit this file to name the repository.\n", r.path(),
         false},
        {"VT_AFTER", git_dir, first + "\v", r.path(), false},
        {"SHORT_ID", git_dir, first.substr(0, 39) + "\n", r.path(), false},
        {"folder", git_dir, "", r.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.at.string());
        r.git({"update-ref", "refs/heads/" + c.name, "HEAD"});
        if (c.content.empty()) {
            std::filesystem::create_directory(c.at / c.name);
        } else {
            r.write(std::filesystem::relative(c.at / c.name, r.path()).string(), c.content);
        }
        const auto raw = test::run(c.repo, {"git", "rev-parse", c.name});
        ASSERT_EQ(raw.err.find("is ambiguous") != std::string::npos, c.refused) << raw.err;
        const RepoHandle repo{c.repo, nullptr, kRefNamesRepo};
        const std::string_view sent[] = {c.name};
        auto checked = refuse_ambiguous_names(repo, sent);
        auto field = require_arg(c.name, "branch");
        ASSERT_TRUE(field);
        CheckedName* const fields[] = {&*field};
        ASSERT_TRUE(reach_branches(repo, fields));
        if (!c.refused) {
            EXPECT_TRUE(checked) << checked.error().message;
            EXPECT_EQ(field->view(), c.name);
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, ambiguous_name_text(c.name, {c.name, "refs/heads/" + c.name}));
        // A field that names a branch reaches the branch.
        EXPECT_EQ(field->view(), "refs/heads/" + c.name);
    }
}

// A name of hex digits that a reference answers to is also read as the start of an object's id,
// where exactly one object's id starts so: Git takes the reference, so a tag named as a commit's
// short id reaches another commit. Each case is checked against raw Git's own warning.
TEST(RefNames, AReferenceNamedAsTheStartOfAnObjectsIdIsOneOfTheNamesReadings) {
    TempRepo r;
    r.commit_file("a.txt", "a\n", "first");
    const std::string first = r.git({"rev-parse", "HEAD"}).substr(0, 40);
    r.commit_file("a.txt", "b\n", "second");
    // Four blobs whose ids start with "abcd", two of them with "abcdb", one with "abcdb1".
    for (const char* content : {"blob320894\n", "blob374803\n", "blob404296\n", "blob413431\n"})
        r.git({"hash-object", "-w", "--stdin"}, content);
    const struct {
        std::string name;  // of a reference to HEAD
        std::string ref;
        std::string object;  // the one object whose id starts so; empty: passes
    } cases[] = {
        {first.substr(0, 7), "refs/tags/" + first.substr(0, 7), first},
        {"abcdb1", "refs/heads/abcdb1", "abcdb15cf43080668f151f041af35d125679fe01"},
        // Several objects: the digits name none of them.
        {"abcdb", "refs/heads/abcdb", ""},
        {"abcd", "refs/heads/abcd", ""},
        // Git reads no start shorter than four digits, and no object starts so.
        {"abc", "refs/heads/abc", ""},
        {"fedcba98", "refs/heads/fedcba98", ""},
    };
    const RepoHandle repo{r.path(), nullptr, kRefNamesRepo};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.git({"update-ref", c.ref, "HEAD"});
        const auto raw = test::run(r.path(), {"git", "rev-parse", c.name});
        ASSERT_EQ(raw.err.find("is ambiguous") != std::string::npos, !c.object.empty()) << raw.err;
        const std::string_view sent[] = {c.name};
        auto checked = refuse_ambiguous_names(repo, sent);
        auto field = require_arg(c.name, "branch");
        ASSERT_TRUE(field);
        CheckedName* const fields[] = {&*field};
        auto reached = reach_branches(repo, fields);
        if (c.object.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
            EXPECT_EQ(field->view(), c.name);
            continue;
        }
        ASSERT_FALSE(checked);
        const std::string refusal = ambiguous_name_text(c.name, {"object " + c.object, c.ref});
        EXPECT_EQ(checked.error().message, refusal);
        // A field that names a branch reaches the branch; a tag's name is no branch's.
        if (c.ref.starts_with("refs/heads/")) {
            ASSERT_TRUE(reached) << reached.error().message;
            EXPECT_EQ(field->view(), c.ref);
        } else {
            ASSERT_FALSE(reached);
            EXPECT_EQ(reached.error().message, refusal);
        }
    }
}

}  // namespace
}  // namespace lb
