#pragma once
// The GitHub device flow: a device code and user code, then polling the token endpoint until the
// user has approved.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "records/answers_accounts.h"
#include "records/requests_sign_in.h"
#include "records/result.h"

namespace lb {

TextResult<DeviceCodeResponse> github_device_start(const DeviceStartRequest& req);
OAuthSignInResponse github_device_finish(const DeviceFinishRequest& req);

// The clock a device flow's waits are timed by: the machine's, or in tests one that moves on as the
// flow sleeps, so intervals of minutes pass at once.
struct DeviceClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::steady_clock::duration)> sleep =
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
};

// github_device_finish on `clock`.
OAuthSignInResponse run_device_finish(const DeviceFinishRequest& req, const DeviceClock& clock);

}  // namespace lb
