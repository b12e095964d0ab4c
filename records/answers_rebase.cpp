/*
 * Encodes the result of an interactive rebase as one flat JSON object: the repository's id and two
 * flags.
 */
#include "records/answers_rebase.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const RebaseInteractiveResponse& r) {
    JsonWriter w(64 + r.repo_id.size());
    w.begin_object()
        .field("repo_id", r.repo_id)
        .field("ok", r.ok)
        .field("completed", r.completed)
        .end_object();
    return w.take();
}

}  // namespace lb
