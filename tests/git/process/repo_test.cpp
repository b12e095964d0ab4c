// The repository registry: identifiers, one identifier per folder, closing, stale pairs, the
// broken manager lock.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

#include "src/git/process/repo.h"
#include "src/git/process/runner.h"
#include "src/app/headless_host.h"
#include "src/git/command/repo_command.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

// The guard lives until the return, so the manager lock is free again before the caller's next
// m.lock() or resolve_repo.
RepoInfo open_repo(RepoManager& m, const fs::path& p) {
    auto reg = m.lock();
    EXPECT_TRUE(reg);
    return register_repo(**reg, p);
}

Result<void> close_repo(RepoManager& m, std::string_view id) {
    auto reg = m.lock();
    EXPECT_TRUE(reg);
    return unregister_repo(**reg, id);
}

TEST(RepoRegistry, IdentifiersAreRandomVersion4Uuids) {
    // The fixed 4 is the UUID version and [89ab] the variant, whose top two bits are 10.
    // Upper-case digits would fail, since the match covers the whole string.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_repo_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so 200 elements mean that no identifier was repeated.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RepoRegistry, SameFolderKeepsOneIdentifierAndItsFirstPath) {
    TempRepo repo;
    TempDir links;
    fs::create_directory_symlink(repo.path(), links.path() / "link");
    RepoManager m;
    const auto first = open_repo(m, repo.path());
    // Three other spellings of the registered folder: a trailing slash, a final "." and a symbolic
    // link. Each must lead to the existing entry, and the path reported stays the one first
    // registered, even when the folder is opened through the link.
    for (const fs::path& other :
         {fs::path(repo.str() + "/"), fs::path(repo.str() + "/."), links.path() / "link"}) {
        const auto again = open_repo(m, other);
        EXPECT_EQ(again.repo_id, first.repo_id) << other;
        EXPECT_EQ(again.path, repo.str());
        EXPECT_EQ(again.name, repo.path().filename().string());
        EXPECT_EQ(again.branch, "");
        EXPECT_FALSE(again.is_bare);
    }
    auto h = resolve_repo(m, first.repo_id);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->path, repo.path());
    EXPECT_EQ(h->repo_id, first.repo_id);
    // Every handle shares the entry's one lock.
    auto h2 = resolve_repo(m, first.repo_id);
    EXPECT_EQ(h->lock, h2->lock);
}

TEST(RepoRegistry, CloseAndReopenGivesANewIdentifier) {
    TempRepo repo;
    RepoManager m;
    const auto a = open_repo(m, repo.path());
    auto held = resolve_repo(m, a.repo_id);  // a command already running
    ASSERT_TRUE(held);
    EXPECT_TRUE(close_repo(m, a.repo_id));
    const auto b = open_repo(m, repo.path());
    EXPECT_NE(a.repo_id, b.repo_id);

    auto gone = resolve_repo(m, a.repo_id);
    ASSERT_FALSE(gone);
    // No Git process failed here, so git_stderr is null, while repo_id repeats the identifier that
    // was asked for.
    EXPECT_EQ(error_json_text(gone.error()), R"({"code":"repo_not_found","message":"unknown repo_id: )" +
                                                 a.repo_id + R"(","git_stderr":null,"repo_id":")" +
                                                 a.repo_id + R"("})");
    // The handle taken before the close still works and keeps the old lock.
    EXPECT_TRUE(run_git(*held, {"status"}));
    // The reopened folder gets a lock of its own, so the old handle and the new one do not share
    // one.
    EXPECT_NE(held->lock, resolve_repo(m, b.repo_id)->lock);

    // Closing twice is an error and not a silent success, because the first close already removed
    // the entry.
    auto twice = close_repo(m, a.repo_id);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, ErrorCode::RepoNotFound);
}

