// Submodules Git writes into. Under "submodule.recurse" a hard reset and a checkout move every
// submodule whose recorded commit changes, and a submodule update checks out, merges or rebases the
// recorded commit in it; Git deletes an ignored folder of the submodule where the new commit has a
// file, a repository of its own in it included. The commands look inside first, by the rules they
// follow in the superproject, and refuse naming the repository from the superproject's folder.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/git/backup/backup.h"
#include "src/git/backup/submodule_writes.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// A repository to be a submodule: its first commit ignores "deps/", its second tracks a file "deps".
struct DepsTurnsIntoAFile {
    DepsTurnsIntoAFile() {
        folder = repo.commit_file(".gitignore", "deps/\n", "deps is ignored");
        file = repo.commit_file("deps", "a file now\n", "deps is a file");
    }
    TempRepo repo;
    std::string folder, file;
};

// A repository whose submodule "leaf" (a `DepsTurnsIntoAFile`) moves from one commit to the next.
struct LeafMoves {
    LeafMoves() {
        repo.commit_file("mid.txt", "mid\n", "mid");
        repo.git({"submodule", "add", "-q", leaf.repo.str(), "leaf"});
        test::git_in(repo.path() / "leaf", {"checkout", "-q", "--detach", leaf.folder});
        repo.git({"add", "leaf"});
        folder = trim_nl(repo.commit_file("mid2.txt", "mid\n", "leaf ignores deps"));
        test::git_in(repo.path() / "leaf", {"checkout", "-q", "--detach", leaf.file});
        repo.git({"add", "leaf"});
        repo.git({"commit", "-q", "-m", "deps is a file in leaf"});
        file = trim_nl(repo.git({"rev-parse", "HEAD"}));
    }
    DepsTurnsIntoAFile leaf;
    TempRepo repo;
    std::string folder, file;
};

// A superproject whose "main" records submodule "sub" at `folder` and whose "next" records it at
// `file`; "main" and the submodule's `folder` are checked out, with a repository of its own in the
// way at `nested` (below "sub"). "submodule.recurse" is set.
struct SubmoduleMoves : RepoSession {
    SubmoduleMoves(const std::string& url, const std::string& folder, const std::string& file,
                   const std::string& nested = "sub/deps/inner")
        : folder(folder), file(file), nested(nested) {
        repo.commit_file("top.txt", "top\n", "base");
        repo.git({"submodule", "add", "-q", url, "sub"});
        move_sub(folder);
        repo.git({"add", "sub"});
        repo.git({"commit", "-q", "-m", "sub at its first commit"});
        repo.git({"switch", "-q", "-c", "next"});
        move_sub(file);
        repo.git({"add", "sub"});
        repo.git({"commit", "-q", "-m", "sub at its second commit"});
        repo.git({"-c", "submodule.recurse=false", "switch", "-q", "main"});
        move_sub(folder);
        test::make_nested_repo(repo.path() / nested);
        repo.git({"config", "submodule.recurse", "true"});
    }
    // Checks `commit` out in the submodule, and its own submodules at what it records.
    void move_sub(const std::string& commit) const {
        const fs::path sub = repo.path() / "sub";
        test::git_in(sub, {"-c", "submodule.recurse=false", "checkout", "-q", "--detach", commit});
        if (fs::exists(sub / ".gitmodules")) test::git_in(sub, {"submodule", "update", "-q", "--init"});
    }
    std::string sub_head() const { return trim_nl(test::git_in(repo.path() / "sub", {"rev-parse", "HEAD"})); }
    // The superproject at "next" with the submodule left where it was: what a submodule update finds.
    void superproject_at_next() const { repo.git({"-c", "submodule.recurse=false", "switch", "-q", "next"}); }

    std::string folder, file, nested;
};

// The superproject over a submodule of `lib`.
SubmoduleMoves over(const DepsTurnsIntoAFile& lib, const std::string& nested = "sub/deps/inner") {
    return SubmoduleMoves(lib.repo.str(), lib.folder, lib.file, nested);
}

// A command, and what comes before it.
struct SubmoduleRow {
    const char* name;
    const char* command;
    json req;
    std::function<void(SubmoduleMoves&)> before = nullptr;
};

std::string wrapped_reset(const std::string& path) {
    return "backup before reset-hard failed, nothing was changed: " + test::nested_repo_in_the_way(path);
}

