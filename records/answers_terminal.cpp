/*
 * Encodes the spawn answer as one JSON object.
 */
#include "records/answers_terminal.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const PtySpawnResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("session_id", r.session_id)
        .field("shell", r.shell)
        .key("available_shells")
        .begin_array();
    // With no shells the key still stands, holding an empty array.
    for (const auto& e : r.available_shells) write(w, e);
    w.end_array().end_object();
    return w.take();
}

}  // namespace lb
