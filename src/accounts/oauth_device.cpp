/*
 * Signs in to GitHub by device code: one call fetches the codes the user needs, a second polls the
 * token endpoint until an answer ends the wait and then loads the account. The second call takes
 * the device code, interval and lifetime from its request, so nothing is remembered between the
 * two. Its waits run on a replaceable clock and watch the flag from the process-wide cancel slot,
 * so a newer sign-in of either kind also ends this one.
 */
#include "src/accounts/oauth_device.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "src/accounts/oauth_cancel.h"
#include "src/accounts/oauth_sign_in.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The same four scopes as the browser flow's GitHub list, parted by spaces instead of commas, so
// both ways of signing in ask for the same access.
constexpr const char* kDeviceScopes = "repo read:org user:email write:public_key";
// The ceiling at which a growing interval stops; seconds_after turns it into the clock's last
// point.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();  // seconds

// The service's root. Tests point it at a fake service on 127.0.0.1 through
// LARCHBOW_TEST_GITHUB_DEVICE_ROOT; nothing but a loopback http root is taken from there.
std::string github_root() {
    if (const char* t = std::getenv("LARCHBOW_TEST_GITHUB_DEVICE_ROOT")) {
        auto u = parse_url(t);
        if (u && u->scheme == "http" && u->host == "127.0.0.1" && u->userinfo.empty() && !u->query && !u->fragment) {
            // Callers append paths that begin with a slash, so a root ending in one would give
            // //login/device/code.
            auto s = u->href();
            while (!s.empty() && s.back() == '/') s.pop_back();
            return s;
        }
    }
    return std::string(kGithubWeb);
}

// A missing key, a negative, a fraction or a number in quotes gives nothing, so
// github_device_start uses its default: an interval of "5" as a string counts as absent.
std::optional<std::uint64_t> whole_number(const json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// A blank string counts as missing, so callers need one test for both.
std::optional<std::string> trimmed_member(const json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    auto t = std::string(trim_unicode(it->get<std::string>()));
    if (t.empty()) return std::nullopt;
    return t;
}

// The HTTP status is not looked at, because the callers read the error record in the body
// themselves. `what` labels a bad address or failed request, `json_what` a body that is not JSON.
TextResult<json> post_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& form,
                           std::string_view what, std::string_view json_what) {
    auto url = parse_url(github_root() + path);
    if (!url) return ErrorText{std::string(what) + ": " + url.error()};
    HttpRequest req;
    req.method = "POST";
    req.url = std::move(*url);
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = serialize_form(form);
    auto res = sign_in_request(std::move(req), what);
    if (!res) return std::move(res).error();
    return sign_in_json(*res, json_what);
}

// `from` and then whole seconds, as many as the service asked for. A time past the clock's last
// point (some 292 years on) is that point: no run lasts so long, so none waits less than asked.
Clock::time_point seconds_after(Clock::time_point from, std::uint64_t seconds) {
    // Counting a negative clock reading as zero keeps the subtraction from overflowing. On a
    // nanosecond clock standing at 100 s, room is 9223372036 - 100 = 9223371936 seconds; anything
    // below that fits the signed cast and the addition.
    const auto used = std::max(from.time_since_epoch(), Clock::duration::zero());
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max() - used).count();
    if (seconds >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return from + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Waits until `until`, looking at the flag every 100 ms.
bool wait_cancelled(const CancelFlagPtr& flag, Clock::time_point until, const DeviceClock& clock) {
    // The time is read once per round, so the sleep is always positive and never overshoots: with
    // 30 ms left it asks for 30 ms, not 100.
    for (auto now = clock.now(); now < until; now = clock.now()) {
        if (flag->cancelled()) return true;
        clock.sleep(std::min<Clock::duration>(std::chrono::milliseconds(100), until - now));
    }
    // One last look, so a cancel during the final sleep counts, as does one before a wait that was
    // already over.
    return flag->cancelled();
}

}  // namespace