TEST(RepoRegistry, DeletedFolderClosesAndLeavesAStalePairThatReopeningReplaces) {
    TempDir parent;
    const auto p = parent.path() / "r";
    fs::create_directories(p / ".git");
    RepoManager m;
    const auto a = open_repo(m, p);
    // The folder has to go before the close: with it still there, its path could be canonicalised
    // and no stale pair would be left to test.
    fs::remove_all(p);
    EXPECT_TRUE(close_repo(m, a.repo_id));
    {
        // The inner scope releases the manager lock before open_repo takes it again below.
        auto reg = m.lock();
        EXPECT_EQ((*reg)->ids_by_path.size(), 1u);  // could not be canonicalised, so it stayed
    }
    fs::create_directories(p / ".git");
    const auto b = open_repo(m, p);
    EXPECT_NE(a.repo_id, b.repo_id);
    auto reg = m.lock();
    // One pair and not two: the new identifier took the place of the stale one under the same
    // path.
    EXPECT_EQ((*reg)->ids_by_path.size(), 1u);
    EXPECT_EQ((*reg)->entries.size(), 1u);
}

TEST(RepoRegistry, RepoInfoNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/", "repo"},
        {"/home/u/project", "project"},
        {"/home/u/project/", "project"},
        {"relative/dir", "dir"},
        {"/home/u/bad\xff", "repo"},
        // "." components name nothing; a path ending in ".." has no last component.
        {"/home/u/project/.", "project"},
        {"/home/u/project/./", "project"},
        {"/home/u/project/sub/..", "repo"},
        {".", "repo"},
        {"/.", "repo"},
    };
    for (const auto& c : cases) {
        // The name comes from the path's text, as these folders need not exist.
        // "/home/u/project/sub/.." therefore gives the fallback "repo" and not "project", and so
        // does a last component that is not UTF-8.
        auto info = repo_info_for("id", c.path);
        EXPECT_EQ(info.name, c.name) << c.path;
        EXPECT_EQ(info.repo_id, "id");
    }
    // Unlike the name, the path has no fallback: the invalid byte FF becomes U+FFFD, written EF BF
    // BD in UTF-8.
    EXPECT_EQ(repo_info_for("id", "/x/bad\xff").path, "/x/bad\xEF\xBF\xBD");
    EXPECT_EQ(encode(RepoInfo{"i", "/p/q", "q", "main", true}),
              R"({"repo_id":"i","path":"/p/q","name":"q","branch":"main","is_bare":true})");
}

TEST(RepoRegistry, LookupAndInfoById) {
    TempRepo repo;
    RepoManager m;
    const auto a = open_repo(m, repo.path());
    // Both lookups work on the locked registry itself, so the guard is held to the end of the
    // test, while the entry is read.
    auto reg = m.lock();
    ASSERT_TRUE(reg);
    auto e = lookup_repo(**reg, a.repo_id);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->path, repo.path());
    auto info = repo_info_by_id(**reg, a.repo_id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, repo.str());
    auto missing = repo_info_by_id(**reg, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "unknown repo_id: nope");
    EXPECT_EQ(missing.error().repo_id, "nope");
}

TEST(RepoRegistry, ExceptionInsideTheManagerLockBreaksItForGood) {
    TempRepo repo;
    RepoManager m;
    const auto a = open_repo(m, repo.path());
    try {
        auto reg = m.lock();
        ASSERT_TRUE(reg);
        // The throw destroys reg while the exception is unwinding, which is what marks the manager
        // as poisoned; leaving the block normally would not.
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.poisoned());
    // The second round shows that a failed attempt does not clear the state. The error's repo_id
    // is null although a registered identifier was given, since the failure concerns the manager
    // and not one repository.
    for (int i = 0; i < 2; ++i) {
        auto h = resolve_repo(m, a.repo_id);
        ASSERT_FALSE(h);
        EXPECT_EQ(
            error_json_text(h.error()),
            R"({"code":"io","message":"poisoned lock: another task failed inside","git_stderr":null,"repo_id":null})");
        EXPECT_FALSE(m.lock());
    }
}

TEST(RepoRegistry, IsAManagedStateOfTheHost) {
    HeadlessHost host;
    TempRepo repo;
    // This must be a reference: the registration has to land in the host's own manager, where the
    // resolve_repo overload taking the app looks for it.
    auto& m = host.app().state<RepoManager>();
    const auto a = open_repo(m, repo.path());
    auto h = resolve_repo(host.app(), a.repo_id);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->path, repo.path());
}

}  // namespace
}  // namespace lb
