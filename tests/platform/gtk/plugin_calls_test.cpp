// Plug-in calls refused where their arguments are decoded, before anything acts on a window, an
// event, a dialog or an address: a window label that is no text (never taken for the calling
// window), a NUL in a name or a path (the toolkit would read it only up to the NUL), a text a
// dialog cannot show whole, a control character in an address. No window exists here, so no call
// reaches the toolkit once it is refused.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/decode.h"
#include "src/platform/gtk/open_rules.h"
#include "src/platform/gtk/plugins.h"
#include "src/platform/gtk/shell_impl.h"

namespace lb::gtk {
namespace {

using nlohmann::json;

struct Recorded : ReplySink {
    std::mutex m;
    std::optional<std::string> ok, err;
    void resolve(std::uint64_t, std::string j) override {
        std::lock_guard l(m);
        ok = std::move(j);
    }
    void reject(std::uint64_t, std::string t) override {
        std::lock_guard l(m);
        err = std::move(t);
    }
};

struct Answer {
    bool handled = false;
    std::optional<std::string> ok, err;
};

PluginCall make_call(std::string window, std::string command, const json& args,
                     const std::shared_ptr<Recorded>& sink) {
    PluginCall c;
    c.window = std::move(window);
    c.command = std::move(command);
    c.args = args.dump();
    c.reply = ReplyHandle(sink, 1);
    return c;
}

// One call of the shell's own areas ("window", "event") from the window "main".
Answer core(std::string_view area, std::string command, const json& args) {
    GtkShell shell;
    GtkShell::Impl impl;
    impl.self = &shell;
    auto sink = std::make_shared<Recorded>();
    auto call = make_call("main", std::move(command), args, sink);
    Answer a;
    a.handled = impl.core_call(call, area);
    if (!call.reply.answered()) call.reply.release();
    a.ok = sink->ok;
    a.err = sink->err;
    return a;
}

Answer plugin(ShellPlugin& p, std::string command, const json& args,
              std::vector<const PermissionScope*> scopes = {}) {
    GtkShell shell;
    auto sink = std::make_shared<Recorded>();
    auto call = make_call("main", std::move(command), args, sink);
    call.scopes = std::move(scopes);
    Answer a;
    a.handled = p.call(shell, call);
    if (!call.reply.answered()) call.reply.release();
    a.ok = sink->ok;
    a.err = sink->err;
    return a;
}

const std::string kNul("a\0b", 3);
const std::string kNulPath("report.txt\0.sh", 14);

TEST(PluginCalls, AWindowLabelThatIsNoTextIsRefusedNeverTakenForTheCallingWindow) {
    const json labels[] = {0,
                           nullptr,
                           json::object({{"label", 7}}),
                           json::array({"main"}),
                           true,
                           json::object({{"name", "main"}})};
    for (const char* command : {"hide", "show", "close", "set_focus", "is_visible", "title"}) {
        for (const auto& label : labels) {
            const auto a = core("window", command, {{"label", label}, {"value", true}});
            ASSERT_TRUE(a.handled) << command;
            ASSERT_TRUE(a.err) << command << " " << label.dump();
            EXPECT_EQ(*a.err, "invalid args `label` for command `" + std::string(command) +
                                  "`: expected a window label")
                << label.dump();
        }
    }
    const auto on_top = core("window", "set_always_on_top",
                             {{"label", json::object({{"label", "nope"}, {"x", 1}})}, {"value", true}});
    // A label in its object form names that window (here none exists).
    ASSERT_TRUE(on_top.err);
    EXPECT_EQ(*on_top.err, "window not found: nope");
    const auto nul = core("window", "hide", {{"label", "main" + std::string(1, '\0')}});
    ASSERT_TRUE(nul.err);
    EXPECT_EQ(*nul.err, kNulInArgument);
    const auto nul_object = core("window", "hide", {{"label", {{"label", "main" + std::string(1, '\0')}}}});
    ASSERT_TRUE(nul_object.err);
    EXPECT_EQ(*nul_object.err, kNulInArgument);
}

TEST(PluginCalls, EventNamesAndTargetsAreWholeNames) {
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"emit", {{"event", "save" + std::string(1, '\0') + "x"}}, std::string(kNulInArgument)},
        {"listen",
         {{"event", "save" + std::string(1, '\0') + "x"}, {"handler", 1}},
         std::string(kNulInArgument)},
        {"emit_to",
         {{"event", "save"}, {"target", "main" + std::string(1, '\0')}},
         std::string(kNulInArgument)},
        {"emit_to",
         {{"event", "save"},
          {"target", {{"kind", "WebviewWindow"}, {"label", "main" + std::string(1, '\0')}}}},
         std::string(kNulInArgument)},
        {"emit_to", {{"event", kNul}, {"target", "main"}}, std::string(kNulInArgument)},
        {"emit_to",
         {{"event", "save"}, {"target", 0}},
         "invalid args `target` for command `emit_to`: expected a window label"},
        {"emit_to",
         {{"event", "save"}},
         "invalid args `target` for command `emit_to`: expected a window label"},
        // A label that names no window (none exists here) reaches nobody, and says so.
        {"emit_to", {{"event", "save"}, {"target", ""}}, "window not found: "},
        {"emit_to", {{"event", "save"}, {"target", "MAIN"}}, "window not found: MAIN"},
        {"emit_to", {{"event", "save"}, {"target", "main\n"}}, "window not found: main\n"},
        {"emit_to",
         {{"event", "save"}, {"target", {{"kind", "WebviewWindow"}, {"label", "nope"}}}},
         "window not found: nope"},
    };
    for (const auto& c : cases) {
        const auto a = core("event", c.command, c.args);
        ASSERT_TRUE(a.handled) << c.args.dump();
        ASSERT_TRUE(a.err) << c.args.dump();
        EXPECT_EQ(*a.err, c.error) << c.args.dump();
    }
}

