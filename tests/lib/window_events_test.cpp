// Window events, close to background, the tray and menu events, acted out on the headless shell.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "src/app/app_setup.h"
#include "src/app/headless_host.h"
#include "src/app/menu_events.h"
#include "src/app/window_events.h"
#include "src/platform/invocation.h"
#include "src/pty/pty_manager.h"
#include "src/telemetry/telemetry.h"

namespace lb {
namespace {

// A copy, not a pointer: the shell hands out its windows by value, so a pointer into that list dangles.
std::optional<WindowState> find(const std::vector<WindowState>& ws, std::string_view label) {
    // Labels are compared exactly and the first match wins. A window that was destroyed is not in
    // the list, so an empty result is how the tests see that a close really closed.
    for (const auto& w : ws)
        if (w.label == label) return w;
    return std::nullopt;
}

// Goes through the same command the interface calls, so the setting and the icon change together.
// The labels are pasted into the JSON unescaped: one with a quote or a backslash would break the
// arguments.
bool enable_tray(HeadlessHost& host, const char* show = "Show", const char* quit = "Quit") {
    std::string args =
        std::string(R"({"enabled":true,"showLabel":")") + show + R"(","quitLabel":")" + quit + "\"}";
    return host.call("set_close_to_background", args).ok;
}

// A terminal session of `window` that notes when it is ended.
std::shared_ptr<std::atomic<int>> add_session(HeadlessHost& host, std::string id, std::string window) {
    // The closure holds the counter by shared pointer, so the test can still read it after the
    // manager has dropped the session that owned the closure. A counter, not a flag, so that
    // ending a session twice would show as 2.
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto s = std::make_shared<PtySession>();
    s->window = std::move(window);
    s->terminate = [ended] { ++*ended; };
    host.app().state<PtyManager>().add(std::move(id), s);
    return ended;
}

// Closing hides the window only if it is "main", the setting is on, an icon exists and something
// shows it; otherwise the window is destroyed and its sessions end. Each row gets a host of its
// own, so no setting or session carries over.
TEST(WindowEvents, CloseOfMainFollowsTheSettingAndTheTray) {
    struct Case {
        const char* label;
        bool setting;
        bool tray_fails;
        bool tray_host;
        bool kept;
    };
    // The first row is the one that is kept; each other row changes one condition of it. With the
    // label "splashscreen" in place of "main", for example, the close destroys the window although
    // setting and tray are the same.
    const Case cases[] = {
        {"main", true, false, true, true},
        {"main", false, false, true, false},
        {"splashscreen", true, false, true, false},
        // No tray icon, or one nobody shows: hiding would leave no way back.
        {"main", true, true, true, false},
        {"main", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " setting=" + std::to_string(c.setting) +
                     " tray_fails=" + std::to_string(c.tray_fails) + " host=" + std::to_string(c.tray_host));
        HeadlessHost host;
        auto& shell = host.shell();
        // The tray's behaviour has to be fixed before the command below runs, since that command
        // is what tries to create the icon.
        shell.set_tray_host(c.tray_host);
        if (c.tray_fails) shell.fail_tray("tray refused");
        (void)shell.window_op(c.label, WindowOp::Show);
        auto ended = add_session(host, "s1", c.label);
        // The second session belongs to the window that is not closed, so a close that ended
        // sessions without looking at their window would raise its counter.
        auto other = add_session(host, "s2", c.label == std::string_view("main") ? "splashscreen" : "main");
        auto r = host.call("set_close_to_background",
                           c.setting ? R"({"enabled":true,"showLabel":"S","quitLabel":"Q"})"
                                     : R"({"enabled":false,"showLabel":"S","quitLabel":"Q"})");
        // A refusing tray matters only when an icon is wanted. In the fourth row both flags are
        // true, so the call fails; with the setting off it would succeed, since no icon is
        // created.
        EXPECT_EQ(r.ok, !c.tray_fails || !c.setting);
        if (!r.ok) {
            EXPECT_EQ(r.value, "tray refused");
        }
        // Holds for the failed call too: the setting is stored even though the icon was refused,
        // which is why the close below must look at the icon as well as at the setting.
        EXPECT_EQ(host.app().state<CloseToBackground>().on.load(), c.setting);

        shell.request_close(c.label);
        const auto windows = shell.windows();
        const auto w = find(windows, c.label);
        EXPECT_EQ(w.has_value(), c.kept);
        if (w) {
            EXPECT_FALSE(w->visible);
        }
        // A hidden window keeps its sessions running, so the count stays 0. A destroyed one ends
        // its session exactly once.
        EXPECT_EQ(*ended, c.kept ? 0 : 1);
        EXPECT_EQ(*other, 0);
    }
}

TEST(WindowEvents, EveryDestroyedWindowEndsItsOwnSessions) {
    HeadlessHost host;
    auto splash = add_session(host, "a", "splashscreen");
    auto main1 = add_session(host, "b", "main");
    auto main2 = add_session(host, "c", "main");
    // The trailing space makes this a different window name. It catches a match by prefix or on
    // trimmed text.
    auto near = add_session(host, "d", "main ");
    host.shell().request_close("splashscreen");
    EXPECT_EQ(*splash, 1);
    // Counters only go up, so a sum of 0 means that each of the three is still 0.
    EXPECT_EQ(*main1 + *main2 + *near, 0);
    host.shell().request_close("main");
    EXPECT_EQ(*main1, 1);
    EXPECT_EQ(*main2, 1);
    EXPECT_EQ(*near, 0);
    // Ended sessions are removed from the manager as well: of the four added, only "d" is left.
    EXPECT_EQ(host.app().state<PtyManager>().size(), 1u);
}

TEST(Tray, OneIconWithTheLatestLabels) {
    HeadlessHost host;
    auto& shell = host.shell();
    ASSERT_TRUE(enable_tray(host, "Show", "Quit"));
    // Enabling again replaces the labels. An empty label is passed on as it is, not turned into a
    // default.
    ASSERT_TRUE(enable_tray(host, "Göster", ""));
    auto tray = shell.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "larchbow-tray");
    EXPECT_EQ(tray->tooltip, "Larchbow");
    ASSERT_EQ(tray->items.size(), 2u);
    EXPECT_EQ(tray->items[0].id, "tray-show");
    EXPECT_EQ(tray->items[0].text, "Göster");
    EXPECT_EQ(tray->items[1].id, "tray-quit");
    EXPECT_EQ(tray->items[1].text, "");
    // This counts creations, not icons present: each enabling made a new one, while the shell
    // still shows a single tray.
    EXPECT_EQ(shell.trays_created(), 2);

