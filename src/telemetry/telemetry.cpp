#include "src/telemetry/telemetry.h"

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/base/runtime.h"

namespace lb {

namespace {

std::mutex g_endpoint_mutex;
std::optional<TelemetryEndpoint> g_endpoint_override;

}  // namespace

TelemetryEndpoint built_in_telemetry_endpoint() {
    return TelemetryEndpoint{LARCHBOW_TELEMETRY_HOST, LARCHBOW_TELEMETRY_HOSTNAME, LARCHBOW_TELEMETRY_SITE_ID, {}};
}

void override_telemetry_endpoint(std::optional<TelemetryEndpoint> e) {
    std::lock_guard lock(g_endpoint_mutex);
    g_endpoint_override = std::move(e);
}

std::shared_ptr<Telemetry> create_telemetry_state(std::string app_version, bool allow_events,
                                                  const TelemetryEndpoint& endpoint) {
    auto t = std::make_shared<Telemetry>();
    t->app_version = std::move(app_version);
    t->allow_events = allow_events;
    t->hostname = endpoint.hostname;
    t->site_id = endpoint.site_id;
    if (!endpoint.collector_host.empty() && !endpoint.hostname.empty() && !endpoint.site_id.empty()) {
        t->send_url = "https://" + endpoint.collector_host + "/api/send";
        t->client = make_http_poster("Mozilla/5.0 (X11; Linux x86_64) Larchbow/" + t->app_version, endpoint.ca_file);
    }
    return t;
}

std::optional<std::string> build_telemetry_payload(const Telemetry& t, const TelemetryInner& inner,
                                                   std::optional<std::string_view> name) {
    if (!inner.config) return std::nullopt;
    const auto& c = *inner.config;
    if (!c.enabled || !t.allow_events) return std::nullopt;
    if (c.install_id.empty()) return std::nullopt;
    if (!inner.url) return std::nullopt;
    using nlohmann::json;
    json payload{
        {"data", {{"platform", "Linux"}, {"version", t.app_version}}},
        {"hostname", t.hostname},
        {"id", c.install_id},
        {"language", c.language},
        {"screen", c.screen},
        {"title", inner.title},
        {"url", *inner.url},
        {"website", t.site_id},
    };
    if (name) payload["name"] = std::string(*name);
    json doc{{"payload", std::move(payload)}, {"type", "event"}};
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void spawn_telemetry_send(Telemetry& t, std::optional<std::string> event) {
    if (!event || !t.client) return;
    // The send may sit for its whole limit: it waits on the blocking pool, not on a worker.
    runtime::spawn_blocking_detached([client = t.client, url = t.send_url, body = std::move(*event)] {
        client->post_json(url, body, kTelemetrySendLimit);
    });
}

std::optional<std::string> apply_telemetry_config(Telemetry& t, TelemetryConfig config) {
    std::lock_guard lock(t.mutex);
    auto& in = t.inner;
    in.config = std::move(config);
    if (!in.pending_view) return std::nullopt;
    auto event = build_telemetry_payload(t, in, std::nullopt);
    if (event) in.pending_view = false;
    return event;
}

std::optional<std::string> record_screen_view(Telemetry& t, std::string url, std::string title) {
    std::lock_guard lock(t.mutex);
    auto& in = t.inner;
    if (in.url && *in.url == url) return std::nullopt;
    in.url = std::move(url);
    in.title = std::move(title);
    auto event = build_telemetry_payload(t, in, std::nullopt);
    in.pending_view = !event;
    return event;
}

std::optional<std::string> telemetry_heartbeat(Telemetry& t, bool active) {
    std::lock_guard lock(t.mutex);
    return build_telemetry_payload(t, t.inner, active ? "heartbeat" : "alive");
}

bool heartbeat_active(const MainWindowView& w, std::optional<SteadyTime> unfocused_since, SteadyTime now) {
    if (!w.visible || w.minimized) return false;
    if (w.focused) return true;
    if (!unfocused_since) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *unfocused_since) < kHeartbeatPeriod;
}

void telemetry_heartbeat_tick(App& app, SteadyTime now) {
    std::optional<MainWindowView> view;
    for (const auto& w : app.shell().windows())
        if (w.label == "main") view = MainWindowView{w.visible, w.minimized, w.focused};
    if (!view) return;
    auto& t = app.state<Telemetry>();
    std::optional<SteadyTime> since;
    {
        std::lock_guard lock(t.mutex);
        since = t.inner.unfocused_since;
    }
    spawn_telemetry_send(t, telemetry_heartbeat(t, heartbeat_active(*view, since, now)));
}

namespace {

// Ticks keep to their schedule: after a stall the missed ones run one after another. The chain
// ends with the application (its state gone), which only happens in tests that make many.
void schedule_heartbeat(App* app, std::weak_ptr<Telemetry> alive, SteadyTime due) {
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    runtime::spawn_after(std::max(delay, std::chrono::milliseconds(0)), [app, alive, due] {
        if (alive.expired()) return;
        // The windows are asked about on the main thread, the only one the window shell serves.
        app->shell().post([app] { telemetry_heartbeat_tick(*app, std::chrono::steady_clock::now()); });
        schedule_heartbeat(app, alive, due + kHeartbeatPeriod);
    });
}

}  // namespace

void telemetry_start(App& app) {
    if (app.try_state<Telemetry>()) return;
    TelemetryEndpoint endpoint;
    {
        std::lock_guard lock(g_endpoint_mutex);
        endpoint = g_endpoint_override ? *g_endpoint_override : built_in_telemetry_endpoint();
    }
    auto state = create_telemetry_state(std::string(kAppVersion), true, endpoint);
    std::weak_ptr<Telemetry> alive = state;
    app.manage(std::move(state));
    schedule_heartbeat(&app, std::move(alive), std::chrono::steady_clock::now() + kHeartbeatPeriod);
}

void track_main_window_focus(App& app, std::string_view label, const WindowEvent& event) {
    if (label != "main") return;
    if (event.kind != WindowEventKind::FocusGained && event.kind != WindowEventKind::FocusLost) return;
    auto t = app.try_state<Telemetry>();
    if (!t) return;
    std::lock_guard lock(t->mutex);
    if (event.kind == WindowEventKind::FocusLost)
        t->inner.unfocused_since = std::chrono::steady_clock::now();
    else
        t->inner.unfocused_since.reset();
}

namespace {

TextResult<void> telemetry_configure(App& app, TelemetryConfig config) {
    auto& t = app.state<Telemetry>();
    spawn_telemetry_send(t, apply_telemetry_config(t, std::move(config)));
    return {};
}

void telemetry_screen(Invocation&& inv) {
    std::string url;
    FreeText title;
    if (!decode_arg(inv, url, "url") || !decode_arg(inv, title, "title")) return;
    auto& t = inv.app->state<Telemetry>();
    spawn_telemetry_send(t, record_screen_view(t, std::move(url), std::move(title.text)));
    inv.reply.ok_null();
}

constexpr ArgumentShape kScreenArgs[] = {{"url", argument_type<std::string>},
                                         {"title", argument_type<FreeText>}};

constexpr CommandRow kRows[] = {
    command<telemetry_configure>("telemetry_configure", CommandMode::Async, "config"),
    raw_command<telemetry_screen>("telemetry_screen", CommandMode::Async, kScreenArgs),
};

}  // namespace

std::span<const CommandRow> telemetry_commands() {
    return kRows;
}

}  // namespace lb
