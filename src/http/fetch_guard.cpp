/*
 * Holds the rules that decide which URLs, methods, headers and redirects a fetch may use, and
 * words the failures. The host rule serves both the first URL, through check_fetch_url, and each
 * redirect target that the hook is asked about, so the two can't drift apart. The functions keep
 * no state; the redirect hook carries just the credential flag it was made with.
 */
#include "src/http/fetch_guard.h"

#include <algorithm>

#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kGcpMetadataHost = "metadata.google.internal";
constexpr std::string_view kGcpMetadataShort = "metadata.goog";
constexpr std::string_view kAwsMetadataV6 = "fd00:ec2::254";
constexpr std::string_view kFetchMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

}  // namespace

bool is_blocked_host(const Url& url) {
    if (!url.host) return true;
    std::string_view h = *url.host;
    while (!h.empty() && h.front() == '[') h.remove_prefix(1);
    while (!h.empty() && h.back() == ']') h.remove_suffix(1);
    if (auto v4 = parse_dotted_ipv4(h)) {
        const auto& a = *v4;
        return (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) || (a[0] == 169 && a[1] == 254);
    }
    if (auto v6 = parse_ipv6(h)) {
        const auto& a = *v6;
        bool zero = std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
        // The mask keeps the top two bits of the second byte, so fe80 to febf match: 0xbf & 0xc0
        // is 0x80, while 0xc0 & 0xc0 is 0xc0 and falls outside.
        bool link_local = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
        return zero || link_local || ascii_lowercase(h) == kAwsMetadataV6;
    }
    // A name with a final dot is the same name to the resolver.
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    std::string name = ascii_lowercase(h);
    if (name == kGcpMetadataHost || name == kGcpMetadataShort) return true;
    // Matches subdomains at a dot. "a.metadata.google.internal" has 26 characters and the constant
    // 24, so the comparison starts at 26 - 24 - 1 = 1, on the dot. "xmetadata.google.internal"
    // starts at 0, on the "x", and is not matched. The size test keeps the subtraction from
    // wrapping below zero.
    return name.size() > kGcpMetadataHost.size() &&
           name.compare(name.size() - kGcpMetadataHost.size() - 1, std::string::npos,
                        "." + std::string(kGcpMetadataHost)) == 0;
}

bool is_fetch_method(std::string_view method) {
    return std::find(std::begin(kFetchMethods), std::end(kFetchMethods), method) != std::end(kFetchMethods);
}

namespace {

// Whether every method that an override header's value lists (comma-separated, as a browser reads
// it; a service may take it in any case) is one the proxy sends itself: a page must not reach a
// local service with another.
bool overrides_to_sent_methods(std::string_view value) {
    // Takes one piece per turn; without a comma, substr runs to the end and that piece is the
    // last. "GET, put" passes with both pieces. An empty value or a trailing comma leaves an empty
    // piece, which equals no method and gives false.
    while (true) {
        auto comma = value.find(',');
        auto piece = trim_ascii_space(value.substr(0, comma));
        if (std::none_of(std::begin(kFetchMethods), std::end(kFetchMethods),
                         [&](std::string_view m) { return equal_ignoring_ascii_case(piece, m); }))
            return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

// The override names are settled before the prefixes and by their value: "X-HTTP-Method: DELETE"
// is forwarded (false), "X-HTTP-Method: TRACE" is withheld (true). The lists are compared with the
// lowered name, so new entries must be in lower case.
bool is_client_header(std::string_view name, std::string_view value) {
    static constexpr std::string_view kNames[] = {"host",
                                                  "content-length",
                                                  "transfer-encoding",
                                                  "connection",
                                                  "keep-alive",
                                                  "upgrade",
                                                  "te",
                                                  "trailer",
                                                  "expect",
                                                  "origin",
                                                  "referer",
                                                  "cookie",
                                                  "cookie2",
                                                  "set-cookie",
                                                  "date",
                                                  "dnt",
                                                  "via",
                                                  "accept-charset",
                                                  "accept-encoding",
                                                  "access-control-request-headers",
                                                  "access-control-request-method"};
    static constexpr std::string_view kPrefixes[] = {"proxy-", "sec-"};
    static constexpr std::string_view kMethodOverrides[] = {"x-http-method", "x-http-method-override",
                                                            "x-method-override"};
    const std::string lower = ascii_lowercase(name);
    if (std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames)) return true;
    if (std::find(std::begin(kMethodOverrides), std::end(kMethodOverrides), lower) !=
        std::end(kMethodOverrides))
        return !overrides_to_sent_methods(value);
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](std::string_view p) { return lower.starts_with(p); });
}

Expected<Url, std::string> check_fetch_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return "Invalid URL: " + url.error();
    if (url->scheme != "http" && url->scheme != "https") return "Unsupported URL scheme: " + url->scheme;
    if (is_blocked_host(*url)) return std::string("Blocked URL host");
    return std::move(*url);
}

// The flag is captured by value, since the hook runs after this function has returned. A returned
// text refuses the hop; nullopt lets it go ahead. The chain must hold at least the first URL,
// which front() reads.
RedirectHook fetch_redirect_policy(bool has_credentials) {
    return [has_credentials](const std::vector<Url>& chain, const Url& next) -> std::optional<std::string> {
        if (chain.size() >= 5) return "too many redirects";
        if (is_blocked_host(next)) return "blocked redirect target";
        const Url& first = chain.front();
        // Measured against the first URL, not the previous hop: a fetch begun on https must stay
        // on https, while one begun on http may move to it.
        if (first.scheme == "https" && next.scheme != "https") return "insecure redirect downgrade";
        // With credentials, a change of host or port ends the fetch, so they don't follow a
        // redirect to another server. Without them such a hop is allowed.
        if (has_credentials && (first.host != next.host || first.effective_port() != next.effective_port()))
            return "cross-origin redirect blocked with auth headers";
        return std::nullopt;
    };
}

std::string classify_fetch_error(const HttpError& e) {
    switch (e.kind) {
        case HttpFailure::Timeout:
            return "timeout: " + e.description;
        case HttpFailure::Connect:
            return "ECONNREFUSED: " + e.description;
        case HttpFailure::Resolve:
            return "ENOTFOUND: " + e.description;
        case HttpFailure::Send: {
            // A send failure can still be a failed name lookup, which only its wording shows:
            // "Could not resolve host" becomes "ENOTFOUND: Could not resolve host".
            std::string l = ascii_lowercase(e.description);
            if (l.find("dns") != std::string::npos || l.find("resolve") != std::string::npos)
                return "ENOTFOUND: " + e.description;
            return e.description;
        }
        default:
            return e.description;
    }
}

}  // namespace lb
