#include "src/lib/call_bounds.h"

#include <gtest/gtest.h>

namespace lb {
namespace {

TEST(CallBounds, DepthCountsBracketsOutsideStringsOnly) {
    EXPECT_FALSE(call_bounds_error(R"({"a":[[{"b":1}]]})"));
    EXPECT_FALSE(call_bounds_error(R"({"a":")" + std::string(500, '[') + R"("})"));
    EXPECT_FALSE(call_bounds_error(std::string(128, '[') + std::string(128, ']')));
    EXPECT_EQ(call_bounds_error(std::string(129, '[')), "call refused: nested more than 128 levels deep");
    EXPECT_FALSE(call_bounds_error(R"({"a":"\"[[[["})"));
}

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

}  // namespace
}  // namespace lb
