/*
 * Joins stash entries to a page's commits by commit id. The branch read from the page can narrow
 * the entries, the ids the page lacks can be listed, and their records are then merged into the
 * page. The merge decorates first, next works out a position for each added commit against the
 * untouched page, and only then moves both lists into the result, because the indexes view ids
 * inside those records.
 */
#include "src/git/history/log_page_stashes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lb {

namespace {

using Index = std::unordered_map<std::string_view, std::size_t>;

// The keys are views of the ids in `commits`, so the vector must outlive the index and must not
// change while it is used. An id that occurs twice keeps its first position, since emplace leaves
// an existing key alone.
Index index_by_sha(const std::vector<CommitInfo>& commits) {
    Index idx;
    idx.reserve(commits.size());
    for (std::size_t i = 0; i < commits.size(); ++i) idx.emplace(commits[i].sha, i);
    return idx;
}

std::string stash_ref_name(std::uint32_t index) {
    return "stash@{" + std::to_string(index) + "}";
}

void add_stash_decoration(CommitInfo& c, std::uint32_t index) {
    auto name = stash_ref_name(index);
    for (const auto& r : c.refs) {
        // Two entries may share one commit: it then gets a decoration for each index, such as
        // stash@{0} and stash@{2}, but none twice.
        if (r.type == RefDecorationKind::Stash && r.name == name) return;
    }
    c.refs.push_back(RefDecoration{std::move(name), RefDecorationKind::Stash, std::nullopt});
}

}  // namespace

std::string branch_from_page(const std::vector<CommitInfo>& page) {
    for (const auto& c : page) {
        for (const auto& r : c.refs) {
            // A head decoration named plain "HEAD" gives no branch name, so the search goes on
            // past it.
            if (r.type == RefDecorationKind::Head && r.name != "HEAD") return r.name;
        }
    }
    return {};
}

std::vector<StashEntry> stash_entries_for_branch(std::vector<StashEntry> entries,
                                                 std::string_view current_branch) {
    if (current_branch.empty() || current_branch == "HEAD") return entries;
    // Once a branch is known, entries that record no branch are dropped too.
    std::erase_if(entries, [&](const StashEntry& e) { return !e.branch || *e.branch != current_branch; });
    return entries;
}

bool page_holds_stash_commit(const std::vector<CommitInfo>& page, const std::vector<StashEntry>& entries) {
    if (entries.empty()) return false;
    std::unordered_set<std::string_view> shas;
    for (const auto& e : entries) shas.insert(e.sha);
    return std::any_of(page.begin(), page.end(), [&](const CommitInfo& c) { return shas.contains(c.sha); });
}

std::vector<std::string> missing_stash_commits(const std::vector<CommitInfo>& page,
                                               const std::vector<StashEntry>& entries) {
    auto idx = index_by_sha(page);
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> out;
    for (const auto& e : entries) {
        // The insert comes last, so `seen` takes in just the ids that are written out.
        if (e.sha.empty() || idx.contains(e.sha) || !seen.insert(e.sha).second) continue;
        out.push_back(e.sha);
    }
    return out;
}

std::vector<CommitInfo> place_stash_commits(std::vector<CommitInfo> page,
                                            std::vector<CommitInfo> stash_commits,
                                            const std::vector<StashEntry>& entries) {
    // Neither vector changes size below while these indexes are in use.
    const auto page_idx = index_by_sha(page);
    std::vector<CommitInfo> added;
    {
        // Holds copies of the ids, not views, because each record is moved into `added` right
        // after its check.
        std::unordered_set<std::string> seen;
        for (auto& c : stash_commits) {
            if (page_idx.contains(c.sha) || !seen.insert(c.sha).second) continue;
            added.push_back(std::move(c));
        }
    }
    // Built only once `added` is complete: growing it would move the ids the index views.
    const auto added_idx = index_by_sha(added);

    for (const auto& e : entries) {
        if (auto it = page_idx.find(e.sha); it != page_idx.end()) {
            add_stash_decoration(page[it->second], e.index);
        } else if (auto jt = added_idx.find(e.sha); jt != added_idx.end()) {
            add_stash_decoration(added[jt->second], e.index);
        }
    }
    if (added.empty()) return page;

    // Where each added commit goes: before the first older page commit, and never below a parent.
    struct Slot {
        std::size_t before;
        std::size_t added;
    };
    std::vector<Slot> slots;
    slots.reserve(added.size());
    for (std::size_t j = 0; j < added.size(); ++j) {
        const auto& c = added[j];
        std::size_t before = page.size();
        for (std::size_t i = 0; i < page.size(); ++i) {
            // With page times 50, 40 and 30, a commit of time 40 gets position 2, after its equal.
            // If its parent stands at position 1, the loop over the parents lowers that to 1.
            if (page[i].timestamp < c.timestamp) {
                before = i;
                break;
            }
        }
        for (const auto& p : c.parents) {
            if (auto it = page_idx.find(p); it != page_idx.end()) before = std::min(before, it->second);
        }
        slots.push_back({before, j});
    }
    // Commits for the same position go newest first; equal times keep the order they were given
    // in.
    std::stable_sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
        if (a.before != b.before) return a.before < b.before;
        return added[a.added].timestamp > added[b.added].timestamp;
    });

    std::vector<CommitInfo> out;
    out.reserve(page.size() + added.size());
    // The slots ascend by `before`, so one cursor serves the whole page; those equal to
    // page.size() are left for the last loop.
    std::size_t k = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        while (k < slots.size() && slots[k].before == i) out.push_back(std::move(added[slots[k++].added]));
        out.push_back(std::move(page[i]));
    }
    while (k < slots.size()) out.push_back(std::move(added[slots[k++].added]));
    return out;
}

}  // namespace lb
