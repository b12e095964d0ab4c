/*
 * Writes identities, ref decorations, commits, stashes and file states as JSON objects into a
 * writer owned by the caller. The commit encoder builds on the identity and decoration encoders
 * for its nested values.
 */
#include "records/answers_commit.h"

#include "records/json_writer.h"

namespace lb {

const char* ref_decoration_kind_text(RefDecorationKind k) {
    switch (k) {
        case RefDecorationKind::Head:
            return "head";
        case RefDecorationKind::Branch:
            return "branch";
        case RefDecorationKind::RemoteBranch:
            return "remote_branch";
        case RefDecorationKind::Tag:
            return "tag";
        case RefDecorationKind::Stash:
            return "stash";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // return.
    return "branch";
}

void write_json(JsonWriter& w, const GitIdentity& v) {
    w.begin_object().field("name", v.name).field("email", v.email).end_object();
}

void write_json(JsonWriter& w, const RefDecoration& v) {
    w.begin_object()
        .field("name", v.name)
        .field("type", ref_decoration_kind_text(v.type))
        .field_omit("remote", v.remote)
        .end_object();
}

void write_json(JsonWriter& w, const CommitInfo& v) {
    w.begin_object()
        .field("sha", v.sha)
        .field("short_sha", v.short_sha)
        .field("message", v.message)
        .field("body", v.body);
    // Each nested identity needs its key written first and its object straight after; swapping the
    // calls or putting a field between them would break the pairing.
    w.key("author");
    write_json(w, v.author);
    w.key("committer");
    write_json(w, v.committer);
    // Parents and refs keep the order of their vectors, and a commit without refs still gets an
    // empty refs array.
    w.field("parents", v.parents).field("timestamp", v.timestamp).key("refs").begin_array();
    for (const auto& r : v.refs) write_json(w, r);
    w.end_array().end_object();
}

void write_json(JsonWriter& w, const StashEntry& v) {
    w.begin_object()
        .field("index", static_cast<std::uint64_t>(v.index))
        .field("message", v.message)
        .field("sha", v.sha)
        .field("date", v.date)
        .field_omit("branch", v.branch)
        .end_object();
}

void write_json(JsonWriter& w, const FileStatus& v) {
    w.begin_object()
        .field("path", v.path)
        .field_omit("old_path", v.old_path)
        .field("status", v.status)
        .field("staged", v.staged)
        .end_object();
}

}  // namespace lb
