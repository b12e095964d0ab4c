#pragma once
// Where the next page of a hosting service's list is: the "link" header (rel="next"), the
// "x-next-page" header, and the origin check every next page passes before it is requested.
#include <optional>
#include <string>
#include <string_view>

#include "src/net/http_client.h"

namespace lb {

// The target of the first link of the first "link" header whose first "rel" names "next", read
// by the header's grammar (RFC 8288): a target's "<...>" and quoted parameters may hold commas.
std::optional<std::string> next_page_from_link(const HttpHeaders& headers);
std::optional<std::string> next_page_from_header(const HttpHeaders& headers, std::string_view request_url);
// Both texts parse as absolute URLs with the same scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace lb
