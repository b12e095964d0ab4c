// A status answer far larger than the program's output buffer, end to end through
// larchbow-headless: the line is whole and the same as the in-process answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/git/process/repo.h"
#include "src/app/headless_host.h"
#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

TEST(StatusLargeAnswer, ThroughTheProgramAsInProcess) {
    test::TempRepo repo;
    repo.commit_file("tracked.txt", "t\n", "c1");
    for (int i = 0; i < 3000; ++i) repo.write("many/untracked file " + std::to_string(i) + ".txt", "u");
    repo.write("tracked.txt", "changed\n");

    HeadlessHost host;
    std::string id;
    {
        auto reg = host.app().state<RepoManager>().lock();
        ASSERT_TRUE(static_cast<bool>(reg));
        id = register_repo(**reg, repo.path()).repo_id;
    }
    auto in_process = host.call("git_status", R"({"req":{"repo_id":")" + id + R"("}})");
    ASSERT_TRUE(in_process.ok) << in_process.value;
    auto want = nlohmann::json::parse(in_process.value);
    ASSERT_EQ(want["files"].size(), 3001u);
    ASSERT_GT(in_process.value.size(), 150'000u);

    test::HeadlessProgram p;
    ASSERT_TRUE(p.running());
    auto opened = p.call_req("repo_open", {{"path", repo.str()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string remote_id = opened["ok"]["repo_id"];
    for (int round = 0; round < 2; ++round) {
        auto got = p.call_req("git_status", {{"repo_id", remote_id}});
        ASSERT_TRUE(got.contains("ok")) << got.dump().substr(0, 200);
        got["ok"]["repo_id"] = id;
        EXPECT_EQ(got["ok"], want);
        // A small answer right after a large one still comes out whole.
        auto small = p.call("biometric_available", nlohmann::json::object());
        EXPECT_EQ(small["ok"], false);
    }
    EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace lb
