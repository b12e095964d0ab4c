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
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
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
