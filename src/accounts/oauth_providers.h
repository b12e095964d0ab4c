#pragma once
// What the sign-in flows know of the OAuth providers before any traffic: endpoint sets of GitHub
// and GitLab (also self-hosted), authorization URLs, PKCE values and states. Pure, apart from the
// secure random source.
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"
#include "src/net/url.h"

namespace lb {

// The hosted GitHub's web address: its sign-in pages and the device flow's endpoints are there.
inline constexpr std::string_view kGithubWeb = "https://github.com";

struct OAuthEndpoints {
    std::string authorize_url;
    std::string token_url;
    std::string user_url;
    std::optional<std::string> emails_url;  // github only
    std::string_view scopes;
};

// "github" or "gitlab" (lower case); an absent or blank base URL selects the hosted service.
TextResult<OAuthEndpoints> oauth_provider_endpoints(std::string_view platform,
                                                    const std::optional<std::string>& base_url);
// https, or http on a loopback host; no user, password, query or fragment.
TextResult<Url> validate_oauth_base_url(std::string_view text);

std::string build_authorize_url(const OAuthEndpoints& endpoints, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view code_challenge);
std::string build_bitbucket_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                          std::string_view state);
std::string build_atlassian_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                          std::string_view state);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hexadecimal).
std::string encode_query_value(std::string_view value);

std::string pkce_verifier();
std::string pkce_challenge_s256(std::string_view verifier);
std::string random_hex_state();

}  // namespace lb
