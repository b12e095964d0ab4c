// The pages' bridge module in a real web process of WebKit: it announces each new document, hands
// an answer's text to the document that called in slices that make the whole text again, tells the
// page an error for a file that is not the answer, gives nothing to a document that is gone or to a
// page of another origin, and drops an answer that no call of the page waits on. The pages here
// stand in for ours: their bridge takes what comes for a token it was told to wait on and notes it,
// and turns every other token away. Needs a display (skipped without one).
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/gtk/page_bridge/protocol.h"

// These tests start WebKit in this program. Font configuration, the script engine and the bus
// library keep caches for the process's whole life, which the leak checker of the sanitizer build
// reports when the program ends; our own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n";
}

namespace {

namespace pb = lb::page_bridge;

constexpr const char* kStandInPage = R"(<!doctype html><meta charset="utf-8"><script>
window.handed = [];       // [token, status, text] of each slice or error taken
window.waits = new Set(); // the tokens that a call waits on
window.leaves = new Set(); // ... and those whose call stops waiting after its first slice
window.asked = {};        // times each token was turned away
Object.defineProperty(window, "__LARCHBOW__", {
  value: Object.freeze({ deliver: (token, status, text) => {
    if (!window.waits.has(token)) {
      window.asked[token] = (window.asked[token] || 0) + 1;
      return false;
    }
    if (status === "more" && text === "") return true;
    window.handed.push([token, status, text]);
    if (status !== "more" || window.leaves.has(token)) window.waits.delete(token);
    return true;
  } }),
});
</script>)";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kStandInPage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
}

// Runs the main loop until `done` holds, for at most `seconds`.
bool spin_until(const std::function<bool()>& done, int seconds = 20) {
    const gint64 end = g_get_monotonic_time() + gint64{seconds} * 1000000;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(200);
    }
    return true;
}

// A memory file holding `text`.
int memory_file(const std::string& text) {
    const int fd = memfd_create("answer", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
}

class PageBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        context_ = webkit_web_context_new();
        webkit_web_context_set_web_extensions_directory(context_, LB_PAGE_BRIDGE_BUILT);
        webkit_web_context_register_uri_scheme(context_, "app", serve_page, nullptr, nullptr);
        webkit_web_context_register_uri_scheme(context_, "other", serve_page, nullptr, nullptr);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "user-message-received",
                         G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer self) -> gboolean {
                             if (std::string_view(webkit_user_message_get_name(m)) != pb::kReadyMessage)
                                 return FALSE;
                             guint64 id = 0;
                             g_variant_get(webkit_user_message_get_parameters(m), "(t)", &id);
                             static_cast<PageBridge*>(self)->documents_.push_back(id);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED) static_cast<PageBridge*>(self)->loaded_ = true;
                         }),
                         this);
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        if (context_) g_object_unref(context_);
    }

    // Loads a page; the id of its document as the module announced it.
    guint64 load(const char* uri) {
        const std::size_t before = documents_.size();
        loaded_ = false;
        webkit_web_view_load_uri(view_, uri);
        EXPECT_TRUE(spin_until([&] { return loaded_ && documents_.size() > before; })) << uri;
        return documents_.empty() ? 0 : documents_.back();
    }

    // Sends an answer as the shell does: its token, the size it claims, the calling document and
    // the file (owned by the message). The module's outcome.
    std::string send(const char* token, guint64 size, guint64 document, int fd) {
        const std::optional<std::string>& outcome = start_sending(token, size, document, fd);
        EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }));
        return outcome.value_or("no outcome");
    }

    // The same without waiting: the module's outcome once it is there.
    const std::optional<std::string>& start_sending(const char* token, guint64 size, guint64 document,
                                                    int fd) {
        GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(&fd, 1) : g_unix_fd_list_new();
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
            pb::kAnswerMessage, g_variant_new("(stt)", token, size, document), fds);
        g_object_unref(fds);
        std::optional<std::string>& outcome = outcomes_.emplace_back();
        webkit_web_view_send_message_to_page(
            view_, message, nullptr,
            +[](GObject* v, GAsyncResult* r, gpointer data) {
                auto* out = static_cast<std::optional<std::string>*>(data);
                GError* e = nullptr;
                WebKitUserMessage* reply =
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(v), r, &e);
                *out = reply ? g_variant_get_string(webkit_user_message_get_parameters(reply), nullptr)
                             : std::string("error: ") + (e ? e->message : "");
                if (reply) g_object_unref(reply);
                if (e) g_error_free(e);
            },
            &outcome);
        return outcome;
    }

    // The value of `script` in the page, as JSON.
    nlohmann::json evaluate(const std::string& script) {
        std::optional<std::string> json;
        webkit_web_view_evaluate_javascript(
            view_, ("JSON.stringify(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* v, GAsyncResult* r, gpointer data) {
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
                char* s = value ? jsc_value_to_string(value) : nullptr;
                *static_cast<std::optional<std::string>*>(data) = s ? s : "null";
                g_free(s);
                if (value) g_object_unref(value);
            },
            &json);
        EXPECT_TRUE(spin_until([&] { return json.has_value(); }));
        return nlohmann::json::parse(json.value_or("null"), nullptr, false);
    }

    // What the page's bridge was handed: [token, status, text] each.
    nlohmann::json handed() { return evaluate("window.handed"); }

    // A call of the page waits on `token` from now on.
    void wait_on(const std::string& token) {
        evaluate("window.waits.add(" + nlohmann::json(token).dump() + ").size");
    }

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::vector<guint64> documents_;
    bool loaded_ = false;
    std::deque<std::optional<std::string>> outcomes_;  // of the answers sent, in order
};

