/*
 * Writes the backup list as one JSON object, with each backup's files nested in its entry. The
 * item encoders append to the caller's writer; encode creates that writer and takes the text.
 */
#include "records/answers_backup.h"

#include "records/json_writer.h"

namespace lb {

std::string_view backup_kind_text(BackupKind kind) {
    return kind == BackupKind::Snapshot ? "snapshot" : "pinned";
}

void write_json(JsonWriter& w, const BackupFileEntry& f) {
    w.begin_object().field("status", f.status).field("path", f.path).field("lossy", f.lossy).end_object();
}

void write_json(JsonWriter& w, const BackupEntry& b) {
    w.begin_object()
        .field("ref_name", b.ref_name)
        .field("sha", b.sha)
        .field("timestamp", b.timestamp)
        .field("reason", b.reason)
        .field("kind", backup_kind_text(b.kind))
        .field("worktree", b.worktree)
        .key("files")
        .begin_array();
    for (const auto& f : b.files) write_json(w, f);
    w.end_array().end_object();
}

std::string encode(const BackupListResponse& r) {
    // An estimate, not a limit: a backup with a 40-byte ref_name, a 10-byte reason and 2 files
    // adds 200 + 40 + 10 + 96 = 346. File paths aren't measured.
    std::size_t reserve = 64 + r.repo_id.size();
    for (const auto& b : r.backups)
        reserve += 200 + b.ref_name.size() + b.reason.size() + b.files.size() * 48;
    JsonWriter w(reserve);
    w.begin_object().field("repo_id", r.repo_id).key("backups").begin_array();
    for (const auto& b : r.backups) write_json(w, b);
    w.end_array().end_object();
    return w.take();
}

}  // namespace lb
