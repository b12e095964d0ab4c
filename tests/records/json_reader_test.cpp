#include "records/json_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lb {
namespace {

// The tree built is the JSON reader's, strings read in runs included: escapes, multi-byte
// characters and bad bytes at every offset of an eight-byte block, numbers of each kind, repeated
// keys (the last wins).
TEST(JsonReader, BuildsWhatTheJsonReaderBuilds) {
    std::vector<std::string> texts = {
        R"({"req":{"a":[1,-2,18446744073709551615,18446744073709551616,-0,0.5,1e300,-1.5E-3,true,false,null]}})",
        "[1e400]", "[-1e400]", "[1" + std::string(400, '0') + "]",
        R"({"k":1,"k":{"x":"y"},"":[]})",
        R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "tab\tin"])",
        "\xEF\xBB\xBF {\"a\" : [ ] , \"b\" : { } } ",
    };
    for (std::size_t at = 0; at < 17; ++at) {
        for (const std::string special : {"\\n", "\\\"", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\x01", "\""}) {
            std::string body = std::string(at, 'a') + special + std::string(20, 'b');
            texts.push_back("{\"content\":\"" + body + "\"}");
        }
    }
    // Long strings are checked before they are copied.
    std::string long_text(200000, 'x');
    long_text[70000] = '\t';
    texts.push_back("[\"" + std::string(100000, 'y') + "\\n" + std::string(100000, 'z') + "\", 1]");
    texts.push_back("[\"" + long_text + "\"]");
    texts.push_back("[\"" + std::string(100000, 'y') + "\"]");
    for (const auto& t : texts) {
        nlohmann::json built;
        const auto r = read_json(t, 64, &built, false);
        const bool accepted = !nlohmann::json::parse(t, nullptr, false).is_discarded();
        EXPECT_EQ(r.ok, accepted) << t;
        if (accepted) {
            EXPECT_EQ(built, nlohmann::json::parse(t)) << t;
        }
    }
}

TEST(JsonReader, NestingPastTheBoundIsNotRead) {
    nlohmann::json built = 5;
    const auto r = read_json("[[[1]]]", 2, &built, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.too_deep);
    EXPECT_EQ(built, 5);  // untouched
    EXPECT_TRUE(read_json("[[1]]", 2, nullptr, false).ok);
}

}  // namespace
}  // namespace lb
