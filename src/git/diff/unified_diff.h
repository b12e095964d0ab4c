#pragma once
// Reading Git's unified diffs into FileDiff records, and the listing of an untracked file as one
// added hunk.
//
//   std::string out = ...;                           // `git diff` output made with fixed_diff_args
//   std::vector<FileDiff> files = parse_unified_diff(out);   // views into `out`
//
// The parser is one pass over the text, line by line, with no copy of the text: hunk headers and
// line contents are views into it, and each hunk's line list is sized once from its header.
// It never fails: lines that fit no rule are skipped, and a section whose file name can't be read
// gives no record.
//
// What it relies on, and what the argument lists below guarantee whatever the user's
// configuration says: no colour, the "a/" and "b/" prefixes, no external diff or text conversion,
// submodules as plain sections. It reads names that Git quotes (C style) or that hold blanks from
// the "---"/"+++" and rename lines, keeps a carriage return that belongs to a line's content (so
// that patches built from CRLF files still apply), counts each hunk's lines by its header so that
// an empty context line is read as one, and takes a hunk header's ranges only from between its
// "@@" marks. A path whose type changed (Git's deletion of it followed by its creation) is one
// record of both halves.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_diff.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/text.h"

namespace lb {

// Every file section of `text` that has a readable name, in order; views into `text`, which must
// outlive the records. A temporary text would be gone before the records are read, so it is
// refused at compile time; a literal lives for the whole program and is taken.
std::vector<FileDiff> parse_unified_diff(std::string_view text);
std::vector<FileDiff> parse_unified_diff(std::string&& text) = delete;
template <std::size_t N>
std::vector<FileDiff> parse_unified_diff(const char (&literal)[N]) {
    return parse_unified_diff(std::string_view(literal, N - 1));
}

// The same reading, piece by piece as Git writes the diff (GitRunOptions::on_stdout), written
// straight into an answer as it goes: neither the output nor the records are ever held whole, and
// the writing keeps pace with Git instead of following it. Fed the pieces of a diff in order and
// finished, it has appended to `out` the items of the "files" array that encoding the records of
// parse_unified_diff gives (diff_json), comma separated.
class DiffStreamWriter {
  public:
    explicit DiffStreamWriter(std::string& out);
    ~DiffStreamWriter();
    DiffStreamWriter(const DiffStreamWriter&) = delete;
    DiffStreamWriter& operator=(const DiffStreamWriter&) = delete;

    void feed(std::string_view piece);
    // The diff has ended: text after its last line feed is a line too.
    void finish();

  private:
    struct State;
    std::string& out_;
    LineStream lines_;
    std::unique_ptr<State> state_;
};

// The new-side name of a "diff --git " line (the text after that marker) whose two names are the
// same, quoted or plain; nothing when it can't be read.
std::optional<std::string> name_from_git_line(std::string_view rest);

// The record of a path without changes: status "M", no hunks.
FileDiff default_file_diff(std::string path);

// An untracked file listed as one added hunk; the record's views point into `text` and `header`.
struct NewFileDiff {
    std::string text;
    std::string header;
    FileDiff diff;
};
// Files larger than this are not listed (the same bound as a Git run's output).
inline constexpr std::size_t kMaxNewFileBytes = 52'428'800;
// Lists `worktree`/`rel` as Git reads it (confined.h: a link is the path it points at) when that
// is valid UTF-8 text no larger than kMaxNewFileBytes; nothing otherwise. Every line becomes an
// "add" line (a CR before the LF stays in the content); a final line feed does not start another
// line.
std::unique_ptr<const NewFileDiff> new_file_diff(const std::filesystem::path& worktree, std::string_view rel);
// The same for text already read.
std::unique_ptr<const NewFileDiff> new_file_diff_from_text(std::string path, std::string text);

}  // namespace lb
