#pragma once
// Files this program writes for itself: temporary files and scratch folders that remove
// themselves, and whole-file writes that never leave a half-written file behind. Errors are the
// system's text ("... (os error N)").
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/result.h"

namespace lb {

// An open descriptor, closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Gives the descriptor up (to a directory stream that closes it).
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A file created exclusively (mode 0600) that is removed when it goes out of scope, unless kept.
class TempFile {
  public:
    // "<dir>/.tmp??????".
    static TextResult<TempFile> create(const std::filesystem::path& dir);
    // The same in the system's temporary folder; an unusable one (TMPDIR naming no folder) is an
    // error like any other.
    static TextResult<TempFile> create_in_temp_dir();

    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    TextResult<void> write_all(std::string_view data);
    TextResult<void> close_fd();
    // Keeps the file (it has been renamed away).
    void release() { path_.clear(); }

  private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// A folder made with a random name (mode 0700), removed with its contents however its owner ends.
class ScratchFolder {
  public:
    // "<parent>/<prefix>XXXXXX".
    static TextResult<ScratchFolder> create(const std::filesystem::path& parent, std::string_view prefix);
    // The same, held for its whole life by a lock on the folder itself, which the system lets go of
    // when the process ends, killed or not: a folder nobody holds was left by an owner that died
    // (remove_abandoned_scratch_folders), one that is held is in use, in this process or another.
    static TextResult<ScratchFolder> create_held(const std::filesystem::path& parent,
                                                 std::string_view prefix);
    ScratchFolder(ScratchFolder&& o) noexcept : path_(std::move(o.path_)), lock_(std::move(o.lock_)) {
        o.path_.clear();
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit ScratchFolder(std::filesystem::path p, UniqueFd lock = UniqueFd())
        : path_(std::move(p)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    UniqueFd lock_;  // held until the folder is gone
};

// Removes the folders "<parent>/<prefix>" followed by six letters and digits that nobody holds
// (ScratchFolder::create_held): those whose owner died before it could remove them. A folder in
// use is never touched; failures are passed over. Gives how many were removed.
std::size_t remove_abandoned_scratch_folders(const std::filesystem::path& parent, std::string_view prefix);

enum class FileModeRule : bool {
    KeepExisting,  // an existing file keeps its permissions; a new one gets the mode less the umask
    Exactly,       // the file gets the mode given, whatever it had (private state files)
};

// Writes `content` as the whole file at `target` through a temporary file in the same folder that
// is synced and renamed over it, so a failure never leaves a half-written file.
TextResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                   mode_t mode = 0666, FileModeRule rule = FileModeRule::KeepExisting);

// Reads the file open at `fd` from where it stands to its end into `out` (emptied first), at most
// one byte past `cap`: `out` holding more than `cap` bytes tells a file larger than the cap (one that
// grew while it was read among them). `size` is what fstat said of it, for the first allocation.
// 0, or the errno of a read that failed.
int read_to_end(int fd, std::size_t size, std::size_t cap, std::string& out);

// The whole of a file this program wrote for itself and reads back at start (a state file, a store):
// nothing when there is none; an error when the path is a link, a folder, a FIFO or anything else
// but a regular file, or when it holds more than `cap` bytes. Never waits on a FIFO and never reads
// past the cap, whatever the path names. `info`, when given, receives the status of the file read
// (its owner and permissions as they were when it was opened).
TextResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::size_t cap,
                                                     struct stat* info = nullptr);

// The whole regular file `name` of the folder `dirfd` (a link followed only with `follow`), at most
// `cap` bytes; the reason as text on failure. A FIFO or device is refused without waiting on it.
TextResult<std::string> read_regular_file_at(int dirfd, const std::string& name, bool follow, std::size_t cap);

// The process's file-creation mask, read without changing it (other threads may be creating files).
mode_t current_umask();

}  // namespace lb
