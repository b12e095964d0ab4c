#pragma once
// The HTTP exchange on one agent connection: one request read within fixed limits and a whole-
// request deadline, the access checks in their fixed order, one response, then the connection is
// shut down and closed.
#include <string>

#include "src/mcp/mcp_request.h"
#include "src/mcp/mcp_state.h"

namespace lb {

// Serves the request on `fd` and closes it, giving up the connection's place in
// `shared.connections` (taken by the accept thread) once the answer is written. The bearer token is
// compared with the server's current one when the request has been read; a head that shows it
// keeps the connection's place while others connect.
void handle_mcp_connection(int fd, McpTokenHolder& token, McpShared& shared, App& app);

// The response head and body exactly as written ("HTTP/1.1 200 OK\r\n..."); `body` empty for none.
std::string mcp_response_bytes(int status, const std::string& body);

}  // namespace lb
