#include "src/platform/gtk/page_restarts.h"

namespace lb::gtk {

bool restart_page(std::deque<PageClock::time_point>& ends, PageClock::time_point now) {
    while (!ends.empty() && now - ends.front() >= kPageRestartSpan) ends.pop_front();
    ends.push_back(now);
    return ends.size() <= kMaxPageRestarts;
}

PageClock::duration stopped_page_delay(std::deque<PageClock::time_point>& ends, PageClock::time_point now) {
    if (restart_page(ends, now)) return PageClock::duration::zero();
    // Every end left is within the span, so the wait is never zero or less.
    return ends.front() + kPageRestartSpan - now;
}

}  // namespace lb::gtk
