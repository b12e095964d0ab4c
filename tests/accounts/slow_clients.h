#pragma once
// Connections that any program on the machine can hold open to the sign-in's callback listener:
// `trickling` ones send their request head a byte a second, `stalled` ones send 16,000 bytes of it
// at once and then nothing. None ever finishes its head.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lb::test {

class SlowClients {
  public:
    SlowClients(std::uint16_t port, int trickling, int stalled) {
        const std::string head = "GET /callback?code=slow&state=" + std::string(16000, 'a');
        for (int i = 0; i < trickling + stalled; ++i) {
            int fd = connect_without_waiting(port);
            if (fd < 0) continue;
            if (i < trickling) {
                tricklers_.push_back(fd);
                send_some(fd, head.substr(0, 1));
            } else {
                stalled_.push_back(fd);
                send_some(fd, head.substr(0, 16000));
            }
        }
        trickle_ = std::thread([this, head] {
            std::unique_lock lock(mu_);
            for (std::size_t sent = 1; !cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; });
                 ++sent) {
                for (int fd : tricklers_) send_some(fd, head.substr(sent % head.size(), 1));
            }
        });
    }
    ~SlowClients() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        trickle_.join();
        for (int fd : tricklers_) ::close(fd);
        for (int fd : stalled_) ::close(fd);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

  private:
    // A listener that holds its accept queue full must not hold up the test: the socket is kept
    // whether or not the connection completes within a second.
    static int connect_without_waiting(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
        return fd;
    }
    static void send_some(int fd, const std::string& bytes) {
        std::size_t off = 0;
        for (int tries = 0; off < bytes.size() && tries < 20; ++tries) {
            auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }

    std::vector<int> tricklers_, stalled_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread trickle_;
};

}  // namespace lb::test
