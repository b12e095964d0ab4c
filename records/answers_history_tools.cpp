/*
 * Encodes blame, reflog and bisect answers, and offers blame in pieces so that it can be written
 * while its lines are still being read. A streamed blame answer is open_blame_response, then the
 * lines, then close_blame_response, all on the same writer. A line goes out either through
 * write_json or through a BlameLineWriter, which keeps the encoded members of the last commit
 * between calls. Both must give the same text, so a change to the keys or their order in one has
 * to be made in the other.
 */
#include "records/answers_history_tools.h"

#include <charconv>

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const BlameLineView& v) {
    w.begin_object()
        .field("line_number", std::uint64_t{v.line_number})
        .field("content", v.content)
        .field("sha", v.sha)
        .field("author", v.author)
        .field("date", v.date)
        .end_object();
}

void BlameLineWriter::write(JsonWriter& w, const BlameLineView& v) {
    // The empty test catches the first call: a line with empty sha and author and date 0 would
    // otherwise match the initial state and go out without its members. Once filled, members_
    // holds at least its keys.
    if (members_.empty() || v.sha != sha_ || v.date != date_ || v.author != author_) {
        // Copies, because the views of this line need not outlive the call, and the next line is
        // compared with them.
        sha_.assign(v.sha);
        author_.assign(v.author);
        date_ = v.date;
        JsonWriter m;
        m.begin_object().field("sha", v.sha).field("author", v.author).field("date", v.date).end_object();
        members_ = m.take();
        // Drops the outer braces, so {"sha":"a","author":"b","date":5} becomes
        // "sha":"a","author":"b","date":5 and can be placed inside each line's object.
        members_ = members_.substr(1, members_.size() - 2);
    }
    // The record as write_json writes it, its keys and the commit's members already encoded.
    line_.assign("{\"line_number\":");
    // A 32-bit number has at most ten digits (4294967295), so to_chars cannot run out of room; it
    // writes no terminating zero, hence the append up to its end pointer.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, v.line_number).ptr;
    line_.append(digits, end);
    line_.append(",\"content\":");
    append_json_string(line_, v.content);
    line_.push_back(',');
    line_.append(members_);
    line_.push_back('}');
    w.raw(line_);
}

void write_json(JsonWriter& w, const BlameLine& v) {
    write_json(w, BlameLineView{v.line_number, v.content, v.sha, v.author, v.date});
}

void write_json(JsonWriter& w, const ReflogEntry& v) {
    w.begin_object()
        .field("sha", v.sha)
        .field("short_sha", v.short_sha)
        .field("action", v.action)
        .field("message", v.message)
        .field("date", v.date)
        .end_object();
}

void open_blame_response(JsonWriter& w, std::string_view repo_id) {
    w.begin_object().field("repo_id", repo_id).key("lines").begin_array();
}

void close_blame_response(JsonWriter& w) {
    w.end_array().end_object();
}

std::string encode(const BlameResponse& r) {
    JsonWriter w(64 + r.lines.size() * 160);
    open_blame_response(w, r.repo_id);
    for (const auto& line : r.lines) write_json(w, line);
    close_blame_response(w);
    return w.take();
}

std::string encode(const ReflogResponse& r) {
    JsonWriter w(64 + r.entries.size() * 160);
    w.begin_object().field("repo_id", r.repo_id).key("entries").begin_array();
    for (const auto& e : r.entries) write_json(w, e);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const BisectResponse& r) {
    JsonWriter w(64 + r.output.size());
    w.begin_object().field("repo_id", r.repo_id).field("output", r.output).end_object();
    return w.take();
}

}  // namespace lb
