// What counts as a repository of its own where commands delete or write over what the index does
// not track. A bare repository in an ignored folder is one (Git's listings show its files one by
// one, and Git deletes them with the folder); a ".git" that leads to no Git folder makes none, and
// Git writes over its folder as over any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/git/process/own_repository.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
constexpr const char* kOnlyCopy = "only copy";

// Makes `dir` a bare repository whose one commit nothing else holds. With `big`, it also holds an
// object that no ignored-file limit of a snapshot lets through; gives that object's id.
std::string make_bare_repo(const fs::path& dir, bool big = false) {
    fs::create_directories(dir);
    const std::string git_dir = "--git-dir=" + dir.string();
    test::git_in(dir, {"init", "-q", "--bare", dir.string()});
    const std::string commit =
        trim_nl(test::git_in(dir, {git_dir, "commit-tree", "-m", kOnlyCopy, kEmptyTree}));
    test::git_in(dir, {git_dir, "update-ref", "refs/heads/main", commit});
    if (!big) return {};
    // Bytes that don't compress: the loose object stays over the size limit.
    std::string bytes(1'300'000, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const auto r = test::run(dir, {"git", git_dir, "hash-object", "-w", "--stdin"}, bytes);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return trim_nl(r.out);
}

// Whether the repository `make_bare_repo` made at `dir` still holds its commit (and `big`).
bool bare_repo_intact(const fs::path& dir, const std::string& big = {}) {
    const std::string git_dir = "--git-dir=" + dir.string();
    const auto log = test::run(dir.parent_path(), {"git", git_dir, "log", "-1", "--format=%s", "main"});
    if (log.exit_code != 0 || trim_nl(log.out) != kOnlyCopy) return false;
    return big.empty() ||
           test::run(dir.parent_path(), {"git", git_dir, "cat-file", "-e", big}).exit_code == 0;
}

// The blob id of every file below the `folders` of `root`, by its path from `root`, as Git would
// record it (one run, nothing written).
std::map<std::string, std::string> blob_ids_on_disk(const fs::path& root,
                                                    const std::vector<std::string>& folders) {
    std::vector<std::string> paths;
    for (const auto& f : folders) {
        for (const auto& e : fs::recursive_directory_iterator(root / f))
            if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), root).generic_string());
    }
    std::string input;
    for (const auto& p : paths) input += p + "\n";
    const auto r = test::run(root, {"git", "hash-object", "--no-filters", "--stdin-paths"}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto ids = test::lines(r.out);
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < paths.size() && i < ids.size(); ++i) out[paths[i]] = ids[i];
    return out;
}

// The blob id of every file below the `folders` in the tree of `rev`.
std::map<std::string, std::string> blob_ids_in(const TempRepo& repo, const std::string& rev,
                                               const std::vector<std::string>& folders) {
    std::vector<std::string> args{"ls-tree", "-r", "-z", rev, "--"};
    args.insert(args.end(), folders.begin(), folders.end());
    const std::string listing = repo.git(args);
    std::map<std::string, std::string> out;
    for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        const std::string rec = listing.substr(start, end - start);
        const auto tab = rec.find('\t');
        if (tab == std::string::npos) continue;
        out[rec.substr(tab + 1)] = rec.substr(rec.rfind(' ', tab) + 1, tab - rec.rfind(' ', tab) - 1);
    }
    return out;
}

// Makes `dir` a repository whose HEAD a crash emptied: Git takes it for none and lists its folder
// as ordinary content, and yet its ".git" holds all its objects.
void make_damaged_repo(const fs::path& dir) {
    fs::create_directories(dir / "src");
    // No template: a failing comparison of the files left prints only what matters.
    test::git_in(dir, {"init", "-q", "--template="});
    std::ofstream(dir / "src" / "x.c") << "nested, committed\n";
    test::git_in(dir, {"add", "--", "src/x.c"});
    test::git_in(dir, {"commit", "-q", "-m", "nested"});
    std::ofstream(dir / ".git" / "HEAD", std::ios::trunc).flush();
}