// Every command Git writes into the submodule for refuses, names the repository from the
// superproject's folder and changes nothing: not the superproject, not the submodule's commit.
void expect_refused(SubmoduleMoves& s, const SubmoduleRow& row) {
    SCOPED_TRACE(row.name);
    if (row.before) row.before(s);
    const Unchanged before(s);
    const std::string sub_head = s.sub_head();
    const bool reset = std::string_view(row.command) == "git_reset";
    expect_error(
        s.call(row.command, row.req),
        {"git_command_failed", reset ? wrapped_reset(s.nested) : test::nested_repo_in_the_way(s.nested),
         reset ? std::optional<std::string_view>("") : std::nullopt, s.repo_id});
    before.expect_same(s);
    EXPECT_EQ(s.sub_head(), sub_head);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / s.nested));
    EXPECT_TRUE(test::backup_refs(s.repo).empty());
}

const json kHardReset{{"mode", "hard"}, {"target", "next"}, {"confirm", true}};

void update_mode(SubmoduleMoves& s, const char* mode) {
    s.repo.git({"config", "submodule.sub.update", mode});
}

// Each refusal changes nothing, so the rows share the repository: first with the superproject at
// "main", then at "next" with the submodule left at its first commit.
TEST(SubmoduleWrites, CommandsRefuseWhereGitWritesOverARepositoryInTheSubmodule) {
    const SubmoduleRow at_main[] = {
        {"hard reset", "git_reset", kHardReset},
        {"checkout", "git_checkout", {{"ref", "next"}}},
        {"checkout discarding changes",
         "git_checkout",
         {{"ref", "next"}, {"force", true}, {"confirm", true}}},
        {"detached checkout", "git_checkout", {{"ref", "next"}, {"detach", true}}},
        {"checkout of a remote branch by its name",
         "git_checkout",
         {{"ref", "far"}},
         [](SubmoduleMoves& s) {
             s.repo.git({"update-ref", "refs/remotes/origin/far", "next"});
             s.repo.git({"remote", "add", "origin", s.repo.str()});
         }},
        {"branch created and checked out",
         "git_branch_create",
         {{"name", "nb"}, {"start_point", "next"}, {"checkout", true}}},
    };
    const SubmoduleRow at_next[] = {
        {"hard reset to the commit checked out, the submodule elsewhere",
         "git_reset",
         {{"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}}},
        {"checkout discarding changes, the recorded commit staying",
         "git_checkout",
         {{"ref", "same"}, {"force", true}, {"confirm", true}},
         [](SubmoduleMoves& s) {
             s.repo.git({"branch", "same", "next"});
         }},
        {"branch created discarding changes, no start point",
         "git_branch_create",
         {{"name", "nb2"}, {"checkout", true}, {"force", true}, {"confirm", true}}},
        {"discard of the submodule's changes", "git_discard", {{"paths", {"sub"}}, {"confirm", true}}},
        {"submodule update", "git_submodule_update", json::object()},
        {"submodule update of its path", "git_submodule_update", {{"path", "sub"}}},
        {"submodule update, mode checkout", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) { update_mode(s, "checkout"); }},
        {"submodule update, mode merge", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) { update_mode(s, "merge"); }},
        {"submodule update, mode rebase", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) { update_mode(s, "rebase"); }},
        {"submodule update without submodule.recurse", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "--unset", "submodule.recurse"});
         }},
        {"submodule update of an inactive submodule it activates", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "submodule.sub.active", "false"});
         }},
        {"submodule update, the configuration's mode over the one of .gitmodules", "git_submodule_update",
         json::object(),
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "--unset", "submodule.sub.active"});
             update_mode(s, "checkout");
             s.repo.git({"config", "--file", ".gitmodules", "submodule.sub.update", "none"});
         }},
        {"submodule update of its path, submodule.active naming other paths",
         "git_submodule_update",
         {{"path", "sub"}},
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "submodule.active", "other"});
         }},
    };
    const DepsTurnsIntoAFile lib;
    auto s = over(lib);
    for (const auto& row : at_main) expect_refused(s, row);
    s.superproject_at_next();
    for (const auto& row : at_next) expect_refused(s, row);
}

