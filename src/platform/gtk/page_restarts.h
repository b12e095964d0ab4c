#pragma once
// A window's page whose web process ended (a crash, the memory limit, a kill) is loaded again, as
// browsers do, but not without end: a page that takes its process down as it loads would otherwise
// start a process after process. Pure, so that the bound is tested with a clock of the test's own.
#include <chrono>
#include <cstddef>
#include <deque>

namespace lb::gtk {

using PageClock = std::chrono::steady_clock;

// At most this many loads again within any such span; the next end within it is the last.
inline constexpr std::size_t kMaxPageRestarts = 3;
inline constexpr PageClock::duration kPageRestartSpan = std::chrono::seconds(60);

// The window's page ended at `now`: whether it is loaded again. `ends` holds the times of the
// window's recent ends (this one is added, those past the span are let go).
bool restart_page(std::deque<PageClock::time_point>& ends, PageClock::time_point now);

// The page that says a window's page is not loaded again ended at `now`: how long until it is
// shown again (zero: at once). It has no script, so its process ends only from outside (a kill,
// the memory limit, a fault of the engine), and without it the window would show nothing and offer
// no way on; but a fault that ends every process must not start one after another either, so the
// bound of restart_page holds here too: past it, the page waits until the oldest counted end
// leaves the span. `ends` holds the times of that page's recent ends (this one is added).
PageClock::duration stopped_page_delay(std::deque<PageClock::time_point>& ends, PageClock::time_point now);

}  // namespace lb::gtk
