/*
 * Encodes the branch, cleanup, tag, remote and reference answers as JSON. Item encoders append one
 * object to a writer that the caller has positioned inside an array, and the encode functions
 * supply the enclosing object. Branch and tag lists can also be written item by item, through
 * helpers that encode uses too, so both routes give the same layout.
 */
#include "records/answers_branches.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const BranchInfo& b) {
    w.begin_object()
        .field("name", b.name)
        .field("full_name", b.full_name)
        .field("current", b.current)
        .field_omit("remote", b.remote)
        .field_omit("upstream", b.upstream)
        .field("ahead", static_cast<std::uint64_t>(b.ahead))
        .field("behind", static_cast<std::uint64_t>(b.behind))
        .field_omit("last_commit_sha", b.last_commit_sha)
        .field_omit("last_commit_message", b.last_commit_message)
        .field_omit("last_commit_date", b.last_commit_date)
        .field_omit("ref_name", b.ref_name)
        .end_object();
}

// An absent upstream is written as null here, while BranchInfo leaves its key out.
void write_json(JsonWriter& w, const CleanupCandidate& c) {
    w.begin_object()
        .field("name", c.name)
        .field("last_commit_unix", c.last_commit_unix)
        .field("upstream", c.upstream)
        .field("merged", c.merged)
        .end_object();
}

void write_json(JsonWriter& w, const TagInfo& t) {
    w.begin_object().field("name", t.name).field("sha", t.sha).field_omit("message", t.message);
    // The key and the identity object are written together or not at all; a key without a value
    // would break the object.
    if (t.tagger) write_json(w.key("tagger"), *t.tagger);
    w.field("is_annotated", t.is_annotated).field_omit("ref_name", t.ref_name).end_object();
}

void write_json(JsonWriter& w, const RemoteInfo& r) {
    w.begin_object()
        .field("name", r.name)
        .field("fetch_url", r.fetch_url)
        .field("push_url", r.push_url)
        .end_object();
}

namespace {

// The type of the items picks the write_json overload. The enclosing object must already be open
// and stays open, so the caller can add fields and has to close it.
template <class T>
void write_array(JsonWriter& w, std::string_view key, const std::vector<T>& items) {
    w.key(key).begin_array();
    for (const auto& i : items) write_json(w, i);
    w.end_array();
}

}  // namespace

// Turns a finished array such as [] into {"repo_id":"r","current":"main","branches":[]}. The head
// stops right after the branches key and is left unclosed on purpose: the array becomes that key's
// value and the last brace closes the object. Call it once per array, since a second call would
// wrap the whole answer again.
void finish_branch_list_response(std::string& branches_array, std::string_view repo_id,
                                 std::string_view current) {
    JsonWriter head(64 + repo_id.size() + current.size());
    head.begin_object().field("repo_id", repo_id).field("current", current).key("branches");
    branches_array.insert(0, head.str());
    branches_array.push_back('}');
}

std::string encode(const BranchListResponse& r) {
    JsonWriter w(256 + r.repo_id.size() + r.current.size() + r.branches.size() * 192);
    w.begin_array();
    for (const auto& b : r.branches) write_json(w, b);
    w.end_array();
    std::string out = w.take();
    finish_branch_list_response(out, r.repo_id, r.current);
    return out;
}

std::string encode(const CleanupCandidatesResponse& r) {
    JsonWriter w(64 + r.branches.size() * 96);
    w.begin_object().field("repo_id", r.repo_id).field("base", r.base);
    write_array(w, "branches", r.branches);
    w.end_object();
    return w.take();
}

// Leaves both the object and the tags array open; the matching close call must follow on the same
// writer.
void open_tag_list_response(JsonWriter& w, std::string_view repo_id) {
    w.begin_object().field("repo_id", repo_id).key("tags").begin_array();
}

void close_tag_list_response(JsonWriter& w) {
    w.end_array().end_object();
}

std::string encode(const TagListResponse& r) {
    JsonWriter w(64 + r.tags.size() * 128);
    open_tag_list_response(w, r.repo_id);
    for (const auto& t : r.tags) write_json(w, t);
    close_tag_list_response(w);
    return w.take();
}

std::string encode(const RemoteListResponse& r) {
    JsonWriter w(64 + r.remotes.size() * 128);
    w.begin_object().field("repo_id", r.repo_id);
    write_array(w, "remotes", r.remotes);
    w.end_object();
    return w.take();
}

std::string encode(const ResolveRefResponse& r) {
    JsonWriter w;
    // An empty sha keeps its key and is written as null, so an unresolved reference still gives a
    // complete answer.
    w.begin_object().field("repo_id", r.repo_id).field("sha", r.sha).end_object();
    return w.take();
}

}  // namespace lb