    EXPECT_EQ(
        host.call("set_close_to_background", R"({"enabled":false,"showLabel":"","quitLabel":""})").value,
        "null");
    EXPECT_FALSE(shell.tray());
    // Turning it off again, with no icon left, is no error.
    EXPECT_EQ(
        host.call("set_close_to_background", R"({"enabled":false,"showLabel":"","quitLabel":""})").value,
        "null");

    // A failed creation keeps the new setting and leaves no icon; the next call repairs it.
    shell.fail_tray("no tray");
    auto r = host.call("set_close_to_background", R"({"enabled":true,"showLabel":"S","quitLabel":"Q"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "no tray");
    EXPECT_TRUE(host.app().state<CloseToBackground>().on.load());
    EXPECT_FALSE(shell.tray());
    // Withdraws the refusal set above, so that the next enabling can create the icon.
    shell.fail_tray(std::nullopt);
    EXPECT_TRUE(enable_tray(host));
    EXPECT_TRUE(shell.tray());
}

// The third member of the event tells a release from a press. Of the eight rows only a click, with
// the left button, on release, brings the window back.
TEST(Tray, OnlyAReleasedLeftClickShowsMain) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{TrayIconEventKind::Click, MouseButton::Left, true}, true},
        {{TrayIconEventKind::Click, MouseButton::Left, false}, false},
        {{TrayIconEventKind::Click, MouseButton::Right, true}, false},
        {{TrayIconEventKind::Click, MouseButton::Middle, true}, false},
        {{TrayIconEventKind::DoubleClick, MouseButton::Left, true}, false},
        {{TrayIconEventKind::Enter, MouseButton::Left, true}, false},
        {{TrayIconEventKind::Move, MouseButton::Left, true}, false},
        {{TrayIconEventKind::Leave, MouseButton::Left, true}, false},
    };
    // A new host for each row, because a row that shows the window would leave it visible for the
    // next one.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        HeadlessHost host;
        ASSERT_TRUE(enable_tray(host));
        host.shell().request_close("main");  // hidden to the tray
        // Setting up and hiding have already logged operations, so what the click did is read from
        // this position on.
        const auto before = host.shell().op_log().size();
        host.shell().click_tray(cases[i].event);
        const auto log = host.shell().op_log();
        const auto main = find(host.shell().windows(), "main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->visible, cases[i].shows) << i;
        if (cases[i].shows) {
            // Checked with ASSERT because the three lines below index into the log. The order
            // counts: the window is shown, then unminimized, and focused last.
            ASSERT_EQ(log.size(), before + 3) << i;
            EXPECT_EQ(log[before].op, WindowOp::Show);
            EXPECT_EQ(log[before + 1].op, WindowOp::Unminimize);
            EXPECT_EQ(log[before + 2].op, WindowOp::Focus);
        } else {
            // No operation at all, not merely none that changes visibility.
            EXPECT_EQ(log.size(), before) << i;
        }
    }
}