// Git goes on into the submodules of a submodule it moves: always under a checkout or a reset, and
// under a submodule update where the submodule's own configuration asks for it.
TEST(SubmoduleWrites, SubmodulesOfTheSubmoduleAsGitFollowsThem) {
    LeafMoves mid;
    SubmoduleMoves s(mid.repo.str(), mid.folder, mid.file, "sub/leaf/deps/inner");
    const SubmoduleRow refused[] = {
        {"hard reset", "git_reset", kHardReset},
        {"checkout", "git_checkout", {{"ref", "next"}}},
        {"submodule update, the submodule recursing", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) {
             s.superproject_at_next();
             test::git_in(s.repo.path() / "sub", {"config", "submodule.recurse", "true"});
         }},
    };
    for (const auto& row : refused) expect_refused(s, row);

    // Without that configuration the update moves "sub" alone, and "leaf" keeps its commit.
    test::git_in(s.repo.path() / "sub", {"config", "--unset", "submodule.recurse"});
    const std::string leaf_before = trim_nl(test::git_in(s.repo.path() / "sub/leaf", {"rev-parse", "HEAD"}));
    s.ok("git_submodule_update");
    EXPECT_EQ(s.sub_head(), mid.file);
    EXPECT_EQ(trim_nl(test::git_in(s.repo.path() / "sub/leaf", {"rev-parse", "HEAD"})), leaf_before);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / s.nested));
}

// Where Git leaves the repository alone, so do the commands: they go on, and the submodule gets
// the commit Git gives it.
TEST(SubmoduleWrites, CommandsGoOnWhereGitLeavesTheRepositoryAlone) {
    struct Row {
        const char* name;
        const char* command;
        json req;
        std::function<void(SubmoduleMoves&)> before;
        bool sub_moves;
        const char* nested = "sub/deps/inner";
    };
    const Row rows[] = {
        {"hard reset without submodule.recurse", "git_reset", kHardReset,
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "submodule.recurse", "false"});
         },
         false},
        {"checkout of an inactive submodule",
         "git_checkout",
         {{"ref", "next"}},
         [](SubmoduleMoves& s) {
             s.repo.git({"config", "submodule.sub.active", "false"});
         },
         false},
        {"checkout where the recorded commit stays, the submodule elsewhere",
         "git_checkout",
         {{"ref", "next2"}},
         [](SubmoduleMoves& s) {
             s.superproject_at_next();
             s.repo.git({"branch", "next2", "next"});
             s.repo.git({"commit", "-q", "--allow-empty", "-m", "next goes on"});
         },
         false},
        {"discard of another file, the submodule elsewhere",
         "git_discard",
         {{"paths", {"top.txt"}}, {"confirm", true}},
         [](SubmoduleMoves& s) {
             s.superproject_at_next();
             std::ofstream(s.repo.path() / "top.txt") << "changed\n";
         },
         false},
        {"submodule update, mode none", "git_submodule_update", json::object(),
         [](SubmoduleMoves& s) {
             s.superproject_at_next();
             update_mode(s, "none");
         },
         false},
        {"hard reset beside an ignored repository the new commit leaves alone", "git_reset", kHardReset,
         [](SubmoduleMoves& s) {
             std::ofstream(s.repo.path() / ".git/modules/sub/info/exclude", std::ios::app) << "keep/\n";
         },
         true, "sub/keep/inner"},
        {"checkout beside an ignored repository the new commit leaves alone",
         "git_checkout",
         {{"ref", "next"}},
         [](SubmoduleMoves& s) {
             std::ofstream(s.repo.path() / ".git/modules/sub/info/exclude", std::ios::app) << "keep/\n";
         },
         true,
         "sub/keep/inner"},
    };
    const DepsTurnsIntoAFile lib;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = over(lib, row.nested);
        row.before(s);
        const std::string sub_head = s.sub_head();
        s.ok(row.command, row.req);
        EXPECT_EQ(s.sub_head(), row.sub_moves ? lib.file : sub_head);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / row.nested));
    }
}

