// The application shell's synchronous commands through the real dispatcher: argument decoding (the
// first bad argument in order is reported and nothing is done), and what each one does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/app/headless_host.h"
#include "src/app/window_events.h"
#include "src/platform/package_identity.h"

namespace lb {
namespace {

// Builds the full error text, since the tests compare it whole. For key locale, command
// set_menu_locale and reason X it reads: invalid args `locale` for command `set_menu_locale`: X.
std::string invalid(std::string_view key, std::string_view cmd, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
           "`: " + std::string(reason);
}
// A missing key is reported inside the same wrapper, so key and command each appear twice in the
// text.
std::string missing(std::string_view key, std::string_view cmd) {
    return invalid(key, cmd, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

TEST(ShellCommands, ArgumentDecoding) {
    struct Case {
        const char* cmd;
        const char* args;
        bool ok;
        // The result as JSON text when the call succeeds, hence "null" and the quoted "direct";
        // the bare error message when it fails.
        std::string value;
    };
    // The percent rows fix the limits of an unsigned byte, not of a percentage: 150 and 255 pass,
    // 300 and -1 do not. 1e2 is refused although it is whole, because its notation makes it a
    // floating point number, shown as 100.0. Where two arguments are bad, the earlier one is
    // named: a message of 5 without a percent reports percent. Key names are case-sensitive, so
    // showlabel does not count as showLabel, and unknown keys are ignored.
    const Case cases[] = {
        {"splash_progress", R"({"percent":150,"message":"x"})", true, "null"},
        {"splash_progress", R"({"percent":255,"message":""})", true, "null"},
        {"splash_progress", R"({"percent":300,"message":"x"})", false,
         invalid("percent", "splash_progress", "invalid value: integer `300`, expected u8")},
        {"splash_progress", R"({"percent":-1,"message":"x"})", false,
         invalid("percent", "splash_progress", "invalid value: integer `-1`, expected u8")},
        {"splash_progress", R"({"percent":12.5,"message":"x"})", false,
         invalid("percent", "splash_progress", "invalid type: floating point `12.5`, expected u8")},
        {"splash_progress", R"({"percent":1e2,"message":"x"})", false,
         invalid("percent", "splash_progress", "invalid type: floating point `100.0`, expected u8")},
        {"splash_progress", R"({"percent":"5","message":"x"})", false,
         invalid("percent", "splash_progress", "invalid type: string \"5\", expected u8")},
        {"splash_progress", R"({"percent":5})", false, missing("message", "splash_progress")},
        {"splash_progress", R"({"percent":5,"message":null})", false,
         invalid("message", "splash_progress", "invalid type: null, expected a string")},
        {"splash_progress", R"({"message":5})", false, missing("percent", "splash_progress")},
        {"set_close_to_background", R"({"enabled":"true","showLabel":"s","quitLabel":"q"})", false,
         invalid("enabled", "set_close_to_background", "invalid type: string \"true\", expected a boolean")},
        {"set_close_to_background", R"({"enabled":1,"showLabel":"s","quitLabel":"q"})", false,
         invalid("enabled", "set_close_to_background", "invalid type: integer `1`, expected a boolean")},
        {"set_close_to_background", R"({"enabled":false,"quitLabel":"q"})", false,
         missing("showLabel", "set_close_to_background")},
        {"set_close_to_background", R"({"enabled":null})", false,
         invalid("enabled", "set_close_to_background", "invalid type: null, expected a boolean")},
        {"set_close_to_background", R"({"enabled":false,"showlabel":"s","quitLabel":"q"})", false,
         missing("showLabel", "set_close_to_background")},
        {"set_close_to_background", R"({"enabled":false,"showLabel":"s","quitLabel":"q"})", true, "null"},
        // The tray's menu would show a label only up to a NUL.
        {"set_close_to_background", R"({"enabled":true,"showLabel":"Show\u0000x","quitLabel":"q"})", false,
         "argument must not contain NUL"},
        {"set_close_to_background", R"({"enabled":true,"showLabel":"s","quitLabel":"\u0000"})", false,
         "argument must not contain NUL"},
        {"set_menu_locale", R"({"locale":"tr-TR"})", true, "null"},
        {"set_menu_locale", R"({"locale":""})", true, "null"},
        {"set_menu_locale", R"({"locale":5})", false,
         invalid("locale", "set_menu_locale", "invalid type: integer `5`, expected a string")},
        {"set_menu_locale", R"({"locale":null})", false,
         invalid("locale", "set_menu_locale", "invalid type: null, expected a string")},
        {"set_menu_locale", "{}", false, missing("locale", "set_menu_locale")},
        {"app_distribution", R"({"anything":[1]})", true, "\"direct\""},
        {"splash_finish", R"({"ignored":true})", true, "null"},
    };
    for (const auto& c : cases) {
        // A new host for each row, so that events, the flag or a tray left by an accepted call
        // cannot be taken for the work of a refused one.
        HeadlessHost host;
        auto r = host.call(c.cmd, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(r.value, c.value) << c.cmd << " " << c.args;
        if (!c.ok) {
            // Nothing of the work happens.
            host.shell().run_until([] { return true; });
            // Work done in spite of the error would show in one of three places: a recorded event,
            // the close-to-background flag or the tray.
            EXPECT_TRUE(host.shell().recorded_events().empty()) << c.cmd << " " << c.args;
            EXPECT_FALSE(host.app().state<CloseToBackground>().on.load());
            EXPECT_FALSE(host.shell().tray());
        }
    }
}

// Starts from the switched-on state, which the table above cannot cover: there the flag is off
// from the beginning, so a refused call that wrongly switched it off would go unnoticed.
TEST(ShellCommands, BadArgumentsLeaveCloseToBackgroundAsItWas) {
    HeadlessHost host;
    ASSERT_TRUE(
        host.call("set_close_to_background", R"({"enabled":true,"showLabel":"Show","quitLabel":"Quit"})").ok);
    // Each set spoils a different key. The last one has a valid false and a valid first label and
    // lacks only the second, so it catches a command that acts before it has decoded everything.
    for (const char* args :
         {R"({"enabled":"false","showLabel":"s","quitLabel":"q"})", R"({"enabled":false,"quitLabel":"q"})",
          R"({"enabled":false,"showLabel":"s"})"}) {
        EXPECT_FALSE(host.call("set_close_to_background", args).ok) << args;
        EXPECT_TRUE(host.app().state<CloseToBackground>().on.load()) << args;
        // Must hold before the next line, which looks into the tray. The label there has to be the
        // first call's "Show" and not the "s" of a refused one.
        ASSERT_TRUE(host.shell().tray()) << args;
        EXPECT_EQ(host.shell().tray()->items[0].text, "Show");
    }
}

TEST(AppDistribution, StoreOnlyWhereAPackageSystemOwnsTheProgram) {
    struct Case {
        InstallFacts facts;
        std::string_view expected;
    };
    // The prefix has to end at a folder boundary, so /usr/bin is a store copy and /usrx/bin is
    // not, while /usr/local is left out although it lies under /usr. A Snap folder counts only if
    // it is absolute and contains the program, with or without a slash at its end. An empty
    // program path gives direct.
    const Case cases[] = {
        {{false, std::nullopt, "/home/u/Apps/larchbow"}, "direct"},
        {{false, std::nullopt, "/opt/larchbow/larchbow"}, "direct"},
        {{false, std::nullopt, "/usr/local/bin/larchbow"}, "direct"},
        {{false, std::nullopt, "/usr/bin/larchbow"}, "store"},
        {{false, std::nullopt, "/usr/lib/larchbow/larchbow"}, "store"},
        {{false, std::nullopt, "/usrx/bin/larchbow"}, "direct"},
        {{false, std::nullopt, ""}, "direct"},
        {{true, std::nullopt, "/app/bin/larchbow"}, "store"},
        {{false, "/snap/larchbow/12", "/snap/larchbow/12/bin/larchbow"}, "store"},
        {{false, "/snap/larchbow/12/", "/snap/larchbow/12/bin/larchbow"}, "store"},
        // $SNAP set by hand does not make a copy elsewhere a Snap.
        {{false, "/snap/larchbow/12", "/home/u/larchbow"}, "direct"},
        {{false, "relative", "relative/larchbow"}, "direct"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_distribution(c.facts), c.expected) << c.facts.executable;
}

}  // namespace
}  // namespace lb
