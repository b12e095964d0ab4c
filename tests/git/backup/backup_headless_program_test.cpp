// git_backup_list end to end through the larchbow-headless program: open the repository, read the
// id from the answer, then list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "src/git/backup/backup.h"
#include "tests/support/git_helpers.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using json = nlohmann::json;

TEST(BackupHeadlessProgram, ListsASnapshotNewestFirst) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("a.txt", "changed\n");
    auto first = take_safety_backup(repo.path(), "reset-hard");
    ASSERT_TRUE(first && first->has_value());
    repo.write("b.txt", "new\n");
    auto second = take_safety_backup(repo.path(), "discard", std::vector<std::string>{"b.txt"});
    ASSERT_TRUE(second && second->has_value());

    test::HeadlessProgram p(exe);
    const std::string id = p.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    json listed = p.call_req("git_backup_list", {{"repo_id", id}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    const json& backups = listed["ok"]["backups"];
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0]["ref_name"], **second);
    EXPECT_EQ(backups[0]["reason"], "discard");
    EXPECT_EQ(backups[0]["files"], json::parse(R"([{"status":"A","path":"b.txt","lossy":false}])"));
    EXPECT_EQ(backups[1]["ref_name"], **first);
    EXPECT_EQ(backups[1]["reason"], "reset-hard");
    EXPECT_EQ(backups[1]["kind"], "snapshot");
    EXPECT_EQ(p.finish(), 0);
}

namespace fs = std::filesystem;

// The entries of the Git folder whose names start like a snapshot's scratch folder.
std::set<std::string> scratch_like(const fs::path& git_dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(git_dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("larchbow-backup")) out.insert(name);
    }
    return out;
}

// A killed program leaves its snapshot's scratch folder (an index copy: megabytes in a large
// repository) in the Git folder. The next snapshot there removes it, and every such folder nothing
// holds, but never one that a snapshot still running works in, in another program too.
TEST(BackupHeadlessProgram, NextSnapshotRemovesScratchFoldersOfKilledOnes) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("b.txt", "untracked\n");
    repo.write("c.txt", "untracked\n");
    const fs::path git_dir = repo.path() / ".git";
    // Left by killed snapshots.
    for (const char* name : {"larchbow-backup-Ab12Cd", "larchbow-backup-000000"}) {
        fs::create_directories(git_dir / name);
        std::ofstream(git_dir / name / "index") << "an index copy";
    }
    // Not a snapshot's: other names, and a file.
    fs::create_directories(git_dir / "larchbow-backup-toolong1");
    fs::create_directories(git_dir / "larchbow-backup-ab");
    fs::create_directories(git_dir / "larchbow-backups");
    std::ofstream(git_dir / "larchbow-backup-File01") << "a file";
    const std::set<std::string> not_ours = {"larchbow-backup-toolong1", "larchbow-backup-ab",
                                            "larchbow-backups", "larchbow-backup-File01"};

    // A program whose snapshot stops at its commit, as if it was still working, until it is killed.
    test::TempDir dir;
    const fs::path stopped = dir.path() / "stopped";
    const fs::path go = dir.path() / "go";
    const std::string real_git = test::trim_nl(test::run(dir.path(), {"sh", "-c", "command -v git"}).out);
    const fs::path script = dir.path() / "git";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a; do if [ \"$a\" = commit-tree ]; then : > '" << stopped.string()
                          << "'; i=0; while [ ! -e '" << go.string()
                          << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; fi; done\n"
                          << "exec '" << real_git << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::optional<test::HeadlessProgram> held;
    {
        test::ScopedEnv git_path("LARCHBOW_GIT_PATH", script.string());
        held.emplace(exe);
    }
    const std::string held_id = held->open_repo(repo.str());
    ASSERT_FALSE(held_id.empty());
    std::thread discard([&] {
        held->call_req("git_discard", {{"repo_id", held_id}, {"paths", {"b.txt"}}, {"confirm", true}});
    });
    const auto release = [&] {
        std::ofstream(go) << "";
        if (discard.joinable()) {
            ::kill(held->pid(), SIGKILL);
            discard.join();
        }
    };
    for (int i = 0; i < 300 && !fs::exists(stopped); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(stopped)) {
        release();
        FAIL() << "the snapshot never reached its commit";
    }
    std::set<std::string> live = scratch_like(git_dir);
    for (const auto& n : not_ours) live.erase(n);
    live.erase("larchbow-backup-Ab12Cd");
    live.erase("larchbow-backup-000000");
    if (live.size() != 1) {
        release();
        FAIL() << "no scratch folder of the running snapshot";
    }
    const std::string running = *live.begin();

    // Another program's snapshot in the same repository, while that one runs.
    test::HeadlessProgram other(exe);
    const std::string id = other.open_repo(repo.str());
    const auto first =
        other.call_req("git_discard", {{"repo_id", id}, {"paths", {"c.txt"}}, {"confirm", true}});
    EXPECT_TRUE(first.contains("ok")) << first.dump();
    std::set<std::string> want = not_ours;
    want.insert(running);
    EXPECT_EQ(scratch_like(git_dir), want);
    EXPECT_TRUE(fs::exists(git_dir / running / "index"));

    // Killed in the middle of its snapshot: its folder stays until the next snapshot.
    ::kill(held->pid(), SIGKILL);
    discard.join();
    EXPECT_TRUE(fs::exists(git_dir / running / "index"));
    repo.write("c.txt", "made again\n");
    const auto second =
        other.call_req("git_discard", {{"repo_id", id}, {"paths", {"c.txt"}}, {"confirm", true}});
    EXPECT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(scratch_like(git_dir), not_ours);
    release();
    EXPECT_EQ(other.finish(), 0);
}

}  // namespace
}  // namespace lb
