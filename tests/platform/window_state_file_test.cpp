// The window-state file: what is written is read back; a damaged file is as good as none.
#include <gtest/gtest.h>

#include "src/platform/window_state_file.h"

namespace lb {
namespace {

TEST(WindowStateFile, RoundTripAndDamage) {
    std::map<std::string, SavedWindow> in;
    in["main"] = SavedWindow{-20, 30, 1200, 800, true, true, false};
    in["other"] = SavedWindow{0, 0, 900, 600, false, false, true};
    const auto text = window_state_json(in);
    EXPECT_EQ(text,
              R"({"main":{"width":1200,"height":800,"x":-20,"y":30,"maximized":true,"fullscreen":false},)"
              R"("other":{"width":900,"height":600,"maximized":false,"fullscreen":true}})");
    auto out = parse_window_state(text);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out["main"].x, -20);
    EXPECT_TRUE(out["main"].has_position);
    EXPECT_FALSE(out["other"].has_position);
    EXPECT_TRUE(out["other"].fullscreen);

    for (const char* bad : {"", "{", "[]", "null", "{\"main\":5}"})
        EXPECT_TRUE(parse_window_state(bad).empty()) << bad;
    auto odd = parse_window_state(R"({"main":{"width":1e9,"height":"800","x":1,"maximized":"yes"}})");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd["main"].width, 0);
    EXPECT_FALSE(odd["main"].has_position);
    EXPECT_FALSE(odd["main"].maximized);
}

}  // namespace
}  // namespace lb
