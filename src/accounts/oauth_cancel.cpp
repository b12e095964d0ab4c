/*
 * Keeps the newest sign-in's flag in one mutex-guarded slot; shared ownership keeps a flag valid
 * for its waiting flow after the slot drops it.
 */
#include "src/accounts/oauth_cancel.h"

#include <mutex>

namespace lb {

namespace {

std::mutex g_slot_lock;
CancelFlagPtr g_slot;

}  // namespace

CancelFlagPtr register_oauth_flow() {
    auto fresh = std::make_shared<CancelFlag>();
    std::lock_guard lock(g_slot_lock);
    if (g_slot) g_slot->cancel();
    g_slot = fresh;
    return fresh;
}

TextResult<void> cancel_oauth_flow() {
    std::lock_guard lock(g_slot_lock);
    if (auto old = std::move(g_slot)) old->cancel();
    g_slot.reset();
    return {};
}

}  // namespace lb
