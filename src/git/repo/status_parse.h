#pragma once
// Reading `git status --porcelain=v2 -z --branch` output.
//
// A status of a big working tree can list 100k paths, so the reader works on views into Git's
// output: records are cut at NUL bytes as they are met and entries are handed to a callback (or
// written straight into the answer) without copying a path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/large_buffer.h"
#include "src/git/process/text.h"

namespace lb {

class JsonWriter;

// The three parts of the entry list, in the order they are listed.
enum class StatusSection : std::uint8_t { Staged, Unstaged, Untracked };

// One side of one changed path, as views into the status output.
struct StatusEntryView {
    std::string_view path;
    std::optional<std::string_view> old_path;  // the source of a rename or copy
    char status = 'M';                         // one of A C D M R U ?
    StatusSection section = StatusSection::Staged;
    bool submodule = false;  // the entry is a submodule's (its "S..." field)
    bool staged() const { return section == StatusSection::Staged; }
};

// An owned entry, for callers that keep entries past the output's lifetime.
struct StatusEntry {
    std::string path;
    std::optional<std::string> old_path;
    char status = 'M';
    bool staged = false;
};

// The branch of the last "# branch.head " header: nothing when there is no header or HEAD is
// detached, the empty text for an empty header.
std::optional<std::string_view> status_branch(std::string_view out);

// Calls `fn(const StatusEntryView&)` for every entry in record order (sections interleaved).
template <class Fn>
void for_each_status_entry(std::string_view out, Fn&& fn);
template <class Fn>
void for_each_status_record(std::string_view out, Fn&& fn);

// Every entry in answer order: staged, then unstaged, then untracked, each in record order.
struct StatusParse {
    std::vector<StatusEntry> files;
    std::optional<std::string> branch;
};
StatusParse parse_status_porcelain(std::string_view out);

// Writes the entries as the JSON array of the status answer, in answer order, straight from the
// output: no entry is copied. Each entry is an object {path, [old_path], status, staged}.
void write_status_files(JsonWriter& w, std::string_view out);

// An upper-bound estimate of the bytes `write_status_files` writes (exact unless paths need
// escaping), so that the answer buffer is allocated once.
std::size_t status_files_json_size(std::string_view out);

// What discarding `paths` (validated, in request order) has to do, judged from a status output:
// each path with entries (its own, or a rename's whose source it is) once per request position,
// untracked when every such entry is "?"; and the paths without any entry, in request order.
struct DiscardPlan {
    struct Item {
        std::string path;
        bool untracked = false;
        std::size_t index = 0;  // its position in `paths`
    };
    std::vector<Item> work;
    std::vector<std::string> unchanged;
};
DiscardPlan collect_discard_paths(std::string_view status_out, const std::vector<std::string>& paths);

// The record cutting of for_each_status_record, for output fed piece by piece as Git writes it
// (GitCall::on_stdout): `fn(record, source)` is called for each record as soon as it is whole.
// Only a record begun in an earlier piece is held.
class StatusRecordCutter {
  public:
    template <class Fn>
    void feed(std::string_view piece, Fn&& fn);
    // The output has ended: the text after its last NUL is a record too.
    template <class Fn>
    void finish(Fn&& fn);

  private:
    template <class Fn>
    void piece(std::string_view p, Fn& fn);

    NulFieldStream records_;
    std::optional<std::string> rename_;  // a "2" record waiting for its source
};

// The same reading, piece by piece as Git writes the output (GitRunOptions::on_stdout), so that
// the output is never held whole: only a compact list of the entries (a few bytes besides each
// path) and the branch are kept. Fed the pieces of an output in order and finished, it gives what
// the functions above give for the whole output.
class StatusStreamReader {
  public:
    void feed(std::string_view piece);
    // The output has ended: the text after its last NUL is a record too.
    void finish();

    // As status_branch.
    std::optional<std::string_view> branch() const;
    // Whether the last "# branch.head " header said HEAD is detached.
    bool detached() const { return detached_; }
    // As status_files_json_size and write_status_files. Writing hands the entries over: each block
    // of them is given back as soon as it is written, so that they and the answer are never held
    // whole together; the list is empty afterwards.
    std::size_t files_json_size() const { return json_size_; }
    void write_files(JsonWriter& w);

  private:
    void record(std::string_view rec, std::optional<std::string_view> src);

