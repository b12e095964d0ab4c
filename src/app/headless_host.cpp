#include "src/app/headless_host.h"

#include <mutex>
#include <unordered_map>

#include "src/base/runtime.h"
#include "src/app/app_setup.h"
#include "src/app/dispatcher.h"
#include "src/platform/dialog.h"

namespace lb {

class HeadlessHost::Sink final : public ReplySink {
  public:
    explicit Sink(HeadlessHost& host) : host_(host) {}

    std::uint64_t add(Done done) {
        std::lock_guard lock(mutex_);
        auto id = ++next_;
        pending_.emplace(id, std::move(done));
        return id;
    }
    void resolve(std::uint64_t id, std::string json) override {
        deliver(id, CallResult{true, std::move(json)});
    }
    void reject(std::uint64_t id, std::string text) override {
        deliver(id, CallResult{false, std::move(text)});
    }

  private:
    // Answers reach the page on the main loop, whatever thread gave them.
    void deliver(std::uint64_t id, CallResult r) {
        host_.shell_->post([this, id, r = std::move(r)]() mutable {
            Done done;
            {
                std::lock_guard lock(mutex_);
                auto it = pending_.find(id);
                if (it == pending_.end()) return;
                done = std::move(it->second);
                pending_.erase(it);
            }
            --host_.outstanding_;
            done(std::move(r));
        });
    }

    HeadlessHost& host_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, Done> pending_;
};

HeadlessHost::HeadlessHost()
    : shell_(std::make_unique<HeadlessShell>()), app_(std::make_unique<App>(*shell_)) {
    sink_ = std::make_shared<Sink>(*this);
    // Assembled as the windowed program assembles itself; both windows exist from the start.
    register_managed_states(*app_);
    app_->manage<SaveDialog>(std::make_shared<HeadlessSaveDialog>());
    shell_->set_listeners(app_listeners(*app_));
    (void)setup_app(*app_);
}

HeadlessHost::~HeadlessHost() {
    // A task may still run after its answer has arrived (unwinding, letting go of the registry's
    // lock), and it reaches this application and shell: every task ends before they go.
    runtime::shutdown();
}

void HeadlessHost::submit(std::string command, std::string args_json, std::string window, Done done) {
    ++outstanding_;
    auto id = sink_->add(std::move(done));
    Invocation inv;
    inv.window = std::move(window);
    inv.command = std::move(command);
    inv.args = std::move(args_json);
    inv.app = app_.get();
    inv.reply = ReplyHandle(sink_, id);
    std::string name = inv.command;
    if (!invoke_handler(std::move(inv))) {
        // The dispatcher released the call unanswered; the shell rejects it itself.
        sink_->reject(id, command_not_found_text(name));
    }
}

CallResult HeadlessHost::call(std::string_view command, std::string_view args_json, std::string_view window) {
    CallResult result;
    bool answered = false;
    shell_->post([&] {
        submit(std::string(command), std::string(args_json), std::string(window), [&](CallResult r) {
            result = std::move(r);
            answered = true;
        });
    });
    shell_->run_until([&] { return answered; });
    return result;
}

}  // namespace lb
