/*
 * Checks which window may call which command, and with what limits. The built-in permission table
 * is examined first for its shape and the order of its grants, then through check_command with
 * callers of different windows and origins. The scopes that an admitted call returns are passed on
 * to the URL check, and the glob matching that patterns rely on is tested by itself. Most tests
 * share one read-only table; those that alter a table build their own.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/permissions.h"

namespace lb {
namespace {

// Built on first use and const, so no test can change what another sees. A test that needs a
// different table calls build_command_permission_table() for a copy of its own.
const CommandPermissionTable& table() {
    static const CommandPermissionTable t = build_command_permission_table();
    return t;
}

// The webview gets the window's label, and the caller counts as local unless a test says
// otherwise.
CommandAccess call(std::string_view window, std::string_view key, bool local = true) {
    return check_command(table(), key,
                         CallerContext{.window = window, .webview = window, .local = local, .url = {}});
}

// Pins the exact size of the table, so that a command granted or dropped by accident fails here
// even when no test names it. The totals hang together: 137 keys, plus 12 further grants on keys
// that have more than one, make 149, which is also 143 for main and 6 for splashscreen.
TEST(Permissions, TableShape) {
    const auto& t = table();
    std::size_t grants = 0;
    std::map<std::string, std::size_t> per_window;
    std::map<std::string, std::size_t> per_area;
    for (const auto& [key, list] : t.allowed_commands) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Asserted before the key is cut up, since the area's length is worked out from the
        // position of the bar.
        ASSERT_NE(key.find('|'), std::string::npos) << key;
        // "plugin:" is 7 characters long. In "plugin:window|show" the bar is at 13, so 13 - 7 = 6
        // characters from position 7 give "window".
        ++per_area[key.substr(7, key.find('|') - 7)];
        for (const auto& g : list) {
            ++grants;
            // Guards the windows[0] access below as well as the rule of one window per grant.
            ASSERT_EQ(g.windows.size(), 1u);
            ++per_window[g.windows[0]];
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_EQ(g.context.kind, ExecutionContext::Kind::Local);
            // Opening a URL is the one command whose grant is tied to a scope; a scope id anywhere
            // else fails.
            EXPECT_EQ(g.scope_id.has_value(), key == "plugin:opener|open_url") << key;
        }
    }
    EXPECT_EQ(t.allowed_commands.size(), 137u);
    EXPECT_EQ(grants, 149u);
    EXPECT_EQ(per_window["main"], 143u);
    EXPECT_EQ(per_window["splashscreen"], 6u);
    // A grant for a third window label would raise this count.
    EXPECT_EQ(per_window.size(), 2u);
    const std::map<std::string, std::size_t> areas = {
        {"app", 8},    {"deep-link", 1}, {"dialog", 3},  {"event", 4},   {"image", 5},       {"menu", 22},
        {"opener", 3}, {"os", 7},        {"path", 8},    {"process", 2}, {"resources", 1},   {"store", 14},
        {"tray", 12},  {"updater", 4},   {"webview", 4}, {"window", 36}, {"window-state", 3}};
    // Whole maps are compared, so an area that is missing here or new in the table fails too. The
    // counts add up to 137.
    EXPECT_EQ(per_area, areas);
    EXPECT_TRUE(t.denied_commands.empty());
    EXPECT_TRUE(t.global_scopes.empty());
    EXPECT_FALSE(t.app_command_check);
    ASSERT_EQ(t.command_scopes.size(), 1u);
    const auto& scope = t.command_scopes.at(1);
    // Scope entries are kept as JSON text and compared character for character, in order.
    EXPECT_EQ(scope.allow, (std::vector<std::string>{R"({"url":"https://*"})", R"({"url":"http://*"})"}));
    EXPECT_TRUE(scope.deny.empty());
}

// Repeated grants for the same window are kept side by side and not merged, which is why some
// commands list "main" twice. These repeats account for the 12 grants beyond one per key: 2 for
// each of the four event commands and 1 for each of the other four.
TEST(Permissions, GrantsAreStoredInTheOrderMade) {
    auto labels = [](std::string_view key) {
        std::vector<std::string> out;
        for (const auto& g : table().allowed_commands.at(std::string(key))) out.push_back(g.windows[0]);
        return out;
    };
    using V = std::vector<std::string>;
    for (const char* k :
         {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"})
        EXPECT_EQ(labels(k), (V{"main", "main", "splashscreen"})) << k;
    for (const char* k : {"plugin:window|show", "plugin:window|set_focus"})
        EXPECT_EQ(labels(k), (V{"main", "splashscreen"})) << k;
    for (const char* k : {"plugin:window|is_maximized", "plugin:window|internal_toggle_maximize"})
        EXPECT_EQ(labels(k), (V{"main", "main"})) << k;
    EXPECT_EQ(labels("plugin:window|close"), V{"main"});
    // The id under which the table's command_scopes holds the URL patterns.
    EXPECT_EQ(table().allowed_commands.at("plugin:opener|open_url").at(0).scope_id, 1u);
}

// Window labels and command keys must match exactly: a change of case, a trailing space, a longer
// label or a key cut short is refused like an unknown one. The refused rows for main show that
// being the chief window does not open a whole area, as with hostname or set_title.
TEST(Permissions, AdmissionsPerWindow) {
    struct Case {
        const char* window;
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        {"splashscreen", "plugin:window|show", true},
        {"splashscreen", "plugin:window|set_focus", true},
        {"splashscreen", "plugin:event|listen", true},
        {"splashscreen", "plugin:event|emit", true},
        {"splashscreen", "plugin:window|close", false},
        {"splashscreen", "plugin:window|hide", false},
        {"splashscreen", "plugin:store|get", false},
        {"splashscreen", "plugin:app|version", false},
        {"main", "plugin:window|toggle_maximize", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|minimize", true},
        {"main", "plugin:window|close", true},
        {"main", "plugin:window|set_always_on_top", true},
        {"main", "plugin:window|is_maximized", true},
        {"main", "plugin:app|version", true},
        {"main", "plugin:deep-link|get_current", true},
        {"main", "plugin:store|get", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:window-state|save_window_state", true},
        {"main", "plugin:opener|open_path", true},
        {"main", "plugin:window|maximize", false},
        {"main", "plugin:window|unmaximize", false},
        {"main", "plugin:window|set_title", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:os|hostname", false},
        {"main", "plugin:deep-link|register", false},
        {"main", "plugin:webview|create_webview", false},
        {"main", "plugin:opener|default", false},
        {"main", "plugin:window|Show", false},
        {"main", "plugin:window|show ", false},
        {"main", "plugin:window", false},
        {"main", "plugin:", false},
        {"splashscreen", "plugin:os|hostname", false},
        {"splashscreen", "plugin:deep-link|register", false},
        {"splashscreen", "plugin:webview|create_webview", false},
        // A window the table does not name.
        {"other", "plugin:window|show", false},
        {"other", "plugin:event|listen", false},
        {"Main", "plugin:window|show", false},
        {"main2", "plugin:window|show", false},
        {"", "plugin:window|show", false},
    };
    for (const auto& c : cases) {
        const auto access = call(c.window, c.key);
        EXPECT_EQ(access.allowed, c.allowed) << c.window << " " << c.key;
        // The message repeats the key as it was sent, trailing space included; an admitted call
        // leaves the error empty.
        const std::string want_error =
            c.allowed ? "" : std::string("Command ") + c.key + " not allowed by ACL";
        EXPECT_EQ(access.error, want_error);
    }
}

TEST(Permissions, PagesThatAreNotOursAreRefusedEveryCommand) {
    // A page that a link brought into one of our windows reaches neither the shell's commands nor
    // the program's own (which read credentials, write files and run Git).
    for (const char* key : {"plugin:window|show", "plugin:event|listen", "plugin:store|get", "git_status",
                            "credential_get", "splash_progress"}) {
        // The window is main, which holds grants for the plugin commands in the list, so the
        // refusal comes from the page's origin alone.
        const auto access = call("main", key, /*local=*/false);
        EXPECT_FALSE(access.allowed) << key;
        EXPECT_EQ(access.error, std::string("Command ") + key + " not allowed by ACL");
    }
}

