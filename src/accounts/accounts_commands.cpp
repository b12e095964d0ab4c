// The account and credential commands' rows. The credential-store and helper commands are
// synchronous: they answer on the main thread inside the dispatcher call.
#include <span>

#include "records/answers_accounts.h"
#include "src/accounts/credential_helper.h"
#include "src/accounts/credential_store.h"
#include "src/accounts/oauth_authorize.h"
#include "src/accounts/oauth_cancel.h"
#include "src/accounts/oauth_device.h"
#include "src/accounts/oauth_sign_in.h"
#include "src/base/runtime.h"
#include "src/lib/app.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// A sign-in waits for the user for minutes: it runs on the blocking pool, never on a command worker.
template <class Req, auto Flow>
void sign_in(Invocation&& inv) {
    // On a failed decode no job is queued, and this body sends nothing itself.
    Req req{};
    if (!decode_arg(inv, req)) return;
    // The request and the reply are moved into the job because it can outlive this call and its
    // `inv`.
    runtime::spawn_blocking_detached([req = std::move(req), reply = std::move(inv.reply)]() mutable {
        // The flow's result goes out through ok whatever it holds, so a failed sign-in can show
        // only in the encoded result. The other two bodies hand theirs to answer instead.
        reply.ok(encode(Flow(req)));
    });
}

// For operations that make a request and return without waiting for the user: same decoding as
// sign_in, but the job goes to spawn_network.
template <class Req, auto Op>
void on_network(Invocation&& inv) {
    Req req{};
    if (!decode_arg(inv, req)) return;
    spawn_network([req = std::move(req), reply = std::move(inv.reply)]() mutable { answer(reply, Op(req)); });
}

// Gives on_network a function that takes the request alone and has one fixed result type, as its
// template argument needs.
TextResult<OAuthRefreshResponse> refresh_answer(const OAuthRefreshRequest& req) {
    return refresh_oauth_token(req);
}

template <AuthorizeProvider P>
void authorize(Invocation&& inv) {
    // Both providers share this record; only P tells Bitbucket from Atlassian.
    BitbucketAuthorizeRequest req{};
    if (!decode_arg(inv, req)) return;
    // `app` is copied rather than moved, and announce takes a further copy, so the callback does
    // not depend on `inv`.
    runtime::spawn_blocking_detached([req = std::move(req), app = inv.app, reply = std::move(inv.reply)]() mutable {
        // The URL travels as an event because the command's single reply is held back until
        // obtain_authorization_code returns. With no app the event is skipped and the flow goes
        // on.
        auto announce = [app](const std::string& url) {
            if (app) app->emit("oauth-authorize-url", encode(url));
        };
        answer(reply, obtain_authorization_code(req, P, announce));
    });
}

// What a row whose body decodes one `req` record states it decodes.
template <class Req>
constexpr ArgumentShape kReq[] = {{"req", argument_type<Req>}};

// A raw_command body decodes its argument and replies itself, so its row states the argument's
// shape separately through kReq. The record named there must be the one the body decodes: for both
// authorize rows that is BitbucketAuthorizeRequest, Atlassian's included. The Async rows hand
// their work to another thread, while the Sync ones hold the main thread until they return.
constexpr CommandRow kRows[] = {
    command<credential_store>("credential_store", CommandMode::Sync),
    command<credential_get>("credential_get", CommandMode::Sync),
    command<credential_delete>("credential_delete", CommandMode::Sync),
    command<credential_exists>("credential_exists", CommandMode::Sync),
    command<get_git_credential_helper>("git_credential_helper_get", CommandMode::Sync),
    command<set_git_credential_helper>("git_credential_helper_set", CommandMode::Sync),
    command<cancel_oauth_flow>("oauth_cancel", CommandMode::Sync),
    raw_command<sign_in<OAuthStartRequest, run_browser_sign_in>>("oauth_start", CommandMode::Async,
                                                                  kReq<OAuthStartRequest>),
    raw_command<on_network<DeviceStartRequest, github_device_start>>("oauth_github_device_start", CommandMode::Async,
                                                                      kReq<DeviceStartRequest>),
    raw_command<sign_in<DeviceFinishRequest, github_device_finish>>("oauth_github_device_finish", CommandMode::Async,
                                                                     kReq<DeviceFinishRequest>),
    raw_command<on_network<OAuthRefreshRequest, refresh_answer>>("oauth_refresh", CommandMode::Async,
                                                                  kReq<OAuthRefreshRequest>),
    raw_command<authorize<AuthorizeProvider::Bitbucket>>("oauth_bitbucket_authorize", CommandMode::Async,
                                                         kReq<BitbucketAuthorizeRequest>),
    raw_command<authorize<AuthorizeProvider::Atlassian>>("oauth_atlassian_authorize", CommandMode::Async,
                                                         kReq<BitbucketAuthorizeRequest>),
};

}  // namespace

// The span points at the constexpr table, which has static storage, so it stays valid after the
// return.
std::span<const CommandRow> accounts_commands() {
    return kRows;
}

}  // namespace lb
