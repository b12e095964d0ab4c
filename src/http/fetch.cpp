/*
 * Carries out one HTTP request for the interface and turns the outcome into a response record or
 * an error text. The URL, method, time limit and headers are settled first, with the rules of
 * fetch_guard, so a refused request returns before http_send is reached. The redirect rule goes
 * along with the request as a hook, because later hops are known only while it runs. Nothing is
 * kept between calls.
 */
#include "src/http/fetch.h"

#include <algorithm>
#include <chrono>

#include "records/utf8.h"
#include "src/git/process/text.h"
#include "src/http/fetch_guard.h"
#include "src/net/http_client.h"

namespace lb {

namespace {

// Compared with names already in lower case, so an entry must be written in lower case to match.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                                   "api-key", "x-api-key"};

std::string too_large(std::uint64_t n) {
    return "Response body too large (" + std::to_string(n) + " bytes; max " +
           std::to_string(kFetchBodyLimit) + ")";
}

}  // namespace

TextResult<HttpFetchResponse> http_fetch(const HttpFetchRequest& req) {
    auto url = check_fetch_url(trim_unicode(req.url));
    if (!url) return ErrorText{url.error()};

    std::string method = std::string(trim_unicode(req.method.value_or("GET")));
    // is_fetch_method compares exactly, so "post" has to become "POST" first.
    std::transform(method.begin(), method.end(), method.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // In milliseconds: a requested 200 is raised to 1000, 2000000 is cut to 900000, and no value
    // at all means 30000.
    std::uint64_t limit_ms =
        req.timeout_ms ? std::clamp<std::uint64_t>(*req.timeout_ms, 1000, 900000) : 30000;

    bool has_credentials = false;
    HttpHeaders headers;
    if (req.headers) {
        for (const auto& [name, value] : *req.headers) {
            std::string_view trimmed = trim_unicode(name);
            if (trimmed.empty()) continue;
            std::string key = ascii_lowercase(trimmed);
            // Tested before the client's headers are dropped: a Cookie header is not forwarded,
            // yet it still turns on the stricter redirect rule.
            if (std::find(std::begin(kCredentialHeaders), std::end(kCredentialHeaders), key) !=
                std::end(kCredentialHeaders))
                has_credentials = true;
            // Left to the client, as a browser leaves them: a page's Content-Length or
            // Transfer-Encoding that disagrees with the body would let the body carry a second
            // request on the connection, and its Host or Origin would pass a local service's check.
            if (is_client_header(name, value)) continue;
            headers.emplace_back(name, value);
        }
    }
    if (!is_fetch_method(method)) return ErrorText{"Unsupported HTTP method: " + method};

    HttpRequest hr;
    hr.method = method;
    hr.url = std::move(*url);
    hr.headers = std::move(headers);
    hr.body = req.body;
    hr.timeout = std::chrono::milliseconds(limit_ms);
    hr.body_limit = kFetchBodyLimit;
    hr.redirect = fetch_redirect_policy(has_credentials);

    auto r = http_send(hr);
    if (!r) {
        const HttpError& e = r.error();
        // Handled here because the size is needed for the text; classify_fetch_error would return
        // the description alone.
        if (e.kind == HttpFailure::TooLarge) return ErrorText{too_large(e.size)};
        return ErrorText{classify_fetch_error(e)};
    }
    HttpFetchResponse out;
    out.status = r->status;
    for (auto& [name, value] : r->headers) {
        if (!plain_header_value(value)) continue;
        out.headers[ascii_lowercase(name)] = value;  // the last one received wins
    }
    out.body = sanitize_utf8(r->body);
    return out;
}

}  // namespace lb
