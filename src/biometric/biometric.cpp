// Biometric unlock: no biometric facility exists on this platform, so availability is false, a
// store always fails and nothing is ever kept. A secret handed in is dropped, never written or echoed.
#include <array>
#include <exception>
#include <stdexcept>

#include "src/lib/command.h"
#include "src/lib/command_areas.h"
#include "src/lib/runtime.h"

namespace lb {

namespace {

void biometric_available(Invocation&& inv) {
    inv.reply.ok("false");
}

void biometric_store(Invocation&& inv) {
    std::string secret;
    if (!decode_arg(inv, secret, "secret")) return;
    if (secret.empty()) {
        inv.reply.err("secret required");
        return;
    }
    try {
        runtime::run_blocking([s = std::move(secret)]() mutable -> int {
            s.assign(s.size(), '\0');
            throw std::runtime_error("touch id unavailable");
        });
    } catch (const std::runtime_error& e) {
        inv.reply.err(e.what());
        return;
    } catch (...) {
        inv.reply.err(runtime::describe_panic(std::current_exception()));
        return;
    }
    inv.reply.err("touch id unavailable");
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

constexpr CommandRow kCommands[] = {
    raw_command<biometric_available>("biometric_available", CommandMode::Sync),
    raw_command<biometric_store>("biometric_store", CommandMode::Async),
    raw_command<biometric_load>("biometric_load", CommandMode::Async),
    raw_command<biometric_delete>("biometric_delete", CommandMode::AsyncNoInput),
};

}  // namespace

std::span<const CommandRow> biometric_commands() {
    return kCommands;
}

}  // namespace lb
