#pragma once
// The window-state file (".window-state.json"): per window label, the normal size and position and
// whether it was maximized or fullscreen. Visibility and decorations are not part of it.
#include <map>
#include <string>
#include <string_view>

namespace lb {

struct SavedWindow {
    int x = 0, y = 0, width = 0, height = 0;
    bool has_position = false;
    bool maximized = false;
    bool fullscreen = false;
};

// What the file holds; a damaged file or entry counts as none, out-of-range numbers are dropped.
std::map<std::string, SavedWindow> parse_window_state(std::string_view text);
std::string window_state_json(const std::map<std::string, SavedWindow>& windows);

}  // namespace lb
