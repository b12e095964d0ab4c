/*
 * Turns the records of a status listing into entries, JSON and a discard plan. The free functions
 * walk the whole output and work on views into it. The stream reader takes the output in pieces
 * instead, packs the entries into blocks per section and writes them out later. It needs its calls
 * in order: feed for the pieces, then finish, then the results, with write_files emptying the
 * lists. Both ways share the branch header test and the entry writer.
 */
#include "src/git/repo/status_parse.h"

#include <unordered_map>

#include "records/json_writer.h"

namespace lb {

namespace status_detail {

// The last field is never split, which keeps a path with spaces whole: "1 M. my file" with max 3
// gives "1", "M." and "my file". Empty text still gives one empty field, so max must be at least
// 1.
std::size_t split_spaces(std::string_view rec, std::size_t max, std::string_view* fields) {
    std::size_t n = 0;
    while (n + 1 < max) {
        const auto sp = rec.find(' ');
        if (sp == std::string_view::npos) break;
        fields[n++] = rec.substr(0, sp);
        rec.remove_prefix(sp + 1);
    }
    fields[n++] = rec;
    return n;
}

std::pair<std::string_view, std::string_view> first_char(std::string_view s) {
    if (s.empty()) return {s, s};
    const std::size_t len = utf8_step(s, 0).length;
    return {s.substr(0, len), s.substr(len)};
}

// Nothing is returned both for other records and for a detached HEAD; `changed` tells them apart.
// Callers must test it first, or each ordinary record would wipe the branch already found.
std::optional<std::string_view> branch_header(std::string_view rec, bool& changed) {
    static constexpr std::string_view kHead = "# branch.head ";
    changed = rec.size() >= kHead.size() && rec.substr(0, kHead.size()) == kHead;
    if (!changed) return std::nullopt;
    const auto rest = rec.substr(kHead.size());
    if (rest == "(detached)") return std::nullopt;
    return rest;
}

}  // namespace status_detail

std::optional<std::string_view> status_branch(std::string_view out) {
    std::optional<std::string_view> branch;
    for_each_status_record(out, [&](std::string_view rec, std::optional<std::string_view>) {
        bool changed = false;
        auto b = status_detail::branch_header(rec, changed);
        if (changed) branch = b;
    });
    return branch;
}

StatusParse parse_status_porcelain(std::string_view out) {
    StatusParse p;
    if (auto b = status_branch(out)) p.branch = std::string(*b);
    std::vector<StatusEntry> unstaged;
    std::vector<StatusEntry> untracked;
    for_each_status_entry(out, [&](const StatusEntryView& e) {
        StatusEntry owned{std::string(e.path),
                          e.old_path ? std::optional<std::string>(std::string(*e.old_path)) : std::nullopt,
                          e.status, e.staged()};
        // Staged entries go straight to the result. The other two kinds wait in their own lists,
        // because one record can yield a staged and an unstaged entry.
        switch (e.section) {
            case StatusSection::Staged:
                p.files.push_back(std::move(owned));
                break;
            case StatusSection::Unstaged:
                unstaged.push_back(std::move(owned));
                break;
            case StatusSection::Untracked:
                untracked.push_back(std::move(owned));
                break;
        }
    });
    p.files.reserve(p.files.size() + unstaged.size() + untracked.size());
    for (auto& e : unstaged) p.files.push_back(std::move(e));
    for (auto& e : untracked) p.files.push_back(std::move(e));
    return p;
}

namespace {

void write_entry(JsonWriter& w, const StatusEntryView& e) {
    // The array has no closing NUL, so the view below is given its length.
    const char status[1] = {e.status};
    w.begin_object().field("path", e.path);
    if (e.old_path) w.field("old_path", *e.old_path);
    w.field("status", std::string_view(status, 1)).field("staged", e.staged()).end_object();
}

}  // namespace

void write_status_files(JsonWriter& w, std::string_view out) {
    // The answer lists every staged entry first, then the unstaged, then the untracked ones, each in
    // record order. Walking the output once per part keeps nothing but the answer itself in memory.
    w.begin_array();
    for (auto section : {StatusSection::Staged, StatusSection::Unstaged, StatusSection::Untracked}) {
        for_each_status_entry(out, [&](const StatusEntryView& e) {
            if (e.section == section) write_entry(w, e);
        });
    }
    w.end_array();
}

namespace {

// {"path":"…","status":"X","staged":false}, plus ,"old_path":"…" and the separating comma.
std::size_t entry_json_size(const StatusEntryView& e) {
    static constexpr std::size_t kEntry = 41;
    static constexpr std::size_t kOldPath = 14;
    return kEntry + e.path.size() + (e.old_path ? kOldPath + e.old_path->size() : 0);
}

}  // namespace

std::size_t status_files_json_size(std::string_view out) {
    std::size_t n = 2;
    for_each_status_entry(out, [&](const StatusEntryView& e) { n += entry_json_size(e); });
    return n;
}

// ---- StatusStreamReader ----

namespace {

// Small enough that the entries are given back in many steps as the answer is written.
constexpr std::size_t kEntryBlock = 256 * 1024;

// The entries of one block of a section's list.
void write_block(JsonWriter& w, std::string_view list, StatusSection section) {
    // Relies on the layout written by record(): every entry lies whole within one block, and its
    // paths hold no NUL because records are cut there. Each find therefore succeeds.
    while (!list.empty()) {
        StatusEntryView e;
        e.status = list[0];
        const bool has_old = list[1] == '1';
        list.remove_prefix(2);
        auto nul = list.find('\0');
        e.path = list.substr(0, nul);
        list.remove_prefix(nul + 1);
        if (has_old) {
            nul = list.find('\0');
            e.old_path = list.substr(0, nul);
            list.remove_prefix(nul + 1);
        }
        e.section = section;
        write_entry(w, e);
    }
}

}  // namespace

void StatusStreamReader::feed(std::string_view piece) {
    cutter_.feed(piece,
                 [this](std::string_view rec, std::optional<std::string_view> src) { record(rec, src); });
}

void StatusStreamReader::finish() {
    // Without this call, a last record with no closing NUL, or a rename still waiting for its
    // source, would be lost.
    cutter_.finish([this](std::string_view rec, std::optional<std::string_view> src) { record(rec, src); });
}

void StatusStreamReader::record(std::string_view rec, std::optional<std::string_view> src) {
    bool changed = false;
    auto b = status_detail::branch_header(rec, changed);
    if (changed) {
        // Copied, since `rec` is only a view into the piece being fed or a temporary.
        branch_ = b ? std::optional<std::string>(std::string(*b)) : std::nullopt;
        detached_ = !b;
    }
    std::string_view fields[11];
    auto keep = [&](const StatusEntryView& e) {
        auto& blocks = entries_[static_cast<std::size_t>(e.section)];
        // The 3 counts the status letter, the source flag and the NUL after the path. "a.txt"
        // needs 8 bytes; with the source "b.txt" it needs 14.
        const std::size_t n = 3 + e.path.size() + (e.old_path ? e.old_path->size() + 1 : 0);
        // An entry that does not fit starts a new block and is never split. One larger than
        // kEntryBlock gets a block of its own size.
        if (blocks.empty() || blocks.back().room() < n) blocks.emplace_back(std::max(kEntryBlock, n));
        auto& list = blocks.back();
        list.push_back(e.status);
        list.push_back(e.old_path ? '1' : '0');
        list.append(e.path).push_back('\0');
        if (e.old_path) list.append(*e.old_path).push_back('\0');
        json_size_ += entry_json_size(e);
    };
    status_detail::record_entries(rec, src, fields, keep);
}

std::optional<std::string_view> StatusStreamReader::branch() const {
    if (!branch_) return std::nullopt;
    return std::string_view(*branch_);
}

void StatusStreamReader::write_files(JsonWriter& w) {
    w.begin_array();
    for (std::size_t section = 0; section < 3; ++section) {
        auto& blocks = entries_[section];
        for (auto& block : blocks) {
            write_block(w, block.view(), static_cast<StatusSection>(section));
            // Released only after write_block returns, as the entry views point into this block.
            block.release();
        }
        blocks.clear();
    }
    w.end_array();
}

DiscardPlan collect_discard_paths(std::string_view status_out, const std::vector<std::string>& paths) {
    struct Seen {
        bool any = false;
        bool all_untracked = true;
    };
    // One walk over the entries however many paths are asked for; paths compare byte for byte.
    std::unordered_map<std::string_view, Seen> seen;
    seen.reserve(paths.size());
    // The keys are views into `paths`. A repeated path shares one Seen, yet the last loop still
    // plans it once per position.
    for (const auto& p : paths) seen.emplace(p, Seen{});
    auto note = [&](std::string_view key, char status) {
        auto it = seen.find(key);
        if (it == seen.end()) return;
        it->second.any = true;
        // A single entry other than "?" makes the path count as tracked.
        if (status != '?') it->second.all_untracked = false;
    };
    for_each_status_entry(status_out, [&](const StatusEntryView& e) {
        note(e.path, e.status);
        // Lets a request for the old name of a rename find its entry.
        if (e.old_path && *e.old_path != e.path) note(*e.old_path, e.status);
    });
    DiscardPlan plan;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& p = paths[i];
        const auto& s = seen.at(p);
        // `any` has to be tested first: all_untracked starts as true, even for a path without
        // entries.
        if (s.any) {
            plan.work.push_back({p, s.all_untracked, i});
        } else {
            plan.unchanged.push_back(p);
        }
    }
    return plan;
}

}  // namespace lb
