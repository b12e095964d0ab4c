#pragma once
// The browser sign-in to GitHub or GitLab (authorization code with PKCE), the reading of token
// answers and the GitHub account lookup.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "records/answers_accounts.h"
#include "records/requests_sign_in.h"
#include "records/result.h"
#include "src/accounts/oauth_providers.h"
#include "src/net/http_client.h"

namespace lb {

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

struct AccountDetails {
    std::string username;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
};

inline constexpr const char* kSignInUserAgent = "Larchbow/0.3.0";

TextResult<TokenResponse> parse_token_response(const nlohmann::json& answer, std::string_view fallback);
std::string token_error_message(const nlohmann::json& answer, std::string_view fallback);

// A sign-in request: bounded in time and size; the answer of any status, or "{what}: {error}".
TextResult<HttpResponse> sign_in_request(HttpRequest req, std::string_view what);
// The body as JSON, or "{what}: {error}".
TextResult<nlohmann::json> sign_in_json(const HttpResponse& res, std::string_view what);
bool status_ok(const HttpResponse& res);

TextResult<AccountDetails> fetch_github_user(const std::string& token, const OAuthEndpoints& endpoints);

// A sign-in that ended with `error`.
OAuthSignInResponse sign_in_failed(std::string error);

OAuthSignInResponse run_browser_sign_in(const OAuthStartRequest& req);

// Trades a GitLab refresh token for a new pair.
OAuthRefreshResponse refresh_oauth_token(const OAuthRefreshRequest& req);

}  // namespace lb
