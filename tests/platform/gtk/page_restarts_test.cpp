// A window's page is loaded again after its process ends, at most three times within a minute; the page
// that says it is not is shown again after its own process ends, within the same bound.
#include "src/platform/gtk/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace lb::gtk {
namespace {

TEST(PageRestarts, APageIsLoadedAgainAtMostThreeTimesWithinAMinute) {
    using std::chrono::seconds;
    const struct {
        const char* what;
        std::vector<int> ends;  // seconds from the start
        std::vector<bool> restarted;
    } cases[] = {
        {"one end", {0}, {true}},
        {"a crash loop", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
        {"ends a minute apart each", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
        {"the fourth end within the minute", {0, 20, 40, 59}, {true, true, true, false}},
        {"the first end leaves the span", {0, 20, 40, 60}, {true, true, true, true}},
        {"a loop, then a quiet minute", {0, 1, 2, 3, 63, 64}, {true, true, true, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<PageClock::time_point> ends;
        const PageClock::time_point start{};
        for (std::size_t i = 0; i < c.ends.size(); ++i)
            EXPECT_EQ(restart_page(ends, start + seconds(c.ends[i])), c.restarted[i]) << i;
    }
}

// The page that says a window stopped is shown again when its own process ends: at once within the
// same bound, else once the oldest counted end has left the minute, so that a process that ends as
// it shows starts at most four times a minute and the window is never left without a page.
TEST(PageRestarts, TheStoppedPageIsShownAgainAtOnceOrOnceTheMinuteAllowsIt) {
    using std::chrono::seconds;
    const struct {
        const char* what;
        std::vector<int> ends;    // seconds from the start
        std::vector<int> delays;  // seconds until the page shows again
    } cases[] = {
        {"one end", {0}, {0}},
        {"ends a minute apart each", {0, 60, 120, 180, 240}, {0, 0, 0, 0, 0}},
        {"the fourth end within the minute", {0, 20, 40, 59}, {0, 0, 0, 1}},
        {"a process that ends as it shows", {0, 1, 2, 3, 60, 61, 62, 63, 120}, {0, 0, 0, 57, 1, 1, 1, 57, 1}},
        {"a loop, then a quiet minute", {0, 1, 2, 3, 63, 64}, {0, 0, 0, 57, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<PageClock::time_point> ends;
        const PageClock::time_point start{};
        for (std::size_t i = 0; i < c.ends.size(); ++i)
            EXPECT_EQ(stopped_page_delay(ends, start + seconds(c.ends[i])), seconds(c.delays[i])) << i;
    }
}

}  // namespace
}  // namespace lb::gtk
