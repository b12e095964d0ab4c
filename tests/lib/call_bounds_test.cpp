/*
 * Exercises three functions that work on the raw text of a call, before any JSON value is built
 * from it. call_bounds_error checks nesting alone, and salvage_call_id digs an id out of text that
 * may not parse. read_call_members does one pass that fills a CallMembers and returns an error
 * only when a bound is exceeded; text that is not JSON is reported through m.json instead, so a
 * caller has to look at both.
 */
#include "src/platform/call_bounds.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lb {
namespace {

// Depth 128 passes and 129 is refused, even though those brackets are never closed. In the last
// text the escaped quote does not end the string, so the brackets after it are still text.
TEST(CallBounds, DepthCountsBracketsOutsideStringsOnly) {
    EXPECT_FALSE(call_bounds_error(R"({"a":[[{"b":1}]]})"));
    EXPECT_FALSE(call_bounds_error(R"({"a":")" + std::string(500, '[') + R"("})"));
    EXPECT_FALSE(call_bounds_error(std::string(128, '[') + std::string(128, ']')));
    EXPECT_EQ(call_bounds_error(std::string(129, '[')), "call refused: nested more than 128 levels deep");
    EXPECT_FALSE(call_bounds_error(R"({"a":"\"[[[["})"));
}

// The id comes back as its raw JSON text, quotes and escapes included. An id nested in args is
// passed over, and one whose value is an object counts as none.
TEST(CallBounds, IdOfAnUnreadableLine) {
    struct Case {
        const char* line;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"id":12,"cmd":"x","args":[[[)", "12"},
        {R"({"cmd":"x","id":"a\"b",)", R"("a\"b")"},
        {R"({"args":{"id":3},"id":-4.5e2})", "-4.5e2"},
        {R"({"x":"\"id\":5"})", std::nullopt},
        {R"({"id":true)", "true"},
        {R"({"id":{"nested":1}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(salvage_call_id(c.line), c.id) << c.line;
}

// The one-pass reading accepts exactly what the JSON reader accepts, so that a call it lets through
// unbuilt is one the command's decoding can read, and finds the members the reader would.
TEST(CallMembers, AcceptsWhatTheJsonReaderAccepts) {
    // The last text needs its explicit length of 5, because a string built from the literal alone
    // would stop at the zero byte.
    const std::string texts[] = {
        R"({"cmd":"x","args":{"req":{"a":[1,-2.5e+3,0.5,true,false,null,"\u00e9\ud83d\ude00\/\b"]}}})",
        " \t\r\n{ \"cmd\" : \"x\" } \n",
        "\xEF\xBB\xBF{\"cmd\":\"x\"}",
        "[1,2]", "\"text\"", "12", "-0", "null", "{}", "[]",
        "{\"cmd\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
        // Refused by the reader:
        "", " ", "{", "{\"cmd\":\"x\",}", "[1,]", "{\"cmd\" \"x\"}", "{cmd:1}", "01", "1.", ".5", "1e", "-",
        "+1", "tru", "nul", "[1e400]", "[1" + std::string(400, '0') + "]", "{\"a\":1}x", "{\"a\":1}{}", "\"a\tb\"", "\"\\x\"", "\"\\u12G4\"", "\"\\ud800\"",
        "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"", "\"\x80\"", "\"\xFF\"", "{\"a\":\"unterminated}", "[1 2]", "{\"a\":1 \"b\":2}",
        std::string("\"a\0b\"", 5),
    };
    for (const auto& t : texts) {
        CallMembers m;
        EXPECT_FALSE(read_call_members(t, m)) << t;
        EXPECT_EQ(m.json, !nlohmann::json::parse(t, nullptr, false).is_discarded()) << t;
        // The second parse throws on bad text; && keeps it from running unless m.json is true.
        EXPECT_EQ(m.object, m.json && nlohmann::json::parse(t).is_object()) << t;
    }
}

TEST(CallMembers, FindsTheTopLevelMembersAsSent) {
    CallMembers m;
    ASSERT_FALSE(read_call_members(
        R"({"args": { "id" : 9, "cmd":"inner" } ,"id":"a\"b","window":7,"\u0063md":"first","cmd":"git\u005fstatus"})", m));
    EXPECT_EQ(m.args, R"({ "id" : 9, "cmd":"inner" })");
    EXPECT_EQ(m.id, R"("a\"b")");
    EXPECT_EQ(m.cmd, R"("git\u005fstatus")");
    EXPECT_EQ(m.window, "");  // not a string
    EXPECT_TRUE(m.window_given);
    ASSERT_FALSE(read_call_members(R"({"cmd":5,"window":"main"})", m));
    EXPECT_EQ(m.cmd, "");
    EXPECT_EQ(m.window, R"("main")");
    EXPECT_TRUE(m.window_given);
    EXPECT_EQ(m.args, "");
    ASSERT_FALSE(read_call_members(R"({"cmd":"x","args":{"window":"w"}})", m));
    // m was left with window_given true by the call before, so this also shows that each reading
    // starts afresh.
    EXPECT_FALSE(m.window_given);

    // The bounds hold as before, nesting past them refused also where the text is not JSON.
    EXPECT_EQ(read_call_members(R"({"cmd":"x","args":)" + std::string(200, '['), m),
              "call refused: nested more than 128 levels deep");
    EXPECT_EQ(read_call_members("x" + std::string(200, '['), m), "call refused: nested more than 128 levels deep");
    EXPECT_FALSE(read_call_members(std::string(128, '[') + std::string(128, ']'), m));
    EXPECT_TRUE(m.json);
}

}  // namespace
}  // namespace lb
