// The interface's three commands of the agent server, answered on the main thread.
#include <string>

#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/mcp/mcp_state.h"

namespace lb {

namespace {

void mcp_configure(Invocation&& inv) {
    bool enabled = false;
    std::optional<bool> renew;
    if (!decode_arg(inv, enabled, "enabled") || !decode_arg(inv, renew, "renewToken")) return;
    // An empty renewToken counts as false.
    auto r = set_mcp_enabled(*inv.app, inv.app->state<Mcp>(), enabled, renew.value_or(false));
    if (!r) return inv.reply.err(std::move(r).error().text);
    // Success has two forms: an empty optional answers null, a filled one answers its encoded
    // record.
    if (!*r) return inv.reply.ok_null();
    inv.reply.ok(encode(**r));
}

// Completes a relayed agent request: relay() waits on a promise stored under this id, and the
// result's JSON text is handed to it unparsed. An id no longer pending, such as one whose wait
// timed out, is dropped and the call still answers null.
void mcp_reply(Invocation&& inv) {
    std::uint64_t id = 0;
    RawJson result;
    if (!decode_arg(inv, id, "id") || !decode_arg(inv, result, "result")) return;
    deliver_mcp_reply(inv.app->state<Mcp>(), id, std::move(result.json));
    inv.reply.ok_null();
}

void mcp_window_ready(Invocation&& inv) {
    bool ready = false;
    if (!decode_arg(inv, ready, "ready")) return;
    // While this is false, relay() refuses tools/list and tools/call at once. Requests already
    // waiting for a reply are not cut short by it.
    inv.app->state<Mcp>().shared->ui_ready.store(ready);
    inv.reply.ok_null();
}

// These shapes are stated apart from the bodies, so a key or type changed in a decode_arg call
// must be changed here too.
constexpr ArgumentShape kConfigureArgs[] = {{"enabled", argument_type<bool>},
                                             {"renewToken", argument_type<std::optional<bool>>}};
constexpr ArgumentShape kReplyArgs[] = {{"id", argument_type<std::uint64_t>}, {"result", argument_type<RawJson>}};
constexpr ArgumentShape kReadyArgs[] = {{"ready", argument_type<bool>}};

constexpr CommandRow kRows[] = {
    raw_command<mcp_configure>("mcp_configure", CommandMode::Sync, kConfigureArgs),
    raw_command<mcp_reply>("mcp_reply", CommandMode::Sync, kReplyArgs),
    raw_command<mcp_window_ready>("mcp_window_ready", CommandMode::Sync, kReadyArgs),
};

}  // namespace

std::span<const CommandRow> mcp_commands() {
    return kRows;
}

}  // namespace lb
