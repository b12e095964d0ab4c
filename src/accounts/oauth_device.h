#pragma once
// The GitHub device flow: a device code and user code, then polling the token endpoint until the
// user has approved.
#include <cstdint>
#include <string>

#include "records/answers_accounts.h"
#include "records/requests_sign_in.h"
#include "records/result.h"

namespace lb {

// Upper bounds of what the service or the interface may ask for (seconds).
inline constexpr std::uint64_t kMaxDeviceInterval = 600;
inline constexpr std::uint64_t kMaxDeviceLifetime = 3600;

TextResult<DeviceCodeResponse> github_device_start(const DeviceStartRequest& req);
OAuthSignInResponse github_device_finish(const DeviceFinishRequest& req);

}  // namespace lb
