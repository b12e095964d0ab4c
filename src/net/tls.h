#pragma once

namespace lb {

// Sets up the TLS layer of the HTTP client once per process, before anything could open a
// connection; later calls do nothing. Never fails.
void ensure_tls_provider();

}  // namespace lb
