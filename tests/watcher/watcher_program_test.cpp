// The change watcher through the larchbow-headless program, as the interface drives it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace {

// Opens a temporary repository in a running program, starts the watch before writing a file, waits
// for the resulting event, then stops the watch and expects finish() to return 0.
TEST(WatcherProgram, AWorkingTreeWriteGivesAnEventUntilStopped) {
    TempRepo repo;
    HeadlessProgram program;
    ASSERT_TRUE(program.running());
    const auto repo_id = program.open_repo(repo.str());
    EXPECT_EQ(program.call_req("watcher_start", {{"repo_id", repo_id}})["ok"],
              nlohmann::json({{"ok", true}}));
    // The temporary stream is destroyed when this statement ends, so the file is flushed and
    // closed before the wait.
    std::ofstream(repo.path() / "main.c") << "int main;\n";
    ASSERT_TRUE(program.wait_event([&](const nlohmann::json& e) {
        return e["event"] == "repo_changed" && e["payload"]["repo_id"] == repo_id;
    }));
    // One write may give several events; each repo_changed received so far must match this payload
    // exactly, with no extra field.
    for (const auto& e : program.events()) {
        if (e["event"] == "repo_changed") {
            EXPECT_EQ(e["payload"], (nlohmann::json{{"repo_id", repo_id}, {"worktree", true}}));
        }
    }
    EXPECT_EQ(program.call_req("watcher_stop", {{"repo_id", repo_id}})["ok"], nlohmann::json({{"ok", true}}));
    EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace lb::test