    StatusRecordCutter cutter_;
    // Per section, each entry as: status letter, '1' when a source path follows, path, NUL, and
    // then the source path and NUL; in blocks that are filled and never moved, so that the list
    // takes no more memory than its entries and is never copied as it grows.
    std::vector<MappedBlock> entries_[3];
    std::size_t json_size_ = 2;
    std::optional<std::string> branch_;
    bool detached_ = false;
};

// ---- Record level, shared by the functions above ----

namespace status_detail {

// Splits `rec` at single spaces into at most `max` fields, the last keeping the rest. Gives the
// number of fields written to `fields`.
std::size_t split_spaces(std::string_view rec, std::size_t max, std::string_view* fields);

// The first character of a text (a whole UTF-8 sequence; an invalid byte counts as one character)
// and what follows it.
std::pair<std::string_view, std::string_view> first_char(std::string_view s);

// Entries of one "1" or "2" record (fields already split); `src` is the rename source, if any.
template <class Fn>
void ordinary_entries(const std::string_view* f, std::size_t n, std::optional<std::string_view> src, Fn& fn) {
    if (n < 3) return;
    const std::string_view path = f[n - 1];
    auto [x, rest] = first_char(f[1]);
    auto y = first_char(rest).first;
    if (x.empty()) x = ".";
    if (y.empty()) y = ".";
    const bool submodule = !f[2].empty() && f[2][0] == 'S';
    if (x != ".") {
        const char c = status_letter(x)[0];
        StatusEntryView e;
        e.path = path;
        if (c == 'R' || c == 'C') e.old_path = src;
        e.status = c;
        e.section = StatusSection::Staged;
        e.submodule = submodule;
        fn(e);
    }
    // A submodule whose only change is untracked content inside it is not a change of its own.
    if (y != "." && !(y == "M" && f[2] == "S..U")) {
        const char c = status_letter(y)[0];
        StatusEntryView e;
        e.path = path;
        if (c == 'R' || c == 'C') e.old_path = src;
        e.status = c;
        e.section = StatusSection::Unstaged;
        e.submodule = submodule;
        fn(e);
    }
}

// Entries of one non-empty record (`src`: the record that a "2" record uses up as its source).
// `fields` is room for 11 fields.
template <class Fn>
void record_entries(std::string_view rec, std::optional<std::string_view> src, std::string_view* fields,
                    Fn& fn) {
    switch (rec[0]) {
        case '1':
            ordinary_entries(fields, split_spaces(rec, 9, fields), std::nullopt, fn);
            break;
        case '2':
            ordinary_entries(fields, split_spaces(rec, 10, fields), src, fn);
            break;
        case 'u': {
            if (split_spaces(rec, 11, fields) < 11) break;
            StatusEntryView e;
            e.path = fields[10];
            e.status = 'U';
            e.section = StatusSection::Staged;
            fn(e);
            e.section = StatusSection::Unstaged;
            fn(e);
            break;
        }
        case '?': {
            if (rec.size() < 2 || rec[1] != ' ') break;
            StatusEntryView e;
            e.path = rec.substr(2);
            e.status = '?';
            e.section = StatusSection::Untracked;
            fn(e);
            break;
        }
        default:
            break;  // headers ("#"), ignored files ("!") and anything unknown
    }
}

// The branch named by a "# branch.head " header record: `changed` false for any other record;
// else nothing for a detached HEAD.
std::optional<std::string_view> branch_header(std::string_view rec, bool& changed);

}  // namespace status_detail

// Calls `fn(record, source)` for every non-empty record; `source` is the record that a rename or
// copy record ("2") uses up as its source path (absent when the output ends after it).
template <class Fn>
void for_each_status_record(std::string_view out, Fn&& fn) {
    std::size_t pos = 0;
    const std::size_t end = out.size();
    // Cuts the next record; gives false past the end. The piece after the last NUL is a record too.
    auto next = [&](std::string_view& rec) {
        if (pos > end) return false;
        const auto nul = out.find('\0', pos);
        if (nul == std::string_view::npos) {
            rec = out.substr(pos);
            pos = end + 1;
        } else {
            rec = out.substr(pos, nul - pos);
            pos = nul + 1;
        }
        return true;
    };
    std::string_view rec;
    while (next(rec)) {
        if (rec.empty()) continue;
        std::optional<std::string_view> src;
        if (rec[0] == '2') {
            std::string_view s;
            if (next(s)) src = s;
        }
        fn(rec, src);
    }
}

template <class Fn>
void for_each_status_entry(std::string_view out, Fn&& fn) {
    std::string_view fields[11];
    for_each_status_record(out, [&](std::string_view rec, std::optional<std::string_view> src) {
        status_detail::record_entries(rec, src, fields, fn);
    });
}

template <class Fn>
void StatusRecordCutter::feed(std::string_view piece, Fn&& fn) {
    records_.feed(piece, [&](std::string_view rec) { this->piece(rec, fn); });
}

template <class Fn>
void StatusRecordCutter::finish(Fn&& fn) {
    // The text after the last NUL is a record even when empty: it is a waiting "2" record's source.
    const std::string last = records_.take_tail();
    piece(std::string_view(last), fn);
    if (rename_) {
        const std::string rec = std::move(*rename_);
        rename_.reset();
        fn(std::string_view(rec), std::optional<std::string_view>());
    }
}

template <class Fn>
void StatusRecordCutter::piece(std::string_view p, Fn& fn) {
    // A "2" record uses up the next piece, empty or not, as its source; other empty pieces are no
    // records.
    if (rename_) {
        const std::string rec = std::move(*rename_);
        rename_.reset();
        fn(std::string_view(rec), std::optional<std::string_view>(p));
        return;
    }
    if (p.empty()) return;
    if (p[0] == '2') {
        rename_ = std::string(p);
        return;
    }
    fn(p, std::optional<std::string_view>());
}

}  // namespace lb
