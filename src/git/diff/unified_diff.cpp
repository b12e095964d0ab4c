#include "src/git/diff/unified_diff.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "records/large_buffer.h"
#include "records/utf8.h"
#include "src/git/process/confined.h"

namespace lb {

namespace {

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Git ends its own lines with LF; a CR left before it comes from a text that went through a CRLF
// conversion. Structural lines drop it, content lines keep it.
std::string_view chomp_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// A file name of a "---"/"+++" line or of a rename line: quoted, or plain up to the end of the
// line. Git puts a tab behind a plain name that holds a blank; a name that really ends in a tab
// would have been quoted.
std::optional<std::string> read_name(std::string_view s) {
    if (!s.empty() && s.front() == '"') {
        auto q = unquote_c_style(s);
        if (!q) return std::nullopt;
        return std::move(q->first);
    }
    if (!s.empty() && s.back() == '\t') s.remove_suffix(1);
    return std::string(s);
}

std::optional<std::string> strip_prefix(std::optional<std::string> name, std::string_view prefix) {
    if (!name || !starts_with(*name, prefix)) return std::nullopt;
    name->erase(0, prefix.size());
    return name;
}

}  // namespace

// Sections without "---"/"+++" lines (binary files, mode changes, empty files) name the same file
// on both sides.
std::optional<std::string> name_from_git_line(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"') {
        auto first = unquote_c_style(rest);
        if (!first || first->second >= rest.size() || rest[first->second] != ' ') return std::nullopt;
        auto second = rest.substr(first->second + 1);
        return strip_prefix(read_name(second), "b/");
    }
    if (rest.back() == '"') {
        for (auto p = rest.find(" \""); p != std::string_view::npos; p = rest.find(" \"", p + 1)) {
            auto q = unquote_c_style(rest.substr(p + 1));
            if (q && p + 1 + q->second == rest.size()) return strip_prefix(std::move(q->first), "b/");
        }
        return std::nullopt;
    }
    // "a/N b/N": the two halves are equal, so the middle is known from the length.
    if (rest.size() >= 5 && (rest.size() - 5) % 2 == 0) {
        const auto n = (rest.size() - 5) / 2;
        if (starts_with(rest, "a/") && rest.substr(2 + n, 3) == " b/" &&
            rest.substr(2, n) == rest.substr(5 + n)) {
            return std::string(rest.substr(5 + n));
        }
    }
    auto b = rest.find(" b/");
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(b + 3));
}

namespace {

// What a section's extended header lines said, and its counts so far.
struct SectionState {
    std::string git_line;                 // the text after "diff --git ", CR dropped
    std::optional<std::string> old_name;  // from "--- a/..."
    std::optional<std::string> new_name;  // from "+++ b/..."
    std::optional<std::string> moved_to;  // from "rename to" / "copy to"
    bool old_null = false;
    bool new_null = false;
    bool deleted = false;           // "deleted file mode"
    bool created = false;           // "new file mode"
    bool follows_deletion = false;  // the section before is a deletion
    bool is_binary = false;
    bool in_hunk = false;
    std::uint32_t old_left = 0;
    std::uint32_t new_left = 0;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;

    // The section's path (its names are used up); nothing when none can be read. Header lines
    // come before the first hunk, so this is known from the first hunk on.
    std::optional<std::string> take_path() {
        if (moved_to) return std::move(moved_to);
        if (new_name && !new_null) return std::move(new_name);
        if (old_name && !old_null) return std::move(old_name);
        return name_from_git_line(git_line);
    }
};

// Git writes a path whose type changed (a file that became a link or a submodule, or the other way
// round) as two sections of that path, one after the other: its deletion, then its creation. Both
// are the path's diff: the sinks below give them as one record, the hunks of both in order and
// their counts added up.
bool second_half(const SectionState& s, std::string_view deleted_path, std::string_view path) {
    return s.follows_deletion && s.created && path == deleted_path;
}

// The reading itself, one line at a time (each without its line feed), reported to a sink:
//   begin()                                  a "diff --git " section starts
//   hunk(section, header, range)             a hunk starts (header: its line, CR dropped)
//   line(kind, content)                      a line of the file, in the current hunk
//   end(section)                             the section ends
template <class Sink>
class LineReader {
  public:
    explicit LineReader(Sink& sink) : sink_(sink) {}

