#pragma once
// Serving the built-in assets through the shell's custom scheme: request path to asset key (with
// the fallbacks to the main page), content type and, for pages, the policy header.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/built_in_assets.h"

namespace lb {

// The path of a request URI of our scheme ("app://localhost/a/b?q#f" -> "/a/b"), still
// percent-encoded.
std::string_view uri_path(std::string_view uri);

// Drops one trailing "/", decodes percent-escapes and replaces invalid UTF-8 by U+FFFD.
std::string decode_request_path(std::string_view raw_path);

// "/" + the segments of `path`, split at "/" and "\", without empty and "." segments (".." is kept
// as a segment of its own, so it never matches a key).
std::string asset_key(std::string_view path);

// The asset key a request path resolves to: the path's own key, else with ".html", else with
// "/index.html", else "/index.html". Nothing only when not even "/index.html" exists.
std::optional<std::string> resolve_asset_key(const BuiltInAssets& assets, std::string_view raw_path);

// The content type for a requested (raw) path: by its extension, else by the body's file signature,
// else "text/html".
std::string_view content_type_for(std::string_view raw_path, std::span<const std::uint8_t> body);

struct AssetResponse {
    int status = 200;
    std::string content_type;
    // Set for pages: a resolved key that is a page (".html"), or a response typed "text/html".
    std::optional<std::string> content_security_policy;
    std::vector<std::uint8_t> body;
    std::string resolved_key;
};

// Serves one request path under `policy` (the production or the development policy).
AssetResponse serve_asset(const BuiltInAssets& assets, std::string_view policy,
                          std::span<const std::string> exempt_directives, std::string_view raw_path);

}  // namespace lb