// What stands in the way of the commands, and the path their refusal names.
struct InTheWayKind {
    const char* name;
    const char* path;
    void (*make)(const fs::path& dir);
};

const InTheWayKind kBareInTheWay{"a bare repository", "vendor/lib.git",
                                 [](const fs::path& dir) { make_bare_repo(dir); }};
const InTheWayKind kDamagedInTheWay{"a repository whose HEAD was lost", "vendor/lib", make_damaged_repo};

// Branch "theirs" brings a file "vendor" where main ignores the folder "vendor/", and so does the
// stash entry; the folder holds what `kind` makes (a bare repository that is the only copy of its
// commit, or a repository whose HEAD was lost). Every command that would put that file in place
// deletes it with the folder.
struct RepoInTheWay : test::RepoSession {
    explicit RepoInTheWay(const InTheWayKind& kind) {
        repo.commit_file(".gitignore", "vendor/\n", "base");
        repo.git({"switch", "-q", "-c", "theirs"});
        theirs = repo.commit_file("vendor", "a file now\n", "theirs brings vendor");
        repo.git({"switch", "-q", "main"});
        repo.commit_file("a.txt", "a\n", "main goes on");
        repo.write("vendor", "stashed\n");
        repo.git({"add", "--", "vendor"});
        repo.git({"stash", "push", "-q"});
        stash = rev("stash@{0}");
        repo.git({"remote", "add", "origin", repo.str()});
        kind.make(repo.path() / kind.path);
    }
    std::string theirs, stash;
};

// Sparse set, and re-apply of a pattern that leaves the folder out, refuse the repository at `at`
// and change nothing.
void expect_sparse_checkout_refused(test::RepoSession& s, std::string_view at) {
    const auto files = worktree_files(s.repo.path());
    const std::string refused = "backup before sparse-checkout failed, nothing was changed: the nested repository \"" +
                                std::string(at) +
                                "\" would be deleted, and a backup can't keep its history and files; move it out "
                                "of the working tree first";
    expect_error(s.call("git_sparse_checkout_set", {{"paths", {"a"}}}),
                 {"git_command_failed", refused, "", s.repo_id});
    EXPECT_FALSE(s.ok("git_sparse_checkout_status")["enabled"].get<bool>());
    s.repo.git({"config", "core.sparseCheckout", "true"});
    s.repo.git({"config", "core.sparseCheckoutCone", "true"});
    s.repo.write(".git/info/sparse-checkout", "/*\n!/*/\n/a/\n");
    expect_error(s.call("git_sparse_checkout_action", {{"action", "reapply"}}),
                 {"git_command_failed", refused, "", s.repo_id});
    EXPECT_EQ(worktree_files(s.repo.path()), files);
    EXPECT_TRUE(backups_named(s.repo, "sparse-checkout").empty());
}

TEST(BareRepositoryInTheWay, EveryCommandThatWritesATreeRefuses) {
    for (const auto& kind : {kBareInTheWay, kDamagedInTheWay}) {
        SCOPED_TRACE(kind.name);
        RepoInTheWay s(kind);
        // The files below "vendor", those of a Git folder whose HEAD was lost among them.
        const Unchanged before(s);
        const std::string in_the_way = test::nested_repo_in_the_way(kind.path);
        struct Row {
            const char* command;
            json req;
            std::string message;
            std::optional<std::string_view> git_stderr = std::nullopt;
        };
        const Row rows[] = {
            {"git_merge", {{"branch", "theirs"}}, in_the_way},
            {"git_merge", {{"branch", "theirs"}, {"squash", true}}, in_the_way},
            {"git_cherry_pick", {{"sha", s.theirs}, {"confirm", true}}, in_the_way},
            {"git_rebase", {{"onto", "theirs"}}, in_the_way},
            {"git_stash_pop", {{"index", 0}, {"sha", s.stash}}, in_the_way},
            {"git_pull", {{"mode", "merge"}, {"remote", "origin"}, {"branch", "theirs"}}, in_the_way},
            {"git_reset",
             {{"mode", "hard"}, {"target", "theirs"}, {"confirm", true}},
             "backup before reset-hard failed, nothing was changed: " + in_the_way,
             ""},
        };
        // Each refusal changes nothing, so the rows share the repository.
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.command) + " " + row.req.dump());
            expect_error(s.call(row.command, row.req),
                         {"git_command_failed", row.message, row.git_stderr, s.repo_id});
            before.expect_same(s);
            EXPECT_EQ(s.rev("stash@{0}"), s.stash);
        }
        EXPECT_TRUE(test::backup_refs(s.repo).empty());
        if (std::string_view(kind.path) == kBareInTheWay.path) {
            EXPECT_TRUE(bare_repo_intact(s.repo.path() / kind.path));
        }
    }
}