TEST_F(PageBridge, TheDocumentThatCalledGetsTheWholeTextInSlices) {
    const guint64 first = load("app://localhost/");
    const guint64 second = load("app://localhost/again");
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second) << "each document has an id of its own";
    // Text beyond ASCII as well (the shell sends ASCII): a slice never ends inside a character.
    std::string text = "[";
    while (text.size() < 900000) text += "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89\",";
    text += "1]";
    wait_on("17");
    EXPECT_EQ(send("17", text.size(), second, memory_file(text)), pb::kDelivered);
    const auto got = handed();
    ASSERT_GE(got.size(), 3u) << "in slices";
    std::string joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], "17");
        EXPECT_EQ(got[i][1], i + 1 == got.size() ? pb::kSliceLast : pb::kSliceMore);
        joined += got[i][2].get<std::string>();
    }
    EXPECT_EQ(joined, text);
}

TEST_F(PageBridge, AFileThatIsNotTheAnswerIsAnErrorForThePage) {
    const guint64 document = load("app://localhost/");
    for (const char* token : {"3", "4", "5", "6"}) wait_on(token);
    EXPECT_EQ(send("3", 100, document, memory_file(std::string(99, 'x'))), pb::kFailed);
    EXPECT_EQ(send("4", 100, document, memory_file(std::string(101, 'x'))), pb::kFailed);
    EXPECT_EQ(send("5", 100, document, -1), pb::kFailed) << "no file";
    EXPECT_EQ(send("6", 0, document, memory_file("")), pb::kFailed) << "an empty file";
    const auto error = [](const char* token) {
        return nlohmann::json::array({token, pb::kSliceError, "the answer could not be read"});
    };
    EXPECT_EQ(handed(), nlohmann::json::array({error("3"), error("4"), error("5"), error("6")}));
}

TEST_F(PageBridge, NothingReachesADocumentThatDidNotCallOrAnotherOrigin) {
    const guint64 gone = load("app://localhost/");
    const guint64 current = load("app://localhost/next");
    ASSERT_NE(gone, current);
    for (const char* token : {"1", "2", "3"}) wait_on(token);
    EXPECT_EQ(send("1", 4, gone, memory_file("[1,2")), pb::kDropped) << "the calling document is gone";
    EXPECT_EQ(send("2", 4, 0, memory_file("[1,2")), pb::kDropped) << "no document";
    EXPECT_EQ(send("3", 4, current + 1, memory_file("[1,2")), pb::kDropped) << "another document";
    EXPECT_EQ(handed(), nlohmann::json::array());
    // A page of another origin, whatever it offers as the page bridge, is handed nothing.
    const guint64 other = load("other://localhost/");
    wait_on("4");
    EXPECT_EQ(send("4", 4, other, memory_file("[1,2")), pb::kDropped);
    EXPECT_EQ(handed(), nlohmann::json::array());
}

TEST_F(PageBridge, AnAnswerOnItsWayWhenThePageGoesNeverReachesTheNextPage) {
    const guint64 document = load("app://localhost/");
    const std::string text(std::size_t{24} << 20, '7');
    wait_on("9");
    const auto& outcome = start_sending("9", text.size(), document, memory_file(text));
    load("app://localhost/next");
    EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome == pb::kDropped || outcome == pb::kDelivered) << outcome.value_or("");
    EXPECT_EQ(handed(), nlohmann::json::array());
}

// An answer that no call of the page waits on (a call made around the page's bridge, a token that
// a script made up) leaves nothing in the page: the module asks for a while, then drops it; and it
// stops handing slices over as soon as the call no longer waits.
TEST_F(PageBridge, AnAnswerNoCallWaitsOnLeavesNothingInThePage) {
    const guint64 document = load("app://localhost/");
    const std::string text(900000, '5');
    const auto& nobody = start_sending("nobody", text.size(), document, memory_file(text));
    const auto& nobody_either =
        start_sending("nobody either", 100, document, memory_file(std::string(99, 'x')));
    EXPECT_TRUE(spin_until([&] { return nobody.has_value() && nobody_either.has_value(); }));
    EXPECT_EQ(nobody, pb::kDropped);
    EXPECT_EQ(nobody_either, pb::kDropped) << "not even an error is handed over";
    EXPECT_EQ(handed(), nlohmann::json::array());
    EXPECT_GE(evaluate("window.asked.nobody").get<int>(), 2) << "asked, and again";

    wait_on("leaves");
    evaluate("window.leaves.add('leaves').size");
    EXPECT_EQ(send("leaves", text.size(), document, memory_file(text)), pb::kDropped);
    const auto got = handed();
    ASSERT_EQ(got.size(), 1u) << "one slice, then no more";
    EXPECT_EQ(got[0][1], pb::kSliceMore);
}

// A call learns its token from its reply, which may reach the page's script after the module has
// the answer: the answer waits for it and arrives whole.
TEST_F(PageBridge, AnAnswerWaitsForItsCallToLearnItsToken) {
    const guint64 document = load("app://localhost/");
    std::string text = "[";
    while (text.size() < 200000) text += "\"late\",";
    text += "0]";
    const auto& outcome = start_sending("late", text.size(), document, memory_file(text));
    EXPECT_TRUE(spin_until([&] { return evaluate("window.asked.late || 0").get<int>() >= 2; }));
    wait_on("late");
    EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, pb::kDelivered);
    std::string joined;
    for (const auto& slice : handed()) joined += slice[2].get<std::string>();
    EXPECT_TRUE(joined == text) << "the text handed over has " << joined.size() << " bytes of "
                                << text.size();
}

}  // namespace
