#pragma once
// The three operations the credential store needs of the system's secret storage, on entries named
// by an account under one service. The real one is the Secret Service over D-Bus (libsecret); tests
// also use an in-memory one to make a write fail at a chosen entry.
#include <optional>
#include <string>

#include "records/result.h"

namespace lb {

class SecretBackend {
  public:
    virtual ~SecretBackend() = default;
    // The stored text, or nothing when the account has no entry.
    virtual TextResult<std::optional<std::string>> read(const std::string& account) = 0;
    // Replaces an existing entry.
    virtual TextResult<void> write(const std::string& account, const std::string& secret) = 0;
    // An entry that is not there counts as removed.
    virtual TextResult<void> remove(const std::string& account) = 0;
};

// The Secret Service of the session, items under the service "com.larchbow.app", one per account.
// Each call is bounded in time; a service that is not there, a locked keyring or a dismissed
// prompt fails with "Couldn't access platform secure storage: {}". There is no fallback.
SecretBackend& secret_service();

}  // namespace lb
