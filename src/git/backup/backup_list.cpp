/*
 * Reads the safety backups back from Git and joins each one to the files its commit changed.
 * list_backups first lists the references, which become entries sorted newest first, then feeds
 * their distinct commit ids to a second Git run whose output becomes a map keyed by id. The id is
 * the only link between the two results, so backups of the same commit show the same files. When
 * the second run passes its output cap it is repeated commit by commit, while other failures end
 * the whole call. The parsing functions start no process and copy what they keep out of the
 * listing.
 */
#include "src/git/backup/backup_list.h"

#include <algorithm>

#include "records/utf8.h"
#include "src/git/backup/backup.h"
#include "src/git/process/record_format.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kSnapshotPrefix = "larchbow backup: ";
constexpr std::string_view kWorktreeKey = "Larchbow-Worktree: ";
// The cap is told from other GitCommandFailed errors by this exact text. If it stopped matching,
// list_backups would return the error instead of going on commit by commit.
constexpr std::string_view kCapText = "git stdout exceeded max output size";


// The four fields of a backup reference, as views into the listing.
struct BackupRefFields {
    // Valid only while the listing they point into lives; backup_entry_from_record copies them
    // into strings.
    std::string_view oid, name, subject, body;
};

// The id comes first: the reader trims the first field of every record (the line break the
// listing puts between records), and a reference name may end in a character it would take for
// white space.
constexpr FormatField<BackupRefFields> kBackupRefFields[] = {
    {"%(objectname)", [](BackupRefFields& r, std::string_view v, const NoContext&) { r.oid = v; }},
    {"%(refname)", [](BackupRefFields& r, std::string_view v, const NoContext&) { r.name = v; }},
    {"%(contents:subject)", [](BackupRefFields& r, std::string_view v, const NoContext&) { r.subject = v; }},
    {"%(contents:body)", [](BackupRefFields& r, std::string_view v, const NoContext&) { r.body = v; }},
};
// One table both builds the --format argument and reads the records, so the order of the fields
// can't differ between the two.
constexpr RecordFormat<BackupRefFields> kBackupRefs{kBackupRefFields};

bool over_output_cap(const GitCommandError& e) {
    return e.code == ErrorCode::GitCommandFailed && e.message == kCapText && !e.git_stderr;
}

}  // namespace

std::pair<std::string, BackupKind> parse_backup_subject(std::string_view ref_name, std::string_view subject) {
    if (subject.starts_with(kSnapshotPrefix)) {
        std::string_view rest = subject.substr(kSnapshotPrefix.size());
        // The last " at " is the separator, so a reason may hold one itself: "larchbow backup:
        // look at file at noon" gives "look at file". Without a separator the name decides, as for
        // a pin.
        auto at = rest.rfind(" at ");
        if (at != std::string_view::npos) return {std::string(rest.substr(0, at)), BackupKind::Snapshot};
    }
    auto slash = ref_name.rfind('/');
    std::string_view seg = slash == std::string_view::npos ? ref_name : ref_name.substr(slash + 1);
    // Cut at the first dash only, so the rest keeps its own: a last segment "1700-before-merge"
    // gives "before-merge". A segment without a dash is returned whole.
    auto dash = seg.find('-');
    if (dash != std::string_view::npos) seg = seg.substr(dash + 1);
    return {std::string(seg), BackupKind::Pinned};
}

std::optional<std::string> backup_worktree_trailer(std::string_view body) {
    std::optional<std::string> found;
    for_each_line(body, [&](std::string_view line) {
        if (!found && line.starts_with(kWorktreeKey)) found = std::string(line.substr(kWorktreeKey.size()));
    });
    return found;
}

BackupEntry backup_entry_from_record(std::string_view name, std::string_view oid, std::string_view subject,
                                     std::string_view body) {
    while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
    BackupEntry e;
    e.ref_name = std::string(name);
    auto [reason, kind] = parse_backup_subject(e.ref_name, subject);
    e.reason = std::move(reason);
    e.kind = kind;
    // A pin is not searched, so a matching line in its commit's body sets no worktree.
    if (kind == BackupKind::Snapshot) e.worktree = backup_worktree_trailer(body);
    // A name without a readable time gets 0 and sorts behind those with a later one.
    e.timestamp = backup_ref_millis(e.ref_name).value_or(0);
    e.sha = std::string(oid);
    return e;
}

