#pragma once
// The Secret Service that tests of the credential commands use: a gnome-keyring started unlocked on
// the test's session bus (scripts/test runs the suite inside dbus-run-session), shared by every test
// program on that bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "src/git/process/program_run.h"

namespace lb::test {

inline bool secrets_have_owner() {
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
        g_clear_error(&e);
        return false;
    }
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    gboolean owned = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
    }
    g_clear_error(&e);
    g_object_unref(bus);
    return owned;
}

// Starts an unlocked keyring on this session bus unless one is there. Test programs run in
// parallel and the keyring fails writes that overlap, so each test holds a lock file (`lock_fd`)
// for as long as it uses the keyring.
inline std::string start_keyring(int& lock_fd) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) return "no session bus";
    auto daemon = find_program("gnome-keyring-daemon");
    if (!daemon) return "no gnome-keyring-daemon";
    auto lock_path = std::filesystem::temp_directory_path() /
                     ("larchbow-keyring-" + std::to_string(std::hash<std::string>{}(bus)) + ".lock");
    int fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return "no lock file";
    ::flock(fd, LOCK_EX);
    std::string why;
    if (!secrets_have_owner()) {
        // The keyring's files, outside the tests' HOME; they must outlive this test program, since
        // the daemon serves the tests of every program on this bus.
        auto data = std::filesystem::temp_directory_path() / ("larchbow-keyring-" + std::to_string(std::hash<std::string>{}(bus)));
        std::filesystem::create_directories(data);
        std::filesystem::permissions(data, std::filesystem::perms::owner_all);
        std::string cmd = "printf pass | HOME='" + data.string() + "' XDG_DATA_HOME='" + data.string() +
                          "' '" + daemon->string() + "' --unlock --components=secrets --daemonize >/dev/null";
        if (std::system(cmd.c_str()) != 0) why = "the keyring did not start";
        // Readiness, not timing: the daemon takes its bus name shortly after it forks.
        for (int i = 0; i < 200 && why.empty() && !secrets_have_owner(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (why.empty() && !secrets_have_owner()) why = "the keyring took no bus name";
    }
    lock_fd = fd;
    return why;
}

// The keyring for as long as the object lives: `why` is empty when it is there, else the reason.
class TestKeyring {
  public:
    TestKeyring() : why(start_keyring(lock_fd_)) {}
    ~TestKeyring() {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

  private:
    int lock_fd_ = -1;

  public:
    const std::string why;
};

}  // namespace lb::test