    void line(std::string_view line) {
        // A section header: content lines never start with 'd' (they carry a marker).
        if (!line.empty() && line.front() == 'd' && starts_with(line, "diff ")) {
            if (active_) sink_.end(s_);
            const bool follows_deletion = active_ && s_.deleted;
            active_ = starts_with(line, "diff --git ");
            if (active_) {
                s_ = SectionState{};
                s_.git_line = std::string(chomp_cr(line.substr(11)));
                s_.follows_deletion = follows_deletion;
                sink_.begin();
            }
            return;
        }
        if (!active_) return;  // before the first section and inside a combined diff
        SectionState& s = s_;

        if (line.size() > 2 && line[0] == '@' && starts_with(line, "@@ ")) {
            if (auto r = read_hunk_header(line)) {
                sink_.hunk(s, chomp_cr(line), *r);
                s.in_hunk = true;
                s.old_left = r->old_lines;
                s.new_left = r->new_lines;
                return;
            }
        }

        if (!s.in_hunk) {
            // Extended header lines, before the first hunk.
            if (starts_with(line, "--- ")) {
                auto v = chomp_cr(line.substr(4));
                s.old_null = v == "/dev/null";
                if (!s.old_null) s.old_name = strip_prefix(read_name(v), "a/");
            } else if (starts_with(line, "+++ ")) {
                auto v = chomp_cr(line.substr(4));
                s.new_null = v == "/dev/null";
                if (!s.new_null) s.new_name = strip_prefix(read_name(v), "b/");
            } else if (starts_with(line, "deleted file mode ")) {
                s.deleted = true;
            } else if (starts_with(line, "new file mode ")) {
                s.created = true;
            } else if (starts_with(line, "rename to ")) {
                s.moved_to = read_name(chomp_cr(line.substr(10)));
            } else if (starts_with(line, "copy to ")) {
                s.moved_to = read_name(chomp_cr(line.substr(8)));
            } else if (starts_with(line, "Binary files ") || starts_with(line, "GIT binary patch")) {
                s.is_binary = true;
            }
            return;
        }

        const bool counted = s.old_left > 0 || s.new_left > 0;
        if (line.empty()) {
            // An empty context line (diff.suppressBlankEmpty), only where the hunk expects lines.
            if (counted) {
                sink_.line(DiffLineKind::Context, line);
                if (s.old_left) --s.old_left;
                if (s.new_left) --s.new_left;
            }
            return;
        }
        switch (line.front()) {
            case ' ':
                sink_.line(DiffLineKind::Context, line.substr(1));
                if (s.old_left) --s.old_left;
                if (s.new_left) --s.new_left;
                break;
            case '-':
                sink_.line(DiffLineKind::Del, line.substr(1));
                ++s.deletions;
                if (s.old_left) --s.old_left;
                break;
            case '+':
                sink_.line(DiffLineKind::Add, line.substr(1));
                ++s.additions;
                if (s.new_left) --s.new_left;
                break;
            default:
                // "\ No newline at end of file" and anything else that is not a line of the file.
                break;
        }
    }

    // The text has ended.
    void end() {
        if (active_) sink_.end(s_);
        active_ = false;
    }

  private:
    Sink& sink_;
    SectionState s_;
    bool active_ = false;
};

DiffHunk hunk_record(std::string_view header, const HunkRange& r) {
    DiffHunk h;
    h.header = header;
    h.old_start = r.old_start;
    h.old_lines = r.old_lines;
    h.new_start = r.new_start;
    h.new_lines = r.new_lines;
    return h;
}

// Records with views into the whole text.
struct RecordSink {
    std::vector<FileDiff>& out;
    std::size_t left = 0;  // bytes of the text not yet read, to size a hunk's line list
    FileDiff file;

    void begin() { file = FileDiff{}; }
    void hunk(SectionState&, std::string_view header, const HunkRange& r) {
        DiffHunk h = hunk_record(header, r);
        // Sized once: every line of the hunk takes at least one byte and its line feed.
        const std::size_t most = static_cast<std::size_t>(r.old_lines) + r.new_lines;
        h.lines.reserve(std::min(most, left / 2 + 1));
        file.hunks.push_back(std::move(h));
    }
    void line(DiffLineKind kind, std::string_view content) {
        file.hunks.back().lines.push_back({kind, content});
    }
    void end(SectionState& s) {
        auto path = s.take_path();
        const bool back_is_last = std::exchange(last_given, path.has_value());
        if (!path) return;
        if (back_is_last && second_half(s, out.back().path, *path)) {
            FileDiff& first = out.back();
            for (auto& h : file.hunks) first.hunks.push_back(std::move(h));
            first.is_binary = first.is_binary || s.is_binary;
            first.additions += s.additions;
            first.deletions += s.deletions;
            return;
        }
        file.path = std::move(*path);
        file.is_binary = s.is_binary;
        file.additions = s.additions;
        file.deletions = s.deletions;
        out.push_back(std::move(file));
    }

    bool last_given = false;  // the section before gave the last record
};

// The answer's JSON, written as the lines come. A section is written from its first hunk (or its
// end) on, once its path is known; a section without a readable path is left out whole. A deletion's
// record is closed only once the next section shows whether it is the second half of that path.
class JsonSink {
  public:
    explicit JsonSink(std::string& out) : out_(out) {}

    void begin() { state_ = State::Undecided; }
    void hunk(SectionState& s, std::string_view header, const HunkRange& r) {
        if (state_ == State::Undecided) open(s);
        if (state_ != State::Writing) return;
        if (hunk_open_) diff_json::append_hunk_close(out_);
        if (hunks_ > 0) out_.push_back(',');
        ++hunks_;
        hunk_open_ = true;
        diff_json::append_hunk_open(out_, hunk_record(header, r));
        first_line_ = true;
    }
    void line(DiffLineKind kind, std::string_view content) {
        if (state_ != State::Writing) return;
        if (!first_line_) out_.push_back(',');
        first_line_ = false;
        diff_json::append_line(out_, kind, content);
    }
    void end(SectionState& s) {
        if (state_ == State::Undecided) open(s);
        if (state_ != State::Writing) return;
        if (hunk_open_) diff_json::append_hunk_close(out_);
        hunk_open_ = false;
        is_binary_ = is_binary_ || s.is_binary;
        additions_ += s.additions;
        deletions_ += s.deletions;
        if (s.deleted) {
            deletion_open_ = true;
        } else {
            close_file();
        }
        state_ = State::Undecided;
    }
    // The text has ended.
    void finish() { close_file(); }

