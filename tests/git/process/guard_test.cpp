// Argument and path guards, including the ways a symbolic link could lead a path out of the work
// tree or into the Git directory.
#include <gtest/gtest.h>

#include <fstream>

#include "src/git/process/guard.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

TEST(RejectDashPrefixed, Table) {
    struct Case {
        const char* value;
        bool ok;
    };
    // Only the very first character decides. An empty value passes because emptiness is not this
    // guard's question; require_arg adds that refusal. " -x" passes because its first character is
    // a blank.
    const Case cases[] = {{"-x", false},   {"-", false},  {"--force", false}, {"", true},
                          {"main-", true}, {" -x", true}, {"feature/x", true}};
    for (const auto& c : cases) {
        auto r = reject_dash_prefixed(c.value, "Branch name");
        EXPECT_EQ(r.has_value(), c.ok) << c.value;
        if (!c.ok) {
            // Comparing the whole record checks that the label given by the caller opens the
            // message, that the quotes around the dash are escaped in the JSON, and that both
            // optional fields are null.
            EXPECT_EQ(
                error_json_text(r.error()),
                R"({"code":"invalid_argument","message":"Branch name must not start with \"-\"","git_stderr":null,"repo_id":null})");
        }
    }
}

// A name reaches Git as sent: white space at an end, ASCII or not, belongs to the text, and Git
// refuses such a name itself rather than have it turned into its neighbour without the white space
// ("w " is no tag, and deleting it must not delete "w"). Only white space alone counts as no name;
// a text that begins with a blank is no option, even with a dash after it.
TEST(RequireArg, TakesTheNameAsSentAndRefusesEmptyAndDash) {
    // White space stands before, after and on both sides of the names, in ASCII and beyond it.
    // Trimming any of it would make the comparison with the name as sent fail. The last one, "
    // -D", has its dash in second place and so passes the dash rule too.
    for (const char* name :
         {"  main\t", "w ", " w", "w\t", "w\v", "w\f", "w\r", "x\xC2\xA0", "\xE3\x80\x80x", " -D"}) {
        auto r = require_arg(name, "branch");
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, name);
    }
    // The same promise for require_non_empty: the white space is looked through only to find
    // whether anything else is there, and the value returned still has all of it.
    auto sha = require_non_empty(" \xC2\xA0 x \xE3\x80\x80\n", "sha");
    ASSERT_TRUE(sha);
    EXPECT_EQ(*sha, " \xC2\xA0 x \xE3\x80\x80\n");
    EXPECT_EQ(*require_non_empty(" x\n", "name"), " x\n");
    // White space outside ASCII counts as empty too when nothing else is there. If only ASCII
    // blanks were looked at, this value would pass as a name.
    EXPECT_EQ(require_arg("\xC2\xA0 \xE3\x80\x80", "branch name").error().message,
              "branch name must not be empty");
    EXPECT_EQ(require_arg(" \n ", "branch name").error().message, "branch name must not be empty");
    EXPECT_EQ(require_arg("-D", "branch name").error().message, "branch name must not start with \"-\"");
    EXPECT_EQ(require_arg("", "sha").error().code, ErrorCode::InvalidArgument);
}

// A name Git listed goes back as written, white space at its ends and all.
TEST(RequireListedName, TakesTheNameAsWritten) {
    for (const char* name : {"main", "r\xC2\xA0", "\xE3\x80\x80t", " odd "})
        EXPECT_EQ(*require_listed_name(name, "Remote"), name);
    // A listed name is still held to the two basic refusals, with the caller's label at the start
    // of the message.
    EXPECT_EQ(require_listed_name("", "Remote").error().message, "Remote must not be empty");
    EXPECT_EQ(require_listed_name("-x", "Remote").error().message, "Remote must not start with \"-\"");
}

