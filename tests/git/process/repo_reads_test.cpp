// The shared reads of a repository and the run forms they stand on, against the real Git in
// temporary repositories: where the Git folder and its files are, what HEAD stands on, an object id
// or the bytes a run prints, and the error each gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

constexpr const char* kId = "repo-1";

RepoHandle handle(const fs::path& p) {
    return RepoHandle{p, nullptr, kId};
}

// A folder that is no repository, with no repository above it for Git to find.
struct NoRepo {
    TempDir dir;
    RepoHandle repo() const { return handle(dir.path()); }
};

// ---- Run forms ----

TEST(RunForms, AnIdIsReadFromWhatTheRunPrints) {
    TempRepo repo;
    const auto c = repo.commit_file("a.txt", "a\n", "first");
    auto head = run_git_id(handle(repo.path()), {"rev-parse", "HEAD"});
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->str(), c);
    auto tree = run_git_id(handle(repo.path()), {"write-tree"});
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->str(), test::rev(repo, "HEAD^{tree}"));
}

TEST(RunForms, OutputWithoutAnIdFailsWithTheSubcommandAndTheRunsRepositoryId) {
    TempRepo repo;
    struct Case {
        RepoHandle at;
        std::optional<std::string> repo_id;
    };
    for (const auto& c :
         {Case{handle(repo.path()), kId}, Case{RepoHandle::folder(repo.path()), std::nullopt}}) {
        auto r = run_git_id(c.at, {"rev-parse", "--git-dir"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::GitCommandFailed);
        EXPECT_EQ(r.error().message, "git rev-parse printed no object id");
        EXPECT_EQ(r.error().repo_id, c.repo_id);
    }
}

TEST(RunForms, ALookUpTellsAMissingObjectFromAFailure) {
    TempRepo repo;
    const auto c = repo.commit_file("a.txt", "a\n", "first");
    const auto lookup = [](const RepoHandle& at, Lit spec) {
        GitArgs a{"rev-parse", "-q", "--verify"};
        return run_git_lookup_id(at, std::move(a.add(spec)), 1);
    };
    auto found = lookup(handle(repo.path()), "refs/heads/main");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->str(), c);

    auto missing = lookup(handle(repo.path()), "refs/heads/nowhere");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);

    NoRepo none;
    auto failed = lookup(none.repo(), "HEAD");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().repo_id, std::optional<std::string>(kId));
    ASSERT_TRUE(failed.error().git_stderr);
    EXPECT_NE(failed.error().git_stderr->find("not a git repository"), std::string::npos)
        << *failed.error().git_stderr;
}

TEST(RunForms, BytesComeBackAsGitWroteThem) {
    TempRepo repo;
    const std::string name = "caf\xe9 \xff.txt";
    repo.write(name, "x");
    repo.git({"add", "--", name});
    auto listed = run_git_bytes(handle(repo.path()), {"ls-files", "-z"});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, name + std::string(1, '\0'));
    // The text forms would have replaced the invalid bytes.
    auto text = run_git_trimmed(handle(repo.path()), {"ls-files", "-z"});
    ASSERT_TRUE(text);
    EXPECT_NE(*text, *listed);
}

TEST(RunForms, ACallCarriesItsOwnVariablesAndInput) {
    TempRepo repo;
    auto blob = run_git_id(handle(repo.path()), GitCall({"hash-object", "--stdin"}, {}, "some text\n"));
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ(blob->str(), test::trim_nl(repo.git({"hash-object", "--stdin"}, "some text\n")));

    auto ident = run_git_trimmed(
        handle(repo.path()), GitCall({"var", "GIT_COMMITTER_IDENT"}, {{"GIT_COMMITTER_NAME", "Run Forms"}}));
    ASSERT_TRUE(ident) << ident.error().message;
    EXPECT_TRUE(ident->starts_with("Run Forms <")) << *ident;
}

