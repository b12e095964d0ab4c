/*
 * Writes the server's port, token and address as one JSON object, the port as a number.
 */
#include "records/answers_mcp.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const McpStatus& s) {
    JsonWriter w;
    w.begin_object();
    w.key("port").value(static_cast<std::uint64_t>(s.port));
    w.key("token").value(s.token);
    w.key("url").value(s.url);
    w.end_object();
    return w.take();
}

}  // namespace lb
