#pragma once
// The content-security policy under which the pages are served, and the forming of a page's
// "Content-Security-Policy" header from it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

// Origins of our own custom schemes. Pages and their files come from kAppOrigin (so they are
// 'self'); the asset and IPC origins are named in the policy beside their scheme sources. The page
// origin must never change: the pages' local storage is keyed by it.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

enum class CspHashKind { Script, Style };

// One hash source: "'sha256-" + Base64 of the SHA-256 digest + "'" (53 characters).
struct CspHashSource {
    CspHashKind kind = CspHashKind::Script;
    std::string_view source;
};

// The policy of every page served from the built-in assets.
std::string production_content_security_policy();
// The policy of development builds that load the interface from the development server.
std::string dev_content_security_policy_text();

// The header value for one page: the policy's directives with the page's hash sources appended to
// "script-src" / "style-src" (unless exempt). Directives keep the policy's order.
std::string page_policy_header(std::string_view policy, std::span<const std::string> exempt_directives,
                               std::span<const CspHashSource> sources);

}  // namespace lb
