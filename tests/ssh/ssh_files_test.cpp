// The SSH folder's files through the dispatcher: where a path may lead, which names are never
// written, what a read takes, and the permissions a written file gets.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tests/ssh/ssh_test_support.h"

namespace lb {
namespace {

using namespace ssh_test;

// Private keys in the PEM and PKCS#8 armours OpenSSL writes (an EC key after its parameters), for
// files with no ".pub" beside them: the armour alone tells that they are private.
const std::string kRsaPem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEow==\n-----END RSA PRIVATE KEY-----\n";
const std::string kEcPem =
    "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n"
    "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n";
const std::string kPkcs8 = "-----BEGIN PRIVATE KEY-----\nMC4CAQAw\n-----END PRIVATE KEY-----\n";
const std::string kPkcs8Encrypted =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcG\n-----END ENCRYPTED PRIVATE KEY-----\n";
// Private keys in the other armours they come in: the SSH2 (ssh.com) form, which says "ENCRYPTED"
// even when no passphrase protects it, and PuTTY's files of versions 2 and 3. Keys made on Windows
// come with CRLF line ends, and ssh-keygen -i takes an SSH2 key after blank lines.
const std::string kSsh2Private =
    "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key-20240101\"\n"
    "P2/56wAAAi4AAAA3aWYtbW9kbntzaWdue3JzYS1wa2NzMS1zaGExfQ==\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
const std::string kSsh2PrivateCrlf =
    "\r\n\r\n---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\r\nComment: \"rsa-key-20240101\"\r\n"
    "P2/56wAAAi4AAAA3aWYtbW9kbntzaWdue3JzYS1wa2NzMS1zaGExfQ==\r\n---- END SSH2 ENCRYPTED PRIVATE KEY "
    "----\r\n";
const std::string kPutty2 =
    "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: rsa-key-20240101\nPublic-Lines: 1\n"
    "AAAAB3NzaC1yc2EAAAABJQ==\nPrivate-Lines: 1\nAAAAgQCx\nPrivate-MAC: 3f0c9a\n";
const std::string kPutty3Crlf =
    "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: eddsa-key-20240101\r\n"
    "Public-Lines: 1\r\nAAAAC3NzaC1lZDI1NTE5AAAAIA==\r\nPrivate-Lines: 1\r\nAAAAIBx2\r\nPrivate-MAC: "
    "9b1e77\r\n";
const std::string kBom = "\xEF\xBB\xBF";
// Public keys, which stay readable as asked: RFC 4716's armour as PuTTYgen exports it, and an
// authorized_keys line.
const std::string kRfc4716Public =
    "---- BEGIN SSH2 PUBLIC KEY ----\r\nComment: \"rsa-key-20240101\"\r\nAAAAB3NzaC1yc2EAAAABJQ==\r\n"
    "---- END SSH2 PUBLIC KEY ----\r\n";
const std::string kAuthorizedLine = "from=\"10.0.0.1\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== deploy\n";

struct Layout : SshHome {
    Layout() {
        fs::create_directories(ssh());
        fs::permissions(ssh(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(outside);
        write_file(outside / "secret", "outside\n");
        write_file(ssh() / "keys" / "real", "inside\n");
        fs::create_directory_symlink(outside, ssh() / "out");
        fs::create_symlink(outside / "secret", ssh() / "outlink");
        fs::create_symlink(ssh() / "keys" / "real", ssh() / "in");
        fs::create_directories(dir.path() / ".ssh2");
        write_file(dir.path() / "elsewhere" / "work.pub", "ssh-ed25519 AAAA work\n");
        write_file(dir.path() / "elsewhere" / "work", "private\n");
        write_file(dir.path() / "elsewhere" / "work.PUB", "upper\n");
        ::mkfifo((ssh() / "fifo").c_str(), 0600);
        ::mkfifo((dir.path() / "elsewhere" / "pipe.pub").c_str(), 0600);
        write_file(ssh() / "latin1", "caf\xe9\n");
        write_file(ssh() / "big", std::string((1 << 20) + 1, 'x'));
    }
    std::string s(std::string_view rel) const { return (dir.path() / rel).string(); }
    std::string outside_of(std::string_view candidate) const {
        return std::string(candidate) + " is outside " + ssh().string();
    }
    fs::path outside = dir.path() / "outside";
};

TEST(SshFiles, WritesStayInsideTheSshFolder) {
    Layout h;
    const struct {
        std::string path;
        bool ok;
        std::string error;  // when refused
    } cases[] = {
        {"id_ed25519", false, h.outside_of("id_ed25519")},
        {"~\\id_ed25519", false, h.outside_of("~\\id_ed25519")},
        {" ~/.ssh/sub/../id_rsa", false, h.outside_of(h.s(".ssh/sub/../id_rsa"))},
        {h.s(".ssh2/id"), false, h.outside_of(h.s(".ssh2/id"))},
        {"~/.ssh/out/id", false, h.outside_of(h.s(".ssh/out/id"))},
        {"~/.ssh/out/new/deeper/id", false, h.outside_of(h.s(".ssh/out/new/deeper/id"))},
        {"~/.ssh/outlink", false, h.outside_of(h.s(".ssh/outlink"))},
        {"~/.ssh", false, h.outside_of(h.s(".ssh"))},
        {"~/.ssh/new/deeper/id", true, ""},
        {"~/.ssh/in", true, ""},
        {"~/.ssh/config.d.bak", true, ""},
    };
    for (const auto& c : cases) {
        auto a = h.req("ssh_write_text_file", {{"path", c.path}, {"contents", "key of " + c.path}});
        EXPECT_EQ(a.ok, c.ok) << c.path << ": " << a.value;
        EXPECT_EQ(a.value, c.ok ? "null" : c.error) << c.path;
    }
    // Nothing was made through the link that leads out, and what it points at is as it was.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(h.outside), {}),
              std::vector<fs::path>{h.outside / "secret"});
    EXPECT_EQ(test::read_bytes(h.outside / "secret"), "outside\n");
    EXPECT_EQ(test::read_bytes(h.ssh() / "new" / "deeper" / "id"), "key of ~/.ssh/new/deeper/id");
    EXPECT_EQ(mode_of(h.ssh() / "new"), 0700u);
    EXPECT_EQ(mode_of(h.ssh() / "new" / "deeper"), 0700u);
    // A link to a file inside is replaced by the file; its target keeps its content.
    EXPECT_FALSE(fs::is_symlink(h.ssh() / "in"));
    EXPECT_EQ(test::read_bytes(h.ssh() / "in"), "key of ~/.ssh/in");
    EXPECT_EQ(test::read_bytes(h.ssh() / "keys" / "real"), "inside\n");
}

TEST(SshFiles, ProtectedNamesAndIncludedConfigurationAreNeverWritten) {
    Layout h;
    for (const std::string rel :
         {"Config", "KNOWN_HOSTS", "known_hosts.old", "known_hosts2", "rc", "Environment", "authorized_keys",
          "keys2/authorized_keys2", "config.d/x.conf", "config.d/sub/id"}) {
        auto a = h.req("ssh_write_text_file", {{"path", "~/.ssh/" + rel}, {"contents", "Host *\n"}});
        EXPECT_FALSE(a.ok) << rel;
        EXPECT_EQ(a.value, "Refusing to overwrite protected SSH file") << rel;
        EXPECT_FALSE(fs::exists(h.ssh() / rel)) << rel;
    }
    // The folders on the way were made before the name was judged, and stay.
    EXPECT_TRUE(fs::is_directory(h.ssh() / "keys2"));
}

// The system reads a path up to its first NUL: cut there, each of these would name a file that the
// checks, reading the whole text, never judged.
TEST(SshFiles, ANulNeverShortensAPath) {
    Layout h;
    const auto with_nul = [](std::string_view before, std::string_view after) {
        std::string s(before);
        s.push_back('\0');
        return s.append(after);
    };
    for (const std::string& path : {with_nul("~/.ssh/config", ".x"), with_nul("~/.ssh/authorized_keys", ""),
                                    with_nul("~/.ssh/rc", "/id"), with_nul("~/.ssh/environment", ".pub"),
                                    with_nul("~/.ssh/known_hosts", "2"), with_nul("~/.ssh/id", "")}) {
        auto a = h.req("ssh_write_text_file",
                       {{"path", path}, {"contents", "Host *\n  ProxyCommand touch /tmp/x\n"}});
        EXPECT_FALSE(a.ok) << a.value;
        EXPECT_EQ(a.value, "path must not contain NUL");
    }
    for (const char* name : {"config", "authorized_keys", "rc", "environment", "known_hosts", "id"})
        EXPECT_FALSE(fs::exists(h.ssh() / name)) << name;
    // Nor does a read reach another file than the one named, nor a key, an identity or an agent's key.
    auto read = h.call("ssh_read_text_file", {{"path", with_nul(h.s("outside/secret"), ".pub")}});
    EXPECT_EQ(read.value, "path must not contain NUL");
    EXPECT_EQ(
        h.req("ssh_keygen", {{"key_type", "ed25519"}, {"email", "e"}, {"filename", with_nul("config", "")}})
            .value,
        "path must not contain NUL");
    EXPECT_EQ(h.req("ssh_agent_add", {{"key_path", with_nul("~/.ssh/in", ".pub")}}).value,
              "path must not contain NUL");
    const json entry = {{"host", "h"}, {"identity_file", with_nul("~/.ssh/in", "x")}};
    EXPECT_EQ(h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {entry}}}).value,
              "path must not contain NUL");
    EXPECT_EQ(h.req("ssh_write_config", {{"profile_id", with_nul("p", "")}, {"hosts", json::array()}}).value,
              "argument must not contain NUL");
    EXPECT_FALSE(fs::exists(h.ssh() / "config"));
}