TEST(CheckRepoPath, Table) {
    TempDir d;
    fs::create_directories(d.path() / "repo" / ".git");
    fs::create_directories(d.path() / "plain");
    fs::create_directories(d.path() / "worktree");
    // In a linked work tree .git is a file and not a directory, so both forms must pass. The
    // directory this one names is not created by the test, and the path is accepted all the same.
    std::ofstream(d.path() / "worktree" / ".git") << "gitdir: /elsewhere\n";
    EXPECT_TRUE(check_repo_path(d.path() / "repo"));
    EXPECT_TRUE(check_repo_path(d.path() / "worktree"));
    // A path that is not there and a directory without .git get different codes, InvalidPath and
    // NotAGitRepo, so a caller can tell a vanished folder from one that was never a repository.
    auto missing = check_repo_path(d.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::InvalidPath);
    EXPECT_EQ(missing.error().message, "path does not exist: " + (d.path() / "missing").string());
    auto plain = check_repo_path(d.path() / "plain");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, ErrorCode::NotAGitRepo);
    EXPECT_EQ(plain.error().message, "not a git repository: " + (d.path() / "plain").string());
}

// Gives each test a repository with one real file and, beside it, a directory outside the
// repository for links to point at. GoogleTest makes a new fixture for every test, so links made
// in one are not seen by the next.
class ValidatePath : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(repo_.path() / "src");
        std::ofstream(repo_.path() / "src" / "main.c") << "x";
        fs::create_directories(outside_.path() / "dir");
        std::ofstream(outside_.path() / "secret") << "s";
    }
    // The target is stored as given and need not exist, which is what allows dangling links and a
    // link to itself. A relative target is resolved from the directory that holds the link, here
    // the root of the repository.
    void link(const fs::path& target, const char* name) { fs::create_symlink(target, repo_.path() / name); }
    // Turns the validated path into plain text so that a table row can compare it with a string;
    // an error is passed on unchanged.
    Result<std::string> check(std::string_view p) {
        auto r = validate_repo_path(repo_.path(), p);
        if (!r) return std::move(r).error();
        return std::move(*r).str();
    }

    TempRepo repo_;
    TempDir outside_;
};

