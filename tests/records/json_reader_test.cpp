#include "records/json_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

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

// The string of `tree` whose characters lie at `storage`, if any.
const std::string* string_at(const nlohmann::json& tree, const char* storage) {
    if (tree.is_string()) {
        const auto& s = tree.get_ref<const std::string&>();
        return s.data() == storage ? &s : nullptr;
    }
    if (tree.is_structured()) {
        for (const auto& e : tree) {
            if (const auto* found = string_at(e, storage)) return found;
        }
    }
    return nullptr;
}

// A text given up to the reading builds the same tree, and its longest long string keeps the
// text's memory, decoded where it lay: escapes anywhere in it, a longer string after a shorter one,
// a repeated key whose first value was the one kept, strings inside arrays and nested objects.
TEST(JsonReader, TakenTextKeepsItsLongestStringInItsOwnMemory) {
    std::string escaped;  // every kind of escape and multi-byte character, at shifting offsets
    for (int k = 0; escaped.size() < 300000; ++k) {
        escaped.append(static_cast<std::size_t>(k % 13), 'a');
        escaped.append(k % 5 == 0   ? "\\n"
                       : k % 5 == 1 ? "\\u00e9\\\""
                       : k % 5 == 2 ? "\\ud83d\\ude00"
                       : k % 5 == 3 ? "\xC3\xA9\\/"
                                    : "\\\\\\t");
    }
    const std::string y(100000, 'y'), z(200000, 'z');
    const std::vector<std::pair<std::string, std::string>> cases = {
        // text, the string kept
        {R"({"req":{"repo_id":"r","content":")" + escaped + R"(","expected_sha":null}})", "content"},
        {"[\"" + y + "\",\"" + z + "\"]", z},
        {"[\"" + z + "\",\"" + y + "\"]", z},
        {"{\"k\":\"" + z + "\",\"k\":\"" + y + "\"}", y},
        {"{\"k\":[\"" + z + "\"],\"k\":1,\"j\":\"" + y + "\"}", y},
        {"[{\"a\":[1,{\"b\":\"" + z + "\"}]},\"" + y + "\"]", z},
        {R"({"small":"text"})", ""},
    };
    for (const auto& [text, kept] : cases) {
        const auto expected = nlohmann::json::parse(text);
        std::string given = text;
        const char* storage = given.data();
        nlohmann::json built;
        const auto r = read_json(std::move(given), 64, built);
        ASSERT_TRUE(r.ok) << text.substr(0, 80);
        EXPECT_EQ(built, expected) << text.substr(0, 80);
        EXPECT_TRUE(given.empty());
        const std::string* in_place = string_at(built, storage);
        if (kept.empty()) {
            EXPECT_EQ(in_place, nullptr);
        } else {
            ASSERT_NE(in_place, nullptr) << "copied out of the text: " << text.substr(0, 80);
            EXPECT_EQ(*in_place, kept == "content" ? expected["req"]["content"].get<std::string>() : kept);
        }
    }
    // Text that is no JSON (a bad escape or no end, after a long string) builds nothing.
    for (const std::string& bad : {"[\"" + z + "\\x\"]", "[\"" + z + "\"", "{\"a\":\"" + z + "\",}"}) {
        nlohmann::json built = 5;
        std::string given = bad;
        EXPECT_FALSE(read_json(std::move(given), 64, built).ok);
        EXPECT_EQ(built, 5);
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

// A text that is not JSON tells why and at which byte, whether the value is built or only checked
// and whether its long strings are read in place.
TEST(JsonReader, WhyATextIsNotJsonAndWhere) {
    const std::string long_a(70000, 'a');
    const struct {
        std::string text;
        JsonFault fault;
        std::size_t at;
    } cases[] = {
        {"", JsonFault::end, 0},
        {"{\"a\":[1,2", JsonFault::end, 9},
        {"[tru", JsonFault::end, 4},
        {"[\"abc", JsonFault::end, 5},
        {"{\"a\" 1}", JsonFault::syntax, 5},
        {"[1,]", JsonFault::syntax, 3},
        {"[1] x", JsonFault::syntax, 4},
        {"[nul1]", JsonFault::syntax, 1},
        {"[\"a\\qb\"]", JsonFault::syntax, 3},
        {"[\"\\ud800\"]", JsonFault::syntax, 2},
        {"[\"a\tb\"]", JsonFault::syntax, 3},
        {"[\"\xC3\xA9\xFF\"]", JsonFault::utf8, 4},
        {"[\"\xED\xA0\x80\"]", JsonFault::utf8, 2},
        {"[\xC3\xA9]", JsonFault::syntax, 1},
        {"\xFF[1]", JsonFault::utf8, 0},
        {"[\"" + long_a + "\xC0\"]", JsonFault::utf8, 2 + long_a.size()},
        {"[1,1e400]", JsonFault::number_range, 3},
        {"[-" + std::string(400, '9') + "]", JsonFault::number_range, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        for (int way = 0; way < 3; ++way) {
            nlohmann::json built;
            std::string taken = c.text;
            const auto r = way == 0   ? read_json(c.text, 64, nullptr, true)
                           : way == 1 ? read_json(c.text, 64, &built, false)
                                      : read_json(std::move(taken), 64, built);
            EXPECT_FALSE(r.ok) << way;
            EXPECT_FALSE(r.too_deep) << way;
            EXPECT_EQ(r.fault, c.fault) << way;
            EXPECT_EQ(r.fault_at, c.at) << way;
        }
    }
    const auto r = read_json("[1]", 64, nullptr, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fault, JsonFault::none);
}

// A check that builds nothing may take any number the grammar allows; its texts are the members'.
TEST(JsonReader, NumbersPastADoublesRangeByTheirGrammarAlone) {
    const std::string digits(400, '9');
    for (const std::string& n :
         std::vector<std::string>{"1e309", "-1e309", "1E+400", digits, "-" + digits + ".5e-7"}) {
        SCOPED_TRACE(n.substr(0, 40));
        const std::string text = "{\"id\":" + n + ",\"x\":[" + n + "]}";
        const auto r = read_json(text, 64, nullptr, true, JsonNumbers::any);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.members.size(), 2u);
        EXPECT_EQ(r.members[0].second, n);
        EXPECT_EQ(r.members[1].second, "[" + n + "]");
        EXPECT_EQ(read_json(text, 64, nullptr, true).fault, JsonFault::number_range);
        nlohmann::json built;
        EXPECT_EQ(read_json(text, 64, &built, false, JsonNumbers::any).fault, JsonFault::number_range);
    }
    for (const std::string bad : {"1e", "01", "-", "1.", ".5", "+1", "1e+"}) {
        const auto r = read_json("[" + bad + "]", 64, nullptr, false, JsonNumbers::any);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.fault, JsonFault::syntax) << bad;
    }
}

}  // namespace
}  // namespace lb
