#pragma once
// The interface's secrets in the system's secret storage: one entry per account, a long secret cut
// into numbered parts of 1,000 characters under "{account}#{i}" with a header entry
// "larchbow-split:v1:{n}" under the account itself (at most 64 parts). Entries are marked as an
// account's own or as a part (src/platform/secret_store.h), so an account named like another's
// part keeps its secret. Entries written before that marking still read back; such an entry is
// never removed as a part, since it cannot be told from an account's own entry: parts of an old
// split secret that is replaced or deleted stay behind in the secret storage.
#include <string>

#include "records/requests_sign_in.h"
#include "records/result.h"
#include "src/platform/secret_store.h"

namespace lb {

struct CredentialExistsResponse;

inline constexpr std::size_t kSecretPartChars = 1000;
inline constexpr std::size_t kMaxSecretParts = 64;

TextResult<void> keychain_store(SecretBackend& store, const CredentialStoreRequest& req);
TextResult<std::string> keychain_get(SecretBackend& store, const CredentialAccountRequest& req);
TextResult<void> keychain_delete(SecretBackend& store, const CredentialAccountRequest& req);
TextResult<bool> keychain_exists(SecretBackend& store, const CredentialAccountRequest& req);

// The commands, on the system's secret storage.
TextResult<void> credential_store(const CredentialStoreRequest& req);
TextResult<std::string> credential_get(const CredentialAccountRequest& req);
TextResult<void> credential_delete(const CredentialAccountRequest& req);
TextResult<CredentialExistsResponse> credential_exists(const CredentialAccountRequest& req);

}  // namespace lb
