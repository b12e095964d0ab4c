#include "records/json_writer.h"

#include <gtest/gtest.h>

namespace lb {
namespace {

TEST(JsonWriter, WritesCompactObjectsInCallOrder) {
    JsonWriter w;
    w.begin_object()
        .field("repo_id", "r")
        .field("ok", true)
        .key("files")
        .begin_array()
        .end_array()
        .field("n", std::int64_t{-5})
        .field("missing", std::optional<std::string>{})
        .field_omit("gone", std::optional<std::string>{})
        .key("nested")
        .begin_object()
        .field("a", 1)
        .end_object()
        .end_object();
    EXPECT_EQ(w.str(), R"({"repo_id":"r","ok":true,"files":[],"n":-5,"missing":null,"nested":{"a":1}})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"/\x7f", "\"/\x7f\""},
        {"Türkçe \xF0\x9F\x98\x80", "\"Türkçe \xF0\x9F\x98\x80\""},
        // Invalid UTF-8 (a lone Latin-1 byte, a truncated sequence, an overlong form) becomes U+FFFD.
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Invalid UTF-8 is replaced as every peer decoder replaces it: each maximal ill-formed subsequence
// (the longest start of a well-formed sequence, else the one byte) by one U+FFFD.
TEST(Utf8, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        // Well-formed, up to the last code point.
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
        // Truncated sequences: cut by the next character or by the end.
        {"x\xF3\x9E-y", "x" + R + "-y"},
        {"\xE2\x82", R},
        {"\xE2\x82" "a", R + "a"},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98 \xF0\x9F", R + " " + R},
        {"\xC3", R},
        // Overlong forms: no lead byte allows them, so each byte stands alone.
        {"\xC0\xAF", R + R},
        {"\xC1\xBF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xF0\x80\x80\xAF", R + R + R + R},
        // Surrogates.
        {"\xED\xA0\x80", R + R + R},
        {"\xED\xBF\xBF" "z", R + R + R + "z"},
        // Past U+10FFFF.
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xF5\x80\x80\x80", R + R + R + R},
        {"\xFF\xFE", R + R},
        // Lone continuation bytes.
        {"\x80", R},
        {"\x80\xBF" "b", R + R + "b"},
        {"caf\xE9", "caf" + R},
        // The standard's own example: a F1 80 80 E1 80 C2 b 80 c 80 BF d.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        std::string json;
        append_json_string(json, c.in);
        EXPECT_EQ(json, "\"" + c.out + "\"") << c.in;
    }
}

TEST(JsonWriter, WritesIntegerExtremes) {
    JsonWriter w;
    w.begin_array()
        .value(std::numeric_limits<std::int64_t>::min())
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(0)
        .end_array();
    EXPECT_EQ(w.str(), "[-9223372036854775808,18446744073709551615,0]");
}

}  // namespace
}  // namespace lb
