/*
 * Turns a small result record, a bare boolean or a single string into the complete JSON text of an
 * answer.
 */
#include "records/answers.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const OkResponse& r) {
    JsonWriter w;
    w.begin_object().field("repo_id", r.repo_id).field("ok", r.ok).end_object();
    return w.take();
}

std::string encode(bool v) {
    return v ? "true" : "false";
}

std::string encode(const std::string& text) {
    JsonWriter w;
    w.value(text);
    return w.take();
}

}  // namespace lb
