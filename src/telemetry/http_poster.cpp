// The collector's client on the shared HTTP client. Only HTTPS, no redirects (a 3xx is the
// answer), one deadline for the whole request; the answer is dropped.
#include "src/net/http_client.h"
#include "src/net/tls.h"
#include "src/telemetry/telemetry.h"

namespace lb {

namespace {

class HttpPoster final : public JsonPoster {
  public:
    HttpPoster(std::string user_agent, std::string ca_file)
        : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)) {}

    void post_json(const std::string& url, const std::string& body, std::chrono::milliseconds deadline) override {
        auto target = parse_url(url);
        if (!target || target->scheme != "https") return;
        HttpRequest req;
        req.method = "POST";
        req.url = std::move(*target);
        req.headers = {{"content-type", "application/json"}};
        req.body = body;
        req.timeout = deadline;
        req.user_agent = user_agent_;
        req.ca_file = ca_file_;
        (void)http_send(req);
    }

  private:
    std::string user_agent_;
    std::string ca_file_;
};

}  // namespace

std::shared_ptr<JsonPoster> make_http_poster(std::string user_agent, std::string ca_file) {
    ensure_tls_provider();
    // A user agent that cannot be a header value makes no client.
    for (char c : user_agent)
        if (c == '\r' || c == '\n' || c == '\0') return nullptr;
    return std::make_shared<HttpPoster>(std::move(user_agent), std::move(ca_file));
}

}  // namespace lb
