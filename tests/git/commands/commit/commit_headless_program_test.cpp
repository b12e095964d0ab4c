// Commit and history end to end through the larchbow-headless program: open a repository, commit
// with a co-author, then read the history page by page.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/temp_repo.h"

// Runs the headless program as a child process and drives it with JSON lines, one request and one
// answer at a time. The repository is prepared with Git directly, while opening, committing and
// reading history go through the program. The id from the open answer goes into each later
// request, and the commit made first is what the history pages are compared with.
extern char** environ;

namespace lb {
namespace {

using json = nlohmann::json;

// The program with its stdin and stdout as pipes, one request and its answer at a time.
class Program {
  public:
    explicit Program(const char* exe) {
        int in[2], out[2];
        // O_CLOEXEC keeps the original pipe ends out of the child, which gets only the copies on 0
        // and 1. If it inherited the write end of its own stdin, it would never see the end of
        // input.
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
        // While the parent held this end open, a read would not report the end of output after the
        // child had exited.
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Program() {
        // Closing stdin comes before the wait, since the child may run until its input ends.
        if (to_ >= 0) close(to_);
        close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // The answer is read byte by byte up to the newline, so nothing beyond it is consumed and no
    // buffer has to be kept between calls.
    json call(const std::string& cmd, const json& args) {
        std::string line = json{{"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        char c;
        while (read(from_, &c, 1) == 1 && c != '\n') answer.push_back(c);
        return json::parse(answer);
    }
    int finish() {
        close(to_);
        // Resetting to_ and pid_ keeps the destructor from closing or waiting a second time. A
        // child ended by a signal gives -1.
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
    int id_ = 0;
};

TEST(CommitHeadlessProgram, CommitsThenPagesThroughHistoryWithAStash) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    auto base = repo.commit_file("a.txt", "1\n", "base");
    repo.write("a.txt", "2\n");
    repo.git({"add", "a.txt"});

    Program p(exe);
    auto opened = p.call("repo_open", {{"req", {{"path", repo.str()}}}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string id = opened["ok"]["repo_id"];

    auto made =
        p.call("git_commit",
               {{"req", {{"repo_id", id}, {"message", "second"}, {"co_authors", {"Ada <ada@x.org>"}}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const auto& c = made["ok"]["commit"];
    EXPECT_EQ(c["message"], "second");
    EXPECT_EQ(c["body"], "Co-authored-by: Ada <ada@x.org>\n");
    EXPECT_EQ(c["parents"], json::array({base}));

    repo.write("a.txt", "dirty\n");
    repo.git({"stash", "-q"});

    auto page1 = p.call("git_log", {{"req", {{"repo_id", id}, {"max_count", 1}}}});
    ASSERT_TRUE(page1.contains("ok")) << page1.dump();
    // The stash comes on top of max_count: one commit was asked for, and two entries return.
    ASSERT_EQ(page1["ok"]["commits"].size(), 2u);
    EXPECT_EQ(page1["ok"]["commits"][0]["refs"].back(), (json{{"name", "stash@{0}"}, {"type", "stash"}}));
    EXPECT_EQ(page1["ok"]["commits"][1]["sha"], c["sha"]);

    // The skip counts commits, not the stash, so skipping 1 passes over "second" and leaves base
    // alone.
    auto page2 = p.call("git_log", {{"req", {{"repo_id", id}, {"max_count", 1}, {"skip", 1}}}});
    ASSERT_TRUE(page2.contains("ok")) << page2.dump();
    ASSERT_EQ(page2["ok"]["commits"].size(), 1u);
    EXPECT_EQ(page2["ok"]["commits"][0]["sha"], base);

    auto refused = p.call("git_commit", {{"req", {{"repo_id", id}, {"message", " "}}}});
    // The error is itself JSON text inside a string, so it is parsed a second time.
    EXPECT_EQ(json::parse(refused["err"].get<std::string>()),
              (json{{"code", "invalid_argument"},
                    {"message", "commit message must not be empty"},
                    {"git_stderr", nullptr},
                    {"repo_id", nullptr}}));
    EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace lb
