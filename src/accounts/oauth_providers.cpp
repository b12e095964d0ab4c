/*
 * Derives the addresses and scopes of a sign-in from a platform name and an optional base URL, and
 * builds authorization URLs from them. A base URL goes through one validation before an endpoint
 * is made from it. The PKCE verifier has to be kept by the caller: its hash goes into the
 * authorization URL, the verifier itself into the later code exchange. Nothing is remembered
 * between calls.
 */
#include "src/accounts/oauth_providers.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>

#include "src/git/process/text.h"
#include "src/base/base64.h"

namespace lb {

namespace {

constexpr std::string_view kGithubApi = "https://api.github.com";
constexpr std::string_view kGitlabWeb = "https://gitlab.com";
constexpr std::string_view kBitbucketAuthorize = "https://bitbucket.org/site/oauth2/authorize";
constexpr std::string_view kAtlassianAuthorize = "https://auth.atlassian.com/authorize";
constexpr std::string_view kAtlassianAudience = "api.atlassian.com";

constexpr std::string_view kGithubScopes = "repo,read:org,user:email,write:public_key";
constexpr std::string_view kGitlabScopes = "api read_user";
// The offline_access scope at the end is what makes Atlassian issue a refresh token.
constexpr std::string_view kAtlassianScopes =
    "read:jira-work write:jira-work read:jira-user manage:jira-project read:me report:personal-data "
    "read:board-scope:jira-software read:board-scope.admin:jira-software read:project:jira "
    "read:issue-details:jira read:jql:jira read:sprint:jira-software read:epic:jira-software "
    "write:issue:jira-software offline_access";

// Endpoint paths begin with a slash, so a base that ends in one would give a double slash.
std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Folds A to Z only, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || ascii_iequal(host, "localhost") || host == "[::1]";
}

// Makes base64 fit for a URL without escaping: the padding goes, and + and / become - and _.
std::string base64url(std::string_view bytes) {
    auto s = encode_base64(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return s;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Aborts rather than go on with bytes that may still be the zero fill: verifiers and states
    // must be unguessable, and the return type has no room for an error.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
    return out;
}

}  // namespace

std::string encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The unsigned type keeps bytes above 127 positive, so the shift gives an index from 0 to 15.
    // A space (0x20) becomes %20, and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

TextResult<Url> validate_oauth_base_url(std::string_view text) {
    auto url = parse_url(trim_unicode(text));
    if (!url) return ErrorText{"Invalid URL: " + url.error()};
    const Url& u = *url;
    // Endpoint paths are appended to the base as text, so a query or fragment would swallow them,
    // and a user part would be repeated in the endpoints.
    if (!u.userinfo.empty() || u.query || u.fragment || !u.host || u.host->empty()) {
        return ErrorText{"Invalid OAuth base URL"};
    }
    // Codes, tokens and client secrets travel to these endpoints, so unencrypted http is accepted
    // only where it stays on this machine.
    bool ok = u.scheme == "https" || (u.scheme == "http" && is_loopback_host(*u.host));
    if (!ok) return ErrorText{"Invalid OAuth base URL"};
    return std::move(*url);
}

TextResult<OAuthEndpoints> oauth_provider_endpoints(std::string_view platform,
                                                    const std::optional<std::string>& base_url) {
    bool github = platform == "github";
    // The match is exact, "GitHub" is refused, which is why run_browser_sign_in lowers the name
    // first.
    if (!github && platform != "gitlab") return ErrorText{"OAuth not supported for platform: " + std::string(platform)};
    std::string_view chosen = base_url ? trim_unicode(*base_url) : std::string_view{};
    if (chosen.empty()) chosen = github ? kGithubWeb : kGitlabWeb;
    auto url = validate_oauth_base_url(chosen);
    if (!url) return std::move(url).error();
    // A path in the base is kept, so a service that lives under /git gets /git/oauth/token.
    std::string base = strip_trailing_slashes(url->without_fragment());
    OAuthEndpoints e;
    if (github) {
        auto web = parse_url(kGithubWeb);
        // The hosted GitHub serves its API from a separate host, another installation from /api/v3
        // under its own base. Just the hosts are compared, ignoring case. Validation has made sure
        // that url->host is set.
        std::string api = ascii_iequal(*url->host, *web->host) ? std::string(kGithubApi)
                                                                : strip_trailing_slashes(base + "/api/v3");
        e.authorize_url = base + "/login/oauth/authorize";
        e.token_url = base + "/login/oauth/access_token";
        e.user_url = api + "/user";
        e.emails_url = api + "/user/emails";
        e.scopes = kGithubScopes;
    } else {
        // emails_url stays unset here: for GitLab the user record is the one source of the mail
        // address.
        e.authorize_url = base + "/oauth/authorize";
        e.token_url = base + "/oauth/token";
        e.user_url = base + "/api/v4/user";
        e.scopes = kGitlabScopes;
    }
    return e;
}

std::string build_authorize_url(const OAuthEndpoints& endpoints, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view code_challenge) {
    // The base was refused a query of its own, so the question mark can start one here. S256 tells
    // the provider to hash the verifier it gets in the exchange and compare the result with this
    // challenge.
    return endpoints.authorize_url + "?client_id=" + encode_query_value(client_id) +
           "&response_type=code&redirect_uri=" + encode_query_value(redirect_uri) +
           "&scope=" + encode_query_value(endpoints.scopes) + "&state=" + encode_query_value(state) +
           "&code_challenge=" + encode_query_value(code_challenge) + "&code_challenge_method=S256";
}

std::string build_bitbucket_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                          std::string_view state) {
    // Neither a scope nor a PKCE challenge is sent, so the state is what ties the callback to this
    // request.
    return std::string(kBitbucketAuthorize) + "?client_id=" + encode_query_value(client_id) +
           "&response_type=code&redirect_uri=" + encode_query_value(redirect_uri) +
           "&state=" + encode_query_value(state);
}

std::string build_atlassian_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                          std::string_view state) {
    // The audience needs no escaping, as it holds only letters and dots. prompt=consent asks for
    // the consent page even if access was granted before.
    return std::string(kAtlassianAuthorize) + "?audience=" + std::string(kAtlassianAudience) +
           "&client_id=" + encode_query_value(client_id) + "&scope=" + encode_query_value(kAtlassianScopes) +
           "&redirect_uri=" + encode_query_value(redirect_uri) + "&state=" + encode_query_value(state) +
           "&response_type=code&prompt=consent";
}

std::string pkce_verifier() {
    // 32 bytes become 43 characters, the shortest verifier PKCE allows, so a smaller count would
    // be refused.
    return base64url(random_bytes(32));
}

// Hashes the verifier's text, not the 32 bytes behind it, because the text is what the exchange
// sends and the provider hashes.
std::string pkce_challenge_s256(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string random_hex_state() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, with 0x0a written as 0a, so 16 bytes always make 32 characters.
    for (unsigned char c : random_bytes(16)) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace lb
