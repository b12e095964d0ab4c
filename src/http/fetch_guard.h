#pragma once
// Where the fetch proxy may send a request: the URL check before anything is sent, the host rule,
// the redirect rule of one fetch, and the failure texts the interface matches.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/net/http_client.h"
#include "src/net/url.h"

namespace lb {

// The parsed URL, or "Invalid URL: {e}", "Unsupported URL scheme: {scheme}", "Blocked URL host".
Expected<Url, std::string> check_fetch_url(std::string_view text);

// No host, the unspecified and link-local addresses and the cloud metadata services.
bool is_blocked_host(const Url& url);

// Whether the proxy sends `method` (already upper-cased): GET, POST, PUT, PATCH or DELETE.
bool is_fetch_method(std::string_view method);

// A header that a browser keeps a page from setting (names compared without ASCII case): the
// message's framing and Host, connection handling, where the request comes from (Origin, Referer,
// Cookie, Via, ...), what it accepts as encoding, a CORS preflight's, Proxy-* and Sec-*, and a
// method override (X-HTTP-Method, X-HTTP-Method-Override, X-Method-Override) whose value names a
// method the proxy does not send. These are left to the client.
bool is_client_header(std::string_view name, std::string_view value);

// The redirect rule of one fetch; `has_credentials` says whether the request carries a credential
// header.
RedirectHook fetch_redirect_policy(bool has_credentials);

// The text of a failed send: "timeout: ", "ECONNREFUSED: ", "ENOTFOUND: " or the description alone.
std::string classify_fetch_error(const HttpError& e);

}  // namespace lb
