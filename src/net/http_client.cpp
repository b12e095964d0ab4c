/*
 * Sends one HTTP request at a time through libcurl and follows its redirects in a loop of its own.
 * http_send checks the request, copies the process settings and calls one_hop for each URL with a
 * new curl handle and a new Hop. During the transfer libcurl calls back into that Hop: open_socket
 * judges the address, on_header collects the head and on_body gathers the body within the limit.
 * one_hop turns the outcome into a response or a classed error, and http_send then decides whether
 * and with what the next URL is asked. The settings sit behind one mutex, and blocking exchanges
 * can run on the threads behind spawn_network.
 */
#include "src/net/http_client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "records/large_buffer.h"
#include "records/utf8.h"
#include "src/base/base64.h"
#include "src/net/tls.h"

namespace lb {

namespace {

// A body of no declared length is given the room of its limit at once, up to this much.
constexpr std::uint64_t kBodyRoomBound = std::uint64_t{64} << 20;

// ---- Process settings ---------------------------------------------------------------------------

struct Settings {
    std::mutex mu;
    bool loaded = false;
    std::string ca_file;
    bool loopback_only = false;
    std::vector<std::string> pinned;
};

// A function-local static is built on first use, and the language makes that first use race-free,
// so setters and network threads may both arrive here first.
Settings& settings() {
    static Settings s;
    return s;
}

// The settings without their mutex. An exchange works from such a copy, so a setter called
// meanwhile changes later exchanges and leaves the redirects of this one on the old values.
struct SettingsCopy {
    std::string ca_file;
    bool loopback_only = false;
    std::vector<std::string> pinned;
};

// The caller must hold s.mu. The environment is read once: the flag is set first, and later calls
// return at once, so values given by the setters are not overwritten.
void load_env(Settings& s) {
    if (s.loaded) return;
    s.loaded = true;
    if (const char* ca = std::getenv("LARCHBOW_HTTP_CA_FILE"); ca && *ca) s.ca_file = ca;
    if (const char* lo = std::getenv("LARCHBOW_HTTP_LOOPBACK_ONLY"); lo && std::string_view(lo) == "1")
        s.loopback_only = true;
    if (const char* r = std::getenv("LARCHBOW_HTTP_RESOLVE"); r && *r) {
        std::string_view list(r);
        while (!list.empty()) {
            auto comma = list.find(',');
            auto item = list.substr(0, comma);
            if (!item.empty()) s.pinned.emplace_back(item);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
}

SettingsCopy current_settings() {
    auto& s = settings();
    std::lock_guard lock(s.mu);
    load_env(s);
    return {s.ca_file, s.loopback_only, s.pinned};
}

// ---- Addresses ----------------------------------------------------------------------------------

AddressClass classify_v4(const std::uint8_t* a) {
    if (a[0] == 0) return AddressClass::Blocked;                   // 0.0.0.0/8
    if (a[0] == 169 && a[1] == 254) return AddressClass::Blocked;  // link-local, metadata
    if (a[0] == 127) return AddressClass::Loopback;
    if (a[0] == 10) return AddressClass::Private;
    if (a[0] == 172 && (a[1] & 0xf0) == 16) return AddressClass::Private;
    if (a[0] == 192 && a[1] == 168) return AddressClass::Private;
    if (a[0] == 100 && (a[1] & 0xc0) == 64) return AddressClass::Private;  // shared address space
    return AddressClass::Public;
}

// An address of the local-use NAT64 prefix 64:ff9b:1::/48. The network chooses the translator's
// prefix length (48, 56, 64 or 96 bits), and with it where the IPv4 address lies, so every place
// that the address's zero bits allow is judged and the strictest class counts. A reading inside
// 0.0.0.0/8 is no address a translator sends to (it is the zero tail of a shorter prefix), so it
// is passed over; an address with no other reading is refused.
AddressClass classify_local_nat64(const std::uint8_t* a) {
    struct Place {
        std::uint8_t at[4];
        int suffix;  // first byte of the zero suffix; bits 64 to 71 are zero below 96 bits
    };
    // Byte 8 is left out of the first three places because the address format keeps it zero, so
    // the IPv4 bytes are split around it. Places are for prefixes of 48, 56, 64 and 96 bits in
    // turn.
    static constexpr Place kPlaces[] = {{{6, 7, 9, 10}, 11}, {{7, 9, 10, 11}, 12}, {{9, 10, 11, 12}, 13},
                                        {{12, 13, 14, 15}, 16}};
    std::optional<AddressClass> strictest;
    for (const auto& p : kPlaces) {
        if (p.suffix < 16 && (a[8] != 0 || std::any_of(a + p.suffix, a + 16, [](std::uint8_t b) { return b != 0; })))
            continue;
        const std::uint8_t v4[4] = {a[p.at[0]], a[p.at[1]], a[p.at[2]], a[p.at[3]]};
        if (v4[0] == 0) continue;
        const auto cls = classify_v4(v4);
        // The comparison relies on AddressClass being declared from strictest to loosest.
        // Reordering the enum would make this keep the wrong reading.
        if (!strictest || cls < *strictest) strictest = cls;
    }
    return strictest.value_or(AddressClass::Blocked);
}

// Takes 16 bytes in network order. The order of the tests matters: exact addresses come before the
// ranges that contain them, and forms that carry an IPv4 address are judged by that address.
AddressClass classify_v6(const std::uint8_t* a) {
    static constexpr std::uint8_t kZero[16] = {};
    if (std::memcmp(a, kZero, 16) == 0) return AddressClass::Blocked;
    if (std::memcmp(a, kZero, 15) == 0 && a[15] == 1) return AddressClass::Loopback;
    // IPv4-mapped (::ffff:0:0/96), SIIT (::ffff:0:0:0/96), IPv4-compatible (::/96), NAT64
    // (64:ff9b::/96): the IPv4 inside.
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr std::uint8_t kSiit[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kSiit, 12) == 0 || std::memcmp(a, kZero, 12) == 0 ||
        std::memcmp(a, kNat64, 12) == 0)
        return classify_v4(a + 12);
    static constexpr std::uint8_t kLocalNat64[6] = {0, 0x64, 0xff, 0x9b, 0, 1};
    if (std::memcmp(a, kLocalNat64, 6) == 0) return classify_local_nat64(a);
    if (a[0] == 0x20 && a[1] == 0x02) return classify_v4(a + 2);              // 6to4 2002::/16
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return AddressClass::Blocked;  // fe80::/10
    // The AWS metadata service fd00:ec2::254.
    static constexpr std::uint8_t kAws[16] = {0xfd, 0, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    // This address also lies in fc00::/7, so the test has to stand before the next one, which
    // would call it Private.
    if (std::memcmp(a, kAws, 16) == 0) return AddressClass::Blocked;
    if ((a[0] & 0xfe) == 0xfc) return AddressClass::Private;  // unique local fc00::/7
    return AddressClass::Public;
}

// Gives nothing for a family other than IPv4 and IPv6, which open_socket treats as a refusal.
std::optional<AddressClass> classify_sockaddr(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return classify_v4(reinterpret_cast<const std::uint8_t*>(&in->sin_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return classify_v6(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr));
    }
    return std::nullopt;
}

// ---- One exchange -------------------------------------------------------------------------------

struct Hop {
    bool loopback_only = false;
    bool allow_private = true;
    // Set when any address of the hop was refused. It only adds words to the error if the
    // connection as a whole then fails.
    bool refused_address = false;
    std::uint64_t limit = 0;
    bool head_done = false;  // the head of a final (non-1xx) answer arrived
    bool too_large = false;
    // Filled only with too_large: the declared length, or the bytes held plus the piece that would
    // have passed the limit.
    std::uint64_t size = 0;
    HttpHeaders headers;
    std::string body;
};

// libcurl calls this with a resolved address just before connecting to it, so the address judged
// is the address used, whatever the host name resolved to at another time. Giving back
// CURL_SOCKET_BAD stops that attempt.
curl_socket_t open_socket(void* clientp, curlsocktype, curl_sockaddr* addr) {
    auto* hop = static_cast<Hop*>(clientp);
    auto cls = classify_sockaddr(&addr->addr);
    bool ok = cls && *cls != AddressClass::Blocked;
    // Each condition can only narrow the result. With loopback_only set and allow_private off, no
    // address passes both tests.
    if (ok && hop->loopback_only) ok = *cls == AddressClass::Loopback;
    if (ok && !hop->allow_private) ok = *cls == AddressClass::Public;
    if (!ok) {
        hop->refused_address = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(addr->family, addr->socktype, addr->protocol);
}

// Trims blanks and tabs at both ends, and CR and LF at the end only. The line that closes a head,
// a bare CR LF, therefore becomes empty, which is how on_header knows it.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because std::tolower is undefined for
               // negative values other than EOF, which a plain char above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// libcurl hands over one whole line per call: the status line, each header and the blank line at
// the end. Returning the full length goes on with the transfer; any other count aborts it.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A status line starts a new head (after a 1xx or a proxy's answer to CONNECT).
        hop->headers.clear();
        hop->head_done = false;
        return size * n;
    }
    if (trim_ows(line).empty()) {
        long code = 0;
        // The blank line after a 1xx head sets this as well. The next status line clears it again,
        // and one_hop also asks for a status of at least 200 before it trusts the flag.
        hop->head_done = true;
        (void)code;
        for (const auto& [k, v] : hop->headers) {
            if (!iequals(k, "content-length")) continue;
            std::uint64_t declared = 0;
            bool digits = !v.empty();
            for (char c : v) {
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                // Saturates instead of wrapping, so a huge length cannot turn into a small one
                // that passes the limit. Up to 1844674407370955160 another digit still fits; above
                // that the value becomes UINT64_MAX and stays there for the remaining digits.
                declared = declared > (UINT64_MAX - 9) / 10
                               ? UINT64_MAX
                               : declared * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // A length equal to the limit is accepted. A value with anything but digits is not
            // judged here; on_body then counts the real bytes.
            if (digits && declared > hop->limit) {
                hop->too_large = true;
                hop->size = declared;
                return 0;  // aborts before any body byte is read
            }
            // The body's room at once: grown step by step, it would hold its old and its new
            // storage together, up to three times its size.
            if (digits) reserve_large(hop->body, static_cast<std::size_t>(declared));
        }
        return size * n;
    }
    // Splits at the first colon only, so the colons of a URL in a Location value are kept. A line
    // without a colon is passed over and the transfer continues.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    hop->headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trim_ows(line.substr(colon + 1))));
    return size * n;
}

// Called for each piece of the body as it arrives. The sum is checked before the piece is stored,
// so the body never grows past the limit, and a total exactly equal to the limit passes.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    std::size_t len = size * n;
    hop->head_done = true;
    if (hop->body.size() + len > hop->limit) {
        hop->too_large = true;
        hop->size = hop->body.size() + len;
        // A count other than the one received makes libcurl end the transfer with a write error.
        // one_hop tells it from other failures by too_large.
        return 0;
    }
    // A body of no declared length grows to the room of the limit once it is large (pages never
    // written cost nothing), instead of by doubling.
    reserve_streamed(hop->body, len,
                     static_cast<std::size_t>(std::min<std::uint64_t>(hop->limit, kBodyRoomBound)));
    hop->body.append(data, len);
    return len;
}

// Owns a libcurl string list. The list has to live until the transfer is over, because the handle
// keeps only the pointer given to it.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool add(const std::string& s) {
        // libcurl copies the string, so temporaries may be passed. On failure it returns null and
        // leaves the old list whole, so the pointer is replaced only after success and the
        // destructor still frees everything.
        auto* l = curl_slist_append(list, s.c_str());
        if (!l) return false;
        list = l;
        return true;
    }
};

// Owns one handle for one hop. A new handle for each hop means no option of the previous request,
// such as its method or body, is carried over.
struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// Joins the general text of the code with the detail in the error buffer, if there is any, as
// "general: detail".
std::string describe(CURLcode code, const char* errbuf) {
    std::string d = curl_easy_strerror(code);
    if (errbuf && *errbuf) {
        std::string_view e(errbuf);
        while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.remove_suffix(1);
        d += ": ";
        d += e;
    }
    return d;
}

// Holds references only, so it is good just for the duration of the one_hop call. http_send
// changes the method, headers and body between hops, never during one.
struct HopRequest {
    const std::string& method;
    const Url& url;
    const HttpHeaders& headers;
    const std::optional<std::string>& body;
};

// Makes one request without following redirects. Hop brings in the limits and collects the answer,
// which is then moved out of it. A 3xx is returned as an ordinary response, and primary_ip
// receives the address libcurl was connected to, if it knows one.
Expected<HttpResponse, HttpError> one_hop(const HttpRequest& req, const HopRequest& hr, Hop& hop,
                                          std::chrono::milliseconds remaining, const SettingsCopy& cfg,
                                          std::string& primary_ip) {
    Easy easy;
    if (!easy.h) return HttpError{HttpFailure::Setup, "could not make an HTTP client", 0, std::nullopt};
    CURL* h = easy.h;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string target = hr.url.without_fragment();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not be safe in a process
    // with many threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // At least 1, because libcurl reads 0 as no time limit at all.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    // The request's own bundle wins over the process setting. With both empty the option is left
    // alone and libcurl uses its built-in default.
    const std::string& ca = !req.ca_file.empty() ? req.ca_file : cfg.ca_file;
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
    CurlList pinned;
    for (const auto& p : cfg.pinned) pinned.add(p);
    if (pinned.list) curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.list);

