// Keys: what detection lists, key pairs made by the real ssh-keygen (with a passphrase only it and
// ssh-keygen ever see), and keys loaded into a real ssh-agent of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "src/ssh/ssh_keys.h"
#include "tests/ssh/ssh_test_support.h"
#include "tests/support/ssh_agent.h"

extern char** environ;

namespace lb {
namespace {

using namespace ssh_test;

// A passphrase that any shell or format string would take apart.
const std::string kPassphrase = "p'\"$!%^&`;|<>*?~#()\\ $(touch x) %s ${HOME}";

bool opens_with(const fs::path& key, const std::string& passphrase) {
    return test::run(key.parent_path(), {"/usr/bin/ssh-keygen", "-y", "-P", passphrase, "-f", key.string()}).exit_code == 0;
}

void make_key(const fs::path& key, const std::string& passphrase = "") {
    auto r = test::run(key.parent_path(),
                       {"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "agent test", "-f", key.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(SshKeys, DetectionListsTheFolderFlatWithTypesAndPublicKeys) {
    SshHome h;
    EXPECT_EQ(h.call("ssh_detect_keys", json::object()).value, "[]");  // no SSH folder
    const auto d = h.ssh();
    write_file(d / "id_ed25519", "x");
    write_file(d / "id_ed25519.pub", "ssh-ed25519 AAAA me@host\n");
    write_file(d / "id_rsa.pub", "ssh-rsa AAAA\n");
    write_file(d / "id_work", "");
    write_file(d / "id_work.pub", " \n");
    write_file(d / "id_ecdsa", "");
    write_file(d / "ed25519_rsa", "");
    write_file(d / "pem", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n");
    write_file(d / "ec", "-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n");
    // The encoded body says "EC" and "RSA" by chance; only the armour names the key.
    write_file(d / "modern", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaECRSAx\n-----END OPENSSH PRIVATE KEY-----\n");
    write_file(d / "environment", "FOO=EC\n");
    write_file(d / "Config", "");
    for (const auto* skipped : {"config", "config.old", "known_hosts", "known_hosts.old", "authorized_keys",
                                "authorized_keys2"})
        write_file(d / skipped, "RSA");
    write_file(d / "sub" / "id_inner", "");
    fs::create_symlink(d / "pem", d / "linked");
    ::mkfifo((d / "pipe").c_str(), 0600);

    auto a = h.call("ssh_detect_keys", json::object());
    ASSERT_TRUE(a.ok) << a.value;
    std::map<std::string, json> got;
    for (auto& k : json::parse(a.value)) {
        EXPECT_EQ(k["path"], (d / k["name"].get<std::string>()).string());
        got[k["name"].get<std::string>()] = k;
    }
    const auto entry = [](std::string type, bool has_pub) {
        return json{{"key_type", std::move(type)}, {"has_public_key", has_pub}};
    };
    const std::map<std::string, json> want = {
        {"id_ed25519", entry("ed25519", true)}, {"id_rsa", {}},          {"id_work", entry("unknown", true)},
        {"id_ecdsa", entry("ecdsa", false)},    {"ed25519_rsa", entry("ed25519", false)},
        {"pem", entry("rsa", false)},           {"ec", entry("ecdsa", false)},
        {"modern", entry("ed25519", false)},    {"environment", entry("unknown", false)},
        {"Config", entry("unknown", false)},    {"linked", entry("rsa", false)},
    };
    std::vector<std::string> names, want_names;
    for (const auto& [n, _] : got) names.push_back(n);
    for (const auto& [n, w] : want)
        if (!w.is_null()) want_names.push_back(n);
    std::sort(want_names.begin(), want_names.end());
    EXPECT_EQ(names, want_names);
    for (const auto& [n, w] : want) {
        if (w.is_null() || !got.count(n)) continue;
        EXPECT_EQ(got[n]["key_type"], w["key_type"]) << n;
        EXPECT_EQ(got[n]["has_public_key"], w["has_public_key"]) << n;
    }
    EXPECT_EQ(got["id_ed25519"]["public_key"], "ssh-ed25519 AAAA me@host");
    EXPECT_FALSE(got["id_work"].contains("public_key"));
    EXPECT_FALSE(got["ec"].contains("public_key"));
}

TEST(SshKeys, GeneratesKeysWithAndWithoutAPassphrase) {
    SshHome h;
    // ssh-keygen's arguments as it was given them, recorded on its way to the real program.
    const auto bin = h.dir.path() / "bin";
    write_file(bin / "ssh-keygen",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (bin / "args").string() + "\"\nexec /usr/bin/ssh-keygen \"$@\"\n");
    fs::permissions(bin / "ssh-keygen", fs::perms(0755), fs::perm_options::replace);
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    const struct {
        std::string key_type;
        json filename;
        std::string passphrase;
        std::string name;
        std::string public_prefix;
    } cases[] = {
        {"ed25519", nullptr, "", "id_ed25519_larchbow", "ssh-ed25519 "},
        {"ed25519", "  work.key ", kPassphrase, "work.key", "ssh-ed25519 "},
        {"rsa", "rsa_plain", "", "rsa_plain", "ssh-rsa "},
        {"rsa", "rsa_locked", kPassphrase, "rsa_locked", "ssh-rsa "},
        {"ecdsa", nullptr, "", "id_ecdsa_larchbow", "ecdsa-sha2-nistp256 "},
        {"my type/x", " ", "", "id_my_type_x_larchbow", "ssh-ed25519 "},
    };
    for (const auto& c : cases) {
        const auto key = h.ssh() / c.name;
        auto a = h.ok("ssh_keygen", {{"key_type", c.key_type}, {"email", "me@example.invalid"}, {"filename", c.filename},
                                     {"passphrase", c.passphrase}});
        EXPECT_EQ(a["success"], true) << c.name << ": " << a.dump();
        EXPECT_EQ(a["path"], key.string());
        EXPECT_EQ(a["publicKey"], test::read_bytes(key.string() + ".pub"));
        EXPECT_TRUE(a["publicKey"].get<std::string>().starts_with(c.public_prefix)) << a.dump();
        EXPECT_TRUE(a["publicKey"].get<std::string>().ends_with(" me@example.invalid\n")) << a.dump();
        EXPECT_EQ(a["error"], nullptr);
        EXPECT_EQ(mode_of(key), 0600u);
        EXPECT_TRUE(opens_with(key, c.passphrase)) << c.name;
        if (!c.passphrase.empty()) {
            EXPECT_FALSE(opens_with(key, "")) << c.name;
        }
    }
    const auto bits = test::run(h.ssh(), {"ssh-keygen", "-l", "-f", (h.ssh() / "rsa_locked.pub").string()});
    EXPECT_TRUE(bits.out.starts_with("4096 ")) << bits.out;
    // The passphrase was on no command line, and its helper is gone.
    const auto args = test::read_bytes(bin / "args");
    EXPECT_NE(args.find("rsa_locked"), std::string::npos) << args;
    EXPECT_EQ(args.find("touch"), std::string::npos) << args;
    EXPECT_TRUE(fs::is_empty(h.tmp));
}

TEST(SshKeys, GenerationRefusals) {
    SshHome h;
    write_file(h.ssh() / "taken", "mine");
    write_file(h.ssh() / "half.pub", "ssh-ed25519 AAAA mine\n");
    fs::create_symlink(h.dir.path() / "nowhere", h.ssh() / "dangling");
    const auto exists = [&](std::string_view n) {
        return "Key already exists: " + (h.ssh() / n).string() + ". Delete or choose a different filename.";
    };
    const struct {
        json req;
        std::string error;
    } cases[] = {
        {{{"filename", "config"}}, "Invalid key filename: config"},
        {{{"filename", "Known_Hosts"}}, "Invalid key filename: Known_Hosts"},
        {{{"filename", "known_hosts2"}}, "Invalid key filename: known_hosts2"},
        {{{"filename", ".."}}, "Invalid key filename: .."},
        {{{"filename", "a/b"}}, "Invalid key filename: a/b"},
        {{{"filename", "a\\b"}}, "Invalid key filename: a\\b"},
        {{{"filename", "c:x"}}, "Invalid key filename: c:x"},
        {{{"key_type", "a\\b"}}, "Invalid key filename: id_a\\b_larchbow"},
        {{{"filename", "taken"}}, exists("taken")},
        {{{"filename", "half"}}, exists("half.pub")},
        {{{"filename", "dangling"}}, exists("dangling")},
        {{{"filename", "nl"}, {"passphrase", "one\ntwo"}},
         "Invalid passphrase: it must not contain line breaks"},
        {{{"filename", "nl"}, {"email", "me\nssh-rsa AAAA evil"}},
         "Invalid key comment: it must not contain line breaks"},
        {{{"filename", "nl"}, {"passphrase", std::string("one\0two", 7)}},
         "Invalid passphrase: it must not contain NUL"},
        {{{"filename", "nl"}, {"email", std::string("me\0x", 4)}},
         "Invalid key comment: it must not contain NUL"},
    };
    for (const auto& c : cases) {
        json r = {{"key_type", "ed25519"}, {"email", "e"}};
        r.update(c.req);
        const json want = {{"success", false}, {"path", nullptr}, {"publicKey", nullptr}, {"error", c.error}};
        EXPECT_EQ(h.ok("ssh_keygen", r), want) << r.dump();
    }
    EXPECT_EQ(test::read_bytes(h.ssh() / "taken"), "mine");
    EXPECT_FALSE(fs::exists(h.ssh() / "half"));
    EXPECT_FALSE(fs::exists(h.ssh() / "nl"));

    test::ScopedEnv no_tools("PATH", h.tmp.string());
    EXPECT_EQ(h.req("ssh_keygen", {{"key_type", "rsa"}, {"email", "e"}}).value,
              "Failed to run ssh-keygen: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_empty(h.tmp));
}

TEST(SshKeys, AddsKeysToTheRunningAgentWithoutEverAsking) {
    SshHome h;
    fs::create_directories(h.ssh());
    make_key(h.ssh() / "plain");
    make_key(h.ssh() / "locked", kPassphrase);
    // An askpass program that would leave a mark if ssh-add ever ran it.
    const auto mark = h.dir.path() / "asked";
    write_file(h.dir.path() / "askpass", "#!/bin/sh\ntouch '" + mark.string() + "'\necho wrong\n");
    fs::permissions(h.dir.path() / "askpass", fs::perms(0755), fs::perm_options::replace);
    test::ScopedEnv askpass("SSH_ASKPASS", (h.dir.path() / "askpass").string());
    test::ScopedEnv display("DISPLAY", ":0");

    {
        test::ScopedEnv no_agent("SSH_AUTH_SOCK", "");
        auto a = h.ok("ssh_agent_add", {{"key_path", (h.ssh() / "plain").string()}});
        EXPECT_EQ(a["success"], false);
        EXPECT_NE(a["message"], "");
    }

    test::SshAgent agent(h.dir.path() / "agent.sock");
    ASSERT_TRUE(agent.running());
    test::ScopedEnv sock("SSH_AUTH_SOCK", (h.dir.path() / "agent.sock").string());
    const auto plain = (h.ssh() / "plain").string();
    EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", plain}}),
              (json{{"success", true}, {"message", "Key added to agent: " + plain}}));
    const auto listed = test::run(h.dir.path(), {"ssh-add", "-l"});
    EXPECT_NE(listed.out.find("agent test"), std::string::npos) << listed.out << listed.err;

    const auto locked = (h.ssh() / "locked").string();
    EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", locked}, {"passphrase", "x"}}),
              (json{{"success", false}, {"message", "Passphrase-protected keys: unlock via system agent / ssh-add first"}}));
    EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", locked}, {"passphrase", ""}})["success"], false);
    EXPECT_FALSE(fs::exists(mark));
    for (const auto& missing : {h.ssh().string(), (h.ssh() / "nothing").string()})
        EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", missing}}),
                  (json{{"success", false}, {"message", "Key not found: " + missing}}));
    EXPECT_EQ(test::run(h.dir.path(), {"ssh-add", "-l"}).out, listed.out);
}

}  // namespace
}  // namespace lb
