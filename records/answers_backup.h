#pragma once
// The answer of `git_backup_list`: one entry per backup reference, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

class JsonWriter;

enum class BackupKind : std::uint8_t {
    Snapshot,  // a commit made of the working tree and the index at the time
    Pinned,    // an existing commit kept alive by the backup reference
};

struct BackupFileEntry {
    std::string status;  // one letter, as in a status listing
    std::string path;
    bool lossy = false;  // the path's bytes were not valid UTF-8; `path` does not reproduce them
};

struct BackupEntry {
    std::string ref_name;
    std::string sha;
    std::int64_t timestamp = 0;  // milliseconds since 1970
    std::string reason;
    BackupKind kind = BackupKind::Pinned;
    std::optional<std::string> worktree;
    std::vector<BackupFileEntry> files;
};

struct BackupListResponse {
    std::string repo_id;
    std::vector<BackupEntry> backups;
};

std::string_view backup_kind_text(BackupKind kind);
void write_json(JsonWriter& w, const BackupFileEntry& f);
void write_json(JsonWriter& w, const BackupEntry& b);
std::string encode(const BackupListResponse& r);

}  // namespace lb
