#include "src/platform/gtk/page_restarts.h"

namespace lb::gtk {

bool restart_page(std::deque<PageClock::time_point>& ends, PageClock::time_point now) {
    while (!ends.empty() && now - ends.front() >= kPageRestartSpan) ends.pop_front();
    ends.push_back(now);
    return ends.size() <= kMaxPageRestarts;
}

}  // namespace lb::gtk
