/*
 * Answers save dialog requests without showing anything, from a path, cancel or failure set
 * beforehand, and records the last request and their number. An answer stays in force until
 * another replaces it, and one mutex guards it together with the record.
 */
#include "src/platform/dialog.h"

#include <stdexcept>

namespace lb {

std::optional<std::string> HeadlessSaveDialog::ask_save_path(const SaveDialogOptions& options) {
    std::lock_guard lock(mutex_);
    last_ = options;
    ++asked_;
    // The request is recorded above, so one that fails counts too.
    if (failure_) throw std::runtime_error(*failure_);
    return path_;
}

void HeadlessSaveDialog::answer_path(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    failure_.reset();
}

void HeadlessSaveDialog::answer_cancel() {
    std::lock_guard lock(mutex_);
    path_.reset();
    failure_.reset();
}

void HeadlessSaveDialog::answer_failure(std::string reason) {
    std::lock_guard lock(mutex_);
    path_.reset();
    failure_ = std::move(reason);
}

std::optional<SaveDialogOptions> HeadlessSaveDialog::last_asked() const {
    std::lock_guard lock(mutex_);
    return last_;
}

int HeadlessSaveDialog::times_asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace lb
