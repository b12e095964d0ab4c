// What an answer will take before it is written: a text's JSON string literal and a listed
// repository, each exactly the size the writer then writes, whatever the text holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/answers_http.h"
#include "records/json_writer.h"

namespace lb {
namespace {

const std::vector<std::string>& texts() {
    static const std::vector<std::string> t = {
        "",
        "plain text",
        "a \"quoted\" word",
        "back\\slash",
        std::string("\x01\x1f\x7f", 3),
        std::string("nul\0byte", 8),
        "\n\t\r\b\f",
        "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
        "bad \xff byte",
        "cut \xe2\x82",
        "surrogate \xed\xa0\x80 bytes",
        std::string(100000, '\x01'),
        std::string(100001, 'x') + "\"",
    };
    return t;
}

TEST(AnswerSizes, AStringLiteralIsTheSizeTheWriterWrites) {
    for (const auto& t : texts()) {
        std::string written;
        append_json_string(written, t);
        EXPECT_EQ(json_string_size(t), written.size()) << written.substr(0, 80);
    }
    EXPECT_EQ(json_string_size(std::string(1000, '\x01')), 6002u);
    EXPECT_EQ(json_string_size("\"\\"), 6u);
    EXPECT_EQ(json_string_size("\xff"), 5u);  // U+FFFD in three bytes
}

TEST(AnswerSizes, ARepositoryIsTheSizeItsAnswerWrites) {
    std::vector<ProviderRepo> repos;
    repos.push_back(ProviderRepo{});
    for (std::size_t i = 0; i < texts().size(); ++i) {
        const std::string& t = texts()[i];
        const std::optional<bool> is_private =
            i % 3 == 0 ? std::optional<bool>() : std::optional<bool>(i % 3 == 1);
        repos.push_back(
            ProviderRepo{t, t, "o/" + t, t, t, i % 2 ? std::optional<std::string>(t) : std::nullopt, t,
                         i % 2 ? std::nullopt : std::optional<std::string>(t), "C++", is_private});
    }
    ProviderReposResponse all;
    for (const auto& r : repos) {
        JsonWriter w;
        write_json(w, r);
        EXPECT_EQ(json_size(r), w.str().size()) << w.str().substr(0, 80);
        all.repos.push_back(r);
    }
    // The answer is the same with its room reserved from these sizes.
    all.message = "a \x01 note";
    const std::string answer = encode(all);
    const auto parsed = nlohmann::json::parse(answer);
    EXPECT_EQ(parsed["repos"].size(), repos.size());
    EXPECT_EQ(parsed["repos"][6]["id"], std::string("nul\0byte", 8));
    EXPECT_EQ(parsed["message"], "a \x01 note");
}

}  // namespace
}  // namespace lb