TEST_F(ValidatePath, LexicalRules) {
    struct Case {
        const char* in;
        const char* out;  // the normalised path, or the error message
        ErrorCode code;
    };
    // No row may expect a real Io error, since the loop would take that row for a success.
    const auto ok = ErrorCode::Io;  // unused code for successes
    // Dots are resolved before the rules are applied. "a/../../x" goes down one level and up two,
    // so it escapes; "a/.." ends at the root itself; "a/../.git/hooks" becomes ".git/hooks" and is
    // refused. Messages quote the path as it was sent, not the resolved form. ".GIT", ".git." and
    // ".git " count as .git, while "x.git" and ".gitx" are ordinary names. " /etc/passwd" starts
    // with a blank, so it is a relative path.
    const Case cases[] = {
        // White space belongs to a Linux file name: "notes " is not "notes".
        {"  src/main.c  ", "  src/main.c  ", ok},
        {"notes ", "notes ", ok},
        {" \t/x ", " \t/x ", ok},
        {"./a/../b", "b", ok},
        {"a//b/", "a/b", ok},
        {".gitignore", ".gitignore", ok},
        {"x.git", "x.git", ok},
        {"dir/.gitx/y", "dir/.gitx/y", ok},
        // Only "/" separates: these are ordinary Linux names.
        {"src\\main.c", "src\\main.c", ok},
        {"C:\\x", "C:\\x", ok},
        {"C:x", "C:x", ok},
        {"\\\\server\\share\\x", "\\\\server\\share\\x", ok},
        {"..\\x", "..\\x", ok},
        {"", "path must not be empty", ErrorCode::InvalidPath},
        // ... but white space alone names no file.
        {" \t ", "path must not be empty", ErrorCode::InvalidPath},
        {"\xc2\xa0", "path must not be empty", ErrorCode::InvalidPath},
        {"a/..", "path must not resolve to repo root", ErrorCode::InvalidPath},
        {".", "path must not resolve to repo root", ErrorCode::InvalidPath},
        {"/x", "absolute path rejected: /x", ErrorCode::PathOutsideRepo},
        {" /etc/passwd", " /etc/passwd", ok},
        {"../x", "path escapes repo root: ../x", ErrorCode::PathOutsideRepo},
        {"a/../../x", "path escapes repo root: a/../../x", ErrorCode::PathOutsideRepo},
        {".git", "path inside .git is rejected: .git", ErrorCode::PathOutsideRepo},
        {".GIT/config", "path inside .git is rejected: .GIT/config", ErrorCode::PathOutsideRepo},
        {"sub/.git/HEAD", "path inside .git is rejected: sub/.git/HEAD", ErrorCode::PathOutsideRepo},
        {".git./x", "path inside .git is rejected: .git./x", ErrorCode::PathOutsideRepo},
        {".git /x", "path inside .git is rejected: .git /x", ErrorCode::PathOutsideRepo},
        {"a/../.git/hooks", "path inside .git is rejected: a/../.git/hooks", ErrorCode::PathOutsideRepo},
    };
    for (const auto& c : cases) {
        auto r = check(c.in);
        if (c.code == ok) {
            // The streamed r.error() is evaluated only when the assertion fails, so it is never
            // asked of a successful result.
            ASSERT_TRUE(r) << c.in << ": " << r.error().message;
            EXPECT_EQ(*r, c.out);
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error().message, c.out);
            EXPECT_EQ(r.error().code, c.code);
            EXPECT_FALSE(r.error().repo_id);
            EXPECT_FALSE(r.error().git_stderr);
        }
    }
    // This case cannot be a table row: a const char* would end at the NUL and test only "a". The
    // explicit length of 3 keeps all three bytes.
    auto nul = check(std::string_view("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "path must not contain NUL");
}

TEST_F(ValidatePath, SymbolicLinksCannotLeadOutOrIntoGit) {
    link(outside_.path(), "out");                 // link out of the tree
    link(outside_.path() / "secret", "outfile");  // file link out of the tree
    link(outside_.path() / "missing", "dangling");
    // The target would lie inside the tree but does not exist. Reading or writing through the link
    // is refused even so.
    link(repo_.path() / "nothing-here", "dangling-in");
    link(".git", "g");  // link to the Git directory
    link(repo_.path() / ".git" / "hooks", "hooks");
    link("src", "srclink");  // harmless link inside
    // A link to itself never resolves to a file, so following it has to end in a refusal and not
    // in an endless walk.
    link("loop", "loop");
    fs::create_directories(repo_.path() / "deep");
    // Resolved from deep, the first ".." is the repository's root and the second its parent, so
    // deep/up leads out although the link lies inside the tree.
    fs::create_symlink("../../", repo_.path() / "deep" / "up");
    // Git acts on a link itself: as the last component any link passes for a Git run, while reading
    // or writing the content follows it. Above the last component Git follows no link at all.
    struct Case {
        const char* in;
        const char* for_git;      // empty: accepted
        const char* for_content;  // empty: accepted
    };
    // Each path goes through both checks. "out" alone passes for Git but not for content, and
    // "out/new-file" fails for both because the link is no longer the last component.
    // "srclink/main.c" is the reverse of "out": its content lies inside the tree, but Git would
    // not look beyond the link. "srclink/new.c" and "new/folders/file.txt" show that a file, or
    // even its folders, need not exist yet.
    const Case cases[] = {
        {"out", "", "path escapes repo root: out"},
        {"out/new-file", "path escapes repo root: out/new-file", "path escapes repo root: out/new-file"},
        {"out/dir/new/deeper", "path escapes repo root: out/dir/new/deeper",
         "path escapes repo root: out/dir/new/deeper"},
        {"outfile", "", "path escapes repo root: outfile"},
        {"dangling", "", "path escapes repo root: dangling"},
        {"dangling/x", "path escapes repo root: dangling/x", "path escapes repo root: dangling/x"},
        {"dangling-in", "", "path escapes repo root: dangling-in"},
        {"loop", "", "path escapes repo root: loop"},
        {"g", "", "path inside .git is rejected: g"},
        {"g/config", "path inside .git is rejected: g/config", "path inside .git is rejected: g/config"},
        {"hooks/pre-commit", "path inside .git is rejected: hooks/pre-commit",
         "path inside .git is rejected: hooks/pre-commit"},
        {"deep/up/x", "path escapes repo root: deep/up/x", "path escapes repo root: deep/up/x"},
        {"srclink/main.c", "path is beyond a symbolic link: srclink/main.c", ""},
        {"srclink/new.c", "path is beyond a symbolic link: srclink/new.c", ""},
        {"new/folders/file.txt", "", ""},
        {"src/main.c", "", ""},
    };
    for (const auto& c : cases) {
        for (bool content : {false, true}) {
            auto r =
                content ? validate_content_path(repo_.path(), c.in) : validate_repo_path(repo_.path(), c.in);
            const std::string_view want = content ? c.for_content : c.for_git;
            if (want.empty()) {
                EXPECT_TRUE(r) << c.in << ": " << r.error().message;
            } else {
                ASSERT_FALSE(r) << c.in << (content ? " (content)" : " (git)");
                EXPECT_EQ(r.error().message, want);
                // A path beyond a harmless link is merely unusable for Git and gets InvalidPath;
                // leaving the tree or reaching .git gets PathOutsideRepo.
                const auto code =
                    want.starts_with("path is beyond") ? ErrorCode::InvalidPath : ErrorCode::PathOutsideRepo;
                EXPECT_EQ(r.error().code, code) << c.in;
            }
        }
    }
}

TEST_F(ValidatePath, AComponentTooLongForTheFileSystemGivesItsError) {
    // 300 bytes exceed the 255 that common Linux file systems allow for one name. The "/f" after
    // it makes the long name a parent, which has to be looked up on disk, and the system's error
    // is handed on instead of being read as "does not exist".
    const std::string long_name(300, 'x');
    auto r = validate_repo_path(repo_.path(), long_name + "/f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidPath);
    EXPECT_EQ(r.error().message, "File name too long (os error 36)");
}

TEST_F(ValidatePath, RepositoryReachedThroughALink) {
    TempDir d;
    // The rule about links applies to the components below the root, not to the way the root
    // itself is reached: a repository opened through an alias must work as usual.
    fs::create_directory_symlink(repo_.path(), d.path() / "alias");
    auto r = validate_repo_path(d.path() / "alias", "src/main.c");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "src/main.c");
    // If the root cannot be resolved there is nothing to compare a path with, so even the harmless
    // "a" is refused.
    auto gone = validate_repo_path(d.path() / "missing-repo", "a");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ErrorCode::InvalidPath);
}

