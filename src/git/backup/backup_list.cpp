#include "src/git/backup/backup_list.h"

#include <algorithm>

#include "records/json_writer.h"
#include "src/git/backup/backup.h"
#include "src/git/process/executor.h"
#include "src/git/process/failure.h"
#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"

namespace lb {

namespace {

constexpr std::string_view kSnapshotPrefix = "larchbow backup: ";
constexpr std::string_view kWorktreeKey = "Larchbow-Worktree: ";

bool is_commit_id(std::string_view t) {
    if (t.size() != 40 && t.size() != 64) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

std::pair<std::string, BackupKind> parse_backup_subject(std::string_view ref_name, std::string_view subject) {
    if (subject.starts_with(kSnapshotPrefix)) {
        std::string_view rest = subject.substr(kSnapshotPrefix.size());
        auto at = rest.rfind(" at ");
        if (at != std::string_view::npos) return {std::string(rest.substr(0, at)), BackupKind::Snapshot};
    }
    auto slash = ref_name.rfind('/');
    std::string_view seg = slash == std::string_view::npos ? ref_name : ref_name.substr(slash + 1);
    auto dash = seg.find('-');
    if (dash != std::string_view::npos) seg = seg.substr(dash + 1);
    return {std::string(seg), BackupKind::Pinned};
}

std::optional<std::string> backup_worktree_trailer(std::string_view body) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::string_view line = nl == std::string_view::npos ? body.substr(pos) : body.substr(pos, nl - pos);
        pos = nl == std::string_view::npos ? body.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kWorktreeKey)) return std::string(line.substr(kWorktreeKey.size()));
    }
    return std::nullopt;
}

BackupEntry backup_entry_from_record(std::string_view name, std::string_view oid, std::string_view subject,
                                     std::string_view body) {
    while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
    BackupEntry e;
    e.ref_name = std::string(name);
    auto [reason, kind] = parse_backup_subject(e.ref_name, subject);
    e.reason = std::move(reason);
    e.kind = kind;
    if (kind == BackupKind::Snapshot) e.worktree = backup_worktree_trailer(body);
    e.timestamp = backup_ref_millis(e.ref_name).value_or(0);
    e.sha = std::string(oid);
    return e;
}

std::vector<BackupEntry> parse_backup_refs(std::string_view out) {
    std::vector<BackupEntry> entries;
    std::string_view f[4];
    int n = 0;
    std::size_t pos = 0;
    for (bool last = false; !last;) {
        std::size_t nul = out.find('\0', pos);
        last = nul == std::string_view::npos;
        f[n++] = last ? out.substr(pos) : out.substr(pos, nul - pos);
        pos = nul + 1;
        if (n == 4) {
            entries.push_back(backup_entry_from_record(f[0], f[1], f[2], f[3]));
            n = 0;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.ref_name > b.ref_name;
    });
    return entries;
}

std::map<std::string, std::vector<BackupFileEntry>, std::less<>> parse_backup_files(std::string_view raw) {
    std::map<std::string, std::vector<BackupFileEntry>, std::less<>> m;
    std::vector<BackupFileEntry>* current = nullptr;
    std::size_t pos = 0;
    // The next non-empty NUL-terminated token (a trailing piece without its NUL counts too).
    auto next = [&](std::string_view& tok) {
        while (pos < raw.size()) {
            std::size_t nul = raw.find('\0', pos);
            std::size_t end = nul == std::string_view::npos ? raw.size() : nul;
            tok = raw.substr(pos, end - pos);
            pos = nul == std::string_view::npos ? raw.size() : nul + 1;
            if (!tok.empty()) return true;
        }
        return false;
    };
    std::string_view tok;
    while (next(tok)) {
        if (is_commit_id(tok)) {
            current = &m.try_emplace(std::string(tok)).first->second;
            continue;
        }
        std::string_view status = status_letter(tok);
        std::string_view path;
        if (status == "R" || status == "C") {
            if (!next(path)) break;
        }
        if (!next(path)) break;
        if (!current) continue;
        BackupFileEntry fe;
        fe.status = std::string(status);
        fe.lossy = !is_valid_utf8(path);
        fe.path = fe.lossy ? sanitize_utf8(path) : std::string(path);
        current->push_back(std::move(fe));
    }
    return m;
}

}  // namespace lb

namespace lb {

namespace {

constexpr std::string_view kCapText = "git stdout exceeded max output size";

bool over_output_cap(const GitExecError& e) {
    return e.kind == GitExecError::Kind::Other && e.message == kCapText;
}

}  // namespace

const std::vector<std::string>& backup_files_args() {
    // -M: a moved file is listed once, under its new path.
    static const std::vector<std::string> args = {"diff-tree", "--stdin",  "-r",
                                                  "-z",        "-M",       "--name-status",
                                                  "--root",    "--always", "--diff-merges=first-parent"};
    return args;
}

Result<BackupListResponse> list_backups(const std::filesystem::path& folder, std::string_view repo_id,
                                        std::size_t max_output) {
    BackupListResponse resp;
    resp.repo_id = std::string(repo_id);
    auto refs = run_git_output(
        folder,
        {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(contents:subject)%00%(contents:body)%00",
         std::string(kBackupRefNamespace)});
    if (!refs) return with_repo_id(classify_git_failure(std::move(refs).error()), repo_id);
    resp.backups = parse_backup_refs(refs->out);
    if (resp.backups.empty()) return resp;

    std::vector<std::string_view> shas;
    shas.reserve(resp.backups.size());
    for (const auto& b : resp.backups) shas.push_back(b.sha);
    std::sort(shas.begin(), shas.end());
    shas.erase(std::unique(shas.begin(), shas.end()), shas.end());

    auto list_files = [&](std::string input) {
        GitRunOptions opts = default_git_options();
        opts.max_output = max_output;
        opts.stdin_data = std::move(input);
        return spawn_git(folder, backup_files_args(), opts);
    };
    std::string input;
    for (auto s : shas) input.append(s).push_back('\n');
    std::map<std::string, std::vector<BackupFileEntry>, std::less<>> files;
    auto listed = list_files(std::move(input));
    if (listed) {
        files = parse_backup_files(listed->out);
    } else if (over_output_cap(listed.error()) && shas.size() > 1) {
        for (auto s : shas) {
            auto one = list_files(std::string(s) + "\n");
            if (!one) {
                // A single backup whose own list passes the cap is shown without files.
                if (over_output_cap(one.error())) continue;
                return with_repo_id(classify_git_failure(std::move(one).error()), repo_id);
            }
            files.merge(parse_backup_files(one->out));
        }
    } else if (!over_output_cap(listed.error())) {
        return with_repo_id(classify_git_failure(std::move(listed).error()), repo_id);
    }
    for (auto& b : resp.backups) {
        if (auto it = files.find(b.sha); it != files.end()) b.files = it->second;
    }
    return resp;
}

}  // namespace lb
