// A terminal session through the larchbow-headless program, as the interface drives it.
#include <gtest/gtest.h>

#include "src/base/base64.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace {

// Each test opens a temporary repository in a running program, spawns a terminal for it and uses
// the returned session id both to write and to pick that session's events out of the rest.
// Terminal data is base64 in both directions, so input is encoded before a write and output
// decoded before it is searched. The first test follows a shell to its own exit; the second ends
// the program while a write is still pending.
TEST(TerminalProgram, AShellRunsInTheRepositoryAndReportsItsExit) {
    TempRepo repo;
    ScopedEnv shell("SHELL", "/bin/sh");  // the user's shell, which the program starts first
    HeadlessProgram program;
    ASSERT_TRUE(program.running());
    const auto repo_id = program.open_repo(repo.str());
    auto spawned = program.call_req("pty_spawn", {{"repo_id", repo_id}, {"cols", 100}, {"rows", 30}});
    ASSERT_TRUE(spawned.contains("ok")) << spawned.dump();
    const std::string id = spawned["ok"]["session_id"];
    EXPECT_EQ(spawned["ok"]["shell"], "/bin/sh");
    auto written = program.call_req(
        "pty_write", {{"session_id", id}, {"data_base64", encode_base64("pwd; stty size; exit 7\n")}});
    EXPECT_TRUE(written.contains("ok")) << written.dump();

    auto is_exit = [&](const nlohmann::json& e) {
        return e["event"] == "pty-exit" && e["payload"]["session_id"] == id;
    };
    ASSERT_TRUE(program.wait_event(is_exit));
    std::string output;
    int exits = 0;
    // Output can arrive in several pieces, so it is joined before the search; the exit count also
    // shows whether any data came after the exit.
    for (const auto& e : program.events()) {
        if (e["payload"].value("session_id", "") != id) continue;
        if (e["event"] == "pty-data") {
            EXPECT_EQ(exits, 0) << "output after the end";
            output += decode_base64(e["payload"]["data_base64"].get<std::string>()).value_or("");
        } else if (is_exit(e)) {
            ++exits;
            EXPECT_EQ(e["payload"]["exit_code"], 7);
        }
    }
    EXPECT_EQ(exits, 1);
    // stty prints rows before columns, so 100 columns by 30 rows reads "30 100". The terminal
    // turns each newline of the output into \r\n.
    EXPECT_NE(output.find(repo.str() + "\r\n30 100\r\n"), std::string::npos) << output;
    // The shell's exit code 7 does not become the program's own.
    EXPECT_EQ(program.finish(), 0);
}

// At the end of its input the program can no longer be asked to end a terminal: a write that waits
// for a shell that reads nothing is answered, and the program ends.
TEST(TerminalProgram, AtTheEndOfInputAWriteThatWaitsForItsShellIsAnswered) {
    TempRepo repo;
    ScopedEnv shell("SHELL", "/bin/sh");
    HeadlessProgram program;
    ASSERT_TRUE(program.running());
    const auto repo_id = program.open_repo(repo.str());
    auto spawned = program.call_req("pty_spawn", {{"repo_id", repo_id}});
    ASSERT_TRUE(spawned.contains("ok")) << spawned.dump();
    const std::string id = spawned["ok"]["session_id"];
    // The shell computes raw-42, so an echo of the typed line, which holds raw-$((6*7)), cannot
    // match the wait below. After the marker, sleep keeps the shell from reading input.
    auto written = program.call_req(
        "pty_write", {{"session_id", id},
                      {"data_base64", encode_base64("stty raw -echo; echo raw-$((6*7)); sleep 1000\n")}});
    ASSERT_TRUE(written.contains("ok")) << written.dump();
    std::string output;
    ASSERT_TRUE(program.wait_event([&](const nlohmann::json& e) {
        if (e["event"] == "pty-data" && e["payload"]["session_id"] == id)
            output += decode_base64(e["payload"]["data_base64"].get<std::string>()).value_or("");
        return output.find("raw-42") != std::string::npos;
    }));

    // Unlike call_req, send hands back a request id instead of the answer. A mebibyte is more than
    // the terminal holds while nothing reads it, so this write stays pending.
    const int waiting = program.send(
        "pty_write",
        {{"req", {{"session_id", id}, {"data_base64", encode_base64(std::string(1048576, 'y'))}}}});
    EXPECT_EQ(program.finish_reading(), 0);
    EXPECT_EQ(program.answer(waiting),
              (nlohmann::json{{"id", waiting}, {"err", "PTY session ended before the input was written"}}));
}

}  // namespace
}  // namespace lb::test
