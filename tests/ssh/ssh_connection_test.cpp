// The SSH connection test: its verdict on ssh's words, its command line, and real runs through the
// larchbow-headless program against the test's own OpenSSH server, logged in as "git" (the account
// .ci/run makes) whose forced command greets as a Git host does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>

#include "src/ssh/ssh_connection.h"
#include "tests/git/push/push_support.h"
#include "tests/ssh/ssh_test_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace ssh_test;

// Matching ignores case, and one failure marker outweighs any success marker, as in the greeting
// followed by "Permission denied". Output with neither marker, such as "hi there", counts as a
// failure. The message is the whole output with outer whitespace trimmed, or "Connection failed"
// if that leaves nothing.
TEST(SshConnectionTest, FailureMarkersWinOverSuccessMarkers) {
    const std::string greeting = "Hi tester! You've successfully authenticated, but GitHub does not provide shell access.";
    const struct {
        std::string output;
        bool success;
        std::string message;
    } cases[] = {
        {"\n" + greeting + "\n", true, greeting},
        {"Welcome to GitLab, @me!", true, "Welcome to GitLab, @me!"},
        {"authenticated via ssh key.", true, "authenticated via ssh key."},
        {"logged in as me.", true, "logged in as me."},
        {"git@h: PERMISSION DENIED (publickey).", false, "git@h: PERMISSION DENIED (publickey)."},
        {greeting + "\nPermission denied", false, greeting + "\nPermission denied"},
        {"fatal: Could not read from remote repository.", false, "fatal: Could not read from remote repository."},
        {"hi there", false, "hi there"},
        {" \n\t", false, "Connection failed"},
        {"", false, "Connection failed"},
    };
    for (const auto& c : cases) {
        const auto [ok, message] = classify_ssh_test_output(c.output);
        EXPECT_EQ(ok, c.success) << c.output;
        EXPECT_EQ(message, c.message) << c.output;
    }
}

TEST(SshConnectionTest, CommandLines) {
    // BatchMode keeps ssh from prompting, since nobody is there to answer. With accept-new an
    // unknown host's key is recorded, but a changed one is still refused.
    const std::vector<std::string> base = {"-T", "-o", "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes"};
    auto with_host = [&](std::string dest) {
        auto v = base;
        // The destination belongs straight after -T, ahead of the -o options.
        v.insert(v.begin() + 1, std::move(dest));
        return v;
    };
    EXPECT_EQ(ssh_test_args("gitbox", std::nullopt), with_host("git@gitbox"));
    // The host is used as given, outer spaces included; this function does not trim.
    EXPECT_EQ(ssh_test_args(" gitbox ", std::nullopt), with_host("git@ gitbox "));
    EXPECT_EQ(ssh_test_args("BitBucket.org", std::nullopt), with_host("git@ssh.bitbucket.org"));
    auto keyed = with_host("git@gitbox");
    // The key is an argument of its own right after -i, so ssh takes even "-k" as the path and not
    // as an option. IdentitiesOnly then keeps ssh from offering the agent's other keys.
    keyed.insert(keyed.end(), {"-i", "-k", "-o", "IdentitiesOnly=yes"});
    EXPECT_EQ(ssh_test_args("gitbox", "-k"), keyed);
}

TEST(SshConnectionTest, AnswersWithoutRunningSshWhereNothingCanBeTested) {
    SshHome h;
    // An HTTPS address decides the answer even with a leading space and with a host and key given.
    // The reply has an empty host and no key_path.
    EXPECT_EQ(h.req("ssh_test_connection", {{"remote_url", " https://gitbox/x.git"}, {"host", "gitbox"}, {"key_path", "/k"}}).value,
              R"({"success":true,"message":"HTTPS remote — SSH check not applicable","host":"","applicable":false})");
    // PATH now names only a folder without an ssh in it, so starting the program fails and the
    // system's error reaches the caller.
    test::ScopedEnv no_tools("PATH", h.tmp.string());
    EXPECT_EQ(h.req("ssh_test_connection", {{"remote_url", "git@gitbox:team/x.git"}}).value,
              "Failed to run ssh: No such file or directory (os error 2)");
}

