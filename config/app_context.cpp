/*
 * Assembles the configuration record from constants and holds the strict parsers that check them.
 * `build_app_context` puts the version and the development address through those parsers and
 * throws when one is refused, so a bad constant never yields a record. The plug-in settings are
 * written as JSON text here and found again by name. The lookups return pointers into the record's
 * own vectors, valid only while the record lives and those vectors stay unchanged. `serve_asset`
 * hands the record's assets and production policy to the overload that does the work.
 */
#include "config/app_context.h"

#include <charconv>
#include <stdexcept>

#include "config/csp.h"
#include "records/json_writer.h"

#ifndef LARCHBOW_UPDATE_HOST
// A definition given by the build takes precedence. The value is a bare host: `update_endpoint`
// puts the scheme before it and a path with its own leading "/" after it.
#define LARCHBOW_UPDATE_HOST "releases.larchbow.app"
#endif

namespace lb {
namespace {

// Compares ASCII ranges directly, so the result depends on no locale and a negative char is simply
// not a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum_or_hyphen(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but not "", "01", "+1" or "-1": a number has exactly one spelling.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // `from_chars` stops at the first character that is no digit, so "4x" leaves `p` short of the
    // end. A value beyond 64 bits is reported through `ec`.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones in a pre-release part have no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    std::size_t i = 0;
    // The bound includes the end so that a trailing dot is caught: for "a." the second round
    // starts at 2, the size, finds an empty identifier and fails.
    while (i <= s.size()) {
        std::size_t j = s.find('.', i);
        if (j == std::string_view::npos) j = s.size();
        const std::string_view id = s.substr(i, j - i);
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_alnum_or_hyphen(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        // Under the rule "rc.0" and "rc.01a" pass and "rc.01" fails. Build metadata is checked
        // without it, so "001" is fine there.
        if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
        i = j + 1;
    }
    return true;
}

// Gives {"desktop":{"schemes":["larchbow"]}}.
std::string plugin_json_deep_link() {
    JsonWriter w;
    w.begin_object()
        .key("desktop")
        .begin_object()
        .key("schemes")
        .begin_array()
        .value(kDeepLinkScheme)
        .end_array();
    w.end_object().end_object();
    return w.take();
}

std::string plugin_json_updater() {
    JsonWriter w;
    w.begin_object();
    // "active" and "dialog" ride along; the updater ignores keys it does not know.
    w.field("active", true);
    w.field("dialog", false);
    w.key("endpoints").begin_array().value(update_endpoint()).end_array();
    w.field("pubkey", kUpdaterPublicKey);
    w.end_object();
    return w.take();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // The build part is cut off first because it may itself hold a "-": "1.0.0+a-b" has build
    // "a-b" and no pre-release part. An empty part, as in "1.0.0+", is refused by
    // `valid_identifiers`.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Splits at the first "-", so later ones stay in the pre-release part: "1.2.3-rc-1" gives
    // "rc-1".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::size_t d1 = text.find('.');
    // With no first dot, `d2` takes over npos, so the next test covers too few dots as well as too
    // many. For "0.4.1" the dots are at 1 and 3.
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, d1));
    auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1));
    auto patch = parse_number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<ParsedUrl> parse_app_url(std::string_view text) {
    ParsedUrl u;
    u.text = std::string(text);
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    for (char c : text.substr(0, sep))
        if (!(is_alnum_or_hyphen(c) || c == '+' || c == '.')) return std::nullopt;
    u.scheme = std::string(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    // Refused anywhere after the scheme, so an "@" inside the path also fails the whole address.
    if (rest.find_first_of("?#@") != std::string_view::npos) return std::nullopt;
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // Splits at the last colon. An earlier one stays in the host and fails the character check
    // below, as do the brackets of an IPv6 address.
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        auto port = parse_number(authority.substr(colon + 1));
        // The range is checked before the cast to 16 bits, which would turn 65536 into 0. An empty
        // port, as in "host:", has already failed in `parse_number`.
        if (!port || *port == 0 || *port > 65535) return std::nullopt;
        u.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    for (char c : authority)
        if (!(is_alnum_or_hyphen(c) || c == '.')) return std::nullopt;
    u.host = std::string(authority);
    return u;
}

std::string update_endpoint() {
    return "https://" + std::string(LARCHBOW_UPDATE_HOST) + std::string(kReleaseManifestPath);
}

const std::string* AppContext::plugin_setting(std::string_view name) const {
    for (const auto& p : plugin_settings)
        if (p.name == name) return &p.json;
    return nullptr;
}

const WindowDefinition* AppContext::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

AppContext build_app_context(BuiltInAssets assets) {
    AppContext ctx;

    // Identity and windows.
    ctx.product_name = std::string(kProductName);
    ctx.version = std::string(kAppVersion);
    ctx.identifier = std::string(kAppIdentifier);
    ctx.windows.push_back(splashscreen_window_definition(ctx.product_name));
    ctx.windows.push_back(main_window_definition(ctx.product_name));
    // A missing or damaged icon only costs the windows their icon.
    ctx.default_window_icon = load_icon_image(app_icon_images(), kWindowIconSize);
    // The parsed numbers are used twice: whole in the package information and cut to 16 bits in
    // the version block.
    auto version = parse_semantic_version(kAppVersion);
    if (!version) throw std::runtime_error("invalid application version " + std::string(kAppVersion));
    ctx.package_info = PackageInfo{
        .name = std::string(kProductName),
        .version = *version,
        .authors = "you",
        .description = std::string(kProductName) + " \u2014 GTK git client",
        .internal_name = std::string(kInternalName),
    };

    // Security.
    ctx.content_security_policy = production_content_security_policy();
    ctx.dev_content_security_policy = dev_content_security_policy_text();
    // `page_policy_header` adds no hashes to a directive listed here. Browsers ignore
    // 'unsafe-inline' in a directive that holds a hash, so style hashes would switch off the
    // inline styles the policy allows.
    ctx.exempt_directives = {"style-src"};

    // Plug-ins, build and packaging.
    ctx.plugin_settings = {{"deep-link", plugin_json_deep_link()}, {"updater", plugin_json_updater()}};
    auto dev = parse_app_url("http://localhost:5174/");
    if (!dev) throw std::runtime_error("invalid development server address");
    ctx.dev_server_url = std::move(*dev);
    ctx.frontend_dist = "../ui";
    ctx.bundle_icons = {"icons/16x16.png",   "icons/24x24.png",          "icons/32x32.png",
                        "icons/48x48.png",   "icons/64x64.png",          "icons/128x128.png",
                        "icons/256x256.png", "icons/com.larchbow.v2.svg"};
    // The fixed version has room for numbers only, so pre-release and build parts are left out of
    // it. Each number must fit 16 bits; "0.4.1" becomes 0, 4, 1, 0.
    ctx.version_info = ExecutableVersionInfo{
        .company_name = std::string(kInternalName),
        .file_description = std::string(kProductName),
        .file_version = std::string(kAppVersion),
        .product_name = std::string(kProductName),
        .product_version = std::string(kAppVersion),
        .fixed_version = {static_cast<std::uint16_t>(version->major),
                          static_cast<std::uint16_t>(version->minor),
                          static_cast<std::uint16_t>(version->patch), 0},
    };

    ctx.permissions = build_command_permission_table();
    // The script hashes inside are a span, so this copies the view and the hashes themselves must
    // outlive the record.
    ctx.assets = assets;
    return ctx;
}

AssetResponse serve_asset(const AppContext& ctx, std::string_view raw_path) {
    return serve_asset(ctx.assets, ctx.content_security_policy, ctx.exempt_directives, raw_path);
}

}  // namespace lb
