#include "records/answers.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const OkResponse& r) {
    JsonWriter w;
    w.begin_object().field("repo_id", r.repo_id).field("ok", r.ok).end_object();
    return w.take();
}

}  // namespace lb
