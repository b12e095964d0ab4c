// The outbound HTTP commands' rows. Each decodes its request on the worker that dispatched it and
// then waits for the network on a network thread, so slow services never hold a command worker.
#include <span>

#include "records/answers_http.h"
#include "src/http/fetch.h"
#include "src/lib/command.h"
#include "src/net/http_client.h"
#include "src/providers/listing.h"

namespace lb {

namespace {

template <class Req, auto Op>
void on_network(Invocation&& inv) {
    Req req{};
    if (!decode_arg(inv, req)) return;
    spawn_network([req = std::move(req), reply = std::move(inv.reply)]() mutable { answer(reply, Op(req)); });
}

constexpr ArgumentShape kFetchArgs[] = {{"req", argument_type<HttpFetchRequest>}};
constexpr ArgumentShape kListArgs[] = {{"req", argument_type<ProviderListReposRequest>}};

constexpr CommandRow kRows[] = {
    raw_command<on_network<HttpFetchRequest, http_fetch>>("http_fetch", CommandMode::Async, kFetchArgs),
    raw_command<on_network<ProviderListReposRequest, list_provider_repos>>("provider_list_repos", CommandMode::Async,
                                                                           kListArgs),
};

}  // namespace

std::span<const CommandRow> http_commands() {
    return kRows;
}

}  // namespace lb
