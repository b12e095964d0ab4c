#pragma once
// Request records: Telemetry.
// Conventions and how a record is declared: records/requests.h.
#include <string>

namespace lb {

// telemetry_configure, under the argument key `config`
struct TelemetryConfig {
    bool enabled = false;    // required
    std::string install_id;  // JSON key `installId`
    std::string language;
    std::string screen;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_TELEMETRY_REQUESTS(X)                                                                          \
    X(TelemetryConfig, F(enabled, Required), K("installId", install_id, Required), F(language, Required), \
      F(screen, Required))

}  // namespace lb
