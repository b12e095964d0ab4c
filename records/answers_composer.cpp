/*
 * Encodes the composer's answers: the start of a run, its trees, the resulting head and the
 * pending runs. The begin answer nests the hooks object and one object per unit by passing its own
 * writer to the item encoders.
 */
#include "records/answers_composer.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const ComposerHooks& h) {
    w.begin_object()
        .field("pre_commit", h.pre_commit)
        .field("prepare_commit_msg", h.prepare_commit_msg)
        .field("commit_msg", h.commit_msg)
        .field("post_commit", h.post_commit)
        .end_object();
}

void write_json(JsonWriter& w, const ComposerUnit& u) {
    w.begin_object().field("id", u.id).field("path", u.path).key("old_path");
    // The key is already written, so both branches must supply a value; without an old path that
    // value is null.
    if (u.old_path)
        w.value(*u.old_path);
    else
        w.null();
    w.field("kind", u.kind).field("status", u.status).field("text", u.text).end_object();
}

void write_json(JsonWriter& w, const ComposerPendingRun& r) {
    w.begin_object().field("run_id", r.run_id).field("created", r.created).field("done", r.done).end_object();
}

std::string encode(const ComposerBeginResponse& r) {
    std::size_t reserve = 256 + r.branch.size();
    // A unit with a 10-byte id, a 20-byte path and 1000 bytes of text adds 96 + 10 + 20 + 1000 =
    // 1126, so long texts are counted up front.
    for (const auto& u : r.units) reserve += 96 + u.id.size() + u.path.size() + u.text.size();
    JsonWriter w(reserve);
    w.begin_object()
        .field("run_id", r.run_id)
        .field("head_sha", r.head_sha)
        .field("index_tree", r.index_tree)
        .field("branch", r.branch)
        .key("hooks");
    write_json(w, r.hooks);
    w.key("units").begin_array();
    for (const auto& u : r.units) write_json(w, u);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const ComposerTreesResponse& r) {
    JsonWriter w(32 + r.trees.size() * 70);
    w.begin_object().field("trees", r.trees).end_object();
    return w.take();
}

std::string encode(const ComposerApplyResponse& r) {
    JsonWriter w;
    w.begin_object().field("head_sha", r.head_sha).end_object();
    return w.take();
}

std::string encode(const ComposerPendingResponse& r) {
    JsonWriter w(8 + r.runs.size() * 80);
    // The array is the whole answer, with no object around it; no runs gives [].
    w.begin_array();
    for (const auto& run : r.runs) write_json(w, run);
    w.end_array();
    return w.take();
}

}  // namespace lb