TEST_F(ValidatePath, ListsKeepOrderAndStopAtTheFirstFailure) {
    // An empty list is an error and not a success with nothing in it, so a caller cannot go on
    // with no paths by accident.
    auto empty = validate_repo_paths(repo_.path(), {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "paths must not be empty");
    EXPECT_EQ(empty.error().code, ErrorCode::InvalidPath);
    // The second and third entries are both bad, and the error names the second: checking goes in
    // order, and the valid "a" before it does not lead to a partial result.
    auto bad = validate_repo_paths(repo_.path(), {"a", "../b", ".git"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "path escapes repo root: ../b");
    // Each entry is normalised on its own, so "./a/b" becomes "a/b" while the blanks of " z "
    // stay. Results keep the place of their input.
    auto good = validate_repo_paths(repo_.path(), {" z ", "./a/b", "ü x.txt"});
    ASSERT_TRUE(good);
    ASSERT_EQ(good->size(), 3u);
    EXPECT_EQ((*good)[0], " z ");
    EXPECT_EQ((*good)[1], "a/b");
    EXPECT_EQ((*good)[2], "ü x.txt");
}

TEST(CanonicalExistingAncestor, NearestExisting) {
    TempDir d;
    fs::create_directories(d.path() / "a" / "b");
    // Neither c nor d exists, so the walk goes up two levels to b. A path that exists is its own
    // answer, as the next check shows.
    EXPECT_EQ(canonical_existing_ancestor(d.path() / "a" / "b" / "c" / "d"), d.path() / "a" / "b");
    EXPECT_EQ(canonical_existing_ancestor(d.path() / "a"), d.path() / "a");
    // For a relative path with no existing part the answer is empty; it does not fall back to the
    // current directory.
    EXPECT_EQ(canonical_existing_ancestor("relative-that-does-not-exist/x"), std::nullopt);
}

}  // namespace
}  // namespace lb
