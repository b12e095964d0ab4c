/*
 * Runs the browser half of a sign-in as one blocking call: it binds a loopback port, opens the
 * provider's page with a fresh state, and returns the code once a callback brings that state back.
 */
#include "src/accounts/oauth_authorize.h"

#include "src/accounts/oauth_callback.h"
#include "src/accounts/oauth_cancel.h"
#include "src/accounts/oauth_providers.h"
#include "src/git/process/text.h"
#include "src/platform/browser.h"

namespace lb {

TextResult<OAuthAuthorizeResponse> obtain_authorization_code(const BitbucketAuthorizeRequest& req,
                                                             AuthorizeProvider provider,
                                                             const std::function<void(const std::string&)>& announce) {
    auto client_id = std::string(trim_unicode(req.client_id));
    if (client_id.empty()) return ErrorText{"OAuth client_id is required"};
    // Registered before the listener is bound, so the sign-in this one supersedes lets its port go
    // first.
    auto flag = register_oauth_flow();
    auto listener = bind_oauth_callback();
    if (!listener) return std::move(listener).error();
    // The relay address is the same for every port, so the state carries the port in front, as in
    // "9876." and then the random part; hence the bind comes first.
    auto rs = oauth_redirect_and_state(listener->port(), true);
    auto url = provider == AuthorizeProvider::Atlassian
                   ? build_atlassian_authorize_url(client_id, rs.redirect_uri, rs.state)
                   : build_bitbucket_authorize_url(client_id, rs.redirect_uri, rs.state);
    if (provider == AuthorizeProvider::Atlassian && announce) announce(url);
    if (auto opened = open_in_browser(url); !opened) return std::move(opened).error();
    auto code = wait_for_oauth_callback(std::move(*listener), flag, true, rs.state);
    if (!code) return std::move(code).error();
    // OAuth's code exchange must repeat the redirect URI used here, so it is returned with the
    // code.
    return OAuthAuthorizeResponse{std::move(*code), rs.redirect_uri};
}

}  // namespace lb
