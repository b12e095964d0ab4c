// Native dialogs: messages, open and save. Dialogs answer through their response signal; the main
// loop never nests (a nested loop would run further calls inside this one). The save dialog also
// serves the program's own commands that ask for a path (SaveDialog).
#include <gtk/gtk.h>

#include <future>

#include "config/app_context.h"
#include "src/platform/dialog.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"

namespace lb::gtk {

namespace {

// The cast checks nothing: what the shell holds under the label must be a GtkWindow.
GtkWindow* parent_of(GtkShell& shell, std::string_view label) {
    return static_cast<GtkWindow*>(shell.native_window(label));
}

// Extensions come without their dot: "png" becomes the pattern "*.png". The chooser takes over
// each new filter's floating reference, so none is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Shows a file chooser; `done` gets the chosen paths (none when cancelled). Main thread.
void choose_files(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                  const std::string& file_name, bool multiple, const std::vector<DialogFilter>& filters,
                  std::function<void(std::vector<std::string>)> done) {
    // A native dialog is no widget that a parent destroys: the reference made here is ours until
    // the response handler drops it.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // Only a save dialog can propose a name; for the open actions `file_name` has no effect.
        if (!file_name.empty()) gtk_file_chooser_set_current_name(chooser, file_name.c_str());
    }
    add_filters(chooser, filters);
    // The response comes after this function has returned, so the callback moves to the heap; the
    // handler deletes it.
    auto* holder = new std::function<void(std::vector<std::string>)>(std::move(done));
    // The plus turns the lambda, which captures nothing, into the plain function pointer that
    // G_CALLBACK can cast; its state travels through `data` instead.
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                         std::vector<std::string> paths;
                         // Cancelling or closing gives another response and leaves `paths` empty,
                         // which the callbacks read as no choice.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The caller owns both the list and each name in it, hence a g_free
                             // for each and then g_slist_free.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.emplace_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         (*cb)(std::move(paths));
                         // Last steps, once the callback has run: neither `cb` nor the dialog may
                         // be used after this, and the dialog must not respond a second time.
                         delete cb;
                         g_object_unref(d);
                     }),
                     holder);
    // Modal only blocks input to the parent; showing returns at once and the main loop keeps
    // running until the response.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Turns the asynchronous chooser into a blocking question for code that runs on another thread.
class GtkSaveDialog final : public SaveDialog {
  public:
    explicit GtkSaveDialog(GtkShell& shell) : shell_(shell) {}
    // Blocks until the user has answered. It must not be called on the main thread, which has to
    // run the dialog and its response handler while this one waits.
    std::optional<std::string> ask_save_path(const SaveDialogOptions& options) override {
        std::promise<std::optional<std::string>> answer;
        auto result = answer.get_future();
        shell_.post([this, options, p = std::move(answer)]() mutable {
            // std::function takes only copyable callables and a promise can only be moved, so the
            // callback holds it through a shared pointer.
            auto shared = std::make_shared<std::promise<std::optional<std::string>>>(std::move(p));
            // No plug-in call names a window here, so the dialog belongs to "main".
            choose_files(parent_of(shell_, "main"), GTK_FILE_CHOOSER_ACTION_SAVE, options.title,
                         options.file_name, false, options.filters, [shared](std::vector<std::string> paths) {
                             // Every response sets the value, a cancel as nullopt; otherwise the
                             // waiting thread would never wake. With `multiple` false the first
                             // path is the only one.
                             shared->set_value(paths.empty()
                                                   ? std::nullopt
                                                   : std::optional<std::string>(std::move(paths[0])));
                         });
        });
        return result.get();
    }

  private:
    // Not owned: the shell must outlive this object, and the object must outlive the task it
    // posts.
    GtkShell& shell_;
};

class DialogPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "dialog"; }

    // Returns true when the call is answered or will be by a dialog's response, false for an
    // unknown command. Wherever text_or or filters_arg gives nothing, the error has already been
    // sent, so returning true is enough.
    bool call(GtkShell& shell, PluginCall& call) override {
        const PluginArgs args(call.args);
        const std::string& c = call.command;
        if (c == "message") {
            const auto message = text_or(call, args, "message", {});
            if (!message) return true;
            const auto title = text_or(call, args, "title", {});
            if (!title) return true;
            const std::string kind = args.text("kind").value_or("info");
            // Lenient, unlike the texts above: an unknown kind, or one that is no text, shows as
            // "info".
            const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                                            : GTK_MESSAGE_INFO;
            // The "%s" keeps percent signs in the message from being read as a format.
            GtkWidget* d = gtk_message_dialog_new(parent_of(shell, call.window), GTK_DIALOG_MODAL, type,
                                                  GTK_BUTTONS_OK, "%s", message->c_str());
            // An absent or null title gives the product's name; an empty text counts as given and
            // is used.
            gtk_window_set_title(GTK_WINDOW(d),
                                 args.text("title") ? title->c_str() : shell.context().product_name.c_str());
            // The user answers after this call has returned, so the reply moves to the heap until
            // the handler deletes it; `call.reply` must not be used from here on.
            auto* reply = new ReplyHandle(std::move(call.reply));
            g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                                 auto* r = static_cast<ReplyHandle*>(data);
                                 // Closing the dialog without the button also responds, with
                                 // another code, and so answers false.
                                 r->ok(response == GTK_RESPONSE_OK ? "true" : "false");
                                 delete r;
                                 gtk_widget_destroy(GTK_WIDGET(dlg));
                             }),
                             reply);
            gtk_widget_show(d);
            return true;
        }
        if (c == "open" || c == "save") {
            const bool directory = args.boolean("directory").value_or(false);
            const bool multiple = c == "open" && args.boolean("multiple").value_or(false);
            // "directory" counts for open alone: a save with it set still asks for a file.
            const auto action = c == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
            const auto title = text_or(call, args, "title", {});
            if (!title) return true;
            const auto default_path = text_or(call, args, "defaultPath", {}, TextKind::Path);
            if (!default_path) return true;
            const auto filters = filters_arg(call, args, "filters");
            if (!filters) return true;
            // Moved only after every check, because the checks send their errors through
            // `call.reply`.
            auto reply = std::make_shared<ReplyHandle>(std::move(call.reply));
            choose_files(parent_of(shell, call.window), action, *title, *default_path, multiple, *filters,
                         [reply, multiple](std::vector<std::string> paths) {
                             // The answer's shape follows the request, not the number chosen: null
                             // for none, a text for a single choice, and with `multiple` an array
                             // even for one path, as ["/tmp/a.txt"].
                             if (paths.empty()) return reply->ok_null();
                             if (!multiple) return reply->ok(json_string(paths[0]));
                             JsonWriter w;
                             w.begin_array();
                             for (const auto& p : paths) w.value(p);
                             w.end_array();
                             reply->ok(w.take());
                         });
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_dialog_plugin() {
    return std::make_unique<DialogPlugin>();
}

std::shared_ptr<SaveDialog> make_save_dialog(GtkShell& shell) {
    return std::make_shared<GtkSaveDialog>(shell);
}

}  // namespace lb::gtk
