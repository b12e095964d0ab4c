/*
 * Runs curl_global_init once through std::call_once and ignores its result.
 */
#include "src/net/tls.h"

#include <curl/curl.h>

#include <mutex>

namespace lb {

void ensure_tls_provider() {
    static std::once_flag once;
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace lb
