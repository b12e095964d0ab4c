/*
 * Turns a request path into a response from the built-in assets. `serve_asset` leads: it resolves
 * the path to a key, unpacks that asset, works out the content type and gives pages their policy
 * header. Key and type are both derived from the same raw path through `decode_request_path`. The
 * type follows the requested name and not the key found, so a missing "/x.js" that falls back to
 * the main page is still typed as a script. No state is kept between requests.
 */
#include "config/asset_serving.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "records/utf8.h"

namespace lb {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_bytes(std::span<const std::uint8_t> body, std::string_view sig, std::size_t at = 0) {
    // The length test comes first so that the comparison never reads past a short body.
    return body.size() >= at + sig.size() && std::memcmp(body.data() + at, sig.data(), sig.size()) == 0;
}

std::string_view sniff(std::span<const std::uint8_t> body) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(body, "GIF87a"sv) || starts_with_bytes(body, "GIF89a"sv)) return "image/gif";
    if (starts_with_bytes(body, "\xff\xd8\xff"sv)) return "image/jpeg";
    // Bytes 4 to 7 hold the RIFF chunk's length, so the format name is looked for at 8.
    if (starts_with_bytes(body, "RIFF"sv) && starts_with_bytes(body, "WEBP"sv, 8)) return "image/webp";
    // The "sv" suffix keeps the zero bytes in the length. As a plain C string this signature would
    // be empty and match every body.
    if (starts_with_bytes(body, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(body, "wOFF"sv) || starts_with_bytes(body, "wOF2"sv))
        return "application/font-woff";
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, it
    // would start with the byte 0x0a.
    if (starts_with_bytes(body,
                          "\x00"
                          "asm"sv))
        return "application/wasm";
    return {};
}

// Extensions are listed in lower case, as `content_type_for` lowers the requested one before
// comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kByExtension{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "application/font-woff"},
    {"woff2", "application/font-woff"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

}  // namespace

std::string_view uri_path(std::string_view uri) {
    const std::size_t scheme_end = uri.find("://");
    if (scheme_end != std::string_view::npos) {
        uri.remove_prefix(scheme_end + 3);
        const std::size_t slash = uri.find_first_of("/?#");
        // A URI with nothing after its host gives an empty path, which later resolves to the main
        // page.
        uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
    }
    const std::size_t end = uri.find_first_of("?#");
    return uri.substr(0, end);
}

std::string decode_request_path(std::string_view raw_path) {
    // Done before decoding, so only a literal slash is dropped; one written "%2F" stays at the end
    // of the result.
    if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
    std::string out;
    out.reserve(raw_path.size());
    for (std::size_t i = 0; i < raw_path.size(); ++i) {
        const char c = raw_path[i];
        // A broken escape such as "%zz" or a final "%4" is kept as plain text. "%41" gives 4 * 16
        // + 1 = 65, "A". Decoding runs once, so "%2541" ends as "%41".
        if (c == '%' && i + 2 < raw_path.size() && hex_value(raw_path[i + 1]) >= 0 &&
            hex_value(raw_path[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(raw_path[i + 1]) * 16 + hex_value(raw_path[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // Checked on the whole result, since one character may arrive as several escapes, such as
    // "%C3%A9".
    return is_valid_utf8(out) ? out : sanitize_utf8(out);
}

// "a//./b\c" gives "/a/b/c"; a path without usable segments gives an empty key.
std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view seg = path.substr(i, j - i);
        if (!seg.empty() && seg != ".") {
            key += '/';
            key += seg;
        }
        i = j + 1;
    }
    return key;
}

std::optional<std::string> resolve_asset_key(const BuiltInAssets& assets, std::string_view raw_path) {
    std::string path = decode_request_path(raw_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // The first key present wins. "/about" tries "/about", "/about.html", "/about/index.html" and
    // then "/index.html".
    for (std::string key : {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"),
                            std::string("/index.html")}) {
        if (assets.contains(key)) return key;
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view raw_path, std::span<const std::uint8_t> body) {
    const std::string path = decode_request_path(raw_path);
    // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for an extension. An
    // extension missing from the table falls through to the signature check.
    std::string_view name = path;
    if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        const std::string ext = lower(name.substr(dot + 1));
        for (const auto& [e, type] : kByExtension)
            if (e == ext) return type;
    }
    if (auto t = sniff(body); !t.empty()) return t;
    return "text/html";
}

AssetResponse serve_asset(const BuiltInAssets& assets, std::string_view policy,
                          std::span<const std::string> exempt_directives, std::string_view raw_path) {
    AssetResponse r;
    auto key = resolve_asset_key(assets, raw_path);
    std::optional<std::vector<std::uint8_t>> body;
    if (key) body = assets.get(*key);
    // A stream that fails to decode is answered like a missing key, with no policy and an empty
    // `resolved_key`.
    if (!key || !body) {
        r.status = 500;
        r.content_type = "text/plain";
        const std::string_view text = "asset not found";
        r.body.assign(text.begin(), text.end());
        return r;
    }
    r.body = std::move(*body);
    r.content_type = std::string(content_type_for(raw_path, r.body));
    // A response typed as a page is one, whatever it resolved to: "/assets/main.js%2F" is the script
    // typed "text/html" by its empty last segment, and a page of our origin without the policy
    // could call every command.
    if (ends_with(*key, ".html") || r.content_type == "text/html")
        r.content_security_policy =
            page_policy_header(policy, exempt_directives, assets.csp_hash_sources(*key));
    // Moved last, because the page test and the hash lookup above still read the key.
    r.resolved_key = std::move(*key);
    return r;
}

}  // namespace lb