TEST(Tray, MenuItems) {
    HeadlessHost host;
    auto& shell = host.shell();
    ASSERT_TRUE(enable_tray(host));
    shell.request_close("main");
    // Neither an unknown id nor one that differs in case may show the window or end the program.
    shell.choose_tray_item("tray-hide");
    shell.choose_tray_item("Tray-show");
    EXPECT_FALSE(find(shell.windows(), "main")->visible);
    EXPECT_FALSE(shell.exit_code());
    shell.choose_tray_item("tray-show");
    EXPECT_TRUE(find(shell.windows(), "main")->visible);
    EXPECT_TRUE(find(shell.windows(), "main")->focused);
    // Hidden once more, so that quitting is tried while no main window is on screen.
    shell.request_close("main");
    shell.choose_tray_item("tray-quit");
    EXPECT_EQ(shell.exit_code(), 0);
    // The tray's items are no application menu items: no "menu://" event.
    shell.run_until([] { return true; });
    EXPECT_TRUE(shell.recorded_events().empty());
}

TEST(Tray, ShowingAMissingMainWindowDoesNothing) {
    HeadlessHost host;
    // Closed before the tray is enabled: the setting is still off, so "main" is destroyed. In the
    // other order it would only be hidden and the item would show it again.
    host.shell().request_close("main");
    ASSERT_TRUE(enable_tray(host));
    const auto before = host.shell().op_log().size();
    host.shell().choose_tray_item("tray-show");
    EXPECT_EQ(host.shell().op_log().size(), before);
}

TEST(MenuEvents, ExactIdsOnly) {
    struct Case {
        const char* id;
        const char* event;
    };
    const Case cases[] = {
        {"open_repo", "menu://open-repo"},
        {"preferences", "menu://preferences"},
        {"toggle_sidebar", "menu://toggle-sidebar"},
        {"toggle_settings", "menu://toggle-settings"},
        {"fetch_all", "menu://fetch"},
        {"pull", "menu://pull"},
        {"push", "menu://push"},
        {"fetch", nullptr},
        {"Fetch_all", nullptr},
        {"pull ", nullptr},
        {"", nullptr},
        {"tray-show", nullptr},
        {"tray-quit", nullptr},
    };
    for (const auto& c : cases) {
        HeadlessHost host;
        on_menu_event(host.app(), c.id);
        host.shell().run_until([] { return true; });
        const auto events = host.shell().recorded_events();
        if (c.event) {
            ASSERT_EQ(events.size(), 1u) << c.id;
            EXPECT_EQ(events[0].first, c.event);
            EXPECT_EQ(events[0].second, "null");
        } else {
            EXPECT_TRUE(events.empty()) << c.id;
        }
    }
}

