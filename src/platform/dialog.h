#pragma once
// The window shell's native save-file dialog. The shell registers its implementation as a managed
// state (`app.manage<SaveDialog>(...)`); commands reach it with `app.try_state<SaveDialog>()`.
//
// `ask_save_path` blocks until the user answers, so callers run it on the blocking pool. An
// implementation that must show the dialog on the main thread marshals it there and waits.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lb {

struct DialogFilter {
    std::string name;                     // "Patch"
    std::vector<std::string> extensions;  // without dots: "patch", "diff"
};

struct SaveDialogOptions {
    std::string title;
    std::string file_name;  // proposed name, shown as given
    std::vector<DialogFilter> filters;
};

class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // The absolute local path the user chose, or nothing when the dialog was cancelled. A dialog
    // that cannot be shown throws std::runtime_error with its reason.
    virtual std::optional<std::string> ask_save_path(const SaveDialogOptions& options) = 0;
};

// The dialog of the headless shell: answers what a test told it, and keeps what it was asked.
class HeadlessSaveDialog final : public SaveDialog {
  public:
    std::optional<std::string> ask_save_path(const SaveDialogOptions& options) override;

    // The next answers: a path, a cancel (nothing), or a failure with this text. Default: cancel.
    void answer_path(std::string path);
    void answer_cancel();
    void answer_failure(std::string reason);
    // The options of the last dialog shown, and how many were shown.
    std::optional<SaveDialogOptions> last_asked() const;
    int times_asked() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
    std::optional<std::string> failure_;
    std::optional<SaveDialogOptions> last_;
    int asked_ = 0;
};

}  // namespace lb