std::vector<BackupEntry> parse_backup_refs(std::string_view out) {
    std::vector<BackupEntry> entries;
    kBackupRefs.read(out, {}, [&](BackupRefFields&& f) {
        entries.push_back(backup_entry_from_record(f.name, f.oid, f.subject, f.body));
    });
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
        // std::sort is not stable, so equal times need the name to come out in a fixed order.
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.ref_name > b.ref_name;
    });
    return entries;
}

std::map<std::string, std::vector<BackupFileEntry>, std::less<>> parse_backup_files(std::string_view raw) {
    std::map<std::string, std::vector<BackupFileEntry>, std::less<>> m;
    // Points into the map while more ids are added, which works because std::map never moves its
    // elements on insertion.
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
        // Ids are looked for only where a status could stand. A file whose name looks like an id
        // is taken as a path below and doesn't start a new commit.
        if (is_full_object_id(tok)) {
            // A commit without changes still gets an empty list, and an id seen again goes on
            // filling its first one.
            current = &m.try_emplace(std::string(tok)).first->second;
            continue;
        }
        std::string_view status = status_letter(tok);
        std::string_view path;
        if (status == "R" || status == "C") {
            // Renames and copies carry two paths. In "R100", "old.txt", "new.txt" this reads the
            // old one and the next read replaces it with the new one.
            if (!next(path)) break;
        }
        if (!next(path)) break;
        // Checked only after the path is consumed, so that skipping an entry leaves the reader at
        // the next status.
        if (!current) continue;
        BackupFileEntry fe;
        fe.status = std::string(status);
        fe.lossy = !is_valid_utf8(path);
        // A lossy path has been altered to be valid UTF-8 and no longer holds the bytes Git
        // printed.
        fe.path = fe.lossy ? sanitize_utf8(path) : std::string(path);
        current->push_back(std::move(fe));
    }
    return m;
}

GitArgs backup_refs_args() {
    GitArgs a{"for-each-ref"};
    a.option("--format=", kBackupRefs.format(FormatStyle::RefListing)).add(kBackupRefNamespaceText);
    return a;
}

GitArgs backup_files_args() {
    // -M: a moved file is listed once, under its new path.
    return {"diff-tree", "--stdin",  "-r",
            "-z",        "-M",       "--name-status",
            "--root",    "--always", "--diff-merges=first-parent"};
}

Result<BackupListResponse> list_backups(const RepoHandle& repo, std::size_t max_output) {
    BackupListResponse resp;
    resp.repo_id = repo.repo_id;
    auto refs = run_git(repo, backup_refs_args());
    if (!refs) return std::move(refs).error();
    resp.backups = parse_backup_refs(refs->out);
    if (resp.backups.empty()) return resp;

    // These views borrow from resp.backups, so its entries and their ids must stay put until the
    // last run is done.
    std::vector<std::string_view> shas;
    shas.reserve(resp.backups.size());
    for (const auto& b : resp.backups) shas.push_back(b.sha);
    // std::unique drops only neighbours that are equal, hence the sort first.
    std::sort(shas.begin(), shas.end());
    shas.erase(std::unique(shas.begin(), shas.end()), shas.end());

    // The ids Git listed go back on standard input.
    auto list_files = [&](std::string input) {
        GitCall c{backup_files_args()};
        c.input = std::move(input);
        c.output = GitCall::Bytes;
        c.max_output = max_output;
        return run_git(repo, std::move(c));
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
                return std::move(one).error();
            }
            // The ids are distinct and each run is given one, so no commit's list is lost to a key
            // that is already there.
            files.merge(parse_backup_files(one->out));
        }
    } else if (!over_output_cap(listed.error())) {
        // A lone commit over the cap enters none of these branches: files stays empty and the
        // backup is returned without them.
        return std::move(listed).error();
    }
    for (auto& b : resp.backups) {
        // Copied, not moved, because another backup may name the same commit.
        if (auto it = files.find(b.sha); it != files.end()) b.files = it->second;
    }
    return resp;
}

Result<BackupListResponse> read_backup_list(const RepoHandle& repo, const BackupListRequest&) {
    return list_backups(repo);
}

}  // namespace lb
