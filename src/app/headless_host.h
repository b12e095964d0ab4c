#pragma once
// The application running on the headless shell: the dispatcher reached exactly as the real shell
// reaches it, with answers delivered on the main loop. Serves larchbow-headless and in-process tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/lib/app.h"
#include "src/platform/headless/headless_shell.h"

namespace lb {

struct CallResult {
    bool ok = false;
    std::string value;  // the answer's JSON text, or the error text
};

class HeadlessHost {
public:
    using Done = std::function<void(CallResult)>;

    HeadlessHost();
    // Waits for every task on the async runtime to end.
    ~HeadlessHost();

    HeadlessShell& shell() { return *shell_; }
    App& app() { return *app_; }

    // Dispatches one call on the main thread (the caller must be on it). `done` runs on the main
    // thread when the answer arrives, also for a name that is not handled.
    void submit(std::string command, std::string args_json, std::string window, Done done);
    std::size_t outstanding() const { return outstanding_; }

    // Convenience for tests: submits and runs the main loop until the answer arrives.
    CallResult call(std::string_view command, std::string_view args_json = "{}",
                    std::string_view window = "main");

private:
    class Sink;
    std::unique_ptr<HeadlessShell> shell_;
    std::unique_ptr<App> app_;
    std::shared_ptr<Sink> sink_;
    std::size_t outstanding_ = 0;
};

}  // namespace lb
