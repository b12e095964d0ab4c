#include "records/answers_history.h"

#include "records/json_writer.h"

namespace lb {

namespace {

// Room for a typical record, so that a page grows its buffer a few times at most.
constexpr std::size_t kBytesPerCommit = 512;

}  // namespace

std::string encode(const CommitResponse& r) {
    JsonWriter w(kBytesPerCommit);
    w.begin_object().field("repo_id", r.repo_id).key("commit");
    write_json(w, r.commit);
    w.end_object();
    return w.take();
}

std::string encode(const CommitListResponse& r) {
    JsonWriter w(64 + r.commits.size() * kBytesPerCommit);
    w.begin_object().field("repo_id", r.repo_id).key("commits").begin_array();
    for (const auto& c : r.commits) write_json(w, c);
    w.end_array().end_object();
    return w.take();
}

}  // namespace lb
