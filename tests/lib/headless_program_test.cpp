// The JSON-lines program end to end: lines in, answers out in completion order, exit 0 at EOF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/temp_repo.h"

namespace lb {
namespace {

// Hands the whole input to one run of the program and collects its output after it has exited.
// Each output line has to be a JSON value by itself: parse throws on anything else, which fails
// the calling test.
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
    // Answers may come in any order, so they are looked up by the dumped id. A number gives 1, a
    // string keeps its quotes as in "four", and the line that is not JSON is answered under null.
    for (auto& o : out) by_id[o["id"].dump()] = o;
    ASSERT_EQ(by_id.size(), 6u);
    // The call succeeded and its result is false; a failed call would carry "err" instead.
    EXPECT_EQ(by_id["1"]["ok"], false);
    EXPECT_TRUE(by_id["2"]["ok"].is_null());
    EXPECT_TRUE(by_id["2"].contains("ok"));
    EXPECT_EQ(by_id["3"]["err"], "touch id unavailable");
    EXPECT_EQ(by_id["\"four\""]["err"], "Command foo not found");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the decoder's wording open.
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
    EXPECT_EQ(by_id["8"]["err"], "invalid request line: not valid JSON: the line ends before its value does");
    EXPECT_EQ(by_id["1"]["ok"], false);
    EXPECT_EQ(by_id["9"]["ok"], false);
}

// A line that is no call is answered with what is wrong with it, under its id where one can still
// be found; the lines around it are answered as usual.
TEST(HeadlessProgram, ALineThatIsNoCallIsToldWhatIsWrongWithIt) {
    // As an integer this is near 1e400, beyond the largest double of about 1.8e308, so it is valid
    // JSON grammar but has no value to read.
    const std::string digits(400, '9');
    // Left open after "args": so that each user adds the arguments and then the id, which puts the
    // id behind whatever is wrong in front of it.
    const std::string call = R"({"cmd":"biometric_available","args":)";
    // The row at index i carries id i + 1 in its line, and the loop at the end finds its answer
    // that way. A new row therefore goes last with the next id, and the closing good call, now 17,
    // has to move up by one.
    const struct {
        std::string line;
        std::string fault;  // the part of the line the answer points at, if any
        std::string err;
    } cases[] = {
        {R"({"id":1,"args":{"reason":"caf)" + std::string("\xe9") + R"("}})", "\xe9",
         "not valid UTF-8 at byte offset "},
        {"\xff" + call + R"({},"id":2})", "\xff", "not valid UTF-8 at byte offset "},
        {R"({"id":3,"cmd":"biometric_available","args":{"n":1e400}})", "1e400",
         "number out of range at byte offset "},
        {R"({"id":4,"cmd":"biometric_available","args":{"n":-)" + digits + "}}", "-" + digits,
         "number out of range at byte offset "},
        {R"({"id":5,"cmd":"biometric_available","args":{})", "",
         "not valid JSON: the line ends before its value does"},
        {R"({"id":6,"cmd":"biometric_available",})", "}",
         "not valid JSON: unexpected character at byte offset "},
        {R"({"id":7,"cmd":"biometric_available","args":{"reason":"a\qb"}})", "\\q",
         "not valid JSON: unexpected character at byte offset "},
        {R"({"id":8,"cmd":"biometric_available","args":{}} and more)", "and",
         "not valid JSON: unexpected character at byte offset "},
        {R"({"id":9,"args":{"reason":"tab)" + std::string("\t") + R"("}})", "\t",
         "not valid JSON: unexpected character at byte offset "},
        {R"({"id":10,"cmd":7})", "", "expected an object with a string \"cmd\""},
        {R"({"id":11,"args":{}})", "", "expected an object with a string \"cmd\""},
        {R"({"id":12,"cmd":"biometric_available","args":{"reason":"half \ud800 a pair"}})", "\\ud800",
         R"(a lone surrogate escape "\ud800" at byte offset {at} is not valid text)"},
        // A window named by anything but a label is not read as the main window.
        {R"({"id":13,"cmd":"biometric_available","window":7})", "", "\"window\" must be a string"},
        {R"({"id":14,"cmd":"biometric_available","window":null})", "", "\"window\" must be a string"},
        {R"({"id":15,"cmd":"biometric_available","window":{"label":"main"}})", "",
         "\"window\" must be a string"},
        {R"({"id":16,"cmd":"biometric_available","window":["main"]})", "", "\"window\" must be a string"},
    };
    std::string input = call + R"({},"id":0})" + "\n";
    for (const auto& c : cases) input += c.line + "\n";
    input += call + R"({},"id":17})" + "\n";
    std::map<std::string, nlohmann::json> by_id;
    for (auto& o : run_headless(input)) by_id[o["id"].dump()] = o;
    // The 16 rows plus the good calls 0 and 17 around them make 18 distinct ids; a line left
    // without an answer would make the map smaller.
    ASSERT_EQ(by_id.size(), std::size(cases) + 2);
    EXPECT_EQ(by_id["0"]["ok"], false);
    EXPECT_EQ(by_id["17"]["ok"], false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Cut to 80 characters because the row with the long number alone holds 400 digits.
        SCOPED_TRACE(c.line.substr(0, 80));
        std::string want = "invalid request line: " + c.err;
        // Most messages end in the offset, a zero-based byte position in the line, so it is
        // computed from the fault and appended. The stray 0xff that opens row 2 gives 0, and the
        // closing brace after the trailing comma in row 6 gives 36.
        if (c.err.ends_with("offset ")) want += std::to_string(c.line.rfind(c.fault));
        // The surrogate message has its offset in mid-sentence, so there the four characters of
        // {at} are replaced instead.
        if (const auto at = want.find("{at}"); at != std::string::npos)
            want.replace(at, 4, std::to_string(c.line.rfind(c.fault)));
        EXPECT_EQ(by_id[std::to_string(i + 1)]["err"], want);
    }
}

}  // namespace
}  // namespace lb