// A loopback port that takes connections and never says a word.
class MuteListener {
  public:
    MuteListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one and getsockname reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Listening is enough: the kernel completes connections by itself, so no accept is needed
        // and a client is left waiting for the server's first line.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~MuteListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    // Stays 0 if any of the socket calls in the constructor fails.
    int port_ = 0;
};

TEST(SshConnectionTest, RealServerGreetsRefusesAndIsCutOffWhenMute) {
    if (!push_test::ssh_login_exists()) GTEST_SKIP() << push_test::kNoSshLogin;
    push_test::SshServer server(
        "Match User git\n  ForceCommand printf 'Hi tester! You have successfully authenticated, but this server "
        "does not provide shell access.\\n'\n");
    ASSERT_TRUE(server.running());
    MuteListener mute;
    SshHome h;
    const auto sd = server.dir().string();
    // ssh reads the account's own ~/.ssh, not $HOME: an ssh first on PATH names the test's
    // configuration instead, and records its process id (exec keeps it).
    const auto bin = h.dir.path() / "bin";
    const auto client_config = h.dir.path() / "client_config";
    // Both aliases lead to loopback ports. No key is named here, so the one that logs in to gitbox
    // has to come from the application. Host keys are kept in the test server's folder, away from
    // the account's own file.
    write_file(client_config, "Host gitbox\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) +
                                  "\nHost mute\n  HostName 127.0.0.1\n  Port " + std::to_string(mute.port()) +
                                  "\nHost *\n  UserKnownHostsFile " + sd + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n");
    // Each run overwrites the pid file, so after the last call it holds the process id of the ssh
    // that was cut off.
    write_file(bin / "ssh", "#!/bin/sh\necho $$ > '" + (bin / "pid").string() + "'\nexec /usr/bin/ssh -F '" +
                                client_config.string() + "' \"$@\"\n");
    fs::permissions(bin / "ssh", fs::perms(0755), fs::perm_options::replace);
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    // The user's own configuration names the key for gitbox.
    write_file(h.ssh() / "config", "Host gitbox\n  IdentityFile \"" + sd + "/client_key\"\n");

    // Started only after PATH is changed, because a program gets its environment when it starts.
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    const auto greeting = "Hi tester! You have successfully authenticated, but this server does not provide shell access.";
    // The request names neither host nor key: the host comes from the remote URL and the key from
    // the user's configuration, and both are reported back.
    EXPECT_EQ(app.call_req("ssh_test_connection", {{"remote_url", "git@gitbox:team/x.git"}}),
              (json{{"id", 1},
                    {"ok",
                     {{"success", true}, {"message", greeting}, {"host", "gitbox"}, {"key_path", sd + "/client_key"},
                      {"applicable", true}}}}));

    // A refused login is still a completed test, so it comes back under "ok" with success false;
    // only a test that could not finish, like the next one, comes back under "err".
    auto refused = app.call_req("ssh_test_connection", {{"host", "gitbox"}, {"key_path", sd + "/stranger_key"}});
    EXPECT_EQ(refused["ok"]["success"], false) << refused.dump();
    EXPECT_NE(refused["ok"]["message"].get<std::string>().find("Permission denied"), std::string::npos);
    EXPECT_EQ(refused["ok"]["key_path"], sd + "/stranger_key");

    // This call takes the full ten seconds, as the mute port lets ssh connect and then sends
    // nothing.
    auto timed_out = app.call_req("ssh_test_connection", {{"host", "mute"}, {"key_path", sd + "/client_key"}});
    EXPECT_EQ(timed_out["err"], "SSH test timed out after 10s") << timed_out.dump();
    // The ssh that waited is gone: killed and reaped, not left behind.
    const auto pid = std::stoi(test::read_bytes(bin / "pid"));
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still exist as a zombie, so ESRCH shows that it was reaped too.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