// A ".git" that makes no repository: an empty folder, and the file a worktree moved away leaves.
// Git writes the branch's file into that folder and keeps what was there; so do the commands. A
// ".git" folder whose HEAD was lost keeps its files when a command writes beside it (it is refused
// only where its folder would go).
TEST(BareRepositoryInTheWay, AGitThatLeadsNowhereIsOrdinaryContent) {
    struct Kind {
        const char* name;
        void (*make)(const fs::path& dot_git);
    };
    const Kind kinds[] = {
        {"an empty .git folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a .git file leading nowhere",
         [](const fs::path& p) {
             std::ofstream(p) << "gitdir: " << (p.parent_path() / "gone" / "worktrees" / "lib").string()
                              << "\n";
         }},
        {"a .git folder whose HEAD was lost",
         [](const fs::path& p) {
             fs::create_directories(p / "objects" / "ab");
             std::ofstream(p / "objects" / "ab" / "cdef") << "an object\n";
             std::ofstream(p / "HEAD").flush();
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test::RepoSession s;
        s.repo.commit_file(".gitignore", "vendor/\n", "base");
        s.repo.git({"switch", "-q", "-c", "theirs"});
        s.repo.write("vendor/lib/new.c", "theirs\n");
        s.repo.git({"add", "-f", "--", "vendor/lib/new.c"});
        s.repo.git({"commit", "-q", "-m", "theirs brings vendor/lib/new.c"});
        const std::string theirs = s.rev("HEAD");
        s.repo.git({"switch", "-q", "main"});
        const std::string main = s.repo.commit_file("a.txt", "a\n", "main goes on");
        const fs::path lib = s.repo.path() / "vendor" / "lib";
        fs::create_directories(lib);
        kind.make(lib / ".git");
        std::ofstream(lib / "notes.txt") << "ignored, kept\n";
        const auto expect_written_beside = [&] {
            EXPECT_EQ(s.repo.read("vendor/lib/new.c"), "theirs\n");
            EXPECT_EQ(s.repo.read("vendor/lib/notes.txt"), "ignored, kept\n");
            EXPECT_TRUE(fs::exists(fs::symlink_status(lib / ".git")));
        };

        EXPECT_TRUE(s.ok("git_cherry_pick", {{"sha", theirs}, {"confirm", true}})["ok"].get<bool>());
        expect_written_beside();
        s.repo.git({"reset", "-q", "--hard", main});
        EXPECT_TRUE(s.ok("git_merge", {{"branch", "theirs"}})["completed"].get<bool>());
        EXPECT_EQ(s.rev("HEAD^2"), theirs);
        expect_written_beside();
        s.repo.git({"reset", "-q", "--hard", main});
        s.ok("git_reset", {{"mode", "hard"}, {"target", "theirs"}, {"confirm", true}});
        EXPECT_EQ(s.rev("HEAD"), theirs);
        expect_written_beside();
        // A range's writes are looked at against every repository found outside the index.
        s.repo.git({"reset", "-q", "--hard", main});
        s.ok("git_rebase", {{"onto", "theirs"}});
        EXPECT_EQ(s.rev("HEAD^"), theirs);
        expect_written_beside();
    }
}

// A hard reset keeps in its backup what it deletes, and no backup holds what a ".git" holds. One
// that is no repository and holds nothing goes, as Git deletes it; one with files in it (a
// repository whose HEAD was lost) refuses the reset.
TEST(BareRepositoryInTheWay, HardResetOverAGitThatIsNoRepository) {
    test::RepoSession s;
    s.repo.commit_file(".gitignore", "vendor/\n", "base");
    const std::string theirs = s.repo.commit_file("vendor", "a file now\n", "vendor is a file");
    s.repo.git({"rm", "-q", "vendor"});
    s.repo.git({"commit", "-q", "-m", "vendor is ignored"});
    const fs::path broken = s.repo.path() / "vendor" / "broken";
    fs::create_directories(broken / ".git" / "objects" / "ab");
    std::ofstream(broken / ".git" / "objects" / "ab" / "cd") << "an object\n";
    std::ofstream(broken / "notes.txt") << "ignored\n";
    const json req{{"mode", "hard"}, {"target", theirs}, {"confirm", true}};

    expect_error(s.call("git_reset", req), {"git_command_failed",
                                            "backup before reset-hard failed, nothing was changed: " +
                                                test::nested_repo_in_the_way("vendor/broken"),
                                            "", s.repo_id});
    EXPECT_EQ(test::read_bytes(broken / ".git" / "objects" / "ab" / "cd"), "an object\n");
    fs::remove(broken / ".git" / "objects" / "ab" / "cd");
    s.ok("git_reset", req);
    EXPECT_EQ(s.repo.read("vendor"), "a file now\n");
    const auto refs = backups_named(s.repo, "reset-hard");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, refs[0], "vendor/broken/notes.txt"), "ignored\n");
}

