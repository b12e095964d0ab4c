#pragma once
// Bitbucket and Atlassian: only the browser half of the authorization-code flow, through the
// hosted relay page; the interface exchanges the code itself.
#include <functional>
#include <string>

#include "records/answers_accounts.h"
#include "records/requests_sign_in.h"
#include "records/result.h"

namespace lb {

enum class AuthorizeProvider { Bitbucket, Atlassian };

// `announce` receives the authorization URL before the browser opens (Atlassian only).
TextResult<OAuthAuthorizeResponse> obtain_authorization_code(const BitbucketAuthorizeRequest& req,
                                                             AuthorizeProvider provider,
                                                             const std::function<void(const std::string&)>& announce);

}  // namespace lb