TEST(RunForms, OrNothingTakesAnyFailureForNothing) {
    TempRepo repo;
    repo.git({"config", "some.key", "value"});
    EXPECT_EQ(or_nothing(run_git_trimmed(handle(repo.path()), {"config", "--get", "some.key"})),
              std::optional<std::string>("value"));
    // Exit code 1: the key is not set.
    EXPECT_EQ(or_nothing(run_git_trimmed(handle(repo.path()), {"config", "--get", "other.key"})),
              std::nullopt);
    NoRepo none;
    EXPECT_EQ(or_nothing(run_git_id(none.repo(), {"rev-parse", "HEAD"})), std::nullopt);
}

// ---- Git folder ----

TEST(GitFolderPaths, ArePathsGitResolvesMadeAbsolute) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const fs::path linked = repo.path() / "linked";
    repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
    const fs::path git_dir = repo.path() / ".git";
    struct Case {
        fs::path at;
        fs::path dir, index, refs;
    };
    for (const auto& c : {
             // Git answers relative to the work tree here.
             Case{repo.path(), git_dir, git_dir / "index", git_dir / "refs"},
             // And with absolute paths in a linked work tree: its own index, the shared references.
             Case{linked, git_dir / "worktrees" / "linked", git_dir / "worktrees" / "linked" / "index",
                  git_dir / "refs"},
         }) {
        auto dir = rev_parse_git_dir(handle(c.at));
        ASSERT_TRUE(dir) << dir.error().message;
        EXPECT_EQ(fs::weakly_canonical(*dir), fs::weakly_canonical(c.dir));
        EXPECT_TRUE(dir->is_absolute());
        auto index = rev_parse_git_path(handle(c.at), "index");
        ASSERT_TRUE(index) << index.error().message;
        EXPECT_EQ(fs::weakly_canonical(*index), fs::weakly_canonical(c.index));
        auto refs = rev_parse_git_path(handle(c.at), ProgramArg::made_here("refs"));
        ASSERT_TRUE(refs) << refs.error().message;
        EXPECT_EQ(fs::weakly_canonical(*refs), fs::weakly_canonical(c.refs));
    }
}

TEST(GitFolderPaths, KeepEveryByteOfTheFolderName) {
    TempDir top;
    // A Git folder kept apart from its work tree, so Git prints its path whole; the name ends in
    // blanks and is not UTF-8: trimmed or mended, it would name another folder.
    const fs::path store = top.path() / "store \xff  ";
    const fs::path work = top.path() / "work";
    test::git_in(top.path(), {"init", "-q", "--separate-git-dir", store.string(), work.string()});
    auto dir = rev_parse_git_dir(RepoHandle::folder(work));
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, store);
    auto index = rev_parse_git_path(RepoHandle::folder(work), "index");
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(*index, store / "index");
}

TEST(GitFolderPaths, FailOutsideARepositoryWithTheRepositoryId) {
    NoRepo none;
    auto dir = rev_parse_git_dir(none.repo());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().repo_id, std::optional<std::string>(kId));
    EXPECT_FALSE(rev_parse_git_path(none.repo(), "index"));
}

// ---- HEAD ----

TEST(HeadReads, TellABranchFromAnUnbornOneAndADetachedHead) {
    TempRepo repo;
    const RepoHandle at = handle(repo.path());

    // No commit yet: HEAD names its branch all the same.
    auto unborn = read_head_branch(at);
    ASSERT_TRUE(unborn) << unborn.error().message;
    EXPECT_EQ(unborn->ref, "refs/heads/main");
    EXPECT_EQ(unborn->name(), "main");
    EXPECT_FALSE(unborn->detached());
    auto no_commit = read_head_commit(at);
    ASSERT_TRUE(no_commit) << no_commit.error().message;
    EXPECT_FALSE(*no_commit);

    const auto c = repo.commit_file("a.txt", "a\n", "first");
    repo.git({"switch", "-q", "-c", "feature/x"});
    auto branch = read_head_branch(at);
    ASSERT_TRUE(branch);
    EXPECT_EQ(branch->ref, "refs/heads/feature/x");
    EXPECT_EQ(branch->name(), "feature/x");
    auto commit = read_head_commit(at);
    ASSERT_TRUE(commit && *commit);
    EXPECT_EQ((*commit)->str(), c);

    repo.git({"switch", "-q", "--detach"});
    auto detached = read_head_branch(at);
    ASSERT_TRUE(detached) << detached.error().message;
    EXPECT_TRUE(detached->detached());
    EXPECT_EQ(detached->name(), "");
    auto detached_commit = read_head_commit(at);
    ASSERT_TRUE(detached_commit && *detached_commit);
    EXPECT_EQ((*detached_commit)->str(), c);

    // A HEAD pointing at a tag is attached, yet names no branch.
    repo.git({"tag", "v1"});
    repo.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
    auto tag = read_head_branch(at);
    ASSERT_TRUE(tag);
    EXPECT_FALSE(tag->detached());
    EXPECT_EQ(tag->ref, "refs/tags/v1");
    EXPECT_EQ(tag->name(), "");
}

