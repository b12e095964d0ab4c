#pragma once
// The three operations the credential store needs of the system's secret storage, on entries under
// one service. The real one is the Secret Service over D-Bus (libsecret); tests also use an
// in-memory one to make a write fail at a chosen entry.
#include <cstdint>
#include <optional>
#include <string>

#include "records/result.h"

namespace lb {

// An account's own entry (part 0), or part `part` of the account's split secret. Both kinds are
// named as before, the account or "{account}#{part}", so an account may be named like another's
// part: entries say which they are ("marked"), and no operation on one kind reaches the other.
struct SecretEntry {
    std::string account;
    std::uint64_t part = 0;
};

inline std::string entry_name(const SecretEntry& e) {
    return e.part == 0 ? e.account : e.account + "#" + std::to_string(e.part);
}

// Which entries under an entry's name an operation takes.
enum class Marking { marked, unmarked, any };

struct StoredSecret {
    std::string value;
    // False for an entry written before entries were marked, found under the entry's name: it may
    // as well be an account's own entry as a part of the account before the last "#".
    bool marked = true;
};

class SecretBackend {
  public:
    virtual ~SecretBackend() = default;
    // The entry marked as `entry`, or an unmarked one under its name, as `which` allows (with
    // `any`, the marked one first); nothing when there is none.
    virtual TextResult<std::optional<StoredSecret>> read(const SecretEntry& entry, Marking which) = 0;
    // Writes the entry marked as `entry`, replacing one marked so; unmarked entries stay.
    virtual TextResult<void> write(const SecretEntry& entry, const std::string& secret) = 0;
    // Removes the entries marked as `entry`, or the unmarked ones under its name, or both, as
    // `which` says. An entry that is not there counts as removed.
    virtual TextResult<void> remove(const SecretEntry& entry, Marking which) = 0;
};

// The Secret Service of the session, items under the service "com.larchbow.app". Each call is
// bounded in time; a service that is not there, a locked keyring or a dismissed prompt fails with
// "Couldn't access platform secure storage: {}". There is no fallback. An account id holding a NUL
// character cannot be an attribute of an item: it has no entry, and a write of one fails.
SecretBackend& secret_service();

}  // namespace lb
