#include "records/answers_diff.h"

#include <charconv>
#include <cstring>

#include "records/json_writer.h"
#include "records/large_buffer.h"

namespace lb {

namespace {

// A line costs its content plus 31 to 35 bytes of keys and punctuation; a little more is kept for
// escapes, so that a large answer is never copied while it grows.
std::size_t estimate(const FileDiff& f) {
    std::size_t n = 128 + f.path.size();
    for (const auto& h : f.hunks) {
        n += 96 + h.header.size();
        for (const auto& l : h.lines) n += 40 + l.content.size() + l.content.size() / 16;
    }
    return n;
}

// True when no byte of `s` needs escaping or checking in a JSON string: printable ASCII other than
// '"' and '\\'. Most lines of source text are; eight bytes are tested at a time.
bool plain_ascii(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // The usual word tricks: a byte below n (n <= 0x80), a zero byte after xor with a value.
    auto below = [&](std::uint64_t w, std::uint64_t n) { return (w - ones * n) & ~w & highs; };
    auto has = [&](std::uint64_t w, unsigned char c) { return below(w ^ (ones * c), 1); };
    auto special = [&](std::uint64_t w) { return (w & highs) | below(w, 0x20) | has(w, '"') | has(w, '\\'); };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (special(w)) return false;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void append_text(std::string& out, std::string_view s) {
    if (plain_ascii(s)) {
        out.push_back('"');
        out.append(s);
        out.push_back('"');
    } else {
        append_json_string(out, s);
    }
}

void append_u32(std::string& out, std::uint32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

namespace diff_json {

void append_file_open(std::string& out, std::string_view path, std::string_view status) {
    out += "{\"path\":";
    append_json_string(out, path);
    out += ",\"status\":";
    append_json_string(out, status);
    out += ",\"hunks\":[";
}

void append_hunk_open(std::string& out, const DiffHunk& h) {
    out += "{\"header\":";
    append_json_string(out, h.header);
    out += ",\"old_start\":";
    append_u32(out, h.old_start);
    out += ",\"old_lines\":";
    append_u32(out, h.old_lines);
    out += ",\"new_start\":";
    append_u32(out, h.new_start);
    out += ",\"new_lines\":";
    append_u32(out, h.new_lines);
    out += ",\"lines\":[";
}

void append_line(std::string& out, DiffLineKind type, std::string_view content) {
    switch (type) {
        case DiffLineKind::Add:
            out += "{\"type\":\"add\",\"content\":";
            break;
        case DiffLineKind::Del:
            out += "{\"type\":\"del\",\"content\":";
            break;
        case DiffLineKind::Context:
            out += "{\"type\":\"context\",\"content\":";
            break;
    }
    append_text(out, content);
    out.push_back('}');
}

void append_hunk_close(std::string& out) {
    out += "]}";
}

void append_file_close(std::string& out, bool is_binary, std::uint32_t additions, std::uint32_t deletions) {
    out += "],\"is_binary\":";
    out += is_binary ? "true" : "false";
    out += ",\"additions\":";
    append_u32(out, additions);
    out += ",\"deletions\":";
    append_u32(out, deletions);
    out.push_back('}');
}

void append_response_open(std::string& out, std::string_view repo_id) {
    out += "{\"repo_id\":";
    append_json_string(out, repo_id);
    out += ",\"files\":[";
}

void append_response_close(std::string& out) {
    out += "]}";
}

}  // namespace diff_json

namespace {

// The hot path of a large diff: written straight into the text with the shared string escaper,
// the constant parts as they are.
void append_file_diff(std::string& out, const FileDiff& f) {
    diff_json::append_file_open(out, f.path, f.status);
    bool first_hunk = true;
    for (const auto& h : f.hunks) {
        if (!first_hunk) out.push_back(',');
        first_hunk = false;
        diff_json::append_hunk_open(out, h);
        bool first_line = true;
        for (const auto& l : h.lines) {
            if (!first_line) out.push_back(',');
            first_line = false;
            diff_json::append_line(out, l.type, l.content);
        }
        diff_json::append_hunk_close(out);
    }
    diff_json::append_file_close(out, f.is_binary, f.additions, f.deletions);
}

}  // namespace

void write_json(JsonWriter& w, const FileDiff& f) {
    std::string text;
    text.reserve(estimate(f));
    append_file_diff(text, f);
    w.raw(text);
}

void write_json(JsonWriter& w, const CommitFileChange& c) {
    w.begin_object()
        .field("path", c.path)
        .field_omit("old_path", c.old_path)
        .field("status", c.status)
        .field("additions", c.additions)
        .field("deletions", c.deletions)
        .end_object();
}

std::string encode(const DiffResponse& r) {
    std::size_t size = 64 + r.repo_id.size();
    for (const auto& f : r.files) size += estimate(f);
    std::string out;
    reserve_large(out, size);
    diff_json::append_response_open(out, r.repo_id);
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        if (i) out.push_back(',');
        append_file_diff(out, r.files[i]);
    }
    diff_json::append_response_close(out);
    return out;
}

std::string encode(const CommitFilesResponse& r) {
    JsonWriter w(128 + r.files.size() * 96);
    w.begin_object().field("repo_id", r.repo_id).field("sha", r.sha).key("files").begin_array();
    for (const auto& c : r.files) write_json(w, c);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const CommitFileDiffResponse& r) {
    std::string out;
    out.reserve(96 + r.repo_id.size() + r.sha.size() + estimate(r.file));
    out += "{\"repo_id\":";
    append_json_string(out, r.repo_id);
    out += ",\"sha\":";
    append_json_string(out, r.sha);
    out += ",\"file\":";
    append_file_diff(out, r.file);
    out.push_back('}');
    return out;
}

std::string encode(const PatchText& r) {
    // Sized once: a patch is mostly plain text, and its escapes are few.
    std::string out;
    reserve_large(out, r.text.size() + r.text.size() / 8 + 2);
    append_json_string(out, r.text);
    return out;
}

std::string encode(const SavedPatch& r) {
    if (!r.path) return "null";
    std::string out;
    append_json_string(out, *r.path);
    return out;
}

}  // namespace lb