// A blank path names no file: it is refused as such before anything is looked up (an agent's key
// would otherwise be looked for relative to the program's own folder).
TEST(SshFiles, ABlankPathIsRefusedAsEmpty) {
    Layout h;
    for (const std::string blank : {"", " ", "\t", " \u3000 "}) {
        SCOPED_TRACE(json(blank).dump());
        EXPECT_EQ(h.call("ssh_read_text_file", {{"path", blank}}).value, "path must not be empty");
        EXPECT_EQ(h.req("ssh_write_text_file", {{"path", blank}, {"contents", "x"}}).value,
                  "path must not be empty");
        const auto add = h.req("ssh_agent_add", {{"key_path", blank}});
        EXPECT_FALSE(add.ok);
        EXPECT_EQ(add.value, "path must not be empty");
    }
}

TEST(SshFiles, WrittenFilesGetTheModeAskedForAndKeysAreNeverLost) {
    SshHome h;  // no SSH folder yet: the first write makes it, the owner's alone
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n";
    const struct {
        std::string name;
        json mode;
        std::string contents;
        unsigned want;
    } cases[] = {
        {"id_work", 384, key, 0600},
        {"id_work.pub", 420, "ssh-ed25519 AAAA w\n", 0644},
        {"plain", nullptr, "x", 0600},
        {"id_loose", 420, key, 0600},  // a private key is never readable by others
        // Nothing written there is left writable by others (ssh then refuses an included file, and
        // anyone could add a ProxyCommand); read bits stay as asked.
        {"config.work", 0666, "Host *\n", 0644},
        {"id_group.pub", 0664, "ssh-ed25519 AAAA g\n", 0644},
        {"hook", 0777, "x", 0755},
        {"id_other", 0622, key, 0600},
        {"id_rsa_pem", 420, kRsaPem, 0600},
        {"id_ec_pem", 0640, kEcPem, 0600},
        {"key_pkcs8", 420, kPkcs8, 0600},
        {"key_pkcs8_enc", 0604, kPkcs8Encrypted, 0600},
        {"id_ssh2", 420, kSsh2Private, 0600},
        {"id_ssh2_crlf", 0644, kSsh2PrivateCrlf, 0600},
        {"id_ssh2_bom", 0644, kBom + kSsh2Private, 0600},
        {"id_putty2.ppk", 420, kPutty2, 0600},
        {"id_putty3.ppk", 0644, kPutty3Crlf, 0600},
        {"id_putty3_bom.ppk", 0604, kBom + kPutty3Crlf, 0600},
        {"id_putty2_blank.ppk", 0640, "\n\n" + kPutty2, 0600},
        {"id_rfc4716", 420, kRfc4716Public, 0644},
        {"id_rfc4716_bom", 0644, kBom + kRfc4716Public, 0644},
        {"keys.authorized", 420, kAuthorizedLine, 0644},
    };
    const auto old_mask = ::umask(0);
    for (const auto& c : cases) {
        auto a = h.req("ssh_write_text_file",
                       {{"path", (h.ssh() / c.name).string()}, {"contents", c.contents}, {"mode", c.mode}});
        EXPECT_TRUE(a.ok) << c.name << ": " << a.value;
        EXPECT_EQ(mode_of(h.ssh() / c.name), c.want) << c.name;
        EXPECT_EQ(test::read_bytes(h.ssh() / c.name), c.contents);
    }
    ::umask(old_mask);
    EXPECT_EQ(mode_of(h.ssh()), 0700u);

    // Other content over an existing key is refused and the key stays; the same content is no change.
    auto a = h.req("ssh_write_text_file", {{"path", "~/.ssh/id_work"}, {"contents", "another key"}});
    EXPECT_EQ(a.value, "Refusing to replace " + (h.ssh() / "id_work").string() + ": it holds other content");
    EXPECT_EQ(test::read_bytes(h.ssh() / "id_work"), key);
    EXPECT_TRUE(h.req("ssh_write_text_file", {{"path", "~/.ssh/id_work"}, {"contents", key}}).ok);
    // The same content with a mode only changes the mode, with the same limit.
    EXPECT_TRUE(h.req("ssh_write_text_file",
                      {{"path", "~/.ssh/config.work"}, {"contents", "Host *\n"}, {"mode", 0646}})
                    .ok);
    EXPECT_EQ(mode_of(h.ssh() / "config.work"), 0644u);
    // No temporary file is left beside them.
    for (const auto& e : fs::directory_iterator(h.ssh()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

// A write of what a file already holds changes no byte but still leaves no group or other write,
// and no group or other access at all to a private key (by its armour, or by the ".pub" file
// beside it); other content is refused and the file stays as it was, bytes and mode.
TEST(SshFiles, ExistingFilesAreLeftWithSafeModesAndTheirBytes) {
    SshHome h;
    fs::create_directories(h.ssh());
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n";
    const std::string putty = "PuTTY-User-Key-File-3: ssh-ed25519\nPrivate-Lines: 1\nAAAA\n";
    write_file(h.ssh() / "id_putty.pub", "ssh-ed25519 AAAA p\n");
    const struct {
        std::string name;
        std::string contents;
        unsigned start;  // the file's mode before the write
        bool same;       // the write sends the file's own contents
        json mode;
        unsigned want;
    } cases[] = {
        {"config.work", "Host *\n", 0666, true, nullptr, 0644},
        {"config.work", "Host *\n", 0666, true, 0664, 0644},
        {"config.work", "Host *\n", 0660, true, nullptr, 0640},
        {"config.work", "Host *\n", 0666, true, 0600, 0600},
        {"config.work", "Host *\n", 0666, false, nullptr, 0666},
        {"config.work", "Host *\n", 0666, false, 0600, 0666},
        {"id_work", key, 0644, true, nullptr, 0600},
        {"id_work", key, 0666, true, 0644, 0600},
        {"id_work", key, 0644, false, nullptr, 0644},
        {"id_work", key, 0644, false, 384, 0644},
        {"id_putty", putty, 0640, true, nullptr, 0600},
        {"id_putty", putty, 0604, true, 0644, 0600},
        {"id_putty", putty, 0640, false, 384, 0640},
        {"id_rsa_pem", kRsaPem, 0644, true, nullptr, 0600},
        {"id_rsa_pem", kRsaPem, 0600, true, 0644, 0600},
        {"id_ec_pem", kEcPem, 0604, true, nullptr, 0600},
        {"id_ec_pem", kEcPem, 0600, true, 0640, 0600},
        {"key_pkcs8", kPkcs8, 0640, true, nullptr, 0600},
        {"key_pkcs8", kPkcs8, 0600, true, 0644, 0600},
        {"key_pkcs8_enc", kPkcs8Encrypted, 0644, true, nullptr, 0600},
        {"key_pkcs8_enc", kPkcs8Encrypted, 0600, true, 0664, 0600},
        {"id_ssh2", kSsh2Private, 0644, true, nullptr, 0600},
        {"id_ssh2", kSsh2PrivateCrlf, 0600, true, 0644, 0600},
        {"id_ssh2", kSsh2Private, 0644, false, 384, 0644},
        {"id_putty2.ppk", kPutty2, 0644, true, nullptr, 0600},
        {"id_putty3.ppk", kPutty3Crlf, 0600, true, 0644, 0600},
        {"id_putty3.ppk", kBom + kPutty3Crlf, 0664, true, nullptr, 0600},
        {"id_rfc4716", kRfc4716Public, 0644, true, nullptr, 0644},
        {"id_rfc4716", kRfc4716Public, 0666, true, 420, 0644},
        {"keys.authorized", kAuthorizedLine, 0644, true, 420, 0644},
        {"id_work.pub", "ssh-ed25519 AAAA w\n", 0666, true, nullptr, 0644},
        {"id_work.pub", "ssh-ed25519 AAAA w\n", 0644, true, nullptr, 0644},
        {"id_work.pub", "ssh-ed25519 AAAA w\n", 0666, true, 420, 0644},
        {"id_work.pub", "ssh-ed25519 AAAA w\n", 0666, false, 420, 0666},
    };
    for (const auto& c : cases) {
        char start[8];
        std::snprintf(start, sizeof start, "%04o", c.start);
        SCOPED_TRACE(c.name + " at " + start + (c.same ? ", same bytes" : ", other bytes") + ", mode " +
                     c.mode.dump());
        const auto file = h.ssh() / c.name;
        write_file(file, c.contents);
        ASSERT_EQ(::chmod(file.c_str(), c.start), 0);
        json r = {{"path", file.string()}, {"contents", c.same ? c.contents : c.contents + "more\n"}};
        if (!c.mode.is_null()) r["mode"] = c.mode;
        auto a = h.req("ssh_write_text_file", r);
        EXPECT_EQ(a.ok, c.same) << a.value;
        EXPECT_EQ(mode_of(file), c.want);
        EXPECT_EQ(test::read_bytes(file), c.contents);
    }
}

TEST(SshFiles, ReadsTakeRegularFilesOfTheFolderAndPublicKeysAnywhere) {
    Layout h;
    const struct {
        std::string path;
        bool ok;
        std::string answer;  // the text read, or the error
    } cases[] = {
        {"~/.ssh/keys/real", true, "inside\n"},
        {"~/.ssh/in", true, "inside\n"},
        {"~/.ssh/missing", false, h.s(".ssh/missing") + ": No such file or directory (os error 2)"},
        {"~/.ssh/fifo", false, h.s(".ssh/fifo") + ": not a regular file"},
        {"~/.ssh/keys", false, h.s(".ssh/keys") + ": Is a directory (os error 21)"},
        {"~/.ssh/latin1", false, h.s(".ssh/latin1") + ": stream did not contain valid UTF-8"},
        {"~/.ssh/big", false, h.s(".ssh/big") + ": larger than 1048576 bytes"},
        {"~/.ssh/outlink", false, h.outside_of(h.s(".ssh/outlink"))},
        {"~/.ssh/out/secret", false, h.outside_of(h.s(".ssh/out/secret"))},
        {"~/elsewhere/work.pub", true, "ssh-ed25519 AAAA work\n"},
        {"~/elsewhere/work", false, h.outside_of(h.s("elsewhere/work"))},
        {"~/elsewhere/work.PUB", false, h.outside_of(h.s("elsewhere/work.PUB"))},
        {"~/elsewhere/pipe.pub", false, h.outside_of(h.s("elsewhere/pipe.pub"))},
        {"elsewhere/work.pub", false, h.outside_of("elsewhere/work.pub")},
    };
    for (const auto& c : cases) {
        auto a = h.call("ssh_read_text_file", {{"path", c.path}});
        EXPECT_EQ(a.ok, c.ok) << c.path << ": " << a.value;
        EXPECT_EQ(a.ok ? json::parse(a.value).get<std::string>() : a.value, c.answer) << c.path;
    }
}

TEST(SshFiles, TheFolderComesFromHomeOrTheAccount) {
    SshHome h;
    EXPECT_EQ(h.call("ssh_dir", json::object()).value, json(h.ssh().string()).dump());
    test::ScopedEnv no_home("HOME", "");
    const auto a = json::parse(h.call("ssh_dir", json::object()).value).get<std::string>();
    EXPECT_TRUE(fs::path(a).is_absolute()) << a;
    EXPECT_EQ(fs::path(a).filename(), ".ssh");
}

}  // namespace
}  // namespace lb
