/*
 * Builds the JSON text of the file, scan and template answers. Each encode sizes a JsonWriter from
 * what it is about to write, writes the members in a fixed order and hands the finished text over
 * with take(). The encoders of records in a list open and close the array themselves and leave
 * each element to a write_json overload, which writes one complete object.
 */
#include "records/answers_files.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const ScannedRepo& r) {
    w.begin_object()
        .field("path", r.path)
        .field("name", r.name)
        .field("remote_url", r.remote_url)
        .field("default_branch", r.default_branch)
        .end_object();
}

void write_json(JsonWriter& w, const PrTemplate& t) {
    w.begin_object().field("name", t.name).field("path", t.path).field("content", t.content).end_object();
}

std::string encode(const BlobResponse& r) {
    // Keys and punctuation take 36 bytes, and base64 text has no character that JSON requires to
    // be escaped, so the 12 bytes left over serve escapes in the id and the path.
    JsonWriter w(48 + r.repo_id.size() + r.path.size() + r.base64.size());
    w.begin_object().field("repo_id", r.repo_id).field("path", r.path).field("base64", r.base64).end_object();
    return w.take();
}

std::string encode(const RepoFileResponse& r) {
    // Room for a few escapes; the writer grows the buffer if the text needs more.
    JsonWriter w(64 + r.repo_id.size() + r.path.size() + r.content.size() + r.content.size() / 16 +
                 r.sha.size());
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("path", r.path)
        .field("content", r.content)
        .field("sha", r.sha)
        .end_object();
    return w.take();
}

std::string encode(const std::vector<ScannedRepo>& repos) {
    JsonWriter w(2 + repos.size() * 160);
    w.begin_array();
    for (const auto& r : repos) write_json(w, r);
    w.end_array();
    return w.take();
}

std::string encode(const std::vector<PrTemplate>& templates) {
    std::size_t reserve = 2;
    for (const auto& t : templates) reserve += 48 + t.name.size() + t.path.size() + t.content.size();
    JsonWriter w(reserve);
    w.begin_array();
    for (const auto& t : templates) write_json(w, t);
    w.end_array();
    return w.take();
}

std::string encode(const PathsExistResponse& r) {
    // "false," is the longest an element gets, at six bytes: three of them reserve 20, and
    // [false,false,false] takes 19.
    JsonWriter w(2 + r.exists.size() * 6);
    w.begin_array();
    for (const bool b : r.exists) w.value(b);
    w.end_array();
    return w.take();
}

}  // namespace lb
