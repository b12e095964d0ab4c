/*
 * Turns a stash list into JSON text, entries in vector order.
 */
#include "records/answers_stash.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const StashListResponse& r) {
    // The size hint grows per entry: a 10-byte message adds 130.
    std::size_t reserve = 48 + r.repo_id.size();
    for (const auto& s : r.stashes) reserve += 120 + s.message.size();
    JsonWriter w(reserve);
    w.begin_object().field("repo_id", r.repo_id).key("stashes").begin_array();
    for (const auto& s : r.stashes) write_json(w, s);
    w.end_array().end_object();
    return w.take();
}

}  // namespace lb
