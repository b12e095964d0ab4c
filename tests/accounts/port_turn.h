#pragma once
// The sign-in callback ports are fixed and test programs run in parallel: tests that bind them
// take turns through a lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace lb::test {

class PortTurn {
  public:
    PortTurn() {
        auto path = std::filesystem::temp_directory_path() / "larchbow-oauth-ports.lock";
        fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~PortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortTurn(const PortTurn&) = delete;
    PortTurn& operator=(const PortTurn&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace lb::test
