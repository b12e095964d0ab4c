// What a checkout of a whole tree over the working tree destroys beyond what the index tracks.
//
// Git's hard reset writes every path of its target; whatever stands at such a path without being
// in the index goes: an untracked or ignored file, a whole folder of them, a file in the place of
// one of the target's folders. A snapshot keeps ignored files only up to a size and a folder with
// its own ".git" as a gitlink only, so these are found before the operation runs.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "src/git/backup/backup.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitlinkMode = "160000";
constexpr std::string_view kNoMode = "000000";

enum class Entry { Missing, Folder, Other };

Result<Entry> entry_at(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Entry::Missing;
        return git_error(ErrorCode::Io, p.string() + ": " + std::strerror(errno));
    }
    return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
}

bool has_own_git(const fs::path& dir) {
    struct stat st;
    return ::lstat((dir / ".git").c_str(), &st) == 0;
}

GitCommandError nested_repository_error(std::string_view rel) {
    return git_error(ErrorCode::GitCommandFailed,
                     "the nested repository \"" + std::string(rel) +
                         "\" is in the way, and a backup can't keep its history and files; move it "
                         "out of the working tree first");
}

class Scan {
  public:
    explicit Scan(const fs::path& folder) : folder_(folder) {}

    // `path` is a path the target tracks; `in_index` says whether the index has an entry there.
    Result<void> visit(std::string_view path, bool in_index, bool target_gitlink) {
        // Each folder on the way: a file there goes, and a nested repository there would get the
        // target's files written into its own working tree.
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            std::string_view prefix = path.substr(0, slash);
            auto known = folders_.find(std::string(prefix));
            if (known == folders_.end()) {
                auto e = entry_at(folder_ / prefix);
                if (!e) return std::move(e).error();
                Folder f = Folder::Missing;
                if (*e == Entry::Other) {
                    f = Folder::File;
                    files_.emplace_back(prefix);
                } else if (*e == Entry::Folder) {
                    f = has_own_git(folder_ / prefix) ? Folder::Repository : Folder::Plain;
                }
                known = folders_.emplace(std::string(prefix), f).first;
            }
            if (known->second == Folder::Missing) break;
            if (known->second == Folder::Repository && !in_index) return nested_repository_error(prefix);
        }
        auto e = entry_at(folder_ / path);
        if (!e) return std::move(e).error();
        if (*e == Entry::Other) {
            if (!in_index) files_.emplace_back(path);
        } else if (*e == Entry::Folder && !target_gitlink) {
            // A folder where the target has a file: Git removes it with everything in it.
            return walk(std::string(path));
        }
        return {};
    }

    std::vector<std::string> take() && { return std::move(files_); }

  private:
    Result<void> walk(const std::string& rel) {
        const fs::path dir = folder_ / rel;
        if (has_own_git(dir)) return nested_repository_error(rel);
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string child = rel + "/" + it->path().filename().string();
            auto e = entry_at(it->path());
            if (!e) return std::move(e).error();
            if (*e == Entry::Folder) {
                if (auto w = walk(child); !w) return w;
            } else if (*e == Entry::Other) {
                files_.push_back(child);
            }
        }
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        return {};
    }

    // What stands at each folder of the target's paths, looked at once.
    enum class Folder { Missing, File, Plain, Repository };

    const fs::path& folder_;
    std::unordered_map<std::string, Folder> folders_;
    std::vector<std::string> files_;
};

GitArgs target_index_diff_args(const ObjectId& target) {
    // Gitlinks are compared whatever the configuration says about submodules: a folder the target
    // turns from a submodule into files is exactly what is looked for.
    GitArgs a{"diff-index", "--cached", "--no-renames", "--ignore-submodules=none", "-z"};
    a.add(target).end_of_options();
    return a;
}

}  // namespace

BackupResult<std::vector<std::string>> untracked_in_the_way(const fs::path& folder, const ObjectId& target) {
    GitCall call(target_index_diff_args(target));
    call.output = GitCall::Bytes;
    auto diff = run_git(RepoHandle::folder(folder), std::move(call));
    if (!diff) return std::move(diff).error();
    Scan scan(folder);
    // ":<target mode> <index mode> <id> <id> <status>" NUL "<path>" NUL, once per differing path.
    const auto fields = split_fields(diff->out, '\0');
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string_view meta = fields[i];
        const std::string_view path = fields[i + 1];
        if (meta.size() < 15 || meta[0] != ':' || path.empty()) continue;
        const std::string_view target_mode = meta.substr(1, 6);
        const std::string_view index_mode = meta.substr(8, 6);
        // A path the target does not have: Git deletes only what the index tracks there, which the
        // snapshot holds anyway.
        if (target_mode == kNoMode) continue;
        if (auto v = scan.visit(path, index_mode != kNoMode, target_mode == kGitlinkMode); !v)
            return std::move(v).error();
    }
    return std::move(scan).take();
}

}  // namespace lb
