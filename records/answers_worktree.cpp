/*
 * Builds the JSON text of the worktree, submodule, sparse checkout and Git Flow answers. Each
 * encode opens one object, writes repo_id first and returns the writer's text. The write_json
 * overloads add one complete object to the caller's writer, so the caller must already stand
 * inside an array or just after a key.
 */
#include "records/answers_worktree.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const WorktreeInfo& i) {
    w.begin_object()
        .field("path", i.path)
        .field("head", i.head)
        .field("branch", i.branch)
        .field("bare", i.bare)
        .field("main", i.main)
        .field("locked", i.locked)
        .field("lock_reason", i.lock_reason)
        .end_object();
}

void write_json(JsonWriter& w, const SubmoduleInfo& s) {
    w.begin_object()
        .field("path", s.path)
        .field("sha", s.sha)
        .field("url", s.url)
        .field("status", s.status)
        .end_object();
}

void write_json(JsonWriter& w, const GitFlowConfig& c) {
    w.begin_object()
        .field("master", c.master)
        .field("develop", c.develop)
        .field("feature", c.feature)
        .field("release", c.release)
        .field("hotfix", c.hotfix)
        .field("version_tag", c.version_tag)
        .end_object();
}

std::string encode(const WorktreeListResponse& r) {
    // The size hint follows the count, not the text lengths: three worktrees give 64 + 3 * 160 =
    // 544.
    JsonWriter w(64 + r.worktrees.size() * 160);
    w.begin_object().field("repo_id", r.repo_id).key("worktrees").begin_array();
    for (const auto& i : r.worktrees) write_json(w, i);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const WorktreeRemoveResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("ok", r.ok)
        .field("ignored_skipped", r.ignored_skipped)
        .end_object();
    return w.take();
}

std::string encode(const SubmoduleListResponse& r) {
    JsonWriter w(64 + r.submodules.size() * 120);
    w.begin_object().field("repo_id", r.repo_id).key("submodules").begin_array();
    for (const auto& s : r.submodules) write_json(w, s);
    w.end_array().end_object();
    return w.take();
}

std::string encode(const SparseStatusResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("enabled", r.enabled)
        .field("cone", r.cone)
        .field("paths", r.paths)
        .end_object();
    return w.take();
}

std::string encode(const GitFlowStatusResponse& r) {
    JsonWriter w;
    // The chain stops right after a key, so the next thing written must be its value.
    w.begin_object().field("repo_id", r.repo_id).field("initialized", r.initialized).key("config");
    // Written whatever `initialized` says: when it is false, the config goes out with the values
    // it holds.
    write_json(w, r.config);
    w.end_object();
    return w.take();
}

}  // namespace lb