// Test data kept as a bare repository that the index tracks is tracked content: Git writes into it
// and deletes it with the rest of a folder leaving the cone, and so do the commands; its ignored
// files are ignored files like any other.
TEST(BareRepositoryInTheWay, ABareRepositoryTheIndexTracksIsTrackedContent) {
    test::RepoSession s;
    s.repo.write(".gitignore", "*.log\n");
    s.repo.write("src/a.c", "a\n");
    test::git_in(s.repo.path(), {"init", "-q", "--bare", "fixtures/repo.git"});
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "a bare repository as test data"});
    ASSERT_EQ(own_repository_at(s.repo.path() / "fixtures" / "repo.git"), OwnRepository::Bare);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    s.repo.commit_file("fixtures/repo.git/objects/ab/cdef", "an object\n", "theirs adds to it");
    s.repo.git({"switch", "-q", "main"});
    const std::string main = s.repo.commit_file("src/b.c", "b\n", "main goes on");
    s.repo.write("fixtures/repo.git/objects/pack/tmp.log", "ignored\n");

    EXPECT_TRUE(s.ok("git_merge", {{"branch", "theirs"}})["completed"].get<bool>());
    EXPECT_EQ(s.repo.read("fixtures/repo.git/objects/ab/cdef"), "an object\n");
    s.repo.git({"reset", "-q", "--hard", main});
    s.ok("git_reset", {{"mode", "hard"}, {"target", "theirs"}, {"confirm", true}});
    EXPECT_EQ(s.repo.read("fixtures/repo.git/objects/ab/cdef"), "an object\n");
    s.ok("git_sparse_checkout_set", {{"paths", {"src"}}});
    EXPECT_FALSE(fs::exists(s.repo.path() / "fixtures"));
    const auto refs = backups_named(s.repo, "sparse-checkout");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, refs[0], "fixtures/repo.git/objects/pack/tmp.log"), "ignored\n");
}

// Makes `dir` hold nothing but the ".git" of a repository whose HEAD was lost: Git's listings show
// nothing of it (they never look into a ".git"), not even as an untracked folder.
void make_lone_damaged_git(const fs::path& dir) {
    make_damaged_repo(dir);
    fs::remove_all(dir / "src");
}

