// Sign-in, credentials, hosting providers, outbound HTTP and SSH. Everything that goes on the
// network reaches a fake service of the case's own on 127.0.0.1; the browser is a stand-in
// xdg-open that plays the user (and, for the relay, the hosted callback page) against loopback only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "src/net/http_client.h"
#include "tests/accounts/port_turn.h"
#include "tests/accounts/test_keyring.h"
#include "tests/commands/command_cases.h"
#include "tests/http/fake_service.h"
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

using http_test::closed_port;
using http_test::FakeService;
using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;

// A service of the case's own on 127.0.0.1 whose every GET and POST the handler answers.
FakeService& fake_service(CaseContext& c, FakeHandler handler) {
    // The product's HTTP client refuses every address but loopback for the rest of this program.
    set_loopback_only(true);
    auto& svc = c.keep(std::make_shared<FakeService>());
    auto serve = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        FakeRequest r{req.method, req.path, {}, req.body};
        for (const auto& [key, value] : req.params) r.query.emplace(key, value);
        FakeAnswer a = handler(r);
        res.status = a.status;
        for (const auto& [name, value] : a.headers) res.set_header(name, value);
        res.set_content(a.body, a.content_type);
    };
    svc.srv().Get(".*", serve);
    svc.srv().Post(".*", serve);
    svc.start();
    return svc;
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

// An account of this case in the keyring, removed again when the case ends (while the keyring is
// still this case's).
struct StoredAccount {
    HeadlessHost& host;
    std::string id;
    std::shared_ptr<TestKeyring> keyring;
    ~StoredAccount() { host.call("credential_delete", json{{"req", {{"account_id", id}}}}.dump()); }
};

const std::string& keyring_account(CaseContext& c, bool stored) {
    auto keyring = std::make_shared<TestKeyring>();
    EXPECT_EQ(keyring->why, "") << "the credential commands need a keyring on a session bus (run under dbus-run-session)";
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