    CurlList headers;
    bool has_expect = false, has_content_type = false, has_accept = false;
    for (const auto& [name, value] : hr.headers) {
        if (iequals(name, "expect")) has_expect = true;
        if (iequals(name, "accept")) has_accept = true;
        if (iequals(name, "content-type")) has_content_type = true;
        // libcurl reads "Name:" as "remove the header"; "Name;" sends it empty.
        if (!headers.add(value.empty() ? name + ";" : name + ": " + value))
            return HttpError{HttpFailure::Setup, "out of memory", 0, std::nullopt};
    }
    // Stops libcurl from adding "Expect: 100-continue" to larger bodies, which can make it wait
    // for an interim answer before sending.
    if (!has_expect) headers.add("Expect:");
    if (!has_accept && !req.default_accept) headers.add("Accept:");
    if (hr.body) {
        if (!has_content_type) headers.add("Content-Type:");  // libcurl would add a form type
        // The size is given explicitly so that a body with zero bytes in it is sent whole instead
        // of ending at the first one. libcurl does not copy the data set below, so the body must
        // stay unchanged until the transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hr.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, hr.body->data());
        // POSTFIELDS turns the request into a POST. This changes only the method word, so a PUT or
        // PATCH still sends its body.
        if (hr.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hr.method.c_str());
    } else if (hr.method == "POST") {
        if (!has_content_type) headers.add("Content-Type:");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        // A POST without a body needs an empty string here: with no fields set, libcurl would ask
        // its read callback for data, which by default reads standard input.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else if (hr.method == "HEAD") {
        // Tells libcurl that no body follows. With only the method word changed, it would wait for
        // the bytes that Content-Length announces.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hr.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hr.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(h);
    char* ip = nullptr;
    // The text belongs to the handle, so it is copied before the handle is destroyed. It is read
    // for failed transfers too.
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) primary_ip = ip;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Built before the result is looked at, because the Body and TooLarge errors also carry the
    // status and headers. The partial body is not passed on in those cases.
    HttpResponse resp;
    resp.status = static_cast<std::uint16_t>(status);
    resp.headers = std::move(hop.headers);
    resp.url = hr.url;
    if (rc == CURLE_OK) {
        resp.body = std::move(hop.body);
        return resp;
    }
    HttpError e;
    e.description = describe(rc, errbuf);
    // Comes first: an oversized body also has head_done set, and would be reported as a Body
    // failure below.
    if (hop.too_large) {
        e.kind = HttpFailure::TooLarge;
        e.size = hop.size;
        e.response = std::move(resp);
        return e;
    }
    // Any failure after a final head counts as Body, a time-out included. The status test leaves
    // out a 1xx head: after a 100 and then silence, the error is a Timeout.
    if (hop.head_done && status >= 200) {
        e.kind = HttpFailure::Body;
        e.response = std::move(resp);
        return e;
    }
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            e.kind = HttpFailure::Timeout;
            break;
        case CURLE_COULDNT_CONNECT:
            e.kind = HttpFailure::Connect;
            if (hop.refused_address) e.description += " (the address is not allowed)";
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            e.kind = HttpFailure::Resolve;
            break;
        default:
            e.kind = HttpFailure::Send;
            break;
    }
    return e;
}