TEST(Telemetry, OnlyFocusChangesOfMainAreRecorded) {
    HeadlessHost host;  // the setup step has started telemetry
    // The pointer is null when no such state is registered, so it is checked before use.
    auto t = host.app().try_state<Telemetry>();
    ASSERT_TRUE(t);
    host.shell().change_focus("splashscreen", false);
    // The mark is set when "main" loses focus and cleared when it gets it back; the splash screen
    // losing focus leaves it unset.
    EXPECT_FALSE(t->inner.unfocused_since);
    host.shell().change_focus("main", false);
    EXPECT_TRUE(t->inner.unfocused_since);
    host.shell().change_focus("main", true);
    EXPECT_FALSE(t->inner.unfocused_since);
}

// The setup step on a shell of our own, so that window operations can fail and "main" can be absent.
TEST(Setup, WindowOperationsThenTelemetry) {
    struct Case {
        bool has_main;
        std::optional<WindowOp> failing;
        std::optional<std::string> error;
        bool shadow_tried;
        bool telemetry;
    };
    // Setup takes the decorations off, turns the shadow on and then starts telemetry, stopping at
    // the first failure. A refused decoration step therefore leaves the shadow untried, and a
    // refused shadow leaves telemetry out. A missing "main" is no failure: the window steps are
    // skipped and telemetry starts.
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, true, true},
        {false, std::nullopt, std::nullopt, false, true},
        {true, WindowOp::DecorationsOff, "decorations refused", false, false},
        {true, WindowOp::ShadowOn, "shadow refused", true, false},
    };
    for (const auto& c : cases) {
        // The app is built on the shell, so the shell is declared first and, as locals go in
        // reverse order, destroyed last.
        HeadlessShell shell;
        App app(shell);
        register_managed_states(app);
        if (!c.has_main) shell.request_close("main");
        if (c.failing)
            shell.fail_window_op(
                "main", *c.failing,
                *c.failing == WindowOp::DecorationsOff ? "decorations refused" : "shadow refused");
        auto e = setup_app(app);
        EXPECT_EQ(e, c.error);
        bool shadow_tried = false;
        // The log also holds operations that were refused: in the last row the shadow step fails
        // and still counts as tried.
        for (const auto& op : shell.op_log()) shadow_tried = shadow_tried || op.op == WindowOp::ShadowOn;
        EXPECT_EQ(shadow_tried, c.shadow_tried);
        EXPECT_EQ(app.try_state<Telemetry>() != nullptr, c.telemetry);
        if (c.has_main && !c.error) {
            const auto main = find(shell.windows(), "main");
            EXPECT_FALSE(main->decorations);
            EXPECT_TRUE(main->shadow);
            // Setup styles the window but leaves it hidden.
            EXPECT_FALSE(main->visible);
        }
    }
    EXPECT_EQ(setup_failure_text("boom"), "Failed to setup app: error encountered during setup hook: boom");
}

TEST(SetupDeathTest, AStateRegisteredTwiceEndsStartUp) {
    // The block runs in a child process, which must exit with 101 and print the message. The
    // states registered first already include CloseToBackground, so adding another is the
    // duplicate.
    EXPECT_EXIT(
        {
            HeadlessShell shell;
            App app(shell);
            register_managed_states(app);
            app.manage(std::make_shared<CloseToBackground>());
        },
        testing::ExitedWithCode(101), "state for type 'lb::CloseToBackground' is already being managed");
}

}  // namespace
}  // namespace lb
