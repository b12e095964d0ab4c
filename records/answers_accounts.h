#pragma once
// Answers of the account and credential commands.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

// credential_exists.
struct CredentialExistsResponse {
    bool exists = false;
};

// git_credential_helper_get.
struct CredentialHelperResponse {
    std::string helper;
};

std::string encode(const CredentialExistsResponse& r);
std::string encode(const CredentialHelperResponse& r);

}  // namespace lb

namespace lb {

// oauth_start, oauth_github_device_finish. Absent values are left out, never written as null.
struct OAuthSignInResponse {
    bool success = false;
    std::optional<std::string> token;
    std::optional<std::string> username;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
    std::optional<std::string> error;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

std::string encode(const OAuthSignInResponse& r);

// oauth_github_device_start.
struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t interval = 5;
    std::uint64_t expires_in = 900;
};
std::string encode(const DeviceCodeResponse& r);

}  // namespace lb

namespace lb {

// oauth_bitbucket_authorize, oauth_atlassian_authorize.
struct OAuthAuthorizeResponse {
    std::string code;
    std::string redirect_uri;
};

std::string encode(const OAuthAuthorizeResponse& r);

}  // namespace lb

namespace lb {

// oauth_refresh. Absent values are left out.
struct OAuthRefreshResponse {
    bool success = false;
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
};

std::string encode(const OAuthRefreshResponse& r);

}  // namespace lb
