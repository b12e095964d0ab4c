// The SSH commands end to end through the larchbow-headless program, which inherits the test's
// HOME and umask: a key made with a passphrase, found, read and written back, and the managed block
// written into the user's configuration.
#include <sys/stat.h>

#include "tests/ssh/ssh_test_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace ssh_test;

TEST(SshHeadlessProgram, KeysAndConfigurationEndToEnd) {
    SshHome h;
    const auto old_mask = ::umask(002);
    test::HeadlessProgram app;
    ::umask(old_mask);
    ASSERT_TRUE(app.running());
    const auto ok = [&](std::string_view cmd, const json& req) {
        auto a = app.call_req(cmd, req);
        EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
        return a.contains("ok") ? a["ok"] : a;
    };

    EXPECT_EQ(app.call("ssh_dir", json::object())["ok"], h.ssh().string());
    // A NUL read from the JSON line stays in the text, and is refused before anything is written.
    EXPECT_EQ(app.call_req("ssh_write_text_file",
                           {{"path", std::string("~/.ssh/config") + '\0' + ".x"}, {"contents", "Host *\n"}})
                  .value("err", ""),
              "path must not contain NUL");
    EXPECT_FALSE(fs::exists(h.ssh() / "config"));
    const std::string passphrase = "x'\"$!%^&`\\ y";
    auto made = ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "me@example.invalid"}, {"passphrase", passphrase}});
    ASSERT_EQ(made["success"], true) << made.dump();
    const auto key = h.ssh() / "id_ed25519_larchbow";
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(test::run(h.dir.path(), {"ssh-keygen", "-y", "-P", passphrase, "-f", key.string()}).exit_code, 0);
    EXPECT_TRUE(fs::is_empty(h.tmp));

    auto public_key = made["publicKey"].get<std::string>();
    ASSERT_TRUE(public_key.ends_with("\n"));
    public_key.pop_back();  // listed trimmed
    auto keys = app.call("ssh_detect_keys", json::object())["ok"];
    ASSERT_EQ(keys.size(), 1u) << keys.dump();
    EXPECT_EQ(keys[0], (json{{"name", "id_ed25519_larchbow"},
                             {"path", key.string()},
                             {"key_type", "ed25519"},
                             {"has_public_key", true},
                             {"public_key", public_key}}));
    const auto private_text = app.call("ssh_read_text_file", {{"path", "~/.ssh/id_ed25519_larchbow"}})["ok"];
    EXPECT_EQ(app.call("ssh_read_text_file", {{"path", key.string() + ".pub"}})["ok"], made["publicKey"]);

    // The key moved to another name, as a profile's key material does.
    EXPECT_EQ(ok("ssh_write_text_file", {{"path", "~/.ssh/profiles/work"}, {"contents", private_text}, {"mode", 384}}), nullptr);
    EXPECT_EQ(mode_of(h.ssh() / "profiles" / "work"), 0600u);
    EXPECT_EQ(test::read_bytes(h.ssh() / "profiles" / "work"), private_text.get<std::string>());

    write_file(h.ssh() / "config", "Host a\r\n  User x\r\n");
    ::chmod((h.ssh() / "config").c_str(), 0644);
    const json entry = {{"host", "gitbox"}, {"identity_file", "~/.ssh/profiles/work"}, {"identities_only", true}};
    EXPECT_EQ(ok("ssh_write_config", {{"profile_id", "work"}, {"hosts", {entry}}})["success"], true);
    EXPECT_EQ(test::read_bytes(h.ssh() / "config"),
              "Host a\r\n  User x\r\n\n# BEGIN larchbow-active\n# profile: work\nHost gitbox\n"
              "    IdentityFile ~/.ssh/profiles/work\n    IdentitiesOnly yes\n    User git\n\n# END larchbow-active\n");
    EXPECT_EQ(mode_of(h.ssh() / "config"), 0644u);
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
