#pragma once
// Request records: Sign-in and stored credentials, and Git's credential helper setting.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

// oauth_start
struct OAuthStartRequest {
    std::string platform;
    std::string client_id;
    std::string client_secret;  // secret
    std::optional<std::string> base_url;
    bool relay = false;
};

// oauth_refresh
struct OAuthRefreshRequest {
    std::string platform;
    std::string client_id;
    std::string client_secret;  // secret
    std::string refresh_token;  // secret
    std::optional<std::string> base_url;
    bool relay = false;
};

// oauth_github_device_start
struct DeviceStartRequest {
    std::string client_id;
};

// oauth_github_device_finish
struct DeviceFinishRequest {
    std::string client_id;
    std::string device_code;
    std::uint64_t interval = 0;    // required
    std::uint64_t expires_in = 0;  // required
};

// oauth_bitbucket_authorize, oauth_atlassian_authorize
struct BitbucketAuthorizeRequest {
    std::string client_id;
};

// credential_get, credential_delete, credential_exists
struct CredentialAccountRequest {
    std::string account_id;
};

// credential_store
struct CredentialStoreRequest {
    std::string account_id;
    std::string token;  // secret
};

// git_credential_helper_set
struct CredentialHelperSetRequest {
    // Kept as sent, a NUL included: the command takes a plain name alone and refuses anything else,
    // a NUL as any other character, with its own text.
    std::string helper;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_SIGN_IN_REQUESTS(X)                                                                              \
    X(OAuthStartRequest, F(platform, Required), F(client_id, Required), F(client_secret, Required, Free),   \
      F(base_url, Optional), F(relay, Default))                                                             \
    X(OAuthRefreshRequest, F(platform, Required), F(client_id, Required), F(client_secret, Required, Free), \
      F(refresh_token, Required, Free), F(base_url, Optional), F(relay, Default))                           \
    X(DeviceStartRequest, F(client_id, Required))                                                           \
    X(DeviceFinishRequest, F(client_id, Required), F(device_code, Required), F(interval, Required),         \
      F(expires_in, Required))                                                                              \
    X(BitbucketAuthorizeRequest, F(client_id, Required))                                                    \
    X(CredentialAccountRequest, F(account_id, Required))                                                    \
    X(CredentialStoreRequest, F(account_id, Required), F(token, Required, Free))                            \
    X(CredentialHelperSetRequest, F(helper, Required, Free))

}  // namespace lb