  private:
    enum class State { Undecided, Writing, Dropped };

    void open(SectionState& s) {
        auto path = s.take_path();
        if (deletion_open_ && path && second_half(s, path_, *path)) {
            deletion_open_ = false;
            state_ = State::Writing;
            return;
        }
        close_file();
        if (!path) {
            state_ = State::Dropped;
            return;
        }
        if (!first_file_) out_.push_back(',');
        first_file_ = false;
        diff_json::append_file_open(out_, *path, FileDiff{}.status);
        path_ = std::move(*path);
        state_ = State::Writing;
        file_open_ = true;
        hunks_ = 0;
        is_binary_ = false;
        additions_ = 0;
        deletions_ = 0;
    }

    void close_file() {
        if (!file_open_) return;
        diff_json::append_file_close(out_, is_binary_, additions_, deletions_);
        file_open_ = false;
        deletion_open_ = false;
    }

    std::string& out_;
    State state_ = State::Undecided;
    bool first_file_ = true;
    bool first_line_ = true;
    // The record being written: its path, whether a hunk of it is open, its hunks and counts so far.
    bool file_open_ = false;
    bool deletion_open_ = false;
    std::string path_;
    bool hunk_open_ = false;
    std::size_t hunks_ = 0;
    bool is_binary_ = false;
    std::uint32_t additions_ = 0;
    std::uint32_t deletions_ = 0;
};

}  // namespace

std::vector<FileDiff> parse_unified_diff(std::string_view text) {
    std::vector<FileDiff> out;
    RecordSink sink{out};
    LineReader<RecordSink> reader(sink);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        std::string_view line(p, static_cast<std::size_t>(line_end - p));
        p = nl ? nl + 1 : end;
        sink.left = static_cast<std::size_t>(end - p);
        reader.line(line);
    }
    reader.end();
    return out;
}

// ---- DiffStreamWriter ----

struct DiffStreamWriter::State {
    explicit State(std::string& out) : sink(out), reader(sink) {}
    JsonSink sink;
    LineReader<JsonSink> reader;
};

DiffStreamWriter::DiffStreamWriter(std::string& out) : out_(out), state_(std::make_unique<State>(out)) {}

DiffStreamWriter::~DiffStreamWriter() = default;

void DiffStreamWriter::feed(std::string_view piece) {
    // Room ahead of the text that the piece makes (about as long as the piece, a little more for
    // the keys of short lines).
    reserve_streamed(out_, 2 * piece.size(), kStreamedAnswerBound);
    lines_.feed(piece, [this](std::string_view line) { state_->reader.line(line); });
}

void DiffStreamWriter::finish() {
    // Text after the last line feed is a line too.
    lines_.finish([this](std::string_view line) { state_->reader.line(line); });
    state_->reader.end();
    state_->sink.finish();
}

FileDiff default_file_diff(std::string path) {
    FileDiff f;
    f.path = std::move(path);
    return f;
}

std::unique_ptr<const NewFileDiff> new_file_diff_from_text(std::string path, std::string text) {
    if (!is_valid_utf8(text)) return nullptr;
    auto nf = std::make_unique<NewFileDiff>();
    nf->text = std::move(text);
    std::string_view t = nf->text;
    const auto n = static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '\n') +
                                              (!t.empty() && t.back() != '\n' ? 1 : 0));
    nf->header = "@@ -0,0 +1," + std::to_string(n) + " @@ (new file)";
    DiffHunk h;
    h.header = nf->header;
    h.new_start = 1;
    h.new_lines = n;
    h.lines.reserve(n);
    while (!t.empty()) {
        auto nl = t.find('\n');
        h.lines.push_back({DiffLineKind::Add, t.substr(0, nl)});
        t.remove_prefix(nl == std::string_view::npos ? t.size() : nl + 1);
    }
    nf->diff.path = std::move(path);
    nf->diff.status = "A";
    nf->diff.additions = n;
    nf->diff.hunks.push_back(std::move(h));
    return nf;
}

std::unique_ptr<const NewFileDiff> new_file_diff(const std::filesystem::path& worktree,
                                                 std::string_view rel) {
    auto tree = WorkTree::open(worktree);
    if (!tree) return nullptr;
    // As Git would list it: a link is the path it points at, whatever lies there. Reads never
    // block, so a FIFO in the work tree can't hold the command.
    auto content = read_as_git(*tree, rel, kMaxNewFileBytes);
    if (!content) return nullptr;
    return new_file_diff_from_text(std::string(rel), std::move(*content));
}

}  // namespace lb
