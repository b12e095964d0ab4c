#pragma once
// A remote on 127.0.0.1 that takes connections and never answers (the system completes them and
// nothing reads them), until the bound given: then it closes, and every connection still waiting
// fails at once. A run that has no stall limit of its own thus ends with another failure rather
// than holding a test for good.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace lb::test {

class SilentRemote {
  public:
    explicit SilentRemote(std::chrono::seconds bound)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        guard_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, bound, [this] { return done_; });
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
        });
    }
    ~SilentRemote() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        guard_.join();
    }
    SilentRemote(const SilentRemote&) = delete;
    SilentRemote& operator=(const SilentRemote&) = delete;

    std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/r.git"; }
    std::string ssh_url() const { return "ssh://git@127.0.0.1:" + std::to_string(port_) + "/r.git"; }

  private:
    int fd_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread guard_;
};

}  // namespace lb::test
