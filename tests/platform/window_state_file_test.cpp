// The window-state file: what is written is read back; a damaged file is as good as none.
#include <gtest/gtest.h>

#include <vector>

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

TEST(WindowStateFile, AFileNestedTooDeepIsNone) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(parse_window_state(R"({"main":{"width":900,"height":600,"x":)" + deep + "}}").empty());
    EXPECT_TRUE(parse_window_state(std::string(200000, '{')).empty());
}

// A saved window comes back no larger than the work area it lands on, and where it can be reached.
TEST(WindowStateFile, PlacementStaysOnTheScreens) {
    const ScreenArea primary{0, 0, 1920, 1050};
    const ScreenArea right{1920, 0, 1280, 1000};
    const std::vector<ScreenArea> two{primary, right};
    struct Case {
        const char* what;
        SavedWindow saved;
        std::vector<ScreenArea> areas;
        WindowPlacement want;
    };
    const Case cases[] = {
        {"fits", SavedWindow{100, 50, 1400, 900, true}, two, {1400, 900, true, 100, 50}},
        {"huge, placed on the primary",
         SavedWindow{10, 10, 99999, 99999, true},
         two,
         {1920, 1050, true, 10, 10}},
        {"huge, placed on the right",
         SavedWindow{2000, 10, 99999, 99999, true},
         two,
         {1280, 1000, true, 2000, 10}},
        {"huge, off every screen", SavedWindow{-9000, 10, 99999, 4000, true}, two, {1920, 1050, false, 0, 0}},
        {"huge, no position", SavedWindow{0, 0, 5000, 500, false}, two, {1920, 500, false, 0, 0}},
        {"no size", SavedWindow{10, 10, 0, 0, true}, two, {0, 0, true, 10, 10}},
        {"no screens known", SavedWindow{10, 10, 1400, 900, true}, {}, {1400, 900, false, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto p = restore_placement(c.saved, c.areas);
        EXPECT_EQ(p.width, c.want.width) << c.what;
        EXPECT_EQ(p.height, c.want.height) << c.what;
        EXPECT_EQ(p.move, c.want.move) << c.what;
        EXPECT_EQ(p.x, c.want.x) << c.what;
        EXPECT_EQ(p.y, c.want.y) << c.what;
    }
}

// A look at a shown window takes its state; a hidden window (hidden to the tray, say) gives nothing,
// so the place it had while shown is the one written when the program ends.
TEST(WindowStateFile, AHiddenWindowKeepsThePlaceItHadWhileShown) {
    const WindowNow shown{true, false, false, 137, 91, 1200, 800};
    const WindowNow hidden{false, false, false, 0, 0, 1400, 900};
    const WindowNow maximized{true, true, false, 0, 0, 1920, 1050};
    const WindowNow fullscreen{true, false, true, 0, 0, 1920, 1080};

    // Shown, then hidden: the place while shown stays.
    SavedWindow s = window_seen(SavedWindow{}, shown);
    s = window_seen(s, hidden);
    EXPECT_EQ(window_state_json({{"main", s}}),
              R"({"main":{"width":1200,"height":800,"x":137,"y":91,"maximized":false,"fullscreen":false}})");
    // Maximized or fullscreen while shown: the normal size and place stand, the flag is taken, and a
    // look while hidden changes neither.
    s = window_seen(s, maximized);
    EXPECT_EQ(window_state_json({{"main", window_seen(s, hidden)}}),
              R"({"main":{"width":1200,"height":800,"x":137,"y":91,"maximized":true,"fullscreen":false}})");
    s = window_seen(s, fullscreen);
    EXPECT_EQ(window_state_json({{"main", s}}),
              R"({"main":{"width":1200,"height":800,"x":137,"y":91,"maximized":false,"fullscreen":true}})");
    // Back to normal somewhere else.
    s = window_seen(s, WindowNow{true, false, false, -40, 20, 900, 600});
    EXPECT_EQ(window_state_json({{"main", s}}),
              R"({"main":{"width":900,"height":600,"x":-40,"y":20,"maximized":false,"fullscreen":false}})");

    // What the file held stays while the window is never shown.
    const SavedWindow loaded{300, 200, 1000, 700, true, false, false};
    const auto kept = window_seen(loaded, hidden);
    EXPECT_EQ(window_state_json({{"main", kept}}), window_state_json({{"main", loaded}}));
}

}  // namespace
}  // namespace lb
