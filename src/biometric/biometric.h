#pragma once
// Biometric unlock. No biometric facility exists on this platform: availability is false, a store
// always fails and nothing is ever kept. A secret handed in is wiped, never written or echoed.
// Rows: biometric.cpp.
#include <string>

#include "records/decode.h"
#include "records/result.h"

namespace lb {

TextResult<bool> biometric_available();
// "secret required" for an empty secret, else "touch id unavailable".
TextResult<void> store_secret(FreeText secret);
// Nothing is kept, so nothing is found: null.
TextResult<void> load_secret(FreeText reason);
TextResult<void> delete_secret();

}  // namespace lb
