#include "records/answers_diff.h"

#include "records/json_writer.h"

namespace lb {

namespace {

// A line costs its content plus about 30 bytes of keys and punctuation.
std::size_t estimate(const FileDiff& f) {
    std::size_t n = 128 + f.path.size();
    for (const auto& h : f.hunks) {
        n += 96 + h.header.size();
        for (const auto& l : h.lines) n += 32 + l.content.size();
    }
    return n;
}

}  // namespace

std::string_view diff_line_kind_text(DiffLineKind k) {
    switch (k) {
        case DiffLineKind::Add:
            return "add";
        case DiffLineKind::Del:
            return "del";
        case DiffLineKind::Context:
            break;
    }
    return "context";
}

void write_json(JsonWriter& w, const FileDiff& f) {
    w.begin_object().field("path", f.path).field("status", f.status).key("hunks").begin_array();
    for (const auto& h : f.hunks) {
        w.begin_object()
            .field("header", h.header)
            .field("old_start", h.old_start)
            .field("old_lines", h.old_lines)
            .field("new_start", h.new_start)
            .field("new_lines", h.new_lines)
            .key("lines")
            .begin_array();
        for (const auto& l : h.lines) {
            w.begin_object()
                .field("type", diff_line_kind_text(l.type))
                .field("content", l.content)
                .end_object();
        }
        w.end_array().end_object();
    }
    w.end_array()
        .field("is_binary", f.is_binary)
        .field("additions", f.additions)
        .field("deletions", f.deletions)
        .end_object();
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
    JsonWriter w(size);
    w.begin_object().field("repo_id", r.repo_id).key("files").begin_array();
    for (const auto& f : r.files) write_json(w, f);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const CommitFilesResponse& r) {
    JsonWriter w(128 + r.files.size() * 96);
    w.begin_object().field("repo_id", r.repo_id).field("sha", r.sha).key("files").begin_array();
    for (const auto& c : r.files) write_json(w, c);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const CommitFileDiffResponse& r) {
    JsonWriter w(96 + estimate(r.file));
    w.begin_object().field("repo_id", r.repo_id).field("sha", r.sha).key("file");
    write_json(w, r.file);
    w.end_object();
    return w.take();
}

}  // namespace lb