// A key without the "plugin:" prefix is not looked up while app_command_check is off, so even
// "other", a window without any grant, gets through. Such a call carries no scopes.
TEST(Permissions, TheProgramsOwnCommandsPassWithoutACheck) {
    for (const char* window : {"main", "splashscreen", "other"}) {
        for (const char* key : {"splash_progress", "git_status", "splash_finish"}) {
            const auto access = call(window, key);
            EXPECT_TRUE(access.allowed) << window << " " << key;
            EXPECT_TRUE(access.scopes.empty());
        }
    }
    // With the app-command check on and nothing declared for them, they would be refused.
    CommandPermissionTable strict = build_command_permission_table();
    strict.app_command_check = true;
    const auto access =
        check_command(strict, "splash_progress", CallerContext{.window = "main", .local = true});
    EXPECT_FALSE(access.allowed);
    EXPECT_EQ(access.error, "Command splash_progress not allowed by ACL");
}

TEST(Permissions, DeniedGrantsWin) {
    CommandPermissionTable t = build_command_permission_table();
    CommandGrant deny;
    // The pattern matches "splashscreen" but not "main". The allowed grant for the splash screen
    // stays in the table, so its refusal shows that a denial is stronger than a grant, and main's
    // admission shows that it reaches no further than its pattern.
    deny.windows = {"splash*"};
    t.denied_commands["plugin:window|show"].push_back(deny);
    EXPECT_FALSE(
        check_command(t, "plugin:window|show", CallerContext{.window = "splashscreen", .local = true})
            .allowed);
    EXPECT_TRUE(
        check_command(t, "plugin:window|show", CallerContext{.window = "main", .local = true}).allowed);
}

