// Biometric unlock: no biometric facility exists on this platform, so availability is false, a
// store always fails and nothing is ever kept. A secret handed in is dropped, never written or echoed.
#include <array>
#include <exception>
#include <string>

#include "src/lib/command.h"
#include "src/lib/command_areas.h"
#include "src/lib/runtime.h"

namespace lb {

namespace {

void biometric_available(Invocation&& inv) { inv.reply.ok("false"); }

// The blocking step of a store: no facility takes the secret, so it is wiped and dropped, and the
// step fails with the text the command answers. The failure is a value, not an exception, so that
// nothing but plain data comes back across threads.
std::string biometric_unavailable(std::string secret) {
    secret.assign(secret.size(), '\0');
    return "touch id unavailable";
}

void biometric_store(Invocation&& inv) {
    std::string secret;
    if (!decode_arg(inv, secret, "secret")) return;
    if (secret.empty()) {
        inv.reply.err("secret required");
        return;
    }
    std::string failure;
    try {
        failure = runtime::run_blocking(
            [s = std::move(secret)]() mutable { return biometric_unavailable(std::move(s)); });
    } catch (...) {
        inv.reply.err(runtime::describe_panic(std::current_exception()));
        return;
    }
    inv.reply.err(std::move(failure));
}

void biometric_load(Invocation&& inv) {
    std::string reason;
    if (!decode_arg(inv, reason, "reason")) return;
    try {
        runtime::run_blocking([r = std::move(reason)] {});
    } catch (...) {
        inv.reply.err(runtime::describe_panic(std::current_exception()));
        return;
    }
    inv.reply.ok_null();
}

void biometric_delete(Invocation&& inv) {
    try {
        runtime::run_blocking([] {});
    } catch (...) {
        inv.reply.err(runtime::describe_panic(std::current_exception()));
        return;
    }
    inv.reply.ok_null();
}

constexpr std::array kCommands = {
    CommandEntry{"biometric_available", CommandMode::Sync, biometric_available},
    CommandEntry{"biometric_store", CommandMode::Async, biometric_store},
    CommandEntry{"biometric_load", CommandMode::Async, biometric_load},
    CommandEntry{"biometric_delete", CommandMode::AsyncNoInput, biometric_delete},
};

}  // namespace

std::span<const CommandEntry> biometric_commands() { return kCommands; }

}  // namespace lb
