// The JSON-lines program end to end: lines in, answers out in completion order, exit 0 at EOF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/temp_repo.h"

namespace lb {
namespace {

std::vector<nlohmann::json> run_headless(const std::string& input) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    EXPECT_NE(exe, nullptr);
    test::TempDir dir;
    auto r = test::run(dir.path(), {exe}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<nlohmann::json> out;
    std::istringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(HeadlessProgram, AnswersEveryCallOnceAndExitsAtEndOfInput) {
    auto out = run_headless(R"({"id":1,"cmd":"biometric_available","args":{}})"
                            "\n"
                            R"({"id":2,"cmd":"biometric_load","args":{"reason":"x"},"window":"splashscreen"})"
                            "\n"
                            R"({"id":3,"cmd":"biometric_store","args":{"secret":"x"}})"
                            "\n"
                            R"({"id":"four","cmd":"foo"})"
                            "\n"
                            R"({"id":5,"cmd":"biometric_load","args":{"reason":7}})"
                            "\n"
                            "not json\n");
    std::map<std::string, nlohmann::json> by_id;
    for (auto& o : out) by_id[o["id"].dump()] = o;
    ASSERT_EQ(by_id.size(), 6u);
    EXPECT_EQ(by_id["1"]["ok"], false);
    EXPECT_TRUE(by_id["2"]["ok"].is_null());
    EXPECT_TRUE(by_id["2"].contains("ok"));
    EXPECT_EQ(by_id["3"]["err"], "touch id unavailable");
    EXPECT_EQ(by_id["\"four\""]["err"], "Command foo not found");
    EXPECT_EQ(
        by_id["5"]["err"].get<std::string>().rfind("invalid args `reason` for command `biometric_load`: ", 0),
        0u);
    EXPECT_TRUE(by_id["null"].contains("err"));
}

TEST(HeadlessProgram, AHostileLineIsAnsweredWithItsIdAndTheOthersStillAre) {
    const std::string deep =
        R"({"id":7,"cmd":"git_status","args":)" + std::string(65000, '[') + std::string(65000, ']') + "}";
    auto out =
        run_headless(R"({"id":1,"cmd":"biometric_available","args":{}})"
                     "\n" +
                     deep + "\n" + R"({"id":8,"cmd":"git_status","args":{"req":{"repo_id":"x")" + "\n" +
                     R"({"id":9,"cmd":"biometric_available","args":{}})"
                     "\n");
    std::map<std::string, nlohmann::json> by_id;
    for (auto& o : out) by_id[o["id"].dump()] = o;
    ASSERT_EQ(by_id.size(), 4u);
    EXPECT_EQ(by_id["7"]["err"], "call refused: nested more than 128 levels deep");
    EXPECT_EQ(by_id["8"]["err"], "invalid request line: expected an object with a string \"cmd\"");
    EXPECT_EQ(by_id["1"]["ok"], false);
    EXPECT_EQ(by_id["9"]["ok"], false);
}

}  // namespace
}  // namespace lb
