#pragma once
// Absolute URLs as web pages and servers write them, parsed the way browsers do for the schemes
// the HTTP client speaks. The host comes out in one canonical text (lower-case ASCII domain after
// IDNA, dotted-decimal IPv4 whatever numeric form was written, bracketed RFC 5952 IPv6), and the
// client is handed `href()`, so a check of the host and the connection agree on the same host.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.h"

namespace lb {

struct Url {
    std::string scheme;                 // lower case, without the colon
    std::string userinfo;               // "user" or "user:password", percent-encoded; empty when none
    std::optional<std::string> host;    // none for a URL without an authority
    std::optional<std::uint16_t> port;  // none when absent or equal to the scheme's default
    std::string path;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    std::string href() const;
    // href() without the fragment: what is sent.
    std::string without_fragment() const;
    // The explicit port, else the scheme's default (http, ws 80; https, wss 443; ftp 21).
    std::optional<std::uint16_t> effective_port() const;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; the error is the parser's description ("empty host", "invalid port
// number", "relative URL without a base", ...).
Expected<Url, std::string> parse_url(std::string_view text);

// Resolves a reference (a redirect's Location) against `base`.
Expected<Url, std::string> resolve_url(const Url& base, std::string_view reference);

// Scheme, host and effective port equal.
bool same_origin(const Url& a, const Url& b);

// application/x-www-form-urlencoded.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs);

// The 16 bytes of an IPv6 address text without brackets, or none when it is no IPv6 address.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);
// Four octets of a dotted-decimal IPv4 text (exactly four decimal parts), or none.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text);

}  // namespace lb
