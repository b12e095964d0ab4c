// The collector's client on libcurl. Only HTTPS, no redirects, no signals, one deadline for the
// whole request; the answer is read and dropped.
#include <curl/curl.h>

#include <csignal>
#include <mutex>

#include "src/net/tls.h"
#include "src/telemetry/telemetry.h"

namespace lb {

namespace {

class CurlPoster final : public JsonPoster {
  public:
    CurlPoster(std::string user_agent, std::string ca_file)
        : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)) {}

    void post_json(const std::string& url, const std::string& body, std::chrono::milliseconds deadline) override {
        CURL* h = curl_easy_init();
        if (!h) return;
        curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
        (void)curl_easy_perform(h);
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
    }

  private:
    std::string user_agent_;
    std::string ca_file_;
};

}  // namespace

std::shared_ptr<JsonPoster> make_curl_poster(std::string user_agent, std::string ca_file) {
    ensure_tls_provider();
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and the TLS layer writes to the socket
    // without MSG_NOSIGNAL: a collector that hangs up must fail the write, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
    // A user agent that cannot be a header value makes no client.
    for (char c : user_agent)
        if (c == '\r' || c == '\n' || c == '\0') return nullptr;
    return std::make_shared<CurlPoster>(std::move(user_agent), std::move(ca_file));
}

}  // namespace lb