// A recorded commit the submodule has not fetched yet: a checkout fails on it in Git's own words
// before it writes there, while an update fetches it and then writes a tree nothing here can see,
// so a repository of its own in the submodule refuses the update.
TEST(SubmoduleWrites, ACommitTheSubmoduleLacks) {
    DepsTurnsIntoAFile lib;
    auto s = over(lib);
    const std::string later = lib.repo.commit_file("more.txt", "more\n", "later");
    s.repo.git({"-c", "submodule.recurse=false", "switch", "-q", "-c", "ahead"});
    s.repo.git({"update-index", "--cacheinfo", "160000," + later + ",sub"});
    s.repo.git({"commit", "-q", "-m", "sub at a commit it lacks"});
    s.repo.git({"-c", "submodule.recurse=false", "switch", "-q", "main"});
    ASSERT_NE(test::run(s.repo.path() / "sub", {"git", "cat-file", "-e", later}).exit_code, 0);

    const auto failed = s.err("git_checkout", {{"ref", "ahead"}});
    EXPECT_NE(failed.value("message", ""), test::nested_repo_in_the_way(s.nested));
    EXPECT_NE(failed.value("git_stderr", std::string()).find("could not be updated"), std::string::npos)
        << failed.dump();
    EXPECT_EQ(s.sub_head(), lib.folder);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / s.nested));

    s.repo.git({"-c", "submodule.recurse=false", "switch", "-q", "ahead"});
    expect_refused(s,
                   {"submodule update of a commit still to fetch", "git_submodule_update", json::object()});
}

// A bare repository and a folder whose Git folder lost its HEAD count as in the superproject.
TEST(SubmoduleWrites, EveryKindOfRepositoryOfItsOwn) {
    struct Kind {
        const char* name;
        const char* path;
        void (*make)(const fs::path& dir);
    };
    const Kind kinds[] = {
        {"a bare repository", "sub/deps/lib.git",
         [](const fs::path& dir) {
             test::git_in(dir.parent_path(), {"init", "-q", "--bare", dir.string()});
         }},
        {"a repository whose HEAD was lost", "sub/deps/lost",
         [](const fs::path& dir) {
             test::make_nested_repo(dir);
             std::ofstream(dir / ".git" / "HEAD", std::ios::trunc).flush();
         }},
    };
    const DepsTurnsIntoAFile lib;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto s = over(lib);
        fs::remove_all(s.repo.path() / s.nested);
        fs::create_directories(s.repo.path() / kind.path);
        kind.make(s.repo.path() / kind.path);
        s.nested = kind.path;
        const Unchanged before(s);
        expect_error(s.call("git_reset", kHardReset),
                     {"git_command_failed", wrapped_reset(kind.path), "", s.repo_id});
        expect_error(
            s.call("git_checkout", {{"ref", "next"}}),
            {"git_command_failed", test::nested_repo_in_the_way(kind.path), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_EQ(s.sub_head(), s.folder);
    }
}

// The looks a pull and a bisect make before Git writes into the submodules: a pull's update after
// its merge or rebase, a bisect's checkouts of any commit of its search.
TEST(SubmoduleWrites, PullAndBisectLooks) {
    const DepsTurnsIntoAFile lib;
    auto s = over(lib);
    const auto next = *ObjectId::from_git(s.rev("next"));
    const auto main = *ObjectId::from_git(s.rev("main"));
    const std::string refusal = test::nested_repo_in_the_way(s.nested);
    const auto refused = [&](const BackupResult<void>& r) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, refusal);
    };
    const TreeWrites merged[] = {merge_writes(next)};
    const TreeWrites whole[] = {whole_tree_writes(next)};
    for (const auto mode : {PulledSubmodules::Checkout, PulledSubmodules::Rebase, PulledSubmodules::Either}) {
        refused(refuse_nested_repo_in_pulled_submodules(s.repo.path(), merged, whole, mode));
    }
    const std::reference_wrapper<const ArgValue> good[] = {main};
    const auto search = [&]() -> BackupResult<std::vector<TreeWrites>> {
        std::vector<TreeWrites> w;
        w.push_back(whole_tree_writes(next));
        w.push_back(range_writes(next, good, WrittenSide::Either, RangeMerges::Separate));
        return w;
    };
    refused(refuse_nested_repo_in_switched_submodules(s.repo.path(), search));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / s.nested));

    // Neither follows submodules without submodule.recurse.
    s.repo.git({"config", "submodule.recurse", "false"});
    EXPECT_TRUE(
        refuse_nested_repo_in_pulled_submodules(s.repo.path(), merged, whole, PulledSubmodules::Checkout));
    EXPECT_TRUE(refuse_nested_repo_in_switched_submodules(s.repo.path(), search));
    auto follows = submodules_follow_checkouts(s.repo.path());
    ASSERT_TRUE(follows);
    EXPECT_FALSE(*follows);
}

}  // namespace
}  // namespace lb
