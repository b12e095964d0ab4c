#pragma once
// The one HTTP client of the process (libcurl underneath), for the fetch proxy, the hosting-provider
// listings, sign-in and telemetry.
//
// A request is sent with `http_send`, which blocks until the final answer (or a failure) and so must
// run on a network thread (`spawn_network`), never on a worker of the command pool. One deadline
// covers connecting, every redirect, the head and the whole body. Redirects are followed by our own
// loop, not by libcurl: the caller's `redirect` hook judges each hop, and the client itself never
// carries a body or any header but a short safe list to another origin, refuses a cross-origin
// 307/308 that would repeat a body, and after a hop that reached a public address refuses to go on
// to a loopback or private one. Every address is checked as the socket is opened, before a byte is
// sent: unspecified, link-local (the cloud metadata services) and the IPv4-mapped, SIIT, NAT64 and
// 6to4 forms of those are refused, and under `set_loopback_only` (tests) everything but loopback is.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"
#include "src/base/unique_function.h"
#include "src/net/url.h"

namespace lb {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The hook that judges a redirect: the URLs requested so far (the first request first, the one that
// answered with this redirect last) and the next target. None follows; a text refuses with it.
using RedirectHook =
    std::function<std::optional<std::string>(const std::vector<Url>& chain, const Url& next)>;

struct HttpRequest {
    std::string method = "GET";  // sent as given
    Url url;
    HttpHeaders headers;                       // names and values are checked (RFC 9110) before sending
    std::optional<std::string> body;           // sent whatever the method
    std::chrono::milliseconds timeout{30000};  // the whole exchange
    std::uint64_t body_limit = 12582912;       // bytes; larger bodies fail
    std::string user_agent;                    // none sent when empty
    std::string ca_file;                       // the process default (the system's bundle) when empty
    RedirectHook redirect;                     // none: redirects are not followed; the 3xx is the answer
    // Without an Accept header in `headers` the library sends "Accept: */*" of its own, unless this
    // is false: then no Accept header goes out.
    bool default_accept = true;
};

struct HttpResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;  // in received order, names as sent
    std::string body;
    Url url;  // the URL that gave this answer
};

enum class HttpFailure {
    Setup,     // the client could not be made
    Invalid,   // a header or method the client refuses; nothing was sent
    Timeout,   // the deadline passed before the final head
    Connect,   // no connection (refused, unreachable, an address the check refused)
    Resolve,   // the host name could not be resolved
    Redirect,  // a redirect was refused; `description` is the refusal
    Send,      // any other failure before the final head
    Body,      // the head came, the body failed (time-out included); `response` holds the head
    TooLarge,  // the body passed `body_limit`; `response` holds the head
};

struct HttpError {
    HttpFailure kind = HttpFailure::Send;
    std::string description;  // never holds a header value or body
    std::uint64_t size = 0;   // TooLarge: the declared length or the bytes received
    std::optional<HttpResponse> response;
};

// Sends and waits for the final answer. Any status is an answer.
Expected<HttpResponse, HttpError> http_send(const HttpRequest& req);

// Runs `task` on a network thread: a bounded set of threads of their own, so a slow exchange
// never holds a worker of the command pool.
void spawn_network(UniqueFunction<void()> task);

// How the check of the connected address sees an address: unspecified and link-local ones (the
// metadata services among them) and their IPv4-mapped, SIIT, NAT64 and 6to4 forms are never
// connected to; after a hop that reached a public address, loopback and private ones are not either.
// Listed from the strictest.
enum class AddressClass { Blocked, Loopback, Private, Public };
std::optional<AddressClass> classify_address(std::string_view ip);

// Header field syntax of RFC 9110: a token name, a value of visible characters, blanks and tabs.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The value of the first header named `name` (compared without ASCII case), or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);
// A header value of visible ASCII and tabs only.
bool plain_header_value(std::string_view value);

// "Basic " and the Base64 of "user:password" (RFC 7617).
std::string basic_authorization(std::string_view user, std::string_view password);

// The standard reason phrase of a status ("Not Found"), empty for an unknown code.
std::string_view reason_phrase(std::uint16_t status);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// Process settings for tests: the CA bundle to trust by default, refusing every address but
// loopback, and host names pinned to addresses ("name:port:address", as libcurl's resolve list).
// LARCHBOW_HTTP_CA_FILE, LARCHBOW_HTTP_LOOPBACK_ONLY=1 and LARCHBOW_HTTP_RESOLVE (comma-separated)
// set the same in a program.
void set_default_ca_file(std::string path);
void set_loopback_only(bool on);
void set_pinned_hosts(std::vector<std::string> entries);

}  // namespace lb
