/*
 * Turns window-state text into records keyed by window label and back, and works out how a window
 * returns to the screens. Parsing drops what it cannot use instead of failing. window_seen folds a
 * look at a window into its record, and restore_placement fits a record to the current work areas.
 */
#include "src/platform/window_state_file.h"

#include <algorithm>

#include "records/json_writer.h"
#include "src/platform/bounded_json.h"

namespace lb {

std::map<std::string, SavedWindow> parse_window_state(std::string_view text) {
    std::map<std::string, SavedWindow> out;
    if (text.size() > kMaxWindowStateBytes) return out;
    auto j = parse_bounded_json(text);
    if (!j || !j->is_object()) return out;
    for (auto& item : j->items()) {
        const auto& label = item.key();
        const auto& v = item.value();
        if (!v.is_object()) continue;
        SavedWindow s;
        // Writes `n` only when it returns true. Both bounds are exclusive (99999 passes, 100000
        // does not), which keeps sums such as `s.x + 50` in restore_placement far from int
        // overflow.
        auto num = [&](const char* k, int& n) {
            auto it = v.find(k);
            if (it == v.end() || !it->is_number_integer()) return false;
            const auto x = it->get<std::int64_t>();
            if (x <= -100000 || x >= 100000) return false;
            n = static_cast<int>(x);
            return true;
        };
        // Width and height stand or fall together: 800 by 0 becomes 0 by 0, which
        // restore_placement takes as no saved size.
        if (!num("width", s.width) || !num("height", s.height) || s.width <= 0 || s.height <= 0)
            s.width = s.height = 0;
        // With a good x and a bad y, `s.x` stays set, so readers must check has_position first.
        s.has_position = num("x", s.x) && num("y", s.y);
        if (auto it = v.find("maximized"); it != v.end() && it->is_boolean()) s.maximized = it->get<bool>();
        if (auto it = v.find("fullscreen"); it != v.end() && it->is_boolean()) s.fullscreen = it->get<bool>();
        out[label] = s;
    }
    return out;
}

std::string window_state_json(const std::map<std::string, SavedWindow>& windows) {
    JsonWriter w;
    w.begin_object();
    for (const auto& [label, s] : windows) {
        w.key(label).begin_object();
        w.field("width", s.width).field("height", s.height);
        // Left out when unknown, so that parsing it back does not yield a real position of 0, 0.
        if (s.has_position) w.field("x", s.x).field("y", s.y);
        w.field("maximized", s.maximized).field("fullscreen", s.fullscreen);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

SavedWindow window_seen(SavedWindow saved, const WindowNow& now) {
    if (!now.visible) return saved;
    saved.maximized = now.maximized;
    saved.fullscreen = now.fullscreen;
    // A window of 800x600 maximized to 1920x1080 keeps 800x600 here.
    if (!now.maximized && !now.fullscreen) {
        saved.width = now.width;
        saved.height = now.height;
        saved.x = now.x;
        saved.y = now.y;
        saved.has_position = true;
    }
    return saved;
}

WindowPlacement restore_placement(const SavedWindow& s, std::span<const ScreenArea> areas) {
    WindowPlacement p;
    // Stays null without areas, and the size is then not capped.
    const ScreenArea* area = areas.empty() ? nullptr : &areas.front();
    if (s.has_position)
        for (const auto& r : areas)
            // Some of the title area must lie on the monitor, or the window could not be reached.
            if (s.x + 50 > r.x && s.x < r.x + r.width - 50 && s.y >= r.y && s.y < r.y + r.height - 20) {
                // For an area of 1920x1080 at 0, 0, x may run from -49 to 1869 and y from 0 to
                // 1059.
                p.move = true;
                p.x = s.x;
                p.y = s.y;
                area = &r;
                break;
            }
    if (s.width > 0 && s.height > 0) {
        p.width = s.width;
        p.height = s.height;
        if (area && area->width > 0 && area->height > 0) {
            p.width = std::min(p.width, area->width);
            p.height = std::min(p.height, area->height);
        }
    }
    return p;
}

}  // namespace lb
