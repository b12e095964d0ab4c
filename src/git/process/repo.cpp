#include "src/git/process/repo.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "records/utf8.h"
#include "src/git/process/work_tree_top.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

GitCommandError unknown_repo(std::string_view repo_id) {
    return with_repo_id(git_error(ErrorCode::RepoNotFound, "unknown repo_id: " + std::string(repo_id)),
                        repo_id);
}

// The key of a folder in ids_by_path: paths compare component by component, so a trailing
// separator or a "." component makes no difference.
std::string path_key(const fs::path& p) {
    std::string s = p.lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Whether the entry's path now names another folder than the one it was registered as.
bool moved_elsewhere(const RepoEntry& e) {
    auto canonical = canonical_repo_path(e.path);
    return canonical && path_key(*canonical) != e.key;
}

}  // namespace

RepoManager::Locked::Locked(RepoManager& m, std::unique_lock<std::mutex> l)
    : manager_(&m), lock_(std::move(l)), reg_(&m.registry_), uncaught_(std::uncaught_exceptions()) {}

RepoManager::Locked::~Locked() {
    if (!lock_.owns_lock()) return;
    // Leaving by an exception may have left the maps half changed: mark the lock broken for good.
    if (std::uncaught_exceptions() > uncaught_) manager_->poisoned_ = true;
    if (reg_->dropped.empty()) return;
    const auto dropped = std::exchange(reg_->dropped, {});
    const auto on_drop = manager_->on_drop_;
    lock_.unlock();
    if (!on_drop) return;
    // What failed to end keeps running as it would have without the hook.
    try {
        on_drop(dropped);
    } catch (...) {
    }
}

void RepoManager::on_drop(std::function<void(const std::vector<std::string>&)> f) {
    std::lock_guard lk(mutex_);
    on_drop_ = std::move(f);
}

Expected<RepoManager::Locked, GitCommandError> RepoManager::lock() {
    std::unique_lock lk(mutex_);
    if (poisoned_) return git_error(ErrorCode::Io, kPoisoned);
    return Locked(*this, std::move(lk));
}

bool RepoManager::poisoned() const {
    std::lock_guard lk(mutex_);
    return poisoned_;
}

std::string new_random_id() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No random source: identifiers could collide or be guessed; there is no safe way on.
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0x0F]);
    }
    return s;
}

Result<fs::path> canonical_repo_path(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) {
        return git_error(ErrorCode::InvalidPath,
                         "failed to canonicalize path " + sanitize_utf8(p.string()) + ": " + ec.message());
    }
    return c;
}

RepoInfo repo_info_for(std::string repo_id, const fs::path& path) {
    RepoInfo info;
    info.repo_id = std::move(repo_id);
    info.path = sanitize_utf8(path.string());
    // Trailing separators and "." components name nothing; a path that then ends in ".." (or is
    // "." itself) has no last component of its own.
    std::string s = path.string();
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (s.size() < 2 || !s.ends_with("/.")) break;
        s.resize(s.size() - 2);
        if (s.empty()) s = "/";
    }
    const std::string name = fs::path(s).filename().string();
    const bool none = name.empty() || name == "/" || name == "." || name == "..";
    info.name = (none || !is_valid_utf8(name)) ? "repo" : name;
    return info;
}

RepoInfo register_repo(RepoRegistry& reg, fs::path path, std::shared_ptr<WorkTreeMemo> looked) {
    auto canonical = canonical_repo_path(path);
    const std::string key = path_key(canonical ? *canonical : path);
    if (auto it = reg.ids_by_path.find(key); it != reg.ids_by_path.end()) {
        auto e = reg.entries.find(it->second);
        if (e != reg.entries.end() && !moved_elsewhere(e->second))
            return repo_info_for(e->first, e->second.path);
        // Its id was opened through a link that names another folder now: that id is done with.
        if (e != reg.entries.end()) {
            reg.dropped.push_back(e->first);
            reg.entries.erase(e);
        }
        reg.ids_by_path.erase(it);
    }
    std::string id = new_repo_id();
    reg.entries.insert_or_assign(
        id, RepoEntry{path, std::make_shared<RepoLock>(), key,
                      looked ? std::move(looked) : std::make_shared<WorkTreeMemo>()});
    reg.ids_by_path.insert_or_assign(key, id);
    return repo_info_for(std::move(id), path);
}

