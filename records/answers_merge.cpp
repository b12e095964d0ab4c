/*
 * Encodes the outcome of a merge, the list of conflicts and the result of continuing a stopped
 * operation. The encoders with a conflict list add up the path lengths first, so that a long list
 * needs few or no buffer growths. Absent values take two forms: a key left out altogether, or a
 * key with null.
 */
#include "records/answers_merge.h"

#include "records/json_writer.h"

namespace lb {

std::string_view conflict_operation_text(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return "merge";
        case ConflictOperation::rebase:
            return "rebase";
        case ConflictOperation::cherry_pick:
            return "cherry_pick";
        case ConflictOperation::revert:
            return "revert";
        case ConflictOperation::stash:
            return "stash";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator lacks its text.
    return "merge";
}

void write_json(JsonWriter& w, const OrigHeadInfo& v) {
    w.begin_object().field("orig_head", v.orig_head).field("branch", v.branch).end_object();
}

std::string encode(const ConflictsResponse& r) {
    std::size_t reserve = 64 + r.repo_id.size();
    // Two quotes and a comma for each path, and one byte to spare for an escape.
    for (const auto& c : r.conflicts) reserve += c.size() + 4;
    JsonWriter w(reserve);
    w.begin_object().field("repo_id", r.repo_id);
    if (r.operation) w.field("operation", conflict_operation_text(*r.operation));
    w.field("conflicts", r.conflicts).end_object();
    return w.take();
}

std::string encode(const MergeResponse& r) {
    // With empty texts and no conflicts the answer takes at most 97 bytes, so 128 leaves some room
    // for escapes.
    std::size_t reserve = 128 + r.repo_id.size() + (r.squash_message ? r.squash_message->size() : 0);
    for (const auto& c : r.conflicts) reserve += c.size() + 4;
    JsonWriter w(reserve);
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("ok", r.ok)
        .field("completed", r.completed)
        .field("conflicts", r.conflicts)
        .field("squashed", r.squashed)
        .field("squash_message", r.squash_message)
        .end_object();
    return w.take();
}

std::string encode(const ContinueResponse& r) {
    JsonWriter w;
    w.begin_object().field("repo_id", r.repo_id).field("ok", r.ok).field("completed", r.completed);
    // The key is written before the test because both branches supply its one value: the nested
    // object, or null when no rebase was finished.
    w.key("finished_rebase");
    if (r.finished_rebase) {
        write_json(w, *r.finished_rebase);
    } else {
        w.null();
    }
    w.end_object();
    return w.take();
}

}  // namespace lb
