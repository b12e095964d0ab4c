// The main road through the real larchbow-headless program: init, open, stage, status, discard,
// close, one call at a time over its JSON lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/git/commands/repo/repo_test_util.h"

// Takes a new repository through its life in the headless program: create, open, stage, read the
// status, discard and close. Requests go out as JSON lines on the child's stdin, and answers are
// cut from a buffer filled from its stdout. The steps build on each other, since the id from
// opening is used until closing ends it.
extern char** environ;

namespace lb {
namespace {

using namespace repo_test;

// One running program; each call writes a line and reads the answer line.
class Headless {
  public:
    // A failed step returns early and leaves pid_ at -1, so the test has to check running() before
    // the first call.
    Headless() {
        const char* exe = std::getenv("LARCHBOW_HEADLESS");
        if (!exe) return;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(exe), nullptr};
        // After a failed spawn the content of pid_ is unspecified, so it is set back to -1.
        if (posix_spawn(&pid_, exe, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Headless() {
        // The child's input is closed before waiting, so that it can see the end of its requests
        // and exit.
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (from_ >= 0) close(from_);
    }
    bool running() const { return pid_ > 0; }

    // Gives null when the write fails or the output ends before a full line.
    json call(std::string_view cmd, const json& req) {
        std::string line = json{{"id", ++id_}, {"cmd", cmd}, {"args", {{"req", req}}}}.dump() + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
        for (;;) {
            // One read may bring part of a line or several lines, so the buffer is searched first
            // and the rest stays in buf_ for the next pass or call.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                auto answer = json::parse(buf_.substr(0, nl), nullptr, false);
                buf_.erase(0, nl + 1);
                // Lines with an "event" key are not answers to the request and are skipped.
                if (answer.contains("event")) continue;
                return answer;
            }
            char chunk[65536];
            auto n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int id_ = 0;
    std::string buf_;
};

TEST(HeadlessRepo, InitOpenStageStatusDiscardClose) {
    Headless app;
    ASSERT_TRUE(app.running());
    test::TempDir dir;
    const auto repo = dir.path() / "project";

    auto init = app.call("git_init", json{{"path", repo.string()}, {"initial_branch", "main"}});
    EXPECT_EQ(init["ok"], (json{{"path", repo.string()}, {"created", true}})) << init.dump();

    auto open = app.call("repo_open", json{{"path", repo.string() + "/"}});
    ASSERT_TRUE(open["ok"].is_object()) << open.dump();
    const auto id = open["ok"]["repo_id"].get<std::string>();
    EXPECT_EQ(open["ok"]["branch"], "main");
    // The path was first opened with a trailing "/". Both spellings must lead to the same id.
    EXPECT_EQ(app.call("repo_open", json{{"path", repo.string()}})["ok"]["repo_id"], id);

    std::ofstream(repo / "a b.txt") << "a\n";
    std::ofstream(repo / "notes.txt") << "n\n";
    auto stage = app.call("git_stage", json{{"repo_id", id}, {"paths", {"a b.txt"}}});
    EXPECT_EQ(stage["ok"], (json{{"repo_id", id}, {"ok", true}})) << stage.dump();

    auto status = app.call("git_status", json{{"repo_id", id}});
    EXPECT_EQ(status["ok"]["files"], json::parse(R"([{"path":"a b.txt","status":"A","staged":true},
                                                      {"path":"notes.txt","status":"?","staged":false}])"))
        << status.dump();

    // Without confirmation the discard is refused. The file must still be there for the confirmed
    // call below.
    auto refused =
        app.call("git_discard", json{{"repo_id", id}, {"paths", {"notes.txt"}}, {"confirm", false}});
    EXPECT_EQ(json::parse(refused["err"].get<std::string>())["message"],
              "destructive operation requires confirm: true");
    auto discard =
        app.call("git_discard", json{{"repo_id", id}, {"paths", {"notes.txt"}}, {"confirm", true}});
    EXPECT_EQ(discard["ok"]["ok"], true) << discard.dump();
    // notes.txt was never staged, so discarding it means deleting it from disk.
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));

    EXPECT_EQ(app.call("repo_close", json{{"repo_id", id}})["ok"]["ok"], true);
    // A closed id is no longer known, so the same request that worked before now fails.
    auto after = app.call("git_status", json{{"repo_id", id}});
    EXPECT_EQ(json::parse(after["err"].get<std::string>())["code"], "repo_not_found");
}

}  // namespace
}  // namespace lb