TextResult<DeviceCodeResponse> github_device_start(const DeviceStartRequest& req) {
    auto client_id = std::string(trim_unicode(req.client_id));
    if (client_id.empty()) return ErrorText{"GitHub client_id is required"};
    auto body = post_form("/login/device/code", {{"client_id", client_id}, {"scope", kDeviceScopes}}, "device code",
                          "device code JSON");
    if (!body) return std::move(body).error();
    auto device = trimmed_member(*body, "device_code");
    auto user = trimmed_member(*body, "user_code");
    auto verify = trimmed_member(*body, "verification_uri");
    if (!device || !user || !verify) return ErrorText{token_error_message(*body, "GitHub did not return a device code")};
    DeviceCodeResponse r{*device, *user, *verify, whole_number(*body, "interval").value_or(5),
                         whole_number(*body, "expires_in").value_or(900)};
    // An interval of 0 would poll without a pause, so it becomes 1; an absent one has already
    // become 5.
    r.interval = std::max<std::uint64_t>(r.interval, 1);
    return r;
}

OAuthSignInResponse github_device_finish(const DeviceFinishRequest& req) {
    // The empty braces keep DeviceClock's default members, the real steady clock and a real sleep.
    return run_device_finish(req, {});
}

// Failures leave through sign_in_failed, so unlike the browser flow a failed account lookup
// returns no token.
OAuthSignInResponse run_device_finish(const DeviceFinishRequest& req, const DeviceClock& clock) {
    auto flag = register_oauth_flow();
    const auto client_id = std::string(trim_unicode(req.client_id));
    // Times as the service gave them, however long: the wait for a poll ends early only when the
    // sign-in is cancelled.
    std::uint64_t interval = std::max<std::uint64_t>(req.interval, 1);
    const auto start = clock.now();
    const auto deadline = seconds_after(start, req.expires_in);
    // The first poll waits a full interval too: with 5 and 900 seconds, polls begin 5 seconds in
    // and stop once 900 have passed.
    auto next = seconds_after(start, interval);
    std::string token;
    while (token.empty()) {
        if (wait_cancelled(flag, next, clock)) return sign_in_failed("OAuth cancelled");
        // Tested after the wait, so an interval that outlasts the code ends without another
        // request; a poll due exactly at the deadline still goes out.
        if (clock.now() > deadline) return sign_in_failed("The code expired. Start again to get a new one.");
        auto body = post_form("/login/oauth/access_token",
                              {{"client_id", client_id},
                               {"device_code", req.device_code},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
                              "device token", "device token JSON");
        // A failed request or a body that is not JSON ends the sign-in; only the two waiting
        // answers below lead to another poll.
        if (!body) return sign_in_failed(body.error().text);
        if (auto t = trimmed_member(*body, "access_token")) {
            token = *t;
            break;
        }
        // For an answer that is not an object, `it` equals end(), so nothing is dereferenced and
        // the empty error falls through to the general failure.
        auto it = body->is_object() ? body->find("error") : body->end();
        std::string error = it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
        if (error == "slow_down") {
            // The first slow_down turns 5 into 10. Close to the ceiling the value sticks at
            // kNever, where a plain addition would wrap round to a few seconds.
            interval = interval > kNever - 5 ? kNever : interval + 5;
        } else if (error == "expired_token") {
            return sign_in_failed("The code expired. Start again to get a new one.");
        } else if (error == "access_denied") {
            return sign_in_failed("Access was denied on GitHub.");
        } else if (error != "authorization_pending") {
            return sign_in_failed(token_error_message(*body, "GitHub sign-in failed"));
        }
        // Counted from the answer's arrival, not from the last due time, so a slow request does
        // not shorten the pause.
        next = seconds_after(clock.now(), interval);
    }
    // Catches a cancel that came while the request that brought the token was running.
    if (flag->cancelled()) return sign_in_failed("OAuth cancelled");
    // Uses the same root as the polling, so a fake service in tests gets the user request as well.
    auto endpoints = oauth_provider_endpoints("github", github_root());
    if (!endpoints) return sign_in_failed(endpoints.error().text);
    auto account = fetch_github_user(token, *endpoints);
    if (!account) return sign_in_failed(account.error().text);
    OAuthSignInResponse r;
    r.success = true;
    r.token = token;
    r.username = std::move(account->username);
    r.email = std::move(account->email);
    r.avatar_url = std::move(account->avatar_url);
    return r;
}

}  // namespace lb
