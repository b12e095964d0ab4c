#pragma once
// The user's global Git setting credential.helper, limited to a plain helper name.
#include "records/answers_accounts.h"
#include "records/requests_sign_in.h"
#include "records/result.h"

namespace lb {

// The global setting as Git reads it, included files followed: the empty text when it is not set
// or Git can't be started; a Git that fails (a configuration it can't parse) fails with its words.
TextResult<CredentialHelperResponse> get_git_credential_helper();
// An empty value removes every global entry; anything but a plain name is refused before Git runs.
TextResult<void> set_git_credential_helper(const CredentialHelperSetRequest& req);

bool is_valid_credential_helper(std::string_view value);

}  // namespace lb