bool is_redirect(std::uint16_t s) {
    return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// Headers that may go on to another origin.
bool safe_across_origins(std::string_view name) {
    return iequals(name, "accept") || iequals(name, "accept-language") || iequals(name, "content-language") ||
           iequals(name, "user-agent");
}

// ---- Network threads ----------------------------------------------------------------------------

class NetworkThreads {
  public:
    void spawn(UniqueFunction<void()> task) {
        std::unique_lock lock(mu_);
        queue_.push_back(std::move(task));
        // A thread is added only if none is waiting and the cap is not reached. It needs no
        // notification, since loop looks at the queue before it sleeps. At the cap the task stays
        // queued until a running one finishes.
        if (idle_ == 0 && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

  private:
    // Each waiting exchange holds one; the cap bounds the threads a burst of requests can make.
    static constexpr int kMaxThreads = 64;

    // Runs on each pool thread for good. The mutex is held except while a task runs, so the queue
    // and both counters change only under it. An exception that leaves a task would end the
    // process.
    void loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            // The predicate covers wake-ups without cause and a task that another thread took
            // first. It also lets a thread that finds work waiting go on without sleeping.
            cv_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            // Destroys the task and what it captured before the lock is taken again. A captured
            // object whose destructor calls spawn would otherwise wait for a mutex its own thread
            // holds.
            task = {};
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<UniqueFunction<void()>> queue_;
    int threads_ = 0;
    int idle_ = 0;
};

}  // namespace

// Takes a numeric address, not a host name; other text, the empty one included, gives nothing. The
// copy supplies the terminating zero that inet_pton needs and a view may lack.
std::optional<AddressClass> classify_address(std::string_view ip) {
    std::string text(ip);
    std::uint8_t buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1) return classify_v4(buf);
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return classify_v6(buf);
    return std::nullopt;
}

// Also used for the method, which follows the same token grammar. Blanks, colons and control
// characters fail, so a name cannot end early or start another line.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kTokenExtra.find(c) != std::string_view::npos;
    });
}

