/*
 * Tests the agent server from its token file to its HTTP answers. Most tests start a real server
 * through the "mcp_configure" command and talk to it over loopback sockets; the AgentHttp tests
 * call the request reader and the header checks directly. Tool requests cross threads: a client
 * thread blocks in its exchange while the test pumps the host, sees the "mcp-request" event and
 * answers with "mcp_reply". Limits, ports and waiting replies sit in the state shared with the
 * server, where tests shorten or inspect them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/app/headless_host.h"
#include "src/mcp/mcp_http.h"
#include "src/mcp/mcp_state.h"
#include "tests/support/agent_ports.h"
#include "tests/support/host_helpers.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// First of the ten consecutive ports the server tries, base to base + 9. The tests need this range
// to themselves.
std::uint16_t test_port_base() {
    return test::agent_test_ports();
}

int connect_to(std::uint16_t port) {
    return test::connect_loopback(port);
}

// Two results are no HTTP answer: "connect failed" when nobody listens, and an empty text when the
// server closes without a word. With close_write the sending side is shut after the request, so
// the server sees its end.
std::string http_exchange(std::uint16_t port, const std::string& raw, bool close_write = false) {
    return test::loopback_exchange(port, raw, close_write);
}

// The length is taken from the body, so it always fits. The token is pasted in as given, which
// lets a test send a stale one.
std::string post(std::uint16_t port, const std::string& token, const std::string& body) {
    return http_exchange(port, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Gives JSON null when there is no blank line or nothing after it, and throws when the body is not
// JSON. A body that is the text "null" can't be told from a missing one here, so tests that care
// compare the raw bytes.
json body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    if (at == std::string::npos || at + 4 == response.size()) return nullptr;
    return json::parse(response.substr(at + 4));
}

// A missing file reads as an empty text. Binary mode keeps every byte, so a stray line end in the
// token file would show up in a comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh configuration folder and a host with no server running. The server
// starts only when a test calls configure.
class AgentServer : public ::testing::Test {
  protected:
    // The folder may be left over from an earlier run with the same process id, so it is emptied
    // first. The port is stored before any server starts, since starting is when it is used.
    AgentServer() : dir_(fs::temp_directory_path() / ("lb-mcp-" + std::to_string(::getpid()))), env_("XDG_CONFIG_HOME", dir_.string()) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        mcp().shared->first_port.store(test_port_base());
    }
    // The server is stopped before its folder is deleted. Disabling also succeeds when nothing
    // runs, so tests may stop the server themselves.
    ~AgentServer() override {
        (void)host_.call("mcp_configure", R"({"enabled":false})");
        fs::remove_all(dir_);
    }
    Mcp& mcp() { return host_.app().state<Mcp>(); }
    // For calls that should succeed. Disabling answers "null", which parses to JSON null; a
    // failure is recorded and gives null too, and taking a port or token out of that throws and
    // ends the test.
    json configure(const std::string& args) {
        auto r = host_.call("mcp_configure", args);
        EXPECT_TRUE(r.ok) << r.value;
        return r.ok ? json::parse(r.value) : json();
    }
    fs::path token_file() const { return dir_ / "com.larchbow.v2" / "mcp-token"; }

    // The order of these members matters. The environment needs the folder's path, and the host is
    // built after both, so it never sees the user's own configuration directory. They are
    // destroyed in reverse, so the variable is still set while the host goes down.
    fs::path dir_;
    test::ScopedEnv env_;
    HeadlessHost host_;
};

// The form of a token the server makes itself. Tokens read from the file may also have upper-case
// digits, so this check is used only on new ones.
bool is_lower_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Follows one token through first start, repeated start, renewal, stop and restart, comparing the
// answer, the file and what the running server accepts at each stage.
TEST_F(AgentServer, LifecycleAndToken) {
    const auto base = test_port_base();
    auto first = configure(R"({"enabled":true})");
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["port"], base);
    const std::string token = first["token"];
    EXPECT_TRUE(is_lower_hex64(token));
    EXPECT_EQ(first["url"], "http://127.0.0.1:" + std::to_string(base) + "/mcp");
    // The file holds the token and nothing else, not even a line end.
    EXPECT_EQ(read_file(token_file()), token);
    struct stat st {};
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the file is for its owner alone,
    // and so is the folder below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(token_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Enabling again answers the same server without reading the file.
    fs::remove(token_file());
    EXPECT_EQ(configure(R"({"enabled":true,"renewToken":null})"), first);

    // Renewal: a new token in a 0600 file and in memory; the old one is refused.
    auto renewed = configure(R"({"enabled":true,"renewToken":true})");
    EXPECT_EQ(renewed["port"], base);
    const std::string fresh = renewed["token"];
    EXPECT_TRUE(is_lower_hex64(fresh));
    EXPECT_NE(fresh, token);
    EXPECT_EQ(read_file(token_file()), fresh);
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Sixteen characters are enough to tell the status. The old token must fail and the new one
    // work on the server that kept running, so renewal needs no restart.
    EXPECT_EQ(post(base, token, ping).substr(0, 16), "HTTP/1.1 401 Una");
    EXPECT_EQ(post(base, fresh, ping).substr(0, 15), "HTTP/1.1 200 OK");

    // Stop, then a quick re-enable rebinds the same port with the stored token.
    EXPECT_EQ(host_.call("mcp_configure", R"({"enabled":false,"renewToken":true})").value, "null");
    // Asking for renewal while disabling changes nothing: the stored token is still the one from
    // before.
    EXPECT_EQ(read_file(token_file()), fresh);
    // No listener is left once the command has returned. Disabling a second time, below, is no
    // error.
    EXPECT_EQ(post(base, fresh, ping), "connect failed");
    EXPECT_EQ(host_.call("mcp_configure", R"({"enabled":false})").value, "null");
    auto again = configure(R"({"enabled":true})");
    EXPECT_EQ(again["port"], base);
    EXPECT_EQ(again["token"], fresh);
    EXPECT_EQ(post(base, fresh, ping).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(AgentServer, TokenFileContents) {
    struct Case {
        std::string content;
        bool kept;
        std::string token;
    };
    const std::string upper(64, 'A');
    // Space around the token is dropped, then it must be exactly 64 hex digits of either case. The
    // last row has the right length, but "g" is no hex digit; 63 and 65 digits fail on length.
    const Case cases[] = {
        {upper + "\n", true, upper},
        {"  " + std::string(64, '7') + " \r\n", true, std::string(64, '7')},
        {std::string(63, 'a'), false, ""},
        {std::string(65, 'a'), false, ""},
        {std::string(63, 'a') + "g", false, ""},
    };
    for (const auto& c : cases) {
        // Folder and file get private modes in every row, so that the content alone decides. The
        // file is closed at the end of its block, which puts the bytes in place before the server
        // reads them.
        fs::create_directories(token_file().parent_path());
        fs::permissions(token_file().parent_path(), fs::perms(0700), fs::perm_options::replace);
        { std::ofstream(token_file(), std::ios::binary) << c.content; }
        fs::permissions(token_file(), fs::perms(0600), fs::perm_options::replace);
        auto s = configure(R"({"enabled":true})");
        if (c.kept) {
            // The token is used as written: upper-case digits are not turned into lower case.
            EXPECT_EQ(s["token"], c.token) << c.content;
        } else {
            EXPECT_TRUE(is_lower_hex64(s["token"])) << c.content;
            EXPECT_EQ(read_file(token_file()), s["token"].get<std::string>());
        }
        // Stopping makes the next row read the file again. A running server would answer with the
        // token it holds in memory.
        configure(R"({"enabled":false})");
    }
}

// The same well-formed token is stored in every row; only who could have read or placed it
// differs. If that is in doubt the server makes the folder private, writes a new token and refuses
// the old one.
TEST_F(AgentServer, TokenFileIsTakenOnlyWhenNoOneElseCouldReadIt) {
    const auto folder = token_file().parent_path();
    const std::string old(64, 'c');
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    struct Case {
        const char* what;
        unsigned folder_mode;
        unsigned file_mode;
        bool link = false;        // the name is a link to a private file elsewhere
        bool other_owner = false;  // the file belongs to another user (only root can make one)
        bool kept = false;
    };
    // Members left out take their defaults, so the first row is the only one whose token is kept.
    // Any access by group or others, on the folder or the file, is enough to reject it.
    const Case cases[] = {
        {"private", 0700, 0600, false, false, true},
        {"folder open to all", 0755, 0600},
        {"folder open to the group", 0750, 0600},
        {"file readable by all", 0700, 0644},
        {"file readable by the group", 0700, 0640},
        {"a link", 0700, 0600, true},
        {"another user's file", 0700, 0600, false, true},
    };
    for (const auto& c : cases) {
        // Giving a file away needs root, so the row is skipped for ordinary users.
        if (c.other_owner && ::geteuid() != 0) continue;
        // Removes a link from an earlier row without touching its target, which lies outside this
        // folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // In the link row the real file is private and owned by the same user, so the link itself
        // is the one reason to reject it.
        const fs::path real = c.link ? dir_ / "elsewhere" : token_file();
        fs::create_directories(real.parent_path());
        { std::ofstream(real, std::ios::binary) << old; }
        // Set explicitly, since the mode of a newly created file depends on the umask.
        fs::permissions(real, fs::perms(c.file_mode), fs::perm_options::replace);
        if (c.link) fs::create_symlink(real, token_file());
        if (c.other_owner) {
            ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        }
        fs::permissions(folder, fs::perms(c.folder_mode), fs::perm_options::replace);

        auto s = configure(R"({"enabled":true})");
        const std::uint16_t port = s["port"];
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        if (c.kept) {
            EXPECT_EQ(s["token"], old) << c.what;
            EXPECT_EQ(post(port, old, ping).substr(0, 15), "HTTP/1.1 200 OK") << c.what;
        } else {
            // The folder is made private and a new token written; the old value opens nothing.
            const std::string fresh = s["token"];
            EXPECT_TRUE(is_lower_hex64(fresh)) << c.what;
            EXPECT_NE(fresh, old) << c.what;
            // Here st still describes the folder, read right after the start. The lstat below
            // reuses it for the file, so this line has to come first.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
            // With lstat the name itself is examined. A plain stat would follow a link and report
            // a regular file even if the link had been left in place.
            ASSERT_EQ(::lstat(token_file().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
            EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
            EXPECT_EQ(read_file(token_file()), fresh) << c.what;
            EXPECT_EQ(post(port, old, ping).substr(0, 16), "HTTP/1.1 401 Una") << c.what;
            EXPECT_EQ(post(port, fresh, ping).substr(0, 15), "HTTP/1.1 200 OK") << c.what;
        }
        configure(R"({"enabled":false})");
    }
}

TEST_F(AgentServer, PortsTakenMoveOnAndAllTakenFails) {
    const auto base = test_port_base();
    std::vector<int> held;
    // The lambda returns nothing, as ASSERT requires, and a failed ASSERT leaves only the lambda,
    // not the test. A socket is added to the list once it really holds its port.
    auto hold = [&](std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Earlier tests' connections may linger in TIME_WAIT on these ports.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound to the loopback address, where the server wants to listen too, so the two collide.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        held.push_back(fd);
    };
    hold(base);
    // With base taken the server moves on by one port and reports the port it really got.
    EXPECT_EQ(configure(R"({"enabled":true})")["port"], base + 1);
    configure(R"({"enabled":false})");
    // The server has just been stopped, so base + 1 is free to be held as well. With base that
    // makes ten ports, all the server tries, and the next start must fail.
    for (int i = 1; i < 10; ++i) hold(static_cast<std::uint16_t>(base + i));
    auto r = host_.call("mcp_configure", R"({"enabled":true})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "no free local port for the agent connection");
    // The failed start leaves the token file from the earlier start in place, so a later one can
    // use it again.
    EXPECT_TRUE(fs::exists(token_file()));
    EXPECT_EQ(host_.call("mcp_configure", R"({"enabled":false})").value, "null");
    // The sockets would otherwise stay open in this process and take the ports from later tests.
    for (int fd : held) ::close(fd);
}

TEST_F(AgentServer, ArgumentsAreDecodedFirst) {
    struct Case {
        const char* cmd;
        const char* args;
    };
    // A missing member, a wrong type, and reply ids that are negative or fractional: a relay id is
    // a whole number from 0 up.
    const Case cases[] = {
        {"mcp_configure", "{}"},
        {"mcp_configure", R"({"enabled":"yes"})"},
        {"mcp_window_ready", "{}"},
        {"mcp_reply", R"({"id":1})"},
        {"mcp_reply", R"({"id":-1,"result":{}})"},
        {"mcp_reply", R"({"id":1.5,"result":{}})"},
    };
    for (const auto& c : cases) {
        auto r = host_.call(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd << c.args;
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the text begins with the prefix.
        EXPECT_EQ(r.value.rfind("invalid args `", 0), 0u) << r.value;
    }
    // The bad arguments above started no server. A well-formed reply to an id nobody waits for is
    // simply ignored.
    EXPECT_FALSE(mcp().slot.has_value());
    EXPECT_EQ(host_.call("mcp_reply", R"({"id":99,"result":{}})").value, "null");
}

// Several rows break more than one rule, and the status shows which check comes first. A GET
// without a token gets 401, not 405, so the token is checked before the method; a body announced
// as too long gets 413 even without a token.
TEST_F(AgentServer, RawRequestsInCheckOrder) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    const std::string auth = "Authorization: Bearer " + tok + "\r\n";
    const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    const std::string cl = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
    struct Case {
        std::string request;
        std::string status_line;
        std::string header;  // a header line the response must carry
        bool close_write = false;
    };
    // More than a request head may hold, so the server gives up on the head with 431.
    const std::string big_head(16'400, 'x');
    // A query is ignored when the path is matched, but a trailing slash or other case is not
    // "/mcp". Header names match in any case, lines may end in a bare line feed and values may
    // have space around them, while the scheme must be written "Bearer". An Origin header is
    // refused even when empty and even with the right token.
    const Case cases[] = {
        {"POST /mcp HTTP/1.1\r\nOrigin: \r\n" + auth + cl + "\r\n" + ping, "HTTP/1.1 403 Forbidden", ""},
        {"POST /mcp/ HTTP/1.1\r\n" + auth + cl + "\r\n" + ping, "HTTP/1.1 404 Not Found", ""},
        {"POST /MCP HTTP/1.1\r\n" + auth + cl + "\r\n" + ping, "HTTP/1.1 404 Not Found", ""},
        {"POST /mcp?x=1 HTTP/1.1\r\n" + auth + cl + "\r\n" + ping, "HTTP/1.1 200 OK", "Content-Type: application/json"},
        {"POST /mcp HTTP/1.1\r\n" + cl + "\r\n" + ping, "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Bearer"},
        {"POST /mcp HTTP/1.1\r\nAuthorization: bearer " + tok + "\r\n" + cl + "\r\n" + ping, "HTTP/1.1 401 Unauthorized", ""},
        {"GET /mcp HTTP/1.1\r\nauthorization: Bearer " + std::string(64, 'F') + "\r\n\r\n", "HTTP/1.1 401 Unauthorized", ""},
        {"GET /mcp HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Bearer"},
        {"GET /mcp HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "HTTP/1.1 413 Payload Too Large", ""},
        {"POST /mcp HTTP/1.1\r\nX-Big: " + big_head + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large", ""},
        {"POST /mcp HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request", "Content-Type: application/json"},
        {"POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"POST\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"", "HTTP/1.1 400 Bad Request", "", true},
        {"POST /mcp\nauthorization:   Bearer  " + tok + "  \nCONTENT-LENGTH: +" + std::to_string(ping.size()) + "\n\n" + ping,
         "HTTP/1.1 200 OK", ""},
        // A body that is no request object is answered, never taken as a notification.
        {"POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n[]", "HTTP/1.1 200 OK",
         "Content-Type: application/json"},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]", "HTTP/1.1 401 Unauthorized",
         "Content-Length: 0"},
        {"POST /mcp HTTP/1.1\r\nOrigin: x\r\n" + auth + "Content-Length: 2\r\n\r\n[]",
         "HTTP/1.1 403 Forbidden", "Content-Length: 0"},
    };
    for (const auto& c : cases) {
        auto r = http_exchange(port, c.request, c.close_write);
        EXPECT_EQ(r.substr(0, r.find("\r\n")), c.status_line) << c.request.substr(0, 80);
        if (!c.header.empty()) {
            // The line ends on both sides make this match a whole header line, not the start of a
            // longer value.
            EXPECT_NE(r.find("\r\n" + c.header + "\r\n"), std::string::npos) << r;
        }
        // These two headers stand together in this order in each answer, errors included.
        EXPECT_NE(r.find("\r\nConnection: close\r\nCache-Control: no-store\r\n"), std::string::npos) << r;
    }
    // The parse error and the exact bytes of a ping.
    auto bad = http_exchange(port, "POST /mcp HTTP/1.1\r\n" + auth + "\r\n");
    // Without a Content-Length the body is empty, and an empty text is no JSON. The id is null
    // because none could be read.
    EXPECT_EQ(body_of(bad), json::parse(R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"));
    const std::string ok_body = R"({"id":7,"jsonrpc":"2.0","result":{}})";
    EXPECT_EQ(post(port, tok, ping), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok_body.size()) +
                                         "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                                         "Content-Type: application/json\r\n\r\n" + ok_body);
    // A body of exactly the limit is read (and is no JSON).
    std::string full = "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 1048576\r\n\r\n" + std::string(1'048'576, ' ');
    // The status is 400 and not 413, so the limit itself is still allowed: 1048576 bytes are read,
    // while the row above with 1048577 was refused from its header alone.
    EXPECT_EQ(http_exchange(port, full).substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST(AgentHttp, ContentLength) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t value;
    };
    // Digits with at most one plus sign in front. A number too large for the type is refused
    // rather than wrapped, and an empty text is not taken as 0.
    const Case cases[] = {{"12", true, 12},   {"+12", true, 12}, {"", false, 0},  {"+", false, 0},
                          {"1x", false, 0},   {"-1", false, 0},  {"++1", false, 0},
                          {"99999999999999999999999", false, 0}, {"0", true, 0}};
    for (const auto& c : cases) {
        std::size_t v = 0;
        EXPECT_EQ(parse_content_length(c.text, v), c.ok) << c.text;
        // The value is compared only on success; what a failed parse leaves in it is not part of
        // the contract tested here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Only the whole token opens the server: not a piece of it, not more than it, not nothing.
TEST(AgentHttp, BearerTokenComparedWhole) {
    // The two variants differ from this token in a single character, the last one ("f" to "e") or
    // the first ("0" to "1"), so a comparison that skipped either end would be caught.
    const std::string tok = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string last = tok, first = tok;
    last.back() = 'e';
    first.front() = '1';
    struct Case {
        std::string authorization;
        bool opens;
    };
    // Spaces and tabs around the token are dropped, but anything else after it counts as part of
    // it: one more digit, the token twice, or " x" all fail. Case counts in both the scheme and
    // the token.
    const Case cases[] = {
        {"Bearer " + tok, true},
        {"Bearer   " + tok + " \t", true},
        {"Bearer " + tok.substr(0, 63), false},
        {"Bearer " + tok.substr(0, 1), false},
        {"Bearer " + tok + "0", false},
        {"Bearer " + tok + tok, false},
        {"Bearer " + tok + " x", false},
        {"Bearer ", false},
        {"Bearer", false},
        {"", false},
        {"Bearer " + last, false},
        {"Bearer " + first, false},
        {"Bearer 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", false},
        {"bearer " + tok, false},
        {"Basic " + tok, false},
    };
    for (const auto& c : cases) {
        McpRequest r;
        // The key is lower case because the request reader stores header names that way.
        r.headers["authorization"] = c.authorization;
        EXPECT_EQ(mcp_bearer_matches(r, tok), c.opens) << "[" << c.authorization << "]";
    }
    // A request without the header is refused just like one with an empty value.
    EXPECT_FALSE(mcp_bearer_matches(McpRequest{}, tok));
}

// The interface is never reported ready here, so each answer comes from the server alone. That is
// also why "tools/list" gets the "starting" error instead of being relayed.
TEST_F(AgentServer, HandshakeAnsweredNatively) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    struct Case {
        std::string request;
        std::string response;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"resources/list"})", R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", R"({"error":{"code":-32000,"message":"Larchbow is starting; try again in a moment"},"id":4,"jsonrpc":"2.0"})"},
        // A batch, empty or not, and any other value that is no request object: one Invalid Request.
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"id":2,"method":"tools/call"},{"method":"notifications/initialized"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"[]", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {" [ ] ", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"1", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"("ping")", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"null", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    };
    // Both sides are parsed before comparing, so the order of members plays no part here.
    for (const auto& c : cases) EXPECT_EQ(body_of(post(port, tok, c.request)), json::parse(c.response)) << c.request;

    struct Version {
        std::string params;
        std::string answer;
    };
    // A version the server knows is answered with itself. An unknown one, a number, or params of
    // null all get 2025-11-25, and none of them is an error.
    const Version versions[] = {
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":7})", "2025-11-25"},
        {"null", "2025-11-25"},
    };
    for (const auto& v : versions) {
        auto r = body_of(post(port, tok, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + v.params + "}"));
        EXPECT_EQ(r["result"]["protocolVersion"], v.answer);
        EXPECT_EQ(r["result"]["capabilities"], json::parse(R"({"tools":{}})"));
        EXPECT_EQ(r["result"]["serverInfo"]["name"], "larchbow");
        EXPECT_EQ(r["result"]["serverInfo"]["title"], "Larchbow");
        // Pins the length of the instruction text, so rewording it means changing this number as
        // well.
        EXPECT_EQ(r["result"]["instructions"].get<std::string>().size(), 324u);
    }
    // No event reached the interface.
    for (const auto& e : host_.shell().recorded_events()) EXPECT_NE(e.first, "mcp-request");
}

// A request object is JSON-RPC 2.0's or Invalid Request: "jsonrpc" exactly "2.0", an id (when
// there is one) a text, a number or null, and a method that is a text. An id that is none of these
// is not written back; a request without one is answered too, since it is no notification.
TEST_F(AgentServer, InvalidRequestObjects) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    // Takes the id as JSON text and pastes it in unchanged: a text id needs its quotes, and "null"
    // is for requests whose id is missing or unusable.
    const auto invalid = [](const std::string& id) {
        return R"({"error":{"code":-32600,"message":"Invalid Request"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
    };
    // An interface that would take tool requests: none of these reaches it.
    ASSERT_EQ(host_.call("mcp_window_ready", R"({"ready":true})").value, "null");
    struct Case {
        std::string request;
        std::string response;  // empty: 202 without a body
    };
    // The id is judged apart from the rest. With "jsonrpc" wrong and id 5 the error carries 5;
    // with id true it carries null, however good the other members are. The number 2.0 is not the
    // text "2.0", and an empty method is still a text, so it is unknown rather than invalid.
    const Case cases[] = {
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":"","id":"a","method":"ping"})", invalid(R"("a")")},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":null,"id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":["2.0"],"id":1,"method":"ping"})", invalid("1")},
        {R"({"id":1,"method":"ping"})", invalid("1")},
        {R"({"jsonrpc":"1.0","id":1e400,"method":"ping"})", invalid("1e400")},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", invalid("null")},
        {R"({"jsonrpc":"2.0","id":[],"method":"ping"})", invalid("null")},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", invalid("null")},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", invalid("null")},
        {R"({"jsonrpc":"2.0","id":false,"method":"ping"})", invalid("null")},
        {R"({"jsonrpc":"1.0","id":true})", invalid("null")},
        {R"({"jsonrpc":"2.0","id":1})", invalid("1")},
        {R"({"jsonrpc":"2.0","id":1,"method":null})", invalid("1")},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", invalid("1")},
        {R"({"jsonrpc":"2.0","id":"m","method":["ping"]})", invalid(R"("m")")},
        {R"({"jsonrpc":"2.0","id":1,"method":{"name":"ping"}})", invalid("1")},
        {R"({"jsonrpc":"1.0","id":5,"method":"tools/list"})", invalid("5")},
        {R"({"jsonrpc":"2.0","id":true,"method":"tools/call","params":{"name":"t"}})", invalid("null")},
        {R"({"id":6,"method":"tools/call","params":{"name":"t"}})", invalid("6")},
        // Without an id: no notification, so answered with a null id.
        {R"({"jsonrpc":"2.0","method":1,"params":"bar"})", invalid("null")},
        {R"({"jsonrpc":"2.0"})", invalid("null")},
        {R"({"method":"notifications/initialized"})", invalid("null")},
        {R"({"jsonrpc":"1.0","method":"notifications/initialized"})", invalid("null")},
        {R"({"foo":"boo"})", invalid("null")},
        {"{}", invalid("null")},
        // Requests of the right form.
        {R"({"jsonrpc":"2.0","id":"s","method":"ping"})", R"({"id":"s","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":-1.5,"method":"ping"})", R"({"id":-1.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":2,"jsonrpc":"2.0","params":[]})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":""})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {R"({"jsonrpc":"2.0","method":"ping"})", ""},
    };
    for (const auto& c : cases) {
        const auto r = post(port, tok, c.request);
        const auto at = r.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << c.request;
        // Only a valid request without an id is a notification: it gets 202 and no body, even for
        // "ping", which would otherwise have a result.
        if (c.response.empty()) {
            EXPECT_EQ(r.substr(0, 21), "HTTP/1.1 202 Accepted") << c.request;
            EXPECT_EQ(r.substr(at + 4), "") << c.request;
        } else {
            EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK") << c.request;
            // Compared as bytes, so the order of members and the spelling of the id count too.
            EXPECT_EQ(r.substr(at + 4), c.response) << c.request;
        }
    }
    for (const auto& e : host_.shell().recorded_events()) EXPECT_NE(e.first, "mcp-request");
}

// A numeric id comes back byte for byte as the agent wrote it, also where a double could not hold
// it (beyond 64 bits) or would write it otherwise (an exponent, a fraction, a negative zero).
TEST_F(AgentServer, NumericIdsComeBackAsWritten) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    struct Case {
        std::string request;
        std::string id;  // as the answer must carry it
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890"},
        {R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"method":"ping"})", "-123456789012345678901234567890"},
        {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})", "18446744073709551616"},
        {R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})", "-9223372036854775809"},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", "18446744073709551615"},
        {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", "1e3"},
        {R"({"jsonrpc":"2.0","id":1.50E+2,"method":"ping"})", "1.50E+2"},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", "1.0"},
        {R"({"jsonrpc":"2.0","id":0.1,"method":"ping"})", "0.1"},
        {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", "-0"},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "7"},
        // Past the range of a double, which the JSON reader refuses: still JSON, and written back.
        {R"({"jsonrpc":"2.0","id":)" + std::string(400, '9') + R"(,"method":"ping"})", std::string(400, '9')},
        {R"({"jsonrpc":"2.0","id":-)" + std::string(400, '1') + R"(,"method":"ping"})", "-" + std::string(400, '1')},
        {R"({"jsonrpc":"2.0","id":1e309,"method":"ping"})", "1e309"},
        {R"({"jsonrpc":"2.0","id":-1e309,"method":"ping"})", "-1e309"},
        {R"({"jsonrpc":"2.0","id":1E+400,"method":"ping"})", "1E+400"},
        {R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(310, '1') + ".5e-9}", std::string(310, '1') + ".5e-9"},
        // The request's own member, whatever comes before it, however its name is written.
        {R"({"jsonrpc":"2.0","params":{"id":5,"x":[1,"]}"]},"\u0069d" : 2.50 ,"method":"ping"})", "2.50"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","id":12345678901234567890123})", "12345678901234567890123"},
    };
    for (const auto& c : cases) {
        // Not parsed before comparing: a JSON reader would turn 1.50E+2 and 150.0 into the same
        // number and hide a changed spelling.
        const auto r = post(port, tok, c.request);
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), R"({"id":)" + c.id + R"(,"jsonrpc":"2.0","result":{}})")
            << c.request;
    }
    // Still JSON's grammar, and only the id goes back as its text: a number past a double's range
    // anywhere else is no request.
    for (const std::string body : {R"({"id":1e,"method":"ping"})", R"({"id":01,"method":"ping"})",
                                   R"({"id":1e309,"method":"ping","params":{"n":1e309}})"}) {
        // An exponent without digits and a leading zero are no JSON numbers. In the third body the
        // id 1e309 would be fine, but the same number inside params spoils the whole request.
        const auto r = post(port, tok, body);
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4),
                  R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})")
            << body;
    }
    for (const std::string id : {"123456789012345678901234567890", "1e309"}) {
        // Error answers must carry the id as written too, not only results.
        const auto unknown = post(port, tok, R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"nope"})");
        EXPECT_EQ(
            unknown.substr(unknown.find("\r\n\r\n") + 4),
            R"({"error":{"code":-32601,"message":"method not found"},"id":)" + id + R"(,"jsonrpc":"2.0"})");
    }
}

TEST_F(AgentServer, ToolsRelayedToTheInterface) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    ASSERT_EQ(host_.call("mcp_window_ready", R"({"ready":true})").value, "null");

    // The list has no lock: it counts on the listener being called on this thread, while the host
    // is pumped.
    std::vector<std::string> events;
    host_.shell().set_event_listener([&](const std::string& name, const std::string& payload) {
        if (name == "mcp-request") events.push_back(payload);
    });
    std::string first, second;
    std::atomic<int> done{0};
    std::thread a([&] {
        first = post(port, tok, R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})");
        ++done;
    });
    // The second request starts only after the first has been relayed, which makes sure that they
    // get the relay ids 0 and 1 in this order.
    ASSERT_TRUE(test::pump_until(host_, [&] { return events.size() == 1; }));
    std::thread b([&] {
        second = post(port, tok, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":{"b":1,"a":2}}})");
        ++done;
    });
    ASSERT_TRUE(test::pump_until(host_, [&] { return events.size() == 2; }));
    // The relay id is the server's own count and has nothing to do with the agent's "x". Params
    // that were left out are sent as null.
    EXPECT_EQ(json::parse(events[0]), json::parse(R"({"id":0,"method":"tools/list","params":null})"));
    // Compared as text: members are written in alphabetical order, so the "b" and "a" of the
    // request come out as "a" and "b".
    EXPECT_EQ(events[1], R"({"id":1,"method":"tools/call","params":{"arguments":{"a":2,"b":1},"name":"t"}})");
    // Answered out of order, each with its own reply.
    EXPECT_EQ(host_.call("mcp_reply", R"({"id":1,"result":{"error":"no tool t"}})").value, "null");
    EXPECT_EQ(host_.call("mcp_reply", R"({"id":0,"result":{"result":{"tools":[],"z":1,"a":0}}})").value, "null");
    ASSERT_TRUE(test::pump_until(host_, [&] { return done.load() == 2; }));
    a.join();
    b.join();
    // An error text from the interface becomes a JSON-RPC error with code -32602, under the
    // agent's own id 2 instead of relay id 1.
    EXPECT_EQ(body_of(second), json::parse(R"({"error":{"code":-32602,"message":"no tool t"},"id":2,"jsonrpc":"2.0"})"));
    EXPECT_NE(first.find(R"({"id":"x","jsonrpc":"2.0","result":{"a":0,"tools":[],"z":1}})"), std::string::npos) << first;

    // Replies other than an error text: the result, or null.
    struct Reply {
        std::string reply;
        std::string result;
    };
    // An "error" that is not a text is passed over and the result used. A reply without a result,
    // or one that is no object, gives null.
    const Reply replies[] = {{"{}", "null"}, {R"({"error":5,"result":[1]})", "[1]"}, {"\"text\"", "null"}};
    for (const auto& r : replies) {
        events.clear();
        std::string answer;
        std::thread c([&] { answer = post(port, tok, R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"); });
        ASSERT_TRUE(test::pump_until(host_, [&] { return events.size() == 1; }));
        // Read from the event, since the count has moved on with each relayed request.
        auto relay_id = json::parse(events[0])["id"].get<std::uint64_t>();
        host_.call("mcp_reply", R"({"id":)" + std::to_string(relay_id) + R"(,"result":)" + r.reply + "}");
        // The reply wakes the waiting request directly, so the thread can be joined without
        // pumping the host again.
        c.join();
        EXPECT_EQ(body_of(answer)["result"], json::parse(r.result)) << r.reply;
    }

    // A notification gets 202 and sends nothing.
    events.clear();
    // Sent from this thread without pumping, which would hang if a notification had to wait for
    // the interface.
    auto note = post(port, tok, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(note.substr(0, 21), "HTTP/1.1 202 Accepted");
    host_.call("mcp_window_ready", R"({"ready":true})");
    EXPECT_TRUE(events.empty());

    // An interface that does not answer in time: -32000, the waiter is gone, a late reply is dropped.
    mcp().shared->relay_limit_ms.store(50);
    events.clear();
    std::string late;
    std::atomic<bool> late_done{false};
    std::thread d([&] {
        late = post(port, tok, R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
        late_done = true;
    });
    ASSERT_TRUE(test::pump_until(host_, [&] { return late_done.load(); }));
    d.join();
    // The request did reach the interface; only the answer failed to come within the 50 ms.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(body_of(late), json::parse(R"({"error":{"code":-32000,"message":"Larchbow did not answer in time"},"id":5,"jsonrpc":"2.0"})"));
    {
        // The server's threads also use this map, so it is read under its lock.
        std::lock_guard lock(mcp().shared->pending_mutex);
        EXPECT_TRUE(mcp().shared->pending_replies.empty());
    }
    // Counting on from 0 and 1, the loop's three requests took relay ids 2 to 4 and the timed-out
    // one 5, so this reply really names a request that was given up.
    EXPECT_EQ(host_.call("mcp_reply", R"({"id":5,"result":{}})").value, "null");

    // Without the window "main" the emission fails with its text.
    mcp().shared->relay_limit_ms.store(300'000);
    // Background closing is off, so this destroys "main". The limit was raised again first, so
    // that the error below comes from the failed emission and not from a timeout.
    host_.shell().request_close("main");
    std::string orphan;
    std::atomic<bool> orphan_done{false};
    std::thread e([&] {
        orphan = post(port, tok, R"({"jsonrpc":"2.0","id":8,"method":"tools/call"})");
        orphan_done = true;
    });
    ASSERT_TRUE(test::pump_until(host_, [&] { return orphan_done.load(); }));
    e.join();
    EXPECT_EQ(body_of(orphan), json::parse(R"({"error":{"code":-32000,"message":"window not found: main"},"id":8,"jsonrpc":"2.0"})"));

    // Not ready again: refused at once.
    host_.call("mcp_window_ready", R"({"ready":false})");
    // Posted without a thread or pumping: a request that was still relayed would find nobody here
    // to deliver or answer it.
    EXPECT_EQ(body_of(post(port, tok, R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})"))["error"]["code"], -32000);
    // The listener refers to a local list, and the host outlives this function, so it has to be
    // removed here.
    host_.shell().set_event_listener({});
}

TEST_F(AgentServer, SlowClientEndsAtTheRequestDeadline) {
    auto s = configure(R"({"enabled":true})");
    // Changed while the server runs; a connection made afterwards gets the short deadline.
    mcp().shared->request_deadline_ms.store(100);
    // The head never ends: the deadline answers 400 however the bytes trickle.
    auto r = http_exchange(s["port"].get<std::uint16_t>(), "POST /mcp HTTP/1.1\r\nX-Slow: ");
    EXPECT_EQ(r.substr(0, 24), "HTTP/1.1 400 Bad Request");
}

// Whether the server has closed `fd` within `ms`: a read ends without a byte.
bool closed_by_server(int fd, int ms) {
    // A poll that times out means the connection is still open. After that, a read of 0 is an
    // orderly close and a negative one a reset, and both count as closed. A byte that does arrive
    // is consumed and means open. With ms 0 this looks once without waiting.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(AgentServer, IdleConnectionsNeverLockAgentsOut) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    // Any local program can open more connections than there are places and send nothing: the
    // newest hold the places, the longest-waiting are closed.
    std::vector<int> idle;
    // With 44 connections more than there are places, numbers 0 to 43 have to go and number 44
    // becomes the oldest one left.
    for (int i = 0; i < kMcpConnectionCap + 44; ++i) {
        idle.push_back(connect_to(port));
        ASSERT_GE(idle.back(), 0);
    }
    // The last connection to be pushed out is waited for first. Once it is closed the server has
    // handled the whole surplus, so the next two lines can look without waiting.
    ASSERT_TRUE(closed_by_server(idle[43], 10'000));
    EXPECT_FALSE(closed_by_server(idle[44], 0));
    EXPECT_EQ(mcp().shared->connections.count(), kMcpConnectionCap);
    // An agent gets through, in the place of the connection that has waited longest.
    EXPECT_EQ(post(port, tok, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").substr(0, 15), "HTTP/1.1 200 OK");
    // The ping took the place of number 44, and number 45 is now the oldest that remains.
    EXPECT_TRUE(closed_by_server(idle[44], 10'000));
    EXPECT_FALSE(closed_by_server(idle[45], 0));
    for (int fd : idle) ::close(fd);
    // Closing our ends is noticed by the server in its own time, so the count is awaited rather
    // than read once.
    ASSERT_TRUE(test::pump_until(host_, [&] { return mcp().shared->connections.count() == 0; }));
}

TEST_F(AgentServer, AgentsKeepTheirPlacesAndTheBoundHolds) {
    auto s = configure(R"({"enabled":true})");
    const std::uint16_t port = s["port"];
    const std::string tok = s["token"];
    // Two places are enough to fill by hand: one for a waiting agent and one for the connection
    // that may be pushed out.
    mcp().shared->connection_cap.store(2);
    ASSERT_EQ(host_.call("mcp_window_ready", R"({"ready":true})").value, "null");
    std::vector<std::string> events;
    host_.shell().set_event_listener([&](const std::string& name, const std::string& payload) {
        if (name == "mcp-request") events.push_back(payload);
    });
    // An agent waits on the interface, and a program that sent a head without the token (and never
    // its body) holds the other place.
    std::string first, second;
    std::thread waiting([&] { first = post(port, tok, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"); });
    // The event shows that this agent's token was accepted and that it now waits for a reply,
    // before the stranger connects.
    ASSERT_TRUE(test::pump_until(host_, [&] { return events.size() == 1; }));
    const int stranger = connect_to(port);
    const std::string head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + std::string(64, '0') +
                             "\r\nContent-Length: 5\r\n\r\n";
    // MSG_NOSIGNAL turns a connection already closed by the server into an error here, instead of
    // a signal that would end the test program.
    ASSERT_EQ(::send(stranger, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Both places must be taken before the next agent connects, or it would get a free one and
    // prove nothing.
    ASSERT_TRUE(test::pump_until(host_, [&] { return mcp().shared->connections.count() == 2; }));

    // Another agent takes the stranger's place, not the waiting agent's, though that came first.
    EXPECT_EQ(post(port, tok, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").substr(0, 15), "HTTP/1.1 200 OK");
    // The right token decides who stays, not the time of arrival: the waiting agent is older, yet
    // the stranger is closed.
    EXPECT_TRUE(closed_by_server(stranger, 10'000));
    ::close(stranger);

    // With every place held by an agent, a further connection is closed unanswered.
    std::thread waiting2([&] { second = post(port, tok, R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"); });
    ASSERT_TRUE(test::pump_until(host_, [&] { return events.size() == 2; }));
    // An empty text means that the connection was closed without a single byte. The valid token
    // doesn't help, since it would cost another agent its place.
    EXPECT_EQ(post(port, tok, R"({"jsonrpc":"2.0","id":4,"method":"ping"})"), "");

    // The relay ids are taken from the events, and answering both lets the two threads finish, so
    // the joins below return.
    for (const auto& e : events)
        host_.call("mcp_reply", R"({"id":)" + std::to_string(json::parse(e)["id"].get<std::uint64_t>()) +
                                    R"(,"result":{"result":{"tools":[]}}})");
    waiting.join();
    waiting2.join();
    EXPECT_EQ(first.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(second.substr(0, 15), "HTTP/1.1 200 OK");
    host_.shell().set_event_listener({});
    ASSERT_TRUE(test::pump_until(host_, [&] { return mcp().shared->connections.count() == 0; }));
}

// The request as read from bytes alone: the same however the bytes are cut, and the head seen
// before the body is awaited.
TEST(AgentHttp, RequestReadingIsTheSameWhateverTheCuts) {
    const std::string body = R"({"id":1})";
    const std::string raw = "POST  /mcp?q HTTP/1.1\nX-A: 1\r\ncontent-LENGTH:  +" + std::to_string(body.size()) +
                            "\r\nx-a:  2 \r\nno colon\r\n\r\n" + body + "trailing";
    // Cuts the request into pieces of each size from 1 byte up to the whole, so that each
    // boundary, also inside a line end or the blank line, falls between two reads at some point.
    for (std::size_t piece = 1; piece <= raw.size(); ++piece) {
        std::size_t at = 0;
        bool head_seen = false;
        auto out = read_mcp_request(
            [&](char* buf, std::size_t size) {
                // Hands out no more than the reader's buffer holds, the piece size allows or the
                // text has left. Once the text is used up this is 0, the end of the stream.
                const auto n = std::min({size, piece, raw.size() - at});
                std::memcpy(buf, raw.data() + at, n);
                at += n;
                return static_cast<long>(n);
            },
            [&](const McpRequest& h) {
                head_seen = true;
                // The head is passed on before any of the body is attached, even when both arrived
                // in one read. The server can thus judge the token while the body is still
                // awaited.
                EXPECT_TRUE(h.body.empty());
            });
        ASSERT_EQ(out.status, 0) << piece;
        EXPECT_TRUE(head_seen);
        EXPECT_EQ(out.request.method, "POST");
        EXPECT_EQ(out.request.target, "/mcp?q");
        // Names are stored in lower case and values trimmed. Of the two X-A headers the later
        // value 2 stays, and the line without a colon is dropped. The length keeps its plus sign:
        // the body {"id":1} has 8 bytes, hence "+8".
        EXPECT_EQ(out.request.headers, (std::map<std::string, std::string>{{"content-length", "+8"}, {"x-a", "2"}}));
        // Reading stops after the announced 8 bytes, so "trailing" is not part of the body.
        EXPECT_EQ(out.request.body, body) << piece;
    }
    // A stream that fails once the head is in: the head was seen, the answer is 400.
    bool head_seen = false;
    int calls = 0;
    const std::string head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 3\r\n\r\n";
    auto out = read_mcp_request(
        [&](char* buf, std::size_t) {
            // The first call delivers the complete head and each later one reports an error, so
            // the three announced body bytes never come.
            if (calls++) return -1L;
            std::memcpy(buf, head.data(), head.size());
            return static_cast<long>(head.size());
        },
        [&](const McpRequest& h) { head_seen = mcp_bearer_matches(h, "t"); });
    // True only if the callback ran and found the token "t" in the head, so the token was readable
    // although the request as a whole fails.
    EXPECT_TRUE(head_seen);
    EXPECT_EQ(out.status, 400);
}

}  // namespace
}  // namespace lb
