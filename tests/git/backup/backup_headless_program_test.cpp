// git_backup_list end to end through the larchbow-headless program: open the repository, read the
// id from the answer, then list.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "src/git/backup/backup.h"
#include "tests/support/temp_repo.h"

extern char** environ;

namespace lb {
namespace {

using json = nlohmann::json;

// The program with its stdin and stdout as pipes, for request/answer exchanges one at a time.
class Program {
  public:
    explicit Program(const char* exe) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(exe), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, exe, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Program() {
        if (to_ >= 0) close(to_);
        close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    json call(const json& request) {
        std::string line = request.dump() + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        char c;
        while (read(from_, &c, 1) == 1 && c != '\n') answer.push_back(c);
        return json::parse(answer);
    }
    int finish() {
        close(to_);
        to_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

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

    Program p(exe);
    json opened = p.call({{"id", 1}, {"cmd", "repo_open"}, {"args", {{"req", {{"path", repo.str()}}}}}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    std::string id = opened["ok"]["repo_id"];
    json listed = p.call({{"id", 2}, {"cmd", "git_backup_list"}, {"args", {{"req", {{"repo_id", id}}}}}});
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

}  // namespace
}  // namespace lb
