// Follows Git's own test (setup.c: is_git_directory, read_gitfile_gently and
// is_nonbare_repository_dir; validate_headref), which is what decides whether its listings show a
// folder as one repository or look into it.
#include "src/git/process/own_repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/base/files.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

// Git reads no more of HEAD than this.
constexpr std::size_t kHeadBytes = 255;
// A ".git" file larger than this is no pointer to Git.
constexpr std::size_t kMaxGitFile = std::size_t{1} << 20;
// A "commondir" holds one path.
constexpr std::size_t kMaxCommonDir = std::size_t{1} << 16;

using Read = FileRead;  // own_repository.h

// Git reads these files as C strings: nothing after a NUL counts.
std::string_view up_to_nul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

// An object id at the start of `s`, in either of Git's hash lengths.
bool starts_with_object_id(std::string_view s) {
    return s.size() >= 40 && is_hex(s.substr(0, 40));
}

bool valid_head(const fs::path& head) {
    struct stat st;
    if (::lstat(head.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char target[kHeadBytes];
        const ssize_t n = ::readlink(head.c_str(), target, sizeof target);
        return n >= 5 && std::string_view(target, 5) == "refs/";
    }
    std::string text;
    bool whole = false;
    if (read_file_start(head, kHeadBytes, text, whole) != Read::Ok) return false;
    std::string_view s = up_to_nul(text);
    if (s.starts_with("ref:")) {
        s.remove_prefix(4);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        if (s.starts_with("refs/")) return true;
    }
    return starts_with_object_id(s);
}

bool searchable(const fs::path& p) {
    return ::access(p.c_str(), X_OK) == 0;
}

// `text` as a path read from a file in `base`.
fs::path resolved(const fs::path& base, std::string_view text) {
    fs::path p{std::string(text)};
    return p.is_absolute() ? p : base / p;
}

std::string_view without_line_ends(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

FileRead read_file_start(const fs::path& p, std::size_t cap, std::string& out, bool& whole) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Failed;
    out.assign(std::min<std::size_t>(cap, static_cast<std::size_t>(st.st_size)), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::Failed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    whole = got == static_cast<std::size_t>(st.st_size);
    return FileRead::Ok;
}

namespace {

// The folder that the Git folder `dir` shares with its siblings: the one its "commondir" names, or
// itself without one. Nothing when that file is there and can't be read whole or names nothing.
std::optional<fs::path> common_folder_of(const fs::path& dir) {
    const fs::path common_file = dir / "commondir";
    struct stat st;
    if (::stat(common_file.c_str(), &st) != 0) return dir;
    std::string text;
    bool whole = false;
    if (read_file_start(common_file, kMaxCommonDir, text, whole) != Read::Ok || !whole) return std::nullopt;
    const std::string_view path = without_line_ends(up_to_nul(text));
    if (path.empty()) return std::nullopt;
    return resolved(dir, path);
}

}  // namespace

bool is_git_folder(const fs::path& dir) {
    if (!valid_head(dir / "HEAD")) return false;
    const auto common = common_folder_of(dir);
    if (!common) return true;
    return searchable(*common / "objects") && searchable(*common / "refs");
}

std::optional<GitFolderPair> work_tree_git_folders(const fs::path& dir) {
    const fs::path dot_git = dir / ".git";
    struct stat st;
    if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
    fs::path git_dir;
    if (S_ISDIR(st.st_mode)) {
        git_dir = dot_git;
    } else if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxGitFile) {
        std::string text;
        bool whole = false;
        if (read_file_start(dot_git, kMaxGitFile, text, whole) != Read::Ok || !whole) return std::nullopt;
        constexpr std::string_view kPrefix = "gitdir: ";
        const std::string_view s = without_line_ends(up_to_nul(text));
        if (!s.starts_with(kPrefix) || s.size() == kPrefix.size()) return std::nullopt;
        git_dir = resolved(dir, s.substr(kPrefix.size()));
    } else {
        return std::nullopt;
    }
    if (!is_git_folder(git_dir)) return std::nullopt;
    auto common = common_folder_of(git_dir);
    if (!common) return std::nullopt;
    return GitFolderPair{std::move(git_dir), std::move(*common)};
}

OwnRepository own_repository_at(const fs::path& dir) {
    const fs::path dot_git = dir / ".git";
    struct stat st;
    if (::stat(dot_git.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (is_git_folder(dot_git)) return OwnRepository::WorkTree;
        } else if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxGitFile) {
            std::string text;
            bool whole = false;
            const Read r = read_file_start(dot_git, kMaxGitFile, text, whole);
            // What Git can't open or read whole it takes for a repository it can't look into.
            if (r == Read::Failed || (r == Read::Ok && !whole)) return OwnRepository::WorkTree;
            constexpr std::string_view kPrefix = "gitdir: ";
            const std::string_view s = without_line_ends(up_to_nul(text));
            if (r == Read::Ok && s.starts_with(kPrefix) && s.size() > kPrefix.size() &&
                is_git_folder(resolved(dir, s.substr(kPrefix.size()))))
                return OwnRepository::WorkTree;
        }
    }
    return is_git_folder(dir) ? OwnRepository::Bare : OwnRepository::None;
}

bool holds_damaged_git_folder(const fs::path& dir) {
    const fs::path dot_git = dir / ".git";
    struct stat st;
    if (::lstat(dot_git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || is_git_folder(dot_git)) return false;
    // The first file ends the look: a Git folder's objects are many.
    std::error_code ec;
    fs::recursive_directory_iterator it(dot_git, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) return true;
    }
    return static_cast<bool>(ec);
}

}  // namespace lb
