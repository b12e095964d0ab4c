#pragma once
// The built-in configuration record: the product's identity and its two windows, the
// content-security policy, the plug-in, build and packaging settings, the command permissions and
// the built-in assets. Built once at start-up by `build_app_context`, read-only afterwards. Nothing
// here depends on a display, so the record is built and checked in tests as the shell gets it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_icon.h"
#include "config/asset_serving.h"
#include "config/built_in_assets.h"
#include "config/permissions.h"
#include "config/window_definition.h"

namespace lb {

inline constexpr std::string_view kProductName = "Larchbow v2";
inline constexpr std::string_view kAppVersion = "0.4.1";
inline constexpr std::string_view kAppIdentifier = "com.larchbow.v2";
inline constexpr std::string_view kInternalName = "larchbow";
// Links "larchbow://..." open the program; the installed desktop entry registers the scheme.
inline constexpr std::string_view kDeepLinkScheme = "larchbow";
inline constexpr std::string_view kReleaseManifestPath = "/larchbow/releases/latest.json";
// The updater verifies downloads against this minisign public key (Base64 of the key file's two
// lines). Only the public half lives here; the signing key is kept by whoever signs releases.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQyNTg3MTY3QjA3MURCMkQKUldRdDIzR3daM0ZZMGdPWGp4eElH"
    "SFEx"
    "RCtnaDhHWFcyMHFsa1JLQ2IxNFJ4Q2UyMElVUVlzVzEK";
// The size the default window icon is taken at.
inline constexpr std::uint32_t kWindowIconSize = 32;

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release part, without "-"
    std::string build;  // build metadata, without "+"
    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

// An absolute address split into its parts.
struct ParsedUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // "/" at least; no query or fragment
};

// Parses "scheme://host[:port][/path]" (no user info, query or fragment); nothing otherwise.
std::optional<ParsedUrl> parse_app_url(std::string_view text);

// The program's version block (product, company, versions), compiled in as data.
struct ExecutableVersionInfo {
    std::string company_name;
    std::string file_description;
    std::string file_version;
    std::string product_name;
    std::string product_version;
    std::array<std::uint16_t, 4> fixed_version{};
};

struct PluginSetting {
    std::string name;
    std::string json;  // the plug-in's settings object, compact JSON
};

// The address of the release manifest: HTTPS on our update host, the fixed manifest path, no query.
std::string update_endpoint();

struct AppContext {
    // Identity.
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package_info;
    std::optional<RgbaImage> default_window_icon;
    std::vector<WindowDefinition> windows;  // "splashscreen", then "main"

    // Security.
    std::string content_security_policy;
    std::string dev_content_security_policy;
    std::vector<std::string> exempt_directives;

    // Plug-ins, in insertion order: "deep-link", then "updater".
    std::vector<PluginSetting> plugin_settings;

    // Build.
    ParsedUrl dev_server_url;
    std::string frontend_dist;

    // Packaging.
    std::vector<std::string> bundle_icons;
    ExecutableVersionInfo version_info;

    CommandPermissionTable permissions;
    BuiltInAssets assets;

    // The settings object of a plug-in, or nothing.
    const std::string* plugin_setting(std::string_view name) const;
    const WindowDefinition* window(std::string_view label) const;
};

// Builds the record around the built-in assets. Throws std::runtime_error only if one of the
// program's constants fails to parse, which start-up treats as fatal.
AppContext build_app_context(BuiltInAssets assets);

// Serves a request path from the context's assets under the production policy.
AssetResponse serve_asset(const AppContext& ctx, std::string_view raw_path);

}  // namespace lb
