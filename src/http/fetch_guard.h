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

// A header that a browser keeps a page from setting (compared without ASCII case): the message's
// framing and Host, connection handling, Proxy-* and Sec-*. The client writes these itself.
bool is_client_header(std::string_view name);

// The redirect rule of one fetch; `has_credentials` says whether the request carries a credential
// header.
RedirectHook fetch_redirect_policy(bool has_credentials);

// The text of a failed send: "timeout: ", "ECONNREFUSED: ", "ENOTFOUND: " or the description alone.
std::string classify_fetch_error(const HttpError& e);

}  // namespace lb
