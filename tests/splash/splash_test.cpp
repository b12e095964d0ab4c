// Start-up progress and the hand-over from the splash window to the main window.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "src/app/headless_host.h"
#include "src/splash/splash.h"

namespace lb {
namespace {

using Clock = std::chrono::steady_clock;

// A copy, not a pointer: the shell hands out its windows by value, so a pointer into that list dangles.
std::optional<WindowState> find(const std::vector<WindowState>& ws, std::string_view label) {
    for (const auto& w : ws)
        if (w.label == label) return w;
    // Nullopt means the window is gone, which the tests tell apart from a window that is still
    // listed but not visible.
    return std::nullopt;
}

// Parses each payload, so comparisons on the result ignore key order and spacing. The list reaches
// back to the host's start, not to the previous call: after two calls of splash_finish on one host
// it holds two events.
std::vector<nlohmann::json> progress_events(HeadlessHost& host) {
    host.shell().run_until([] { return true; });
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : host.shell().recorded_events())
        if (name == "splash-progress") out.push_back(nlohmann::json::parse(payload));
    return out;
}

// Payloads are compared as raw text, which pins the key order, the spacing and the escapes as well
// as the values. 101, 250 and 255 all come out as 100, while the empty message and the one with
// outer spaces are left as they were.
TEST(Splash, ProgressIsLimitedTo100AndTheMessagePassesUnchanged) {
    struct Case {
        int percent;
        const char* message;
        const char* payload;
    };
    const Case cases[] = {
        {0, "", R"({"percent":0,"message":""})"},
        {42, " Loading ", R"({"percent":42,"message":" Loading "})"},
        {100, "x", R"({"percent":100,"message":"x"})"},
        {101, "x", R"({"percent":100,"message":"x"})"},
        {250, "x", R"({"percent":100,"message":"x"})"},
        {255, "x", R"({"percent":100,"message":"x"})"},
        {7, "a\"b\\c\nd\u0001", R"({"percent":7,"message":"a\"b\\c\nd\u0001"})"},
        {7, "Yükleniyor…", R"({"percent":7,"message":"Yükleniyor…"})"},
    };
    for (const auto& c : cases) {
        // A new host for each case, so that the count of one event below concerns this case's call
        // alone.
        HeadlessHost host;
        // This json type sorts its keys, so the request has "message" before "percent"; the
        // expected payload has them the other way round and so cannot be an echo of the request.
        nlohmann::json args = {{"percent", c.percent}, {"message", c.message}};
        auto r = host.call("splash_progress", args.dump());
        EXPECT_TRUE(r.ok) << c.percent;
        EXPECT_EQ(r.value, "null");
        host.shell().run_until([] { return true; });
        const auto events = host.shell().recorded_events();
        // Stops the test here on a wrong count, since the next lines index into the list.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "splash-progress");
        EXPECT_EQ(events[0].second, c.payload);
    }
}

TEST(Splash, ProgressWithoutTheSplashWindowStillReachesTheOthers) {
    HeadlessHost host;
    // With its splash window closed the command still answers null, and the event is still
    // recorded exactly once.
    host.shell().request_close("splashscreen");
    EXPECT_EQ(host.call("splash_progress", R"({"percent":10,"message":"m"})").value, "null");
    EXPECT_EQ(progress_events(host).size(), 1u);
}