// Bytes from 0x80 up are accepted, as is an empty value. CR, LF and NUL are refused, so a value
// cannot break out of its line.
bool valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7f);
    });
}

// The pointer leads into the given list and is good only while that list is unchanged. With
// repeated headers, later ones are not seen.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return &v;
    return nullptr;
}

// Stricter than valid_header_value: "é" in UTF-8 is the bytes c3 a9, which pass there and fail
// here.
bool plain_header_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 32 && b <= 126);
    });
}

// The receiver splits at the first colon, so the password may contain colons but the user name
// must not. User "a" and password "b" give "Basic YTpi".
std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string creds;
    creds.reserve(user.size() + 1 + password.size());
    creds.append(user).append(":").append(password);
    return "Basic " + encode_base64(creds);
}

Expected<HttpResponse, HttpError> http_send(const HttpRequest& req) {
    ensure_tls_provider();
    // One check before the loop is enough, because redirects only remove headers and change the
    // method to GET at most.
    for (const auto& [name, value] : req.headers) {
        if (!valid_header_name(name))
            return HttpError{HttpFailure::Invalid, "invalid HTTP header name", 0, std::nullopt};
        if (!valid_header_value(value))
            return HttpError{HttpFailure::Invalid, "invalid HTTP header value for " + name, 0, std::nullopt};
    }
    if (!valid_header_name(req.method))
        return HttpError{HttpFailure::Invalid, "invalid HTTP method", 0, std::nullopt};
    if (req.url.scheme != "http" && req.url.scheme != "https")
        return HttpError{HttpFailure::Invalid, "unsupported URL scheme", 0, std::nullopt};

    const SettingsCopy cfg = current_settings();
    // Fixed once, so redirects share the time: with 30 seconds allowed and 12 used by the first
    // hop, the second has 18. The steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + req.timeout;
    // The URLs asked so far, the current one last. The loop itself does not count hops; the
    // redirect hook can do so from the length of this list, and the deadline bounds the rest.
    std::vector<Url> chain{req.url};
    std::string method = req.method;
    HttpHeaders headers = req.headers;
    std::optional<std::string> body = req.body;
    bool allow_private = true;
    for (;;) {
        // Rounded up: a hop cut by the time limit ends when the time is up, never before.
        auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return HttpError{HttpFailure::Timeout,
                             "Timeout was reached: the time limit passed during redirects", 0, std::nullopt};
        Hop hop;
        hop.loopback_only = cfg.loopback_only;
        hop.allow_private = allow_private;
        hop.limit = req.body_limit;
        std::string primary_ip;
        auto r =
            one_hop(req, HopRequest{method, chain.back(), headers, body}, hop, remaining, cfg, primary_ip);
        if (!r) return r;
        // Without a hook, or with a 3xx that names no location, the redirect itself is the answer
        // the caller gets.
        if (!req.redirect || !is_redirect(r->status)) return r;
        const std::string* location = find_header(r->headers, "location");
        if (!location) return r;

        // Resolved against the URL that answered, not the first one, so a relative location works
        // after several hops.
        auto next = resolve_url(chain.back(), *location);
        if (!next)
            return HttpError{HttpFailure::Redirect, "invalid redirect location: " + next.error(), 0,
                             std::nullopt};
        // The hook runs before the client's own scheme and origin checks, so it may be shown a
        // target that is refused afterwards.
        if (auto refusal = req.redirect(chain, *next))
            return HttpError{HttpFailure::Redirect, *refusal, 0, std::nullopt};
        if (next->scheme != "http" && next->scheme != "https")
            return HttpError{HttpFailure::Redirect,
                             "unsupported redirect scheme: " + shown_start(next->scheme), 0, std::nullopt};

        // A hop that reached a public address may not lead into loopback or private networks.
        if (auto cls = classify_address(primary_ip); cls && *cls == AddressClass::Public)
            allow_private = false;

        const std::uint16_t s = r->status;
        // 303 changes every method but HEAD to GET, while 301 and 302 do so only for POST. A PUT
        // answered with 302 and anything answered with 307 or 308 keep their method and body.
        if (s == 303 || ((s == 301 || s == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            body.reset();
            std::erase_if(headers, [](const auto& h) {
                return iequals(h.first, "content-type") || iequals(h.first, "content-length");
            });
        }
        // Has to follow the step above: a POST answered with 302 has lost its body by now and may
        // go to another origin, while a 307 still has it and is refused. Headers dropped here do
        // not come back, even if a later redirect returns to the first origin.
        if (!same_origin(chain.back(), *next)) {
            if (body)
                return HttpError{HttpFailure::Redirect, "cross-origin redirect would resend the request body",
                                 0, std::nullopt};
            std::erase_if(headers, [](const auto& h) { return !safe_across_origins(h.first); });
        }
        chain.push_back(std::move(*next));
    }
}

void spawn_network(UniqueFunction<void()> task) {
    static NetworkThreads* threads = new NetworkThreads;  // lives as long as its detached threads
    threads->spawn(std::move(task));
}

// The views point to string literals, so they stay valid for the whole run. A code not listed,
// such as 299, gives an empty view.
std::string_view reason_phrase(std::uint16_t s) {
    switch (s) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// Picks the length by range and puts six bits in each following byte. U+20AC takes three: e2 82
// ac. The value is not checked, so the caller must keep out surrogates and anything above
// U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

void set_default_ca_file(std::string path) {
    auto& s = settings();
    std::lock_guard lock(s.mu);
    // Loading the environment first is what makes the call last: otherwise the first exchange
    // would load it later and could replace the path set here.
    load_env(s);
    s.ca_file = std::move(path);
}

// Overrides the environment in both directions: passing false lifts a restriction that the
// variable had set.
void set_loopback_only(bool on) {
    auto& s = settings();
    std::lock_guard lock(s.mu);
    load_env(s);
    s.loopback_only = on;
}

// Replaces the whole list, including entries from the environment; an empty list removes all pins.
// Exchanges already running keep the list they copied.
void set_pinned_hosts(std::vector<std::string> entries) {
    auto& s = settings();
    std::lock_guard lock(s.mu);
    load_env(s);
    s.pinned = std::move(entries);
}

}  // namespace lb