TEST(Permissions, OpenUrlIsLimitedToWebAddresses) {
    const auto access = call("main", "plugin:opener|open_url");
    ASSERT_TRUE(access.allowed);
    // The scopes come from the grant that admitted the call; without them the URL check would have
    // nothing to allow.
    ASSERT_EQ(access.scopes.size(), 1u);
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://127.0.0.1:8080/", true},
        {"https://", true},
        {"mailto:someone@example.com", false},
        {"tel:+123", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_allowed_by_scopes(access.scopes, c.url), c.allowed) << c.url;

    // A deny entry beats the allow list; no scope allows nothing.
    PermissionScope s;
    s.allow = {R"({"url":"https://*"})"};
    // The allow pattern covers both addresses tried below, so the deny entry decides the second.
    // Entries that are not JSON or have no "url" match nothing: they neither fail the check nor
    // block the first address.
    s.deny = {R"({"url":"https://evil.example/*"})", "not json", R"({"path":"x"})"};
    const PermissionScope* scopes[] = {&s};
    EXPECT_TRUE(url_allowed_by_scopes(scopes, "https://good.example/x"));
    EXPECT_FALSE(url_allowed_by_scopes(scopes, "https://evil.example/x"));
    EXPECT_FALSE(url_allowed_by_scopes({}, "https://good.example/x"));
}

// A pattern has to cover the whole text. "*" takes any run of characters, slashes and the empty
// run included, and "?" takes exactly one. A "]" placed first in a set stands for itself, and a
// "[" that is never closed is a plain character. In "a*b*c" against "aXbYbZc" the second star
// takes "YbZ"; without the final "c" no split of the text fits.
TEST(Permissions, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"*", "", true},
        {"*", "anything/at/all", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"[ms]ain", "sain", true},
        {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[", "[", true},
        {"https://*", "https://x/y", true},
        {"https://*", "http://x", false},
        {"*.*", "a.b", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// The context must carry the same table the other tests build directly; the count and one admitted
// splash screen call stand for the whole.
TEST(Permissions, AppContextCarriesTheTable) {
    const AppContext ctx = build_app_context(built_in_assets());
    EXPECT_EQ(ctx.permissions.allowed_commands.size(), 137u);
    EXPECT_TRUE(check_command(ctx.permissions, "plugin:window|show",
                              CallerContext{.window = "splashscreen", .local = true})
                    .allowed);
}

}  // namespace
}  // namespace lb