// The branch text the interface shows: a branch by its name after refs/heads/, as Git's
// `branch --show-current` prints it; a HEAD attached anywhere else by Git's own short name of the
// reference, as `symbolic-ref --short HEAD` prints it: Git drops as much of "refs/..." as leaves
// the name unambiguous among the references that exist, whatever the user's settings.
TEST(HeadReads, TheBranchTextIsGitsShortName) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> setup;  // Git runs after the first commit
        std::string head;                             // HEAD's reference; empty: leave HEAD as it is
        std::string want;                             // "{short}": the detached text
    };
    const std::vector<Case> cases = {
        {"a branch", {}, "refs/heads/main", "main"},
        {"a branch in a folder", {{"branch", "feature/x"}}, "refs/heads/feature/x", "feature/x"},
        {"a remote-tracking reference",
         {{"update-ref", "refs/remotes/origin/main", "HEAD"}},
         "refs/remotes/origin/main",
         "origin/main"},
        {"a tag", {{"tag", "v1"}}, "refs/tags/v1", "v1"},
        {"unborn", {}, "refs/heads/nothing-yet", "nothing-yet"},
        {"detached", {{"switch", "-q", "--detach"}}, "", "{short}"},
        // Names that other references share.
        {"a branch named like a tag", {{"tag", "main"}}, "refs/heads/main", "main"},
        {"a branch named heads/x beside x",
         {{"branch", "heads/x"}, {"branch", "x"}},
         "refs/heads/heads/x",
         "heads/x"},
        {"a remote-tracking reference named like a branch",
         {{"update-ref", "refs/remotes/origin/main", "HEAD"}, {"branch", "origin/main"}},
         "refs/remotes/origin/main",
         "remotes/origin/main"},
        {"a remote-tracking reference named like a tag",
         {{"update-ref", "refs/remotes/origin/main", "HEAD"}, {"tag", "origin/main"}},
         "refs/remotes/origin/main",
         "remotes/origin/main"},
        // Git weighs only the rules before the one that matched: a tag wins over a branch of its
        // name. A strict shortening (rev-parse --abbrev-ref, which follows the user's
        // core.warnAmbiguousRefs) would say "tags/v1" in both.
        {"a tag named like a branch", {{"tag", "v1"}, {"branch", "v1"}}, "refs/tags/v1", "v1"},
        {"a tag beside a remote's HEAD",
         {{"tag", "v1"}, {"update-ref", "refs/remotes/v1/HEAD", "HEAD"}},
         "refs/tags/v1",
         "v1"},
        {"a remote-tracking reference named like a tag, the user's core.warnAmbiguousRefs off",
         {{"update-ref", "refs/remotes/origin/main", "HEAD"},
          {"tag", "origin/main"},
          {"config", "core.warnAmbiguousRefs", "false"}},
         "refs/remotes/origin/main",
         "remotes/origin/main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "first");
        for (const auto& args : c.setup) repo.git(args);
        if (!c.head.empty()) repo.git({"symbolic-ref", "HEAD", c.head});
        std::string want = c.want;
        if (want == "{short}") want = "(" + test::trim_nl(repo.git({"rev-parse", "--short", "HEAD"})) + ")";
        EXPECT_EQ(current_branch(repo.path()), want);
        // Outside refs/heads/ the text is Git's own.
        if (!c.head.empty() && !c.head.starts_with("refs/heads/")) {
            EXPECT_EQ(test::trim_nl(repo.git({"symbolic-ref", "--short", "HEAD"})), want);
        }
    }
}

