#pragma once
// The window-state file (".window-state.json"): per window label, the normal size and position and
// whether it was maximized or fullscreen. Visibility and decorations are not part of it.
#include <cstddef>
#include <map>
#include <span>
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

// A window as the shell finds it when it looks.
struct WindowNow {
    bool visible = false;
    bool maximized = false;
    bool fullscreen = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The saved state after a look at the window. A shown window gives its state: maximized and
// fullscreen, and its size and place while it is neither (the normal ones to come back to stand
// otherwise). A hidden one gives nothing: what a window hidden to the tray reports is no place on
// the screen, so the last place it had while shown stays, to be written when the program ends.
SavedWindow window_seen(SavedWindow saved, const WindowNow& now);

// The window-state file is small; a larger one is not ours and counts as none.
inline constexpr std::size_t kMaxWindowStateBytes = std::size_t{1} << 20;

// A monitor's work area (the screen less panels and docks).
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// How a saved window comes back on the screens there are now.
struct WindowPlacement {
    int width = 0, height = 0;  // 0: the window keeps its configured size
    bool move = false;
    int x = 0, y = 0;
};

// The saved position only when some of the window's title area lies on a work area; the saved size
// no larger than the work area the window comes back to (the first one, the primary monitor's, when
// the position is not used), so that a file can never map a window larger than the screens.
WindowPlacement restore_placement(const SavedWindow& saved, std::span<const ScreenArea> areas);

}  // namespace lb
