// Backup listings: the reference records (for-each-ref with NUL-separated groups of four), the
// file lists of the backups' commits (diff-tree -z --name-status), and the backup names.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "records/answers_backup.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/backup_list.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string out(as_text(data, size));

    lb::BackupListResponse resp{"rid", lb::parse_backup_refs(out)};
    for (std::size_t i = 0; i < resp.backups.size(); ++i) {
        const auto& b = resp.backups[i];
        check(contains(out, b.ref_name) && contains(out, b.sha),
              "a backup's name and commit are in the output");
        if (i > 0) {
            const auto& a = resp.backups[i - 1];
            check(a.timestamp > b.timestamp || (a.timestamp == b.timestamp && a.ref_name >= b.ref_name),
                  "backups are listed newest first", a.ref_name + " before " + b.ref_name);
        }
    }
    const auto files = lb::parse_backup_files(out);
    for (const auto& [sha, list] : files) {
        check(contains(out, sha), "a listed commit is in the output", sha);
        for (const auto& f : list) {
            check(f.status.size() == 1, "a backup file has a one-letter status");
            if (!f.lossy) check(contains(out, f.path), "a backup file's path is in the output", f.path);
        }
    }
    for (auto& b : resp.backups) {
        if (auto it = files.find(b.sha); it != files.end()) b.files = it->second;
    }
    check_json(lb::encode(std::move(resp)), "the backup list is JSON");

    // The names: the time in a reference name, its text form, and the slug of an operation.
    if (auto ms = lb::backup_ref_millis(out)) (void)lb::format_backup_time(*ms);
    if (size >= 8) {
        std::int64_t ms = 0;
        std::memcpy(&ms, data, sizeof ms);
        check(lb::format_backup_time(ms).size() >= 25, "a backup time is written in full");
    }
    for (char c : lb::slugify_ascii(out))
        check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-', "a slug is lower-case ASCII");
    (void)lb::select_expired_backups(out, 1000);
    (void)lb::backup_worktree_trailer(out);
    return 0;
}
