#pragma once
// The process-wide slot of the newest sign-in that waits for the user: registering a sign-in
// cancels the one before it, and oauth_cancel cancels the newest.
#include <atomic>
#include <memory>

#include "records/result.h"

namespace lb {

// False until its sign-in is cancelled; never goes back.
class CancelFlag {
  public:
    bool cancelled() const { return set_.load(std::memory_order_acquire); }
    void cancel() { set_.store(true, std::memory_order_release); }

  private:
    std::atomic<bool> set_{false};
};

using CancelFlagPtr = std::shared_ptr<CancelFlag>;

// Cancels the sign-in registered before, and registers a fresh flag.
CancelFlagPtr register_oauth_flow();
// Cancels the newest sign-in, if any; the slot is left empty.
TextResult<void> cancel_oauth_flow();

}  // namespace lb
