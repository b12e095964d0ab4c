#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "src/base/process_start.h"
#include "src/platform/browser.h"

namespace lb {

TextResult<void> open_in_browser(const std::string& url) {
    ProcessStart start;
    start.program = "xdg-open";
    start.search_path = true;
    start.args = {url};
    // The opener stays in our session, as a program the user started from here would.
    start.own_session = false;
    auto opener = start_process(start);
    if (!opener) return ErrorText{"Failed to open browser: " + std::string(std::strerror(opener.error().sys_errno))};
    const auto end = opener->wait_until(ChildProcess::Clock::now() + std::chrono::seconds(2));
    if (!end) {
        // Still running: some openers stay until the browser has the page. Reap it when it ends.
        std::move(*opener).detach();
        return {};
    }
    switch (end->how) {
        case ChildExit::How::Exited:
            if (end->number == 0) return {};
            return ErrorText{"Failed to open browser: xdg-open exited with status " + std::to_string(end->number)};
        case ChildExit::How::Signalled:
            return ErrorText{"Failed to open browser: xdg-open was ended by signal " + std::to_string(end->number)};
        case ChildExit::How::Unknown:
            break;
    }
    return {};
}

}  // namespace lb
