// Sign-in, credentials, hosting providers, outbound HTTP and SSH. Everything that goes on the
// network reaches a small fake service of the case's own on 127.0.0.1; the browser is a stand-in
// xdg-open that plays the user (and, for the relay, the hosted callback page) against loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "src/net/http_client.h"
#include "tests/accounts/port_turn.h"
#include "tests/commands/command_cases.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ssh_agent.h"

extern char** environ;

// The helpers live in a namespace of their own: the checked builds compile the case files of every
// group together, where anonymous namespaces would meet.
namespace lb::test::account_case_support {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FakeRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // decoded
    std::string body;
};

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parse_pairs(std::string_view q) {
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        auto amp = q.find('&');
        auto item = q.substr(0, amp);
        auto eq = item.find('=');
        if (!item.empty()) {
            out.emplace(percent_decode(item.substr(0, eq)),
                        eq == std::string_view::npos ? "" : percent_decode(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

// A plain HTTP/1.1 service on 127.0.0.1 that answers one request per connection, one connection
// at a time, from a handler of the case.
class FakeService {
  public:
    using Handler = std::function<FakeAnswer(const FakeRequest&)>;

    explicit FakeService(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "the fake service could not listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval tv{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            answer(c);
            ::close(c);
        }
    }

    static const char* reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 201: return "Created";
            case 302: return "Found";
            case 404: return "Not Found";
            default: return "Status";
        }
    }

    static bool send_all(int c, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void answer(int c) {
        std::string in;
        char buf[4096];
        std::size_t head_end;
        while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        FakeRequest req;
        std::string head = in.substr(0, head_end);
        std::string lower;
        for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        auto sp1 = line.find(' ');
        auto sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        auto qm = target.find('?');
        req.path = target.substr(0, qm);
        if (qm != std::string::npos) req.query = parse_pairs(std::string_view(target).substr(qm + 1));
        std::size_t length = 0;
        if (auto cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) {
            length = std::strtoull(lower.c_str() + cl + 17, nullptr, 10);
        }
        if (lower.find("\r\nexpect: 100-continue") != std::string::npos) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
        req.body = in.substr(head_end + 4);
        while (req.body.size() < length) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        FakeAnswer a = handler_(req);
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                          "\r\nContent-Type: " + a.content_type + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
        out += "\r\n" + a.body;
        send_all(c, out);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

FakeService& fake_service(CaseContext& c, FakeService::Handler handler) {
    // The product's HTTP client refuses every address but loopback for the rest of this program.
    set_loopback_only(true);
    return c.keep(std::make_shared<FakeService>(std::move(handler)));
}

void set_env(CaseContext& c, const char* name, const std::string& value) {
    c.keep(std::make_shared<ScopedEnv>(name, value));
}

// Puts an executable script named `name` first on PATH for the case.
void stand_in(CaseContext& c, const std::string& name, const std::string& script) {
    auto dir = c.dir();
    auto path = dir / name;
    std::ofstream(path) << script;
    fs::permissions(path, fs::perms::owner_all);
    set_env(c, "PATH", dir.string() + ":" + std::getenv("PATH"));
}

// A browser whose user approves at once: it follows the authorization page's redirect back to
// the callback listener.
void approving_browser(CaseContext& c) {
    stand_in(c, "xdg-open",
             "#!/bin/sh\ncurl -s -L --noproxy '*' --max-time 20 \"$1\" >/dev/null 2>&1 &\nexit 0\n");
}

// A browser that plays the hosted relay page: it sends the provider's code to the listener on
// the port named in the state, and never opens the provider's real address.
void relaying_browser(CaseContext& c) {
    stand_in(c, "xdg-open",
             "#!/bin/sh\n"
             "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
             "port=${state%%.*}\n"
             "curl -s --noproxy '*' --max-time 20 \"http://127.0.0.1:$port/callback?code=the-code&state=$state\" "
             ">/dev/null 2>&1 &\nexit 0\n");
}

// The callback ports are fixed and other test programs bind them too: take turns.
void take_callback_ports(CaseContext& c) { c.keep(std::make_shared<PortTurn>()); }

// A provider that speaks GitHub's and GitLab's sign-in paths: the authorization page approves at
// once, the token endpoints hand out tokens, the account endpoints name the user.
FakeService& fake_provider(CaseContext& c) {
    return fake_service(c, [](const FakeRequest& r) -> FakeAnswer {
        if (r.path == "/login/oauth/authorize" || r.path == "/oauth/authorize") {
            auto at = [&](const char* k) {
                auto it = r.query.find(k);
                return it == r.query.end() ? std::string() : it->second;
            };
            return {302, "", "text/plain", {{"Location", at("redirect_uri") + "?code=the-code&state=" + at("state")}}};
        }
        if (r.path == "/login/device/code") {
            return {200, R"({"device_code":"dc-1","user_code":"ABCD-1234","verification_uri":"http://127.0.0.1/device","interval":5,"expires_in":900})"};
        }
        if (r.path == "/login/oauth/access_token") return {200, R"({"access_token":"gh-token","token_type":"bearer"})"};
        if (r.path == "/oauth/token") return {200, R"({"access_token":"gl-token","refresh_token":"r-2","expires_in":7200})"};
        if (r.path == "/api/v3/user") {
            return {200, R"({"login":"octo","email":"octo@example.test","avatar_url":"http://127.0.0.1/a.png"})"};
        }
        if (r.path == "/api/v4/user") return {200, R"({"username":"tanuki","email":"t@example.test"})"};
        return {404, R"({"message":"Not Found"})"};
    });
}

// The Secret Service on this session bus: an unlocked gnome-keyring, started here unless one is
// there already. The lock file and the keyring's folder are the ones the secret-service tests use,
// so programs that run side by side share one keyring and never write to it at once.
class Keyring {
  public:
    Keyring() {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus) {
            ADD_FAILURE() << "the credential commands need a session bus (run under dbus-run-session)";
            return;
        }
        const auto key = std::to_string(std::hash<std::string>{}(bus));
        auto lock = fs::temp_directory_path() / ("larchbow-keyring-" + key + ".lock");
        fd_ = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
        if (owned()) return;
        auto data = fs::temp_directory_path() / ("larchbow-keyring-" + key);
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        auto r = run(data, {"sh", "-c",
                            "printf pass | HOME=\"$PWD\" XDG_DATA_HOME=\"$PWD\" gnome-keyring-daemon --unlock "
                            "--components=secrets --daemonize >/dev/null 2>&1"});
        EXPECT_EQ(r.exit_code, 0) << "gnome-keyring-daemon did not start";
        // Ready once it holds its bus name, shortly after it forks.
        for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(owned()) << "the keyring took no bus name";
    }
    ~Keyring() {
        if (fd_ >= 0) ::close(fd_);
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

  private:
    static bool owned() {
        auto r = run(fs::temp_directory_path(),
                     {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
    }
    int fd_ = -1;
};

// An account of this case in the keyring, removed again when the case ends (while the keyring is
// still this case's).
struct StoredAccount {
    HeadlessHost& host;
    std::string id;
    std::shared_ptr<Keyring> keyring;
    ~StoredAccount() { host.call("credential_delete", json{{"req", {{"account_id", id}}}}.dump()); }
};

const std::string& keyring_account(CaseContext& c, bool stored) {
    auto keyring = std::make_shared<Keyring>();
    auto& a = c.keep(std::make_shared<StoredAccount>(
        StoredAccount{c.host(), "every-command-" + std::to_string(::getpid()) + "@github", keyring}));
    if (stored) c.call_ok("credential_store", json{{"req", {{"account_id", a.id}, {"token", "gho_case-token"}}}});
    return a.id;
}

// The global credential.helper is put back as it was (none) when the case ends.
struct HelperReset {
    ~HelperReset() { run(CaseContext::home(), {"git", "config", "--global", "--unset-all", "credential.helper"}); }
};

// A HOME of the case's own for the SSH commands, so the program's ~/.ssh is never touched; its
// .ssh folder.
fs::path ssh_home(CaseContext& c) {
    auto home = c.dir();
    set_env(c, "HOME", home.string());
    fs::create_directories(home / ".ssh");
    fs::permissions(home / ".ssh", fs::perms::owner_all, fs::perm_options::replace);
    return home / ".ssh";
}

fs::path make_key(const fs::path& key) {
    auto r = run(key.parent_path(), {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "me@example.test", "-f",
                                     key.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return key;
}

// A loopback port that nothing listens on: bound, never listened on, closed.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

constexpr const char* kSignedIn =
    R"({"success": "bool", "token": "string", "username": "string", "email?": "string", "avatar_url?": "string",
        "refresh_token?": "string", "expires_in?": "integer"})";

constexpr const char* kAuthorized = R"({"code": "string", "redirect_uri": "string"})";

}  // namespace

std::vector<CommandCase> cases() {
    return {
        // Sign-in.
        {"oauth_start",
         [](CaseContext& c) {
             take_callback_ports(c);
             auto& provider = fake_provider(c);
             approving_browser(c);
             return json{{"req",
                          {{"platform", "github"}, {"client_id", "cid"}, {"client_secret", "sec"},
                           {"base_url", provider.origin()}, {"relay", false}}}};
         },
         kSignedIn},
        {"oauth_github_device_start",
         [](CaseContext& c) {
             set_env(c, "LARCHBOW_TEST_GITHUB_DEVICE_ROOT", fake_provider(c).origin());
             return json{{"req", {{"client_id", "cid"}}}};
         },
         R"({"device_code": "string", "user_code": "string", "verification_uri": "string", "interval": "integer",
             "expires_in": "integer"})"},
        {"oauth_github_device_finish",
         [](CaseContext& c) {
             set_env(c, "LARCHBOW_TEST_GITHUB_DEVICE_ROOT", fake_provider(c).origin());
             // The service approves on the first poll, which comes after the smallest interval.
             return json{{"req", {{"client_id", "cid"}, {"device_code", "dc-1"}, {"interval", 1}, {"expires_in", 900}}}};
         },
         R"({"success": "bool", "token": "string", "username": "string", "email?": "string", "avatar_url?": "string"})"},
        {"oauth_bitbucket_authorize",
         [](CaseContext& c) {
             take_callback_ports(c);
             relaying_browser(c);
             return json{{"req", {{"client_id", "bitbucket-client"}}}};
         },
         kAuthorized},
        {"oauth_atlassian_authorize",
         [](CaseContext& c) {
             take_callback_ports(c);
             relaying_browser(c);
             return json{{"req", {{"client_id", "atlassian-client"}}}};
         },
         kAuthorized},
        {"oauth_refresh",
         [](CaseContext& c) {
             return json{{"req",
                          {{"platform", "gitlab"}, {"client_id", "cid"}, {"client_secret", ""},
                           {"refresh_token", "r-1"}, {"base_url", fake_provider(c).origin()}}}};
         },
         R"({"success": "bool", "access_token": "string", "refresh_token?": "string", "expires_in?": "integer"})"},
        {"oauth_cancel", [](CaseContext&) { return json::object(); }, R"("null")"},

        // Credentials in the Secret Service.
        {"credential_store",
         [](CaseContext& c) {
             const auto& account = keyring_account(c, false);
             return json{{"req", {{"account_id", account}, {"token", "gho_case-token"}}}};
         },
         R"("null")"},
        {"credential_get",
         [](CaseContext& c) { return json{{"req", {{"account_id", keyring_account(c, true)}}}}; },
         R"("string")"},
        {"credential_delete",
         [](CaseContext& c) { return json{{"req", {{"account_id", keyring_account(c, true)}}}}; },
         R"("null")"},
        {"credential_exists",
         [](CaseContext& c) { return json{{"req", {{"account_id", keyring_account(c, true)}}}}; },
         R"({"exists": "bool"})"},

        // Git's global credential helper.
        {"git_credential_helper_get",
         [](CaseContext& c) {
             c.keep(std::make_shared<HelperReset>());
             run(CaseContext::home(), {"git", "config", "--global", "credential.helper", "store"});
             return json::object();
         },
         R"({"helper": "string"})"},
        {"git_credential_helper_set",
         [](CaseContext& c) {
             c.keep(std::make_shared<HelperReset>());
             return json{{"req", {{"helper", "cache"}}}};
         },
         R"("null")"},

        // Hosting providers and outbound HTTP.
        {"provider_list_repos",
         [](CaseContext& c) {
             auto& api = fake_service(c, [](const FakeRequest& r) -> FakeAnswer {
                 if (r.path != "/api/user/repos") return {404, R"({"message":"Not Found"})"};
                 return {200, R"([{"id":7,"name":"tools","full_name":"octo/tools","html_url":"http://127.0.0.1/octo/tools",
                                   "clone_url":"http://127.0.0.1/octo/tools.git","ssh_url":null,
                                   "default_branch":"main","language":"C++","private":true,"owner":{"login":"octo"}}])"};
             });
             return json{{"req",
                          {{"platform", "github"}, {"token", "gho_token"}, {"api_url", api.origin() + "/api"},
                           {"per_page", 50}, {"max_repos", 100}}}};
         },
         R"({"repos": [{"id": "string", "name": "string", "full_name": "string", "owner": "string", "url": "string",
                        "clone_url": "string?", "ssh_url": "string?", "default_branch": "string?",
                        "language": "string?", "is_private": "bool?"}],
             "message": "string?", "truncated": "bool"})"},
        {"http_fetch",
         [](CaseContext& c) {
             auto& svc = fake_service(c, [](const FakeRequest& r) -> FakeAnswer {
                 return {201, R"({"received":)" + json(r.body).dump() + "}"};
             });
             return json{{"req",
                          {{"url", svc.origin() + "/v1/items"},
                           {"method", "POST"},
                           {"headers", {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}}},
                           {"body", R"({"name":"x"})"},
                           {"timeout_ms", 5000}}}};
         },
         R"({"status": "integer", "headers": "object", "body": "string"})"},

        // SSH.
        {"ssh_dir",
         [](CaseContext& c) {
             ssh_home(c);
             return json::object();
         },
         R"("string")"},
        {"ssh_detect_keys",
         [](CaseContext& c) {
             make_key(ssh_home(c) / "id_ed25519");
             return json::object();
         },
         R"([{"name": "string", "path": "string", "key_type": "string", "has_public_key": "bool",
              "public_key?": "string"}])"},
        {"ssh_read_text_file",
         [](CaseContext& c) {
             make_key(ssh_home(c) / "id_ed25519");
             return json{{"path", "~/.ssh/id_ed25519.pub"}};
         },
         R"("string")"},
        {"ssh_write_text_file",
         [](CaseContext& c) {
             ssh_home(c);
             return json{{"req",
                          {{"path", "~/.ssh/id_work.pub"},
                           {"contents", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEXAMPLE me@example.test\n"},
                           {"mode", 420}}}};
         },
         R"("null")"},
        {"ssh_keygen",
         [](CaseContext& c) {
             ssh_home(c);
             set_env(c, "TMPDIR", c.dir().string());
             return json{{"req", {{"key_type", "ed25519"}, {"email", "me@example.test"}, {"filename", "id_work"}}}};
         },
         R"({"success": "bool", "path": "string", "publicKey": "string?", "error": "null"})"},
        {"ssh_write_config",
         [](CaseContext& c) {
             auto ssh = ssh_home(c);
             std::ofstream(ssh / "config") << "Host *\n  ServerAliveInterval 60\n";
             return json{{"req",
                          {{"profile_id", "work"},
                           {"hosts", json::array({{{"host", "gitbox.example"},
                                                   {"identity_file", "~/.ssh/id_work"},
                                                   {"identities_only", true}}})}}}};
         },
         R"({"success": "bool", "path": "string", "error": "null"})"},
        {"ssh_test_connection",
         [](CaseContext& c) {
             auto key = make_key(ssh_home(c) / "id_work");
             // ssh reads the account's own configuration, not $HOME's: a stand-in ssh first on PATH
             // names one that sends the test's host to a loopback port nobody listens on.
             auto config = c.dir() / "ssh_config";
             std::ofstream(config) << "Host gitbox\n  HostName 127.0.0.1\n  Port " << closed_port()
                                   << "\n  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n";
             stand_in(c, "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + config.string() + "' \"$@\"\n");
             return json{{"req", {{"host", "gitbox"}, {"key_path", key.string()}}}};
         },
         R"({"success": "bool", "message": "string", "host": "string", "key_path?": "string", "applicable": "bool"})"},
        {"ssh_agent_add",
         [](CaseContext& c) {
             auto ssh = ssh_home(c);
             auto key = make_key(ssh / "id_work");
             auto socket = c.dir() / "agent.sock";
             auto& agent = c.keep(std::make_shared<SshAgent>(socket));
             EXPECT_TRUE(agent.running()) << "ssh-agent did not start";
             set_env(c, "SSH_AUTH_SOCK", socket.string());
             return json{{"req", {{"key_path", key.string()}}}};
         },
         R"({"success": "bool", "message": "string"})"},
    };
}

}  // namespace lb::test::account_case_support

namespace lb::test {

std::vector<CommandCase> account_cases() { return account_case_support::cases(); }

}  // namespace lb::test