TEST(PluginCalls, ADialogShowsItsTextsAndOffersItsPathWholeOrNotAtAll) {
    auto dialog = make_dialog_plugin();
    struct Case {
        const char* command;
        json args;
        std::string_view error;
    };
    const json filter_name = json::array({{{"name", kNul}, {"extensions", {"txt"}}}});
    const json filter_ext =
        json::array({{{"name", "Text"}, {"extensions", {"txt" + std::string(1, '\0') + "sh"}}}});
    const Case cases[] = {
        {"save", {{"defaultPath", kNulPath}}, kNulInPath},
        {"open", {{"defaultPath", kNulPath}}, kNulInPath},
        {"save", {{"title", kNul}}, kNulInArgument},
        {"open", {{"title", kNul}}, kNulInArgument},
        {"save", {{"filters", filter_name}}, kNulInArgument},
        {"open", {{"filters", filter_ext}}, kNulInArgument},
        {"message", {{"message", kNul}}, kNulInArgument},
        {"message", {{"message", "m"}, {"title", kNul}}, kNulInArgument},
        // A text of another kind is refused, never taken for one left out.
        {"open", {{"title", 5}}, "invalid args `title` for command `open`: expected a string"},
        {"save", {{"title", 5}}, "invalid args `title` for command `save`: expected a string"},
        {"open", {{"defaultPath", 5}}, "invalid args `defaultPath` for command `open`: expected a string"},
        {"save",
         {{"defaultPath", json::array({"a"})}},
         "invalid args `defaultPath` for command `save`: expected a string"},
        {"save",
         {{"title", "t"}, {"defaultPath", false}},
         "invalid args `defaultPath` for command `save`: expected a string"},
        {"message", {{"message", 1}}, "invalid args `message` for command `message`: expected a string"},
        {"message",
         {{"message", "m"}, {"title", json::object()}},
         "invalid args `title` for command `message`: expected a string"},
    };
    for (const auto& c : cases) {
        const auto a = plugin(*dialog, c.command, c.args);
        ASSERT_TRUE(a.handled) << c.args.dump();
        ASSERT_TRUE(a.err) << c.args.dump();
        EXPECT_EQ(*a.err, c.error) << c.args.dump();
    }
}

// Whatever breaks a line, ASCII's controls or those beyond (NEL among them) and the line and
// paragraph separators, keeps an address from the default handler: from a page's call, which is told
// so, and from a link the user followed, which opens nothing.
TEST(PluginCalls, AnAddressWithAControlCharacterIsNeverOpened) {
    auto opener = make_opener_plugin();
    PermissionScope web;
    web.allow = {json::object({{"url", "https://*"}}).dump(), json::object({{"url", "http://*"}}).dump()};
    std::vector<std::string> launched;
    replace_uri_launcher([&](const std::string& uri) -> std::optional<std::string> {
        launched.push_back(uri);
        return std::nullopt;
    });
    const std::vector<std::string> urls{"https://x\nfile:///etc/passwd",
                                        "https://x\rfile:///etc/passwd",
                                        "https://x\t",
                                        "https://x\x7f",
                                        "https://x\x1b[0m",
                                        "https://a.example/x\u0085file:///etc/passwd",
                                        "https://a.example/x\u0080",
                                        "https://a.example/x\u009f",
                                        "https://a.example/x\u2028file:///etc/passwd",
                                        "https://a.example/x\u2029file:///etc/passwd"};
    for (const auto& url : urls) {
        const auto a = plugin(*opener, "open_url", {{"url", url}}, {&web});
        ASSERT_TRUE(a.err) << url;
        EXPECT_EQ(*a.err, "Not allowed to open url with a control character") << url;
        const auto link = plugin(*opener, "open_link", {{"url", url}});
        EXPECT_EQ(link.ok, "null") << url;
    }
    EXPECT_EQ(launched, std::vector<std::string>{});
    // Beside them, printable text beyond ASCII is an address like any other.
    const std::string fine = "https://a.example/caf\u00e9\u00a0\u2027";
    EXPECT_EQ(plugin(*opener, "open_url", {{"url", fine}}, {&web}).ok, "null");
    EXPECT_EQ(plugin(*opener, "open_link", {{"url", fine}}).ok, "null");
    replace_uri_launcher({});
    EXPECT_EQ(launched, (std::vector<std::string>{fine, fine}));
}

// Schemes compare without case; anything else is no link of ours.
TEST(DeepLinks, TheSchemeIsOursWhateverItsCase) {
    const std::vector<std::string> argv{"larchbow",          "larchbow://repo",   "LARCHBOW://repo/a",
                                        "LarchBow:open",     "larchbowx://repo",  "larchbow",
                                        "https://larchbow/", "--larchbow://repo", "larchbo://x"};
    EXPECT_EQ(deep_links(argv),
              (std::vector<std::string>{"larchbow://repo", "LARCHBOW://repo/a", "LarchBow:open"}));
}

}  // namespace
}  // namespace lb::gtk