// The snapshot's look for repositories of their own in content that an operation deletes: a bare
// one is one, and so is a ".git" folder whose HEAD was lost, in an ignored folder or alone in an
// untracked one (where Git sees nothing that would keep the folder). Sparse set and re-apply,
// submodule removal and worktree removal without force refuse before anything changes; a forced
// worktree removal keeps all of a bare repository's files and counts those of Git folders.
TEST(BareRepositoryInTheWay, SparseCheckoutRefusesABareRepositoryLeavingTheCone) {
    const InTheWayKind kinds[] = {
        {"a bare repository", "b/cache/lib.git", [](const fs::path& dir) { make_bare_repo(dir); }},
        {"a repository whose HEAD was lost", "b/cache/lib", make_damaged_repo},
        {"a lone .git whose HEAD was lost, untracked", "b/old/lib", make_lone_damaged_git},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test::RepoSession s;
        for (const char* d : {"a", "b"}) s.repo.write(std::string(d) + "/f.txt", std::string(d) + "\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "tree"});
        s.repo.write(".git/info/exclude", "cache/\n");
        kind.make(s.repo.path() / kind.path);
        expect_sparse_checkout_refused(s, kind.path);
    }
}

TEST(BareRepositoryInTheWay, SubmoduleRemovalRefusesABareRepositoryInIt) {
    TempRepo upstream_work;
    upstream_work.commit_file("lib.txt", "one\n", "first");
    test::TempDir upstream;
    test::git_in(upstream.path(), {"clone", "-q", "--bare", upstream_work.str(), "lib.git"});
    test::RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    s.ok("git_submodule_add", {{"url", (upstream.path() / "lib.git").string()}, {"path", "sub"}});
    s.repo.git({"commit", "-q", "-m", "submodule"});
    const fs::path kept_in = s.repo.path() / ".git" / "modules" / "sub";
    fs::create_directories(kept_in / "info");
    std::ofstream(kept_in / "info" / "exclude") << "deps/\n";
    const InTheWayKind kinds[] = {
        // paths in the submodule
        {"a bare repository", "deps/inner.git", [](const fs::path& dir) { make_bare_repo(dir); }},
        {"a repository whose HEAD was lost", "deps/inner", make_damaged_repo},
        {"a lone .git whose HEAD was lost, untracked", "old/inner", make_lone_damaged_git},
    };
    // Each refusal changes nothing: the rows share the submodule, each taking its own away after.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path made = s.repo.path() / "sub" / kind.path;
        kind.make(made);
        const auto files = worktree_files(s.repo.path());

        expect_error(
            s.call("git_submodule_remove", {{"path", "sub"}, {"confirm", true}}),
            {"git_command_failed",
             "backup before submodule-remove failed, nothing was changed: the nested repository "
             "\"sub/" +
                 std::string(kind.path) +
                 "\" would be deleted, and a backup can't keep its history and files; move it out of "
                 "the working tree first",
             "", s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_EQ(s.ok("git_submodule_list")["submodules"].size(), 1u);
        EXPECT_TRUE(test::backup_refs(kept_in).empty());
        fs::remove_all(made.parent_path());
    }
}

TEST(BareRepositoryInTheWay, WorktreeRemovalRefusesOrKeepsItWhole) {
    test::RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    test::TempDir parent;
    const fs::path dir = parent.path() / "wt";
    s.repo.git({"worktree", "add", "-q", "-b", "w", dir.string()});
    s.repo.write(".git/info/exclude", "vendor/\n");
    // A repository whose HEAD was lost, in an ignored folder or alone in an untracked one, is refused
    // as one of its own is; each is put aside after, for the forced removal below.
    const struct {
        const char* path;
        void (*make)(const fs::path& dir);
    } damaged[] = {{"vendor/broken", make_damaged_repo}, {"old/lib", make_lone_damaged_git}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.path);
        d.make(dir / d.path);
        const auto files = worktree_files(dir);
        expect_error(s.call("git_worktree_remove", {{"path", dir.string()}, {"confirm", true}}),
                     {"git_command_failed",
                      "'" + dir.string() +
                          "' contains modified or untracked files, use force to delete it: the nested "
                          "repository \"" +
                          d.path + "\" would go with it, and a backup keeps its files but not its history",
                      std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(dir), files);
        fs::rename(dir / d.path, parent.path() / fs::path(d.path).filename());
    }
    // A bare repository with an object past every limit.
    const std::string big = make_bare_repo(dir / "vendor" / "lib.git", true);

    expect_error(s.call("git_worktree_remove", {{"path", dir.string()}, {"confirm", true}}),
                 {"git_command_failed",
                  "'" + dir.string() +
                      "' contains modified or untracked files, use force to delete it: the bare repository "
                      "\"vendor/lib.git\" would go with it, and a backup keeps all its files",
                  std::nullopt, s.repo_id});
    EXPECT_TRUE(bare_repo_intact(dir / "vendor" / "lib.git", big));
    EXPECT_TRUE(backups_named(s.repo, "worktree-remove").empty());

    // One more bare repository, in the working tree of a repository of its own beside it.
    test::make_nested_repo(dir / "vendor" / "app");
    make_bare_repo(dir / "vendor" / "app" / "mirror.git");
    const auto on_disk = blob_ids_on_disk(dir, {"vendor/lib.git", "vendor/app/mirror.git"});
    std::size_t git_folder_files = test::count_files(dir / "vendor" / "app" / ".git");
    // And the repositories whose HEAD was lost: their working files are kept, their Git folders'
    // files counted as left out.
    for (const auto& d : damaged) {
        fs::rename(parent.path() / fs::path(d.path).filename(), dir / d.path);
        git_folder_files += test::count_files(dir / d.path / ".git");
    }
    const auto answer =
        s.ok("git_worktree_remove", {{"path", dir.string()}, {"confirm", true}, {"force", true}});
    EXPECT_FALSE(fs::exists(dir));
    // Left out: only the files of the Git folders of repositories with a work tree.
    EXPECT_EQ(answer["ignored_skipped"], git_folder_files);
    const auto refs = backups_named(s.repo, "worktree-remove");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_ids_in(s.repo, refs[0], {"vendor/lib.git", "vendor/app/mirror.git"}), on_disk);
    EXPECT_EQ(blob_at(s.repo, refs[0], "vendor/app/src/x.c"), "nested, committed\n");
    EXPECT_EQ(blob_at(s.repo, refs[0], "vendor/broken/src/x.c"), "nested, committed\n");
}

// A repository of the user's own in a folder the index tracks: made there by "git init" (its files
// tracked by both), or left there damaged by a crash. Git looks into such a folder as into any
// tracked one and never shows a ".git", so its listings show nothing of the repository, and
// whatever deletes the folder takes it along: Git's sparse set, its worktree removal without force
// and its submodule removal each do.
struct InTrackedFolder {
    const char* name;
    void (*make)(const fs::path& dir);  // makes the repository at `dir`, whose "src/x.c" is tracked
};
const InTrackedFolder kInTrackedFolder[] = {
    {"a repository made in a tracked folder", [](const fs::path& dir) { test::make_nested_repo(dir); }},
    {"a repository whose HEAD was lost, in a tracked folder", make_damaged_repo},
};

// Commits `dir`/src/x.c with the bytes the repositories of `kInTrackedFolder` hold there.
void track_nested_file(const TempRepo& repo, const std::string& dir) {
    repo.write(dir + "/src/x.c", "nested, committed\n");
    repo.git({"add", "--", dir + "/src/x.c"});
    repo.git({"commit", "-q", "-m", "tracks " + dir});
}

// The entries of `files` below the folder `dir`.
std::map<std::string, std::string> below(const std::map<std::string, std::string>& files,
                                         const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : files)
        if (path.starts_with(dir + "/")) out.emplace(path, bytes);
    return out;
}

