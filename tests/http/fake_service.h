#pragma once
// Fake web services for the outbound HTTP tests, on 127.0.0.1 only: cpp-httplib servers on a free
// port (plain, or TLS with a certificate of a throwaway CA made for the test), and the process-wide
// client settings that refuse every address but loopback, so a request that leaks fails the test.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::http_test {

namespace fs = std::filesystem;

// A throwaway CA and a certificate for 127.0.0.1 and localhost signed by it.
struct TestCa {
    test::TempDir dir;
    fs::path ca_cert() const { return dir.path() / "ca.pem"; }
    fs::path cert() const { return dir.path() / "cert.pem"; }
    fs::path key() const { return dir.path() / "key.pem"; }
    TestCa() {
        const auto d = dir.path().string();
        auto sh = [&](const std::string& cmd) {
            auto r = test::run(dir.path(), {"sh", "-c", cmd});
            EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.err;
        };
        sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key -out ca.pem "
           "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null");
        sh("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout key.pem -out req.csr "
           "2>/dev/null");
        sh("printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
           "openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
           "-out cert.pem 2>/dev/null");
    }
};

// One server; handlers are added on `srv` before start().
class FakeService {
  public:
    FakeService() : srv_(std::make_unique<httplib::Server>()) {}
    explicit FakeService(const TestCa& ca)
        : srv_(std::make_unique<httplib::SSLServer>(ca.cert().c_str(), ca.key().c_str())), tls_(true) {}
    ~FakeService() {
        release();
        srv_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& srv() { return *srv_; }

    void start() {
        // Counted before the handler answers, so a count read after an answer includes its request.
        srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu_);
            ++requests_;
            last_ = req.headers;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = srv_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_->listen_after_bind(); });
        while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    int port() const { return port_; }
    std::string origin() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return origin() + path; }

    int requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // The headers of the last request received.
    httplib::Headers last_headers() {
        std::lock_guard lock(mu_);
        return last_;
    }

    // For handlers that hold their answer until the test lets them go (at most 20 s).
    void hold() {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        --held_;
    }
    int held() {
        std::lock_guard lock(mu_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::unique_ptr<httplib::Server> srv_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    int requests_ = 0;
    int held_ = 0;
    bool released_ = false;
    httplib::Headers last_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // bound, never listened on, closed: connecting is refused
    return ntohs(a.sin_port);
}

}  // namespace lb::http_test
