// A revision a request sends, read as Git reads the names in it: which names Git looks up among the
// references, which references it tries for each, and the refusal of a name that several answer
// to, against the real Git.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "tests/support/git_helpers.h"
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
        {"@{-1}~2", {}},
        {"a..@{-1}", {"a"}},
        {":/fix the bug", {}},
        {":0:a.txt", {}},
        {"refs/heads/b", {}},
        {"refs/tags/b^{commit}", {}},
        {id40, {}},
        {"a b", {}},
        {"x*", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_looked_up(c.revision, 40), c.names) << c.revision;
    // A whole id is one only at the repository's own length: the other length is a name.
    EXPECT_EQ(names_looked_up(id64, 40), std::vector<std::string_view>{id64});
    EXPECT_EQ(names_looked_up(id40, 64), std::vector<std::string_view>{id40});
    EXPECT_EQ(names_looked_up(id64, 64), std::vector<std::string_view>{});
    EXPECT_EQ(names_looked_up(id64 + "~1", 40), std::vector<std::string_view>{id64});
}

TEST(RefNames, TheObjectIdLengthTheConfigurationGives) {
    const struct {
        std::string_view config;
        std::optional<std::size_t> length;
    } cases[] = {
        {"", 40},
        {"[core]\n\trepositoryformatversion = 0\n", 40},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n", 64},
        {"[Extensions]\n\tobjectFormat=sha256 ; the new objects\n", 64},
        {"[extensions] objectformat = sha256\n", 64},
        {"[extensions]\n\tobjectformat = sha1\n", 40},
        {"[extensions]\nobjectformat = sha256\nobjectformat = sha1\n", 40},
        // Another section's setting, or a comment, says nothing.
        {"[extensions \"x\"]\n\tobjectformat = sha256\n", 40},
        {"[core]\n\tobjectformat = sha256\n# objectformat = sha256\n", 40},
        // What can't be read for certain is left to Git.
        {"[extensions]\n\tobjectformat = \"sha256\"\n", std::nullopt},
        {"[extensions]\n\tobjectformat\n", std::nullopt},
        {"[core]\n\tx = a \\\n[extensions]\n\tobjectformat = sha256\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(object_id_length_in_config(c.config), c.length) << c.config;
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
// would fail, they pass. Its Git folder's files tell the length of its ids (Git takes no folder
// with such a HEAD for a repository).
TEST(RefNames, NamesGitReadsBeforeAnyReferenceRunNothing) {
    TempDir none;
    for (const char* dir : {".git/objects", ".git/refs"})
        std::filesystem::create_directories(none.path() / dir);
    std::ofstream(none.path() / ".git" / "HEAD") << "no head\n";
    std::ofstream(none.path() / ".git" / "config") << "[core]\n\tbare = false\n";
    const RepoHandle repo{none.path(), nullptr, kRefNamesRepo};
    ASSERT_NE(test::run(none.path(), {"git", "rev-parse", "--git-dir"}).exit_code, 0);
    const std::string id(40, 'c');
    std::vector<CheckedName> sent;
    for (const char* text : {"HEAD", "HEAD~2", "refs/heads/main", id.c_str(), ":/text"}) {
        auto checked = require_arg(text, "revision");
        ASSERT_TRUE(checked);
        sent.push_back(std::move(*checked));
    }
    std::vector<CheckedName*> fields;
    for (auto& f : sent) fields.push_back(&f);
    fields.push_back(nullptr);
    EXPECT_TRUE(reach_revisions(repo, fields));
    // A short name is looked up, so there the run's failure is the answer; so is the length of a
    // repository's ids where its files don't tell it.
    auto short_name = require_arg("main", "revision");
    ASSERT_TRUE(short_name);
    EXPECT_FALSE(reach_revisions(repo, {&*short_name}));
    // So for a field that names a branch.
    auto full = require_arg("refs/heads/main", "branch");
    auto any = require_arg(id, "branch");
    ASSERT_TRUE(full && any);
    CheckedName* const named_fields[] = {&*full, &*any};
    EXPECT_TRUE(reach_branches(repo, named_fields));
    EXPECT_EQ(full->view(), "refs/heads/main");
    auto branch = require_arg("main", "branch");
    ASSERT_TRUE(branch);
    CheckedName* const named[] = {&*branch};
    EXPECT_FALSE(reach_branches(repo, named));
    std::ofstream(none.path() / ".git" / "config") << "[extensions]\n\tobjectformat = \"sha1\"\n";
    auto unsure = require_arg(id, "revision");
    ASSERT_TRUE(unsure);
    EXPECT_FALSE(reach_revisions(repo, {&*unsure}));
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
        std::string refusal;  // empty: passes, and is sent as `sends`
        std::string_view sends = {};
    } cases[] = {
        {"main", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main~1", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"solo..main", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"origin/x",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        // What passes is sent as what it was found to be: a reference Git makes meanwhile changes
        // nothing. A remote's name reads as its HEAD.
        {"origin", "", "refs/remotes/origin/HEAD"},
        {"solo", "", "refs/heads/solo"},
        {"solo~1", "", "refs/heads/solo~1"},
        {"^solo", "", "^refs/heads/solo"},
        {"solo...feature/a", "", "refs/heads/solo...refs/heads/feature/a"},
        {"solo:a.txt", "", "refs/heads/solo:a.txt"},
        {"solo@{1}", "", "refs/heads/solo@{1}"},
        // A mark that picks the branch of the name takes its short name only.
        {"solo@{upstream}", "", "solo@{upstream}"},
        {"solo@{Push}", "", "solo@{Push}"},
        // A reference below the name is no reference of its name.
        {"feature", "", "feature"},
        {"refs/heads/main", "", "refs/heads/main"},
        {"refs/tags/main", "", "refs/tags/main"},
        {"nothing", "", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        auto field = require_arg(c.revision, "revision");
        ASSERT_TRUE(field);
        auto r = reach_revisions(repo, {&*field});
        if (c.refusal.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            EXPECT_EQ(field->view(), c.sends);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message, c.refusal);
        EXPECT_EQ(r.error().repo_id, std::optional<std::string>(kRefNamesRepo));
        EXPECT_EQ(field->view(), c.revision);
    }
    // Where one field is refused, none changes.
    auto first = require_arg("solo", "bad");
    auto second = require_arg("main", "good");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(reach_revisions(repo, {&*first, &*second}));
    EXPECT_EQ(first->view(), "solo");
    // A branch "origin" beside the remote's HEAD is read two ways too.
    r.git({"update-ref", "-d", "refs/heads/origin/x"});
    r.git({"update-ref", "refs/heads/origin", "HEAD"});
    auto origin = require_arg("origin", "revision");
    ASSERT_TRUE(origin);
    auto refused = reach_revisions(repo, {&*origin});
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
        {"main", Merged, "refs/heads/main"},
        // Git's worktree add reads the local branch first, and only its short name attaches it;
        // a switch takes only a local branch.
        {"main", LocalFirst, "main"},
        {"main", Switch, "main"},
        {"origin/t", Branch, "refs/remotes/origin/t"},
        {"origin/t", LocalFirst, "refs/remotes/origin/t"},
        {"origin/t", Merged, "refs/remotes/origin/t"},
        {"origin/t", Switch, "origin/t"},
        // A local and a remote-tracking branch of the name: refused in every reading.
        {"origin/x", Branch, "",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        {"origin/x", LocalFirst, "",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        {"origin/x", Merged, "",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        {"origin/x", Switch, "",
         "'origin/x' names both refs/heads/origin/x and refs/remotes/origin/x: send the full name"},
        {"x3", Branch, "", "'x3' names both refs/heads/x3 and refs/remotes/x3: send the full name"},
        {"x3", LocalFirst, "", "'x3' names both refs/heads/x3 and refs/remotes/x3: send the full name"},
        // No branch of the name: read as any revision; a switch finds no branch itself.
        {"v", Branch, "", "'v' names both refs/remotes/v/HEAD and refs/tags/v: send the full name"},
        {"v", LocalFirst, "", "'v' names both refs/remotes/v/HEAD and refs/tags/v: send the full name"},
        {"v", Switch, "v"},
        // A revision built on a name names no branch.
        {"main~1", Branch, "", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main^{tree}", LocalFirst, "",
         "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        {"main~1", Merged, "", "'main' names both refs/heads/main and refs/tags/main: send the full name"},
        // One reference: sent as what was found, but for a merge, whose message names what it was
        // sent. None: as sent.
        {"solo", Branch, "refs/heads/solo"},
        {"solo", Merged, "solo"},
        {"solo", LocalFirst, "solo"},
        {"origin/solo", Branch, "refs/remotes/origin/solo"},
        {"origin/solo", Merged, "origin/solo"},
        {"nothing", Branch, "nothing"},
        {"solo~1", Branch, "refs/heads/solo~1"},
        {"solo~1", Merged, "solo~1"},
        {"refs/tags/main", Branch, "refs/tags/main"},
        {"refs/remotes/origin/x", Branch, "refs/remotes/origin/x"},
    };
    const auto reading_name = [](BranchReading r) {
        switch (r) {
            case Branch:
                return " as a branch";
            case Merged:
                return " merged";
            case LocalFirst:
                return " local first";
            case Switch:
                return " switched to";
        }
        return "";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + reading_name(c.reading));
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
        auto revision = require_arg(c.name, "revision");
        ASSERT_TRUE(revision);
        auto checked = reach_revisions(repo, {&*revision});
        auto field = require_arg(c.name, "branch");
        ASSERT_TRUE(field);
        CheckedName* const fields[] = {&*field};
        ASSERT_TRUE(reach_branches(repo, fields));
        if (!c.refused) {
            EXPECT_TRUE(checked) << checked.error().message;
            EXPECT_EQ(revision->view(), "refs/heads/" + c.name);
            EXPECT_EQ(field->view(), "refs/heads/" + c.name);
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
    // An object whose id's first four digits start no other object's: Git's shortest start.
    const auto ids = test::lines(r.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}));
    std::string alone;
    for (const auto& id : ids) {
        const auto starts = [&](const std::string& other) { return other.starts_with(id.substr(0, 4)); };
        if (std::count_if(ids.begin(), ids.end(), starts) == 1) alone = id;
    }
    ASSERT_FALSE(alone.empty());
    const struct {
        std::string name;  // of a reference to HEAD
        std::string ref;
        std::string object;  // the one object whose id starts so; empty: passes
    } cases[] = {
        {first.substr(0, 7), "refs/tags/" + first.substr(0, 7), first},
        {"abcdb1", "refs/heads/abcdb1", "abcdb15cf43080668f151f041af35d125679fe01"},
        {alone.substr(0, 4), "refs/heads/" + alone.substr(0, 4), alone},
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
        auto revision = require_arg(c.name, "revision");
        ASSERT_TRUE(revision);
        auto checked = reach_revisions(repo, {&*revision});
        auto field = require_arg(c.name, "branch");
        ASSERT_TRUE(field);
        CheckedName* const fields[] = {&*field};
        auto reached = reach_branches(repo, fields);
        if (c.object.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
            EXPECT_EQ(revision->view(), c.ref);
            EXPECT_EQ(field->view(), c.ref);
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

namespace lb {
namespace {

// Whether the field sent as `sent` reaches `reaches`, or is refused with `refusal` and left as
// sent: as a revision (no reading), or as a branch by `reading`.
void expect_reach(const RepoHandle& repo, std::string_view sent, std::optional<BranchReading> reading,
                  std::string_view reaches, const std::string& refusal = {}) {
    SCOPED_TRACE(
        std::string(sent) +
        (reading ? " as a branch, reading " + std::to_string(static_cast<int>(*reading)) : " as a revision"));
    auto field = require_arg(sent, "field");
    ASSERT_TRUE(field);
    CheckedName* const fields[] = {&*field};
    auto r = reading ? reach_branches(repo, fields, *reading) : reach_revisions(repo, fields);
    if (refusal.empty()) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(field->view(), reaches);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, refusal);
        EXPECT_EQ(field->view(), sent);
    }
}

// 40 hex digits are a whole id in a repository of SHA-1 objects only, 64 in one of SHA-256 only:
// at the other length they are a name like any other, which Git warns of where a branch and a tag
// are both named so.
TEST(RefNames, AWholeObjectIdIsOneOnlyAtTheRepositorysLength) {
    for (const char* format : {"sha1", "sha256"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        ASSERT_EQ(test::run(dir.path(),
                            {"git", "init", "-q", "-b", "main", "--object-format=" + std::string(format)})
                      .exit_code,
                  0);
        const auto git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "git");
            const auto out = test::run(dir.path(), args);
            EXPECT_EQ(out.exit_code, 0) << out.err;
            return test::trim_nl(out.out);
        };
        git({"commit", "-q", "--allow-empty", "-m", "first"});
        git({"commit", "-q", "--allow-empty", "-m", "second"});
        const std::string id = git({"rev-parse", "HEAD"});
        const std::string other_length(std::string_view(format) == "sha1" ? 64 : 40, 'e');
        git({"update-ref", "refs/heads/" + other_length, "HEAD"});
        git({"update-ref", "refs/tags/" + other_length, "HEAD~1"});
        const auto raw = test::run(dir.path(), {"git", "rev-parse", other_length});
        ASSERT_NE(raw.err.find("is ambiguous"), std::string::npos) << raw.err;
        const RepoHandle repo{dir.path(), nullptr, kRefNamesRepo};
        const std::string refusal =
            ambiguous_name_text(other_length, {"refs/heads/" + other_length, "refs/tags/" + other_length});
        expect_reach(repo, other_length, std::nullopt, {}, refusal);
        expect_reach(repo, other_length + "~1", std::nullopt, {}, refusal);
        expect_reach(repo, other_length, BranchReading::Branch, "refs/heads/" + other_length);
        expect_reach(repo, other_length, BranchReading::Merged, "refs/heads/" + other_length);
        // The repository's own length is the object, whatever reference is named so.
        git({"update-ref", "refs/tags/" + id, "HEAD~1"});
        expect_reach(repo, id, std::nullopt, id);
        expect_reach(repo, id, BranchReading::Branch, id);
    }
}

// "@{-N}" is read as the branch that was checked out N switches before, as Git reads it: a name
// like any other, refused where it is read two ways and sent as what it was found to be; a
// detached HEAD's commit as that commit.
TEST(RefNames, ABranchCheckedOutBeforeIsReadAsItsName) {
    TempRepo r;
    r.commit_file("a.txt", "a\n", "first");
    const std::string first = r.git({"rev-parse", "HEAD"}).substr(0, 40);
    r.commit_file("a.txt", "b\n", "second");
    for (const auto* ref :
         {"refs/heads/b", "refs/heads/solo", "refs/heads/origin/x", "refs/remotes/origin/x"})
        r.git({"update-ref", ref, "HEAD"});
    r.git({"update-ref", "refs/tags/b", first});
    const RepoHandle repo{r.path(), nullptr, kRefNamesRepo};
    const auto after = [&](const std::string& from) {
        r.git({"checkout", "-q", from});
        r.git({"checkout", "-q", "main"});
    };
    using enum BranchReading;
    after("b");
    const std::string b_refusal = ambiguous_name_text("b", {"refs/heads/b", "refs/tags/b"});
    expect_reach(repo, "@{-1}", std::nullopt, {}, b_refusal);
    expect_reach(repo, "main..@{-1}", std::nullopt, {}, b_refusal);
    expect_reach(repo, "@{-1}", Branch, "refs/heads/b");
    expect_reach(repo, "@{-1}", Merged, "refs/heads/b");
    expect_reach(repo, "@{-1}", Switch, "b");
    after("origin/x");
    const std::string x_refusal =
        ambiguous_name_text("origin/x", {"refs/heads/origin/x", "refs/remotes/origin/x"});
    for (const auto reading : {Branch, Merged, LocalFirst, Switch})
        expect_reach(repo, "@{-1}", reading, {}, x_refusal);
    after("solo");
    expect_reach(repo, "@{-1}", std::nullopt, "refs/heads/solo");
    expect_reach(repo, "^@{-1}~1", std::nullopt, "^refs/heads/solo~1");
    // Each switch counts: the one before the last went back to "main".
    expect_reach(repo, "@{-3}", std::nullopt, {}, x_refusal);
    expect_reach(repo, "@{-1}", Merged, "solo");
    expect_reach(repo, "@{-1}", Switch, "solo");
    expect_reach(repo, "@{-1}", LocalFirst, "solo");
    // A detached HEAD's commit, and a switch HEAD's log doesn't hold.
    r.git({"checkout", "-q", "--detach", first});
    r.git({"checkout", "-q", "main"});
    expect_reach(repo, "@{-1}", std::nullopt, first);
    expect_reach(repo, "@{-99}", std::nullopt, "@{-99}");
}

}  // namespace
}  // namespace lb
