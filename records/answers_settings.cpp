/*
 * Encodes hooks, the commit template, the Git LFS state and signing keys. Single records have a
 * write_json overload that writes one object; the encoders of lists call it between the array
 * brackets they write themselves. The reserved sizes are estimates that affect speed, not the text
 * produced.
 */
#include "records/answers_settings.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const HookInfo& h) {
    w.begin_object().field("name", h.name).field("enabled", h.enabled).end_object();
}

void write_json(JsonWriter& w, const LfsFile& f) {
    w.begin_object().field("oid", f.oid).field("path", f.path).field("size", f.size).end_object();
}

void write_json(JsonWriter& w, const GpgKey& k) {
    w.begin_object()
        .field("fingerprint", k.fingerprint)
        .field("key_id", k.key_id)
        .field("uid", k.uid)
        .field("expires", k.expires)
        .end_object();
}

std::string encode(const RepoHooksResponse& r) {
    // Each hook's braces, keys, flag and comma take up to 28 bytes, which leaves 20 for its name:
    // an entry for pre-commit needs 38. The configured path is not counted and draws on the 128.
    JsonWriter w(128 + r.hooks_dir.size() + r.hooks.size() * 48);
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("hooks_dir", r.hooks_dir)
        .field("configured_path", r.configured_path)
        .field("inside_worktree", r.inside_worktree)
        .key("hooks")
        .begin_array();
    for (const auto& h : r.hooks) write_json(w, h);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const CommitTemplateResponse& r) {
    // One extra byte for every eight of content, since a line feed becomes two characters in JSON:
    // an 800-byte template reserves 900, enough for 100 line breaks. Multiplying before dividing
    // keeps the fraction from being lost.
    JsonWriter w(96 + (r.path ? r.path->size() : 0) + (r.content ? r.content->size() * 9 / 8 : 0));
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("path", r.path)
        .field("content", r.content)
        .field("managed", r.managed)
        .end_object();
    return w.take();
}

std::string encode(const LfsEnvResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("installed", r.installed)
        .field("version", r.version)
        .field("endpoint", r.endpoint)
        .field("tracked_patterns", r.tracked_patterns)
        .end_object();
    return w.take();
}

std::string encode(const std::vector<LfsFile>& files) {
    JsonWriter w(2 + files.size() * 96);
    w.begin_array();
    for (const auto& f : files) write_json(w, f);
    w.end_array();
    return w.take();
}

std::string encode(const std::vector<GpgKey>& keys) {
    JsonWriter w(2 + keys.size() * 160);
    w.begin_array();
    for (const auto& k : keys) write_json(w, k);
    w.end_array();
    return w.take();
}

}  // namespace lb
