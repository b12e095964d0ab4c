/*
 * Encodes the answers about opening, creating, cloning and configuring a repository, each as one
 * flat object. The status answer differs: the frame is written here, and its file list comes from
 * a callback that works on the same writer.
 */
#include "records/answers_repo.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const RepoInfo& r) {
    JsonWriter w;
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("path", r.path)
        .field("name", r.name)
        .field("branch", r.branch)
        .field("is_bare", r.is_bare)
        .end_object();
    return w.take();
}

std::string encode_status_response(std::string_view repo_id, std::string_view branch,
                                   const std::function<void(JsonWriter&)>& write_files, std::size_t reserve) {
    JsonWriter w(reserve + 32 + repo_id.size() + branch.size());
    w.begin_object().field("repo_id", repo_id).field("branch", branch).key("files");
    // Runs at once, while the key "files" still waits for its value. The callback must therefore
    // write exactly one complete value, an empty array if there are no entries, and close whatever
    // it opens, or end_object would not match the outer object.
    write_files(w);
    w.end_object();
    return w.take();
}

std::string encode(const InitResponse& r) {
    JsonWriter w;
    w.begin_object().field("path", r.path).field("created", r.created).end_object();
    return w.take();
}

std::string encode(const CloneResponse& r) {
    JsonWriter w;
    w.begin_object().field("path", r.path).field("ok", r.ok).end_object();
    return w.take();
}

std::string encode(const ConfigValueResponse& r) {
    JsonWriter w;
    w.begin_object().field("repo_id", r.repo_id).field("value", r.value).end_object();
    return w.take();
}

}  // namespace lb
