// Diffs and line staging end to end through the larchbow-headless program: open a repository,
// read a file's diff, stage one of its lines from that answer, and take the staged patch.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/git/commands/diff/diff_support.h"

extern char** environ;

namespace lb {
namespace {

using test::json;

// The program with its stdin and stdout as pipes, one request and its answer at a time.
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
    json call(const std::string& cmd, const json& req) {
        std::string line = json{{"id", ++id_}, {"cmd", cmd}, {"args", {{"req", req}}}}.dump() + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        char c;
        while (read(from_, &c, 1) == 1 && c != '\n') answer.push_back(c);
        return json::parse(answer);
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int id_ = 0;
};

TEST(DiffHeadlessProgram, StagesOneLineFromTheDiffAnswerAndTakesThePatch) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    repo.commit_file("notes.txt", "a\nb\nc\n", "init");
    repo.write("notes.txt", "a\nB\nc\nd\n");

    Program p(exe);
    auto opened = p.call("repo_open", {{"path", repo.str()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const auto id = opened["ok"]["repo_id"].get<std::string>();

    auto diff = p.call("git_diff_file", {{"repo_id", id}, {"path", "notes.txt"}});
    ASSERT_TRUE(diff.contains("ok")) << diff.dump();
    const auto& hunk = diff["ok"]["files"][0]["hunks"][0];
    ASSERT_EQ(hunk["lines"].size(), 5u);  // a, -b, +B, c, +d
    ASSERT_EQ(hunk["lines"][4]["content"], "d");

    auto staged = p.call(
        "git_apply_lines",
        {{"repo_id", id}, {"path", "notes.txt"}, {"patch", test::line_patch("notes.txt", hunk, {4}, false)}});
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(repo.git({"show", ":notes.txt"}), "a\nb\nc\nd\n");

    auto patch = p.call("git_create_patch", {{"repo_id", id}, {"staged", true}});
    ASSERT_TRUE(patch.contains("ok")) << patch.dump();
    EXPECT_EQ(patch["ok"], repo.git({"diff", "--cached", "--binary"}));
}

}  // namespace
}  // namespace lb
