#pragma once
// Answers of the account and credential commands.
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