TEST(HeadReads, FailWhereGitCanNotReadARepository) {
    NoRepo none;
    auto branch = read_head_branch(none.repo());
    ASSERT_FALSE(branch);
    EXPECT_EQ(branch.error().repo_id, std::optional<std::string>(kId));
    // Never "no commit yet": a backup must not take a broken repository for an empty one.
    auto commit = read_head_commit(none.repo());
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().repo_id, std::optional<std::string>(kId));
}

// ---- Revisions ----

TEST(CommitsNamed, EachNameIsReadAsItIsThenPeeledToACommit) {
    TempRepo repo;
    const std::string first = repo.commit_file("a.txt", "a\n", "X adds a\n\nits body");
    const std::string second = repo.commit_file("b.txt", "b\n", "later");
    repo.git({"tag", "-a", "v1", "-m", "annotated", first});
    repo.git({"tag", "v2", second});
    repo.git({"tag", "-a", "t1", "-m", "a tree", "HEAD^{tree}"});
    const std::string_view names[] = {
        ":/X adds",  // a search of the messages: the whole name, blanks and all
        "v1",        // a tag object, peeled
        "v2",
        "HEAD~1",
        ":/adds a\n\nits body",  // a line break: as an argument
        "HEAD^{tree}",           // no commit
        "HEAD:a.txt",
        "t1",
        "nothing such",
        "",
    };
    auto commits = commits_named(handle(repo.path()), names, ShortIds::Commit);
    ASSERT_TRUE(commits) << commits.error().message;
    std::vector<std::string> got;
    for (const auto& c : *commits) got.push_back(c ? c->str() : "-");
    EXPECT_EQ(got, (std::vector<std::string>{first, first, second, first, first, "-", "-", "-", "-", "-"}));
    // With anything after it, a search is another one.
    const std::string_view suffixed[] = {":/X adds^{commit}"};
    auto other = commits_named(handle(repo.path()), suffixed, ShortIds::Commit);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(other->front(), std::nullopt);
    auto one = commit_named(handle(repo.path()), ProgramArg::made_here(":/X adds"));
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->str(), first);
}

TEST(CommitsNamed, AnAbbreviationOfACommitAndABlobIsTheCommitWhereGitTakesOne) {
    // These two objects' ids both start with "f0b8"; nothing else in the repository does.
    TempRepo repo;
    const std::string empty_tree = test::trim_nl(repo.git({"mktree"}, ""));
    const std::string commit = test::trim_nl(
        repo.git({"hash-object", "-t", "commit", "-w", "--stdin"},
                 "tree " + empty_tree + "\nauthor T <t@t> 0 +0000\ncommitter T <t@t> 0 +0000\n\nc271\n"));
    const std::string blob = test::trim_nl(repo.git({"hash-object", "-w", "--stdin"}, "b54\n"));
    ASSERT_EQ(commit.substr(0, 4), "f0b8");
    ASSERT_EQ(blob.substr(0, 4), "f0b8");
    ASSERT_NE(commit.substr(0, 5), blob.substr(0, 5));
    const std::string longer = commit.substr(0, 5);
    const std::string_view names[] = {"f0b8", longer};
    // A reset takes the commit; a todo line stops on the name.
    auto as_commit = commits_named(handle(repo.path()), names, ShortIds::Commit);
    ASSERT_TRUE(as_commit) << as_commit.error().message;
    EXPECT_EQ(*as_commit,
              (std::vector<std::optional<ObjectId>>{ObjectId::from_git(commit), ObjectId::from_git(commit)}));
    auto as_any = commits_named(handle(repo.path()), names, ShortIds::AnyObject);
    ASSERT_TRUE(as_any) << as_any.error().message;
    EXPECT_EQ(*as_any, (std::vector<std::optional<ObjectId>>{std::nullopt, ObjectId::from_git(commit)}));
}

}  // namespace
}  // namespace lb