Result<void> unregister_repo(RepoRegistry& reg, std::string_view repo_id) {
    auto it = reg.entries.find(std::string(repo_id));
    if (it == reg.entries.end()) return unknown_repo(repo_id);
    RepoEntry entry = std::move(it->second);
    reg.entries.erase(it);
    // A folder that is gone keeps its pair; a later opening finds it stale.
    auto canonical = canonical_repo_path(entry.path);
    if (!canonical) return {};
    if (auto p = reg.ids_by_path.find(path_key(*canonical));
        p != reg.ids_by_path.end() && p->second == repo_id)
        reg.ids_by_path.erase(p);
    return {};
}

Result<const RepoEntry*> lookup_repo(const RepoRegistry& reg, std::string_view repo_id) {
    auto it = reg.entries.find(std::string(repo_id));
    if (it == reg.entries.end()) return unknown_repo(repo_id);
    return &it->second;
}

Result<RepoEntry> current_repo_entry(RepoManager& manager, std::string_view repo_id) {
    RepoEntry entry;
    {
        auto reg = manager.lock();
        if (!reg) return std::move(reg).error();
        auto e = lookup_repo(**reg, repo_id);
        if (!e) return std::move(e).error();
        entry = **e;
    }
    if (!moved_elsewhere(entry)) return entry;
    auto reg = manager.lock();
    if (!reg) return std::move(reg).error();
    // Only the entry that was checked: a close and a new opening may have come in between.
    if (auto e = (*reg)->entries.find(std::string(repo_id));
        e != (*reg)->entries.end() && e->second.lock == entry.lock) {
        if (auto p = (*reg)->ids_by_path.find(entry.key);
            p != (*reg)->ids_by_path.end() && p->second == repo_id)
            (*reg)->ids_by_path.erase(p);
        (*reg)->dropped.push_back(e->first);
        (*reg)->entries.erase(e);
    }
    return unknown_repo(repo_id);
}

Result<RepoInfo> repo_info_by_id(const RepoRegistry& reg, std::string_view repo_id) {
    auto e = lookup_repo(reg, repo_id);
    if (!e) return std::move(e).error();
    return repo_info_for(std::string(repo_id), (*e)->path);
}

Result<RepoHandle> registered_handle(RepoManager& manager, std::string_view repo_id) {
    auto reg = manager.lock();
    if (!reg) return std::move(reg).error();
    auto e = lookup_repo(**reg, repo_id);
    if (!e) return std::move(e).error();
    return RepoHandle{(*e)->path, (*e)->lock, std::string(repo_id)};
}

Result<RepoHandle> resolve_repo(RepoManager& manager, std::string_view repo_id) {
    auto e = current_repo_entry(manager, repo_id);
    if (!e) return std::move(e).error();
    // Looked at with the manager lock released: reading the folder's files, or a Git run, never
    // holds up another repository's commands.
    auto approved = check_work_tree_top(e->path, *e->work_tree);
    if (!approved) return with_repo_id(std::move(approved).error(), repo_id);
    return RepoHandle{std::move(e->path), std::move(e->lock), std::string(repo_id), std::move(e->work_tree),
                      std::move(*approved)};
}

Result<void> check_work_tree_top_again(RepoHandle& repo) {
    if (!repo.work_tree) return {};
    auto approved = check_work_tree_top(repo.path, *repo.work_tree);
    if (!approved) return with_repo_id(std::move(approved).error(), repo.repo_id);
    repo.approved = std::move(*approved);
    return {};
}

}  // namespace lb
