// The files the window shell reads back at start (the window state, the store files) may hold
// anything: what is read is within bounds, written back it reads the same, and a window it
// restores fits the screen.
#include <cstdint>
#include <string>
#include <vector>

#include "src/platform/bounded_json.h"
#include "src/platform/window_state_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto text = as_text(data, size);

    // A store file: a value within the nesting bound, the same text again after a read and a write.
    if (auto v = lb::parse_bounded_json(text, 16)) {
        const std::string dumped = v->dump();
        auto again = lb::parse_bounded_json(dumped, 16);
        check(again && again->dump() == dumped, "a store value reads back as written", dumped);
    }

    const auto windows = lb::parse_window_state(text);
    for (const auto& [label, s] : windows) {
        check(s.width >= 0 && s.width < 100000 && s.height >= 0 && s.height < 100000, "a saved size is bounded",
              label);
        check((s.width == 0) == (s.height == 0), "a saved size is whole or none", label);
        if (s.has_position)
            check(s.x > -100000 && s.x < 100000 && s.y > -100000 && s.y < 100000, "a saved position is bounded",
                  label);
        const std::vector<lb::ScreenArea> areas{{0, 0, 1920, 1050}, {1920, -200, 1280, 1000}};
        const auto p = lb::restore_placement(s, areas);
        check(p.width <= 1920 && p.height <= 1050, "a restored window fits a screen", label);
        if (p.move) check(p.x == s.x && p.y == s.y, "a window moves only to its saved place", label);
    }
    const std::string written = lb::window_state_json(windows);
    check_json(written, "the window state is written as JSON");
    const auto reread = lb::parse_window_state(written);
    check(reread.size() == windows.size(), "the window state reads back whole", written);
    check(lb::window_state_json(reread) == written, "the window state reads back as written", written);
    return 0;
}
