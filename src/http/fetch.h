#pragma once
// The fetch proxy: one HTTP request that the interface composes, sent to an outside service.
#include "records/answers_http.h"
#include "records/requests_providers.h"
#include "records/result.h"

namespace lb {

constexpr std::uint64_t kFetchBodyLimit = 12582912;

// Blocks until the answer: run it on a network thread.
TextResult<HttpFetchResponse> http_fetch(const HttpFetchRequest& req);

}  // namespace lb