// Set and re-apply refuse where the repository's folder leaves the cone, before anything changes;
// where the cone keeps it, set goes on beside it.
TEST(RepositoryInATrackedFolder, SparseCheckoutRefusesWhereItsFolderLeavesTheCone) {
    const struct {
        const char* at;
        bool refused;
    } places[] = {{"lib", true}, {"b/lib", true}, {"a/lib", false}};
    for (const auto& kind : kInTrackedFolder) {
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(kind.name) + " at " + place.at);
            test::RepoSession s;
            for (const char* d : {"a", "b"}) s.repo.write(std::string(d) + "/f.txt", std::string(d) + "\n");
            s.repo.git({"add", "-A"});
            s.repo.git({"commit", "-q", "-m", "tree"});
            track_nested_file(s.repo, place.at);
            kind.make(s.repo.path() / place.at);
            ASSERT_EQ(s.repo.git({"status", "--porcelain", "--ignored"}), "");
            const auto files = worktree_files(s.repo.path());
            ASSERT_FALSE(below(files, std::string(place.at) + "/.git").empty());
            if (!place.refused) {
                s.ok("git_sparse_checkout_set", {{"paths", {"a"}}});
                EXPECT_FALSE(fs::exists(s.repo.path() / "b"));
                EXPECT_EQ(below(worktree_files(s.repo.path()), place.at), below(files, place.at));
                continue;
            }
            expect_sparse_checkout_refused(s, place.at);
        }
    }
}

