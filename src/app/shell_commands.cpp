// The application shell's own commands: start-up progress and the hand-over, the kind of
// installation, close to background, the menu language, and saving a patch where the user says.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "records/answers_diff.h"
#include "records/decode.h"
#include "records/json_writer.h"
#include "records/requests_diff.h"
#include "src/app/window_events.h"
#include "src/base/files.h"
#include "src/base/runtime.h"
#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/platform/dialog.h"
#include "src/platform/package_identity.h"
#include "src/splash/splash.h"

namespace lb {

namespace {

void splash_progress(Invocation&& inv) {
    std::uint8_t percent = 0;
    FreeText message;
    if (!decode_arg(inv, percent, "percent") || !decode_arg(inv, message, "message")) return;
    if (auto e = emit_splash_progress(*inv.app, percent, std::move(message.text))) {
        inv.reply.err(std::move(*e));
        return;
    }
    inv.reply.ok_null();
}

void distribution(Invocation&& inv) {
    std::string s;
    append_json_string(s, app_distribution(current_install_facts()));
    inv.reply.ok(std::move(s));
}

void set_close_to_background(Invocation&& inv) {
    bool enabled = false;
    FreeText show_label;
    FreeText quit_label;
    if (!decode_arg(inv, enabled, "enabled") || !decode_arg(inv, show_label, "showLabel") ||
        !decode_arg(inv, quit_label, "quitLabel"))
        return;
    // The tray's menu shows a label only up to a NUL: one that holds one is refused, never cut.
    if (show_label.text.find('\0') != std::string::npos || quit_label.text.find('\0') != std::string::npos) {
        inv.reply.err(std::string(kNulInArgument));
        return;
    }
    if (auto e = apply_close_to_background(*inv.app, enabled, std::move(show_label.text),
                                           std::move(quit_label.text))) {
        inv.reply.err(std::move(*e));
        return;
    }
    inv.reply.ok_null();
}

// No application menu exists on this platform: the locale is checked and dropped.
void set_menu_locale(Invocation&& inv) {
    std::string locale;
    if (!decode_arg(inv, locale, "locale")) return;
    inv.reply.ok_null();
}

// Asks where to save the patch (the shell's save dialog, on the blocking pool) and writes it there
// whole. Cancelled: no path.
TextResult<SavedPatch> save_patch_file(App& app, const SavePatchRequest& req) {
    auto dialog = app.try_state<SaveDialog>();
    if (!dialog) return ErrorText{"no save dialog is available"};
    SaveDialogOptions opts;
    opts.title = "Save patch";
    opts.file_name = req.file_name;
    opts.filters.push_back(DialogFilter{"Patch", {"patch", "diff"}});
    std::optional<std::string> chosen;
    try {
        chosen = runtime::run_blocking([&] { return dialog->ask_save_path(opts); });
    } catch (const std::exception& e) {
        return ErrorText{e.what()};
    } catch (...) {
        return ErrorText{runtime::describe_panic(std::current_exception())};
    }
    if (!chosen) return SavedPatch{};
    const std::filesystem::path target(*chosen);
    if (!target.is_absolute() || !target.has_filename())
        return ErrorText{"not a local file path: " + *chosen};
    // A failure never leaves a half-written patch; a replaced file keeps its permissions.
    if (auto w = write_file_atomic(target, req.content); !w) return std::move(w).error();
    return SavedPatch{target.string()};
}

constexpr ArgumentShape kCloseToBackgroundArgs[] = {{"enabled", argument_type<bool>},
                                                    {"showLabel", argument_type<FreeText>},
                                                    {"quitLabel", argument_type<FreeText>}};
constexpr ArgumentShape kMenuLocaleArgs[] = {{"locale", argument_type<std::string>}};
constexpr ArgumentShape kSplashProgressArgs[] = {{"percent", argument_type<std::uint8_t>},
                                                 {"message", argument_type<FreeText>}};

constexpr CommandRow kRows[] = {
    raw_command<distribution>("app_distribution", CommandMode::Sync, kNoArguments),
    raw_command<set_close_to_background>("set_close_to_background", CommandMode::Sync,
                                         kCloseToBackgroundArgs),
    raw_command<set_menu_locale>("set_menu_locale", CommandMode::Sync, kMenuLocaleArgs),
    raw_command<splash_finish>("splash_finish", CommandMode::Async, kNoArguments),
    raw_command<splash_progress>("splash_progress", CommandMode::Sync, kSplashProgressArgs),
    command<save_patch_file>("save_patch_file"),
};

}  // namespace

std::span<const CommandRow> shell_commands() {
    return kRows;
}

}  // namespace lb