// Runs the main loop until the hand-over's window operations have run (or a second has passed).
void wait_for_ops(HeadlessHost& host, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The count is a total for the whole log, so callers add the length they noted beforehand.
    // Running out of time is not reported here: each caller compares the log's size with the exact
    // number it expects, which also catches surplus operations.
    while (host.shell().op_log().size() < count && Clock::now() < deadline) {
        // The empty task gives the loop something to run on every pass, even while the hand-over
        // has queued nothing yet.
        host.shell().post([] {});
        host.shell().run_until([] { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Splash, FinishAnswersFirstAndHandsOverAfter16ms) {
    HeadlessHost host;
    auto& shell = host.shell();
    (void)shell.window_op("splashscreen", WindowOp::Show);  // as its page does once loaded
    // Taken after the test's own Show, which is logged too, so that log[ops_before] is the first
    // operation of the hand-over.
    const auto ops_before = shell.op_log().size();
    // Read before the call, so the 16 ms checked below are a lower bound counted from the request.
    const auto t0 = Clock::now();
    auto r = host.call("splash_finish");
    const auto answered = Clock::now();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "null");
    EXPECT_EQ(shell.op_log().size(), ops_before) << "the answer came after a window operation";

    wait_for_ops(host, ops_before + 4);
    const auto log = shell.op_log();
    ASSERT_EQ(log.size(), ops_before + 4);
    // The order matters to the user: "main" is visible and focused before the splash window gives
    // up its place on top and closes, so there is no moment without a window.
    const std::pair<const char*, WindowOp> expected[] = {
        {"main", WindowOp::Show},
        {"main", WindowOp::Focus},
        {"splashscreen", WindowOp::AlwaysOnTopOff},
        {"splashscreen", WindowOp::Close},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[ops_before + i].label, expected[i].first) << i;
        EXPECT_EQ(log[ops_before + i].op, expected[i].second) << i;
        EXPECT_FALSE(log[ops_before + i].failed) << i;
    }
    EXPECT_GE(log[ops_before].at - t0, std::chrono::milliseconds(16));
    EXPECT_GE(log[ops_before].at, answered);

    const auto windows = shell.windows();
    // The lines after this one dereference the result, so a missing "main" has to end the test
    // here.
    ASSERT_TRUE(find(windows, "main"));
    EXPECT_TRUE(find(windows, "main")->visible);
    EXPECT_TRUE(find(windows, "main")->focused);
    EXPECT_FALSE(find(windows, "splashscreen"));

    const auto events = progress_events(host);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], nlohmann::json::parse(R"({"percent":100,"message":"Ready"})"));

    // A second call: another final event and a hand-over that finds no splash window.
    EXPECT_EQ(host.call("splash_finish").value, "null");
    // Four operations from the first hand-over plus Show and Focus of "main" make six; with the
    // splash window gone, no operation on it is added.
    wait_for_ops(host, ops_before + 6);
    const auto log2 = shell.op_log();
    ASSERT_EQ(log2.size(), ops_before + 6);
    EXPECT_EQ(log2[ops_before + 4].op, WindowOp::Show);
    EXPECT_EQ(log2[ops_before + 5].op, WindowOp::Focus);
    EXPECT_EQ(progress_events(host).size(), 2u);
}

// The main page loads alongside the splash page: when it finishes first, the splash window still
// shows before it goes, and "main" comes after it.
TEST(Splash, TheHandOverWaitsForTheSplashWindowToShow) {
    HeadlessHost host;
    auto& shell = host.shell();
    const auto ops_before = shell.op_log().size();
    EXPECT_EQ(host.call("splash_finish").value, "null");
    // That nothing happens cannot be polled for, so the loop is kept running for a fixed time,
    // several times the 16 ms delay. A hand-over that did not wait for the splash window would be
    // in the log by then.
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < until) {
        host.shell().post([] {});
        host.shell().run_until([] { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(shell.op_log().size(), ops_before) << "main was revealed before the splash window showed";
    const auto shown = Clock::now();
    (void)shell.window_op("splashscreen", WindowOp::Show);
    // The test's own Show takes the entry at ops_before and the hand-over's four operations
    // follow, hence five in all and "main" at ops_before + 1.
    wait_for_ops(host, ops_before + 5);
    const auto log = shell.op_log();
    ASSERT_EQ(log.size(), ops_before + 5);
    EXPECT_EQ(log[ops_before + 1].label, "main");
    EXPECT_EQ(log[ops_before + 1].op, WindowOp::Show);
    // The delay runs from the moment the splash window shows, not from splash_finish, which was
    // answered at least 100 ms earlier.
    EXPECT_GE(log[ops_before + 1].at - shown, std::chrono::milliseconds(16));
}

TEST(Splash, ASplashWindowThatRefusesToCloseIsHidden) {
    HeadlessHost host;
    auto& shell = host.shell();
    (void)shell.window_op("splashscreen", WindowOp::Show);
    shell.fail_window_op("splashscreen", WindowOp::Close, "close refused");
    shell.fail_window_op("main", WindowOp::Show, "show refused");
    const auto before = shell.op_log().size();
    EXPECT_EQ(host.call("splash_finish").value, "null");
    // Failed operations are logged as well: the refused Show, Focus, AlwaysOnTopOff, the refused
    // Close and then the Hide that stands in for it make five.
    wait_for_ops(host, before + 5);
    const auto log = shell.op_log();
    ASSERT_EQ(log.size(), before + 5);
    // The failed show of "main" does not stop the focus.
    EXPECT_TRUE(log[before].failed);
    EXPECT_EQ(log[before + 1].op, WindowOp::Focus);
    EXPECT_EQ(log[before + 4].op, WindowOp::Hide);
    const auto splash = find(shell.windows(), "splashscreen");
    // The window is still listed because its close was refused, so it has to be hidden and no
    // longer on top, or it would cover "main".
    ASSERT_TRUE(splash);
    EXPECT_FALSE(splash->visible);
    EXPECT_FALSE(splash->always_on_top);
}

}  // namespace
}  // namespace lb
