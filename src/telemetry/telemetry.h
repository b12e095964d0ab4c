#pragma once
// Usage telemetry: page views and a heartbeat, sent to an analytics collector once the interface
// has configured it with the user's consent. Nothing is sent before that, nothing is sent by a build
// that names no collector, and no caller ever waits for the network.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/requests_telemetry.h"
#include "src/platform/shell.h"

namespace lb {

class App;

// Posts one JSON document to a URL within a deadline; the outcome is of no interest.
class JsonPoster {
  public:
    virtual ~JsonPoster() = default;
    virtual void post_json(const std::string& url, const std::string& body, std::chrono::milliseconds deadline) = 0;
};

// The client on the shared HTTP client: the user agent on every request, the CA file (empty: the system's).
// Null when it cannot be built.
std::shared_ptr<JsonPoster> make_http_poster(std::string user_agent, std::string ca_file);

// Where events go and how they name the application: build constants, which tests replace.
struct TelemetryEndpoint {
    std::string collector_host;  // "host" or "host:port"; empty: nothing is ever sent
    std::string hostname;
    std::string site_id;
    std::string ca_file;
};
TelemetryEndpoint built_in_telemetry_endpoint();
// Makes telemetry_start use `e` instead of the build's endpoint (nothing: the build's again).
void override_telemetry_endpoint(std::optional<TelemetryEndpoint> e);

using SteadyTime = std::chrono::steady_clock::time_point;

struct TelemetryInner {
    std::string title;
    std::optional<TelemetryConfig> config;
    std::optional<std::string> url;
    // Since when "main" has been without the focus; none while it has it (or before it lost it).
    std::optional<SteadyTime> unfocused_since;
    // The last view became no event and waits for a configuration that allows one.
    bool pending_view = false;
};

struct Telemetry {
    std::string app_version;
    std::shared_ptr<JsonPoster> client;  // none: events are built and dropped
    std::string send_url;
    std::string hostname;
    std::string site_id;
    bool allow_events = false;
    std::mutex mutex;
    TelemetryInner inner;
};

inline constexpr std::chrono::milliseconds kTelemetrySendLimit{5000};
inline constexpr std::chrono::seconds kHeartbeatPeriod{60};

std::shared_ptr<Telemetry> create_telemetry_state(std::string app_version, bool allow_events,
                                                  const TelemetryEndpoint& endpoint);

// The event document (compact JSON, keys sorted) for the state as it stands, or nothing when no
// event may be built. The caller holds the state's lock.
std::optional<std::string> build_telemetry_payload(const Telemetry& t, const TelemetryInner& inner,
                                                   std::optional<std::string_view> name);
// Hands the event to a detached send; returns at once.
void spawn_telemetry_send(Telemetry& t, std::optional<std::string> event);

std::optional<std::string> apply_telemetry_config(Telemetry& t, TelemetryConfig config);
std::optional<std::string> record_screen_view(Telemetry& t, std::string url, std::string title);
std::optional<std::string> telemetry_heartbeat(Telemetry& t, bool active);

// What the heartbeat sees of "main".
struct MainWindowView {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
};
// In active use: shown, not minimized, and focused or unfocused for under a minute (whole seconds).
bool heartbeat_active(const MainWindowView& w, std::optional<SteadyTime> unfocused_since, SteadyTime now);
// One tick of the heartbeat at `now`, on the main thread: nothing without a window "main".
void telemetry_heartbeat_tick(App& app, SteadyTime now);

// Registers the telemetry state once (a second call keeps the first state) and starts the heartbeat.
void telemetry_start(App& app);

// Records focus changes of "main"; does nothing before telemetry_start has run.
void track_main_window_focus(App& app, std::string_view label, const WindowEvent& event);

}  // namespace lb