// A submodule is the index's own, not a repository of the user's: Git keeps its folder when the
// folder above it leaves the cone (it can't remove what is no longer empty), and set goes on.
TEST(RepositoryInATrackedFolder, SparseCheckoutGoesOnBesideASubmodule) {
    TempRepo upstream;
    upstream.commit_file("s.c", "s\n", "first");
    test::RepoSession s;
    for (const char* d : {"a", "b"}) s.repo.write(std::string(d) + "/f.txt", std::string(d) + "\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "tree"});
    s.ok("git_submodule_add", {{"url", upstream.str()}, {"path", "b/sub"}});
    s.repo.git({"commit", "-q", "-m", "submodule"});

    s.ok("git_sparse_checkout_set", {{"paths", {"a"}}});
    EXPECT_TRUE(s.ok("git_sparse_checkout_status")["enabled"].get<bool>());
    EXPECT_FALSE(fs::exists(s.repo.path() / "b" / "f.txt"));
    EXPECT_EQ(s.repo.read("b/sub/s.c"), "s\n");
}

TEST(RepositoryInATrackedFolder, SubmoduleRemovalRefuses) {
    TempRepo upstream_work;
    upstream_work.commit_file("top.txt", "top\n", "first");
    track_nested_file(upstream_work, "lib");
    test::TempDir upstream;
    test::git_in(upstream.path(), {"clone", "-q", "--bare", upstream_work.str(), "lib.git"});
    for (const auto& kind : kInTrackedFolder) {
        SCOPED_TRACE(kind.name);
        test::RepoSession s;
        s.repo.commit_file("top.txt", "top\n", "base");
        s.ok("git_submodule_add", {{"url", (upstream.path() / "lib.git").string()}, {"path", "sub"}});
        s.repo.git({"commit", "-q", "-m", "submodule"});
        kind.make(s.repo.path() / "sub" / "lib");
        ASSERT_EQ(test::git_in(s.repo.path() / "sub", {"status", "--porcelain", "--ignored"}), "");
        const auto files = worktree_files(s.repo.path());
        ASSERT_FALSE(below(files, "sub/lib/.git").empty());

        expect_error(s.call("git_submodule_remove", {{"path", "sub"}, {"confirm", true}}),
                     {"git_command_failed",
                      "backup before submodule-remove failed, nothing was changed: the nested repository "
                      "\"sub/lib\" would be deleted, and a backup can't keep its history and files; move "
                      "it out of the working tree first",
                      "", s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_EQ(s.ok("git_submodule_list")["submodules"].size(), 1u);
        EXPECT_TRUE(test::backup_refs(s.repo.path() / ".git" / "modules" / "sub").empty());
    }
}

// A linked worktree of a repository that tracks "lib/src/x.c" and "b/lib/src/x.c".
struct WorktreeTrackingLib : test::RepoSession {
    WorktreeTrackingLib() {
        repo.commit_file("a.txt", "a\n", "base");
        for (const char* at : kPlaces) track_nested_file(repo, at);
        repo.write(".git/info/exclude", "*.log\n");
        repo.git({"worktree", "add", "-q", "-b", "w", dir.string()});
    }
    static constexpr const char* kPlaces[] = {"lib", "b/lib"};
    test::TempDir parent;
    const fs::path dir = parent.path() / "wt";
};

// Without force the worktree is refused as Git refuses a changed one, and nothing is removed.
TEST(RepositoryInATrackedFolder, WorktreeRemovalRefuses) {
    for (const auto& kind : kInTrackedFolder) {
        SCOPED_TRACE(kind.name);
        WorktreeTrackingLib s;
        kind.make(s.dir / "lib");
        ASSERT_EQ(test::git_in(s.dir, {"status", "--porcelain", "--ignored"}), "");
        const auto files = worktree_files(s.dir);
        ASSERT_FALSE(below(files, "lib/.git").empty());

        expect_error(s.call("git_worktree_remove", {{"path", s.dir.string()}, {"confirm", true}}),
                     {"git_command_failed",
                      "'" + s.dir.string() +
                          "' contains modified or untracked files, use force to delete it: the nested "
                          "repository \"lib\" would go with it, and a backup keeps its files but not its "
                          "history",
                      std::nullopt, s.repo_id});
        if (!fs::exists(s.dir)) {
            ADD_FAILURE() << "removed";
            continue;
        }
        EXPECT_EQ(worktree_files(s.dir), files);
        EXPECT_EQ(s.ok("git_worktree_list")["worktrees"].size(), 2u);
        EXPECT_TRUE(backups_named(s.repo, "worktree-remove").empty());
    }
}

// Forced, the removal keeps the repositories' working files (tracked, untracked and ignored ones)
// and counts the files of their Git folders as left out.
TEST(RepositoryInATrackedFolder, ForcedWorktreeRemovalKeepsItsWorkingFiles) {
    WorktreeTrackingLib s;
    std::size_t git_folder_files = 0;
    for (std::size_t i = 0; i < std::size(s.kPlaces); ++i) {
        const fs::path at = s.dir / s.kPlaces[i];
        kInTrackedFolder[i].make(at);
        std::ofstream(at / "notes.txt") << "never committed\n";
        std::ofstream(at / "build.log") << "ignored\n";
        git_folder_files += test::count_files(at / ".git");
    }

    const auto answer =
        s.ok("git_worktree_remove", {{"path", s.dir.string()}, {"confirm", true}, {"force", true}});
    EXPECT_FALSE(fs::exists(s.dir));
    EXPECT_EQ(answer["ignored_skipped"], git_folder_files);
    const auto refs = backups_named(s.repo, "worktree-remove");
    ASSERT_EQ(refs.size(), 1u);
    for (const char* at : s.kPlaces) {
        SCOPED_TRACE(at);
        const std::string in = std::string(at) + "/";
        EXPECT_EQ(blob_at(s.repo, refs[0], in + "src/x.c"), "nested, committed\n");
        EXPECT_EQ(blob_at(s.repo, refs[0], in + "notes.txt"), "never committed\n");
        EXPECT_EQ(blob_at(s.repo, refs[0], in + "build.log"), "ignored\n");
    }
    EXPECT_EQ(s.repo.git({"ls-tree", "-r", "--name-only", refs[0], "--", "lib/.git", "b/lib/.git"}), "");
}

}  // namespace
}  // namespace lb
