// The managed block of the SSH configuration: its lines, how it merges into a file, and the
// command that keeps it (file modes, links, config.d, no rewrite when nothing changes).
#include <sys/stat.h>
#include <unistd.h>

#include "src/ssh/ssh_config_block.h"
#include "tests/ssh/ssh_test_support.h"

namespace lb {
namespace {

using namespace ssh_test;

// Ends in a newline, so text that follows the block in a merged file starts on a line of its own.
constexpr std::string_view kBlock = "# BEGIN larchbow-active\n# profile: p\n# END larchbow-active\n";

// The cases fix what counts as a marker. It may be indented and may end in CRLF, but it must be
// the first thing on its line, and an END without a BEGIN is ordinary text. Any "# END larchbow"
// line closes a block, whatever follows the name. The first block is replaced where it stands and
// later ones are dropped, which turns a, block, m, block, z into a, new block, m, z.
TEST(SshConfigBlock, MergesInPlaceOfTheFirstBlockOrAtTheEnd) {
    const std::string b(kBlock);
    const struct {
        std::string existing;
        // Text outside the blocks keeps its bytes, CRLF and a missing last newline included. Only
        // when the block is appended is a newline supplied if needed, followed by one blank line.
        std::string want;
    } cases[] = {
        {"", b},
        {"Host gitbox", "Host gitbox\n\n" + b},
        {"Host gitbox\n", "Host gitbox\n\n" + b},
        {"a\r\n# BEGIN larchbow-active\r\nHost old\r\n# END larchbow-active\r\nb\r\n", "a\r\n" + b + "b\r\n"},
        {"a\n# BEGIN larchbow-active\nx\n# END larchbow-active\nm\n  # BEGIN larchbow-other\ny\n\t# END larchbow\nz",
         "a\n" + b + "m\nz"},
        {"x\n# END larchbow-active\n", "x\n# END larchbow-active\n\n" + b},
        {"Host a # BEGIN larchbow-active\n", "Host a # BEGIN larchbow-active\n\n" + b},
    };
    for (const auto& c : cases) {
        auto merged = merge_managed_block(c.existing, b);
        ASSERT_TRUE(merged) << c.existing;
        EXPECT_EQ(*merged, c.want) << c.existing;
    }
    // Without an END line there is no telling where the block stops and the user's own text
    // resumes, so the merge returns an error instead of a result.
    auto open = merge_managed_block("a\n# BEGIN larchbow-active\nHost x\n", b);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().text,
              "Larchbow's block in ~/.ssh/config has no closing # END larchbow line; fix the file by hand");
}

TEST(SshConfigBlock, RendersEntriesAndTheProfile) {
    // The first entry covers trimming, a path that needs quotes because of its space, and the user
    // "git" when none is given. The second covers Bitbucket, matched without regard to case: it
    // gains ssh.bitbucket.org as a second pattern and as HostName. It has no IdentitiesOnly line
    // because its flag is false.
    std::vector<SSHHostConfigEntry> hosts = {
        {" gitbox ", " /keys/id work ", true, std::nullopt},
        {"BitBucket.org", "~/.ssh/id_bb", false, " me "},
    };
    EXPECT_EQ(render_managed_block("Work___Personal", hosts),
              "# BEGIN larchbow-active\n# profile: Work___Personal\n"
              "Host gitbox\n    IdentityFile \"/keys/id work\"\n    IdentitiesOnly yes\n    User git\n\n"
              "Host BitBucket.org ssh.bitbucket.org\n    HostName ssh.bitbucket.org\n    IdentityFile ~/.ssh/id_bb\n"
              "    User me\n\n"
              "# END larchbow-active\n");
    // With no hosts the block is still complete, and an empty profile name leaves the space after
    // the colon in place.
    EXPECT_EQ(render_managed_block("", {}),
              "# BEGIN larchbow-active\n# profile: \n# (no SSH hosts for this profile)\n# END larchbow-active\n");

    // Replacement is one for one and runs are not merged: space, slash and space become three
    // underscores.
    EXPECT_EQ(slugify_for_ssh_config("Work / Personal"), "Work___Personal");
    // Names are cut at 32 characters.
    EXPECT_EQ(slugify_for_ssh_config(std::string(40, 'a')), std::string(32, 'a'));
    // Letters and digits beyond ASCII stay, as does the hyphen; the newline and the # each become
    // an underscore.
    EXPECT_EQ(slugify_for_ssh_config("caf\u00e9-\u0661\n#x"), "caf\u00e9-\u0661__x");
    EXPECT_EQ(slugify_for_ssh_config(""), "");
}

TEST(SshConfigBlock, RefusesValuesThatWouldChangeTheFile) {
    SshHome h;
    // Each value would make ssh read something other than one host with one key: a leading dash
    // looks like an option, a space splits a pattern in two, * matches every host, a quote ends
    // the quoted path early and a newline starts a new directive. An empty user is refused,
    // whereas an absent one means "git".
    const json bad[] = {
        {{"host", "-oProxyCommand=x"}, {"identity_file", "/k"}},
        {{"host", "git box"}, {"identity_file", "/k"}},
        {{"host", "*"}, {"identity_file", "/k"}},
        {{"host", " "}, {"identity_file", "/k"}},
        {{"host", "gitbox"}, {"identity_file", "/k"}, {"user", ""}},
        {{"host", "gitbox"}, {"identity_file", "/k"}, {"user", "a b"}},
        {{"host", "gitbox"}, {"identity_file", "/k\tx"}},
        {{"host", "gitbox"}, {"identity_file", "/k\"x"}},
        {{"host", "gitbox"}, {"identity_file", "/k\nHost *\n  ProxyCommand x"}},
        {{"host", "gitbox"}, {"identity_file", "/k\u0085x"}},
        {{"host", "gitbox"}, {"identity_file", "  "}},
    };
    for (const auto& entry : bad) {
        // A valid entry goes first, to show that one bad entry refuses the whole request and not
        // just itself.
        auto a = h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {{{"host", "ok"}, {"identity_file", "/k"}}, entry}}});
        EXPECT_EQ(a.value, "Invalid SSH config value") << entry.dump();
    }
    // The values are checked before anything is touched: not even the folder has been created.
    EXPECT_FALSE(fs::exists(h.ssh()));
}

TEST(SshConfigBlock, KeepsTheRestOfTheFileAndItsPermissions) {
    SshHome h;
    const auto config = h.ssh() / "config";
    const std::string before = "Host a\r\n  User x\r\n", after = "Host *\r\n  ServerAliveInterval 9\r\n";
    // The old block and the text around it use CRLF; the new block is written with LF, and the
    // user's lines must keep their CRLF.
    write_file(config, before + "# BEGIN larchbow-active\r\nHost old\r\n# END larchbow-active\r\n" + after);
    fs::permissions(h.ssh(), fs::perms::owner_all, fs::perm_options::replace);
    ::chmod(config.c_str(), 0664);  // group-writable, which ssh refuses
    // Only the first two names are to be removed. The match is case-sensitive, needs the name to
    // end in .conf, and accepts an empty part between "larchbow-" and ".conf".
    for (const auto& n : {"larchbow-a.conf", "larchbow-.conf", "larchbow-a.conf.bak", "Larchbow-b.conf", "other.conf"})
        write_file(h.ssh() / "config.d" / n, "Host *\n");
    // Under this mask a file created in the usual way would be group-writable, so the mode checked
    // below cannot come from the mask by luck. The mask belongs to the whole process and is put
    // back at the end.
    const auto old_mask = ::umask(002);

    const json gitbox = {{"host", "gitbox"}, {"identity_file", "~/.ssh/id_work"}, {"identities_only", true}};
    const json answer = {{"success", true}, {"path", config.string()}, {"error", nullptr}};
    EXPECT_EQ(h.ok("ssh_write_config", {{"profile_id", "work"}, {"hosts", {gitbox}}}), answer);
    const std::string block = "# BEGIN larchbow-active\n# profile: work\nHost gitbox\n    IdentityFile ~/.ssh/id_work\n"
                              "    IdentitiesOnly yes\n    User git\n\n# END larchbow-active\n";
    EXPECT_EQ(test::read_bytes(config), before + block + after);
    // The existing mode is kept apart from the write bits of group and others: 0664 becomes 0644.
    EXPECT_EQ(mode_of(config), 0644u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(h.ssh() / "config.d")) left.push_back(e.path().filename().string());
    // A directory iterator has no set order. Sorting by bytes puts the capital L first.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Larchbow-b.conf", "larchbow-a.conf.bak", "other.conf"}));

    // The same request again changes nothing: the file is not even replaced.
    struct stat first {}, second {};
    ::stat(config.c_str(), &first);
    EXPECT_EQ(h.ok("ssh_write_config", {{"profile_id", "work"}, {"hosts", {gitbox}}}), answer);
    ::stat(config.c_str(), &second);
    // A file put in place by a rename would have a new inode number.
    EXPECT_EQ(first.st_ino, second.st_ino);

    // No hosts: the block stays, in place, saying so.
    EXPECT_EQ(h.ok("ssh_write_config", {{"profile_id", "work"}, {"hosts", json::array()}}), answer);
    EXPECT_EQ(test::read_bytes(config), before +
                                            "# BEGIN larchbow-active\n# profile: work\n# (no SSH hosts for this profile)\n"
                                            "# END larchbow-active\n" +
                                            after);
    ::umask(old_mask);
}

// The steps build on each other in one home folder: the file created first is then moved and
// linked to, and the link is what the later steps write and read through.
TEST(SshConfigBlock, NewLinkedAndBrokenFiles) {
    SshHome h;
    const auto config = h.ssh() / "config";
    const json entry = {{"host", "gitbox"}, {"identity_file", "/k"}};
    // No file and no hosts: nothing is written.
    EXPECT_TRUE(h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", json::array()}}).ok);
    // Contrast the case of a file that already has a block, where an empty host list rewrites the
    // block instead.
    EXPECT_FALSE(fs::exists(config));
    // A new file holds the block alone and is the owner's alone.
    EXPECT_TRUE(h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {entry}}}).ok);
    EXPECT_TRUE(test::read_bytes(config).starts_with("# BEGIN larchbow-active\n# profile: p\nHost gitbox\n"));
    EXPECT_EQ(mode_of(config), 0600u);

    // A link to a file inside the folder is written through and stays a link.
    fs::create_directories(h.ssh() / "dotfiles");
    fs::rename(config, h.ssh() / "dotfiles" / "config");
    // The target is relative to the folder that holds the link, so it leads to the file just
    // moved.
    fs::create_symlink("dotfiles/config", config);
    EXPECT_TRUE(h.req("ssh_write_config", {{"profile_id", "q"}, {"hosts", {entry}}}).ok);
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_TRUE(test::read_bytes(h.ssh() / "dotfiles" / "config").starts_with("# BEGIN larchbow-active\n# profile: q\n"));

    // An unclosed block is left for the user to mend; config.d is cleaned all the same.
    const std::string broken = "Host a\n# BEGIN larchbow-active\nHost b\n";
    write_file(h.ssh() / "dotfiles" / "config", broken);
    write_file(h.ssh() / "config.d" / "larchbow-x.conf", "");
    auto a = h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {entry}}});
    EXPECT_EQ(a.value, "Larchbow's block in ~/.ssh/config has no closing # END larchbow line; fix the file by hand");
    // Read through the link, the file has to be byte for byte what the user left.
    EXPECT_EQ(test::read_bytes(config), broken);
    EXPECT_FALSE(fs::exists(h.ssh() / "config.d" / "larchbow-x.conf"));

    // The byte e9 opens a three-byte sequence in UTF-8, but a newline follows it, so the file is
    // not valid text and the command reports that it cannot read it.
    write_file(h.ssh() / "dotfiles" / "config", "caf\xe9\n");
    EXPECT_EQ(h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {entry}}}).value,
              "Cannot read ~/.ssh/config: stream did not contain valid UTF-8");
}

// A configuration that a dotfile manager links from elsewhere is not ours to move or to write
// through: the link stays, and the answer says why nothing was written.
TEST(SshConfigBlock, ALinkLeadingOutOfTheSshFolderIsKept) {
    SshHome h;
    fs::create_directories(h.ssh());
    const auto config = h.ssh() / "config";
    const auto dotfiles = h.dir.path() / "dotfiles";
    write_file(dotfiles / "ssh_config", "Host mine\n  User me\n");
    const json entry = {{"host", "gitbox"}, {"identity_file", "/k"}};
    // Covers an absolute and a relative link to a real file outside, a link to a missing file
    // outside, and one that stays inside but has no target.
    const struct {
        std::string link;  // as the link holds it
    } cases[] = {
        {(dotfiles / "ssh_config").string()},
        {"../dotfiles/ssh_config"},
        {(dotfiles / "missing").string()},
        {"gone/config"},  // inside the folder, but leads nowhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Removes the link itself and never its target; in the first round there is nothing to
        // remove, which is not an error.
        fs::remove(config);
        fs::create_symlink(c.link, config);
        const auto a = h.req("ssh_write_config", {{"profile_id", "p"}, {"hosts", {entry}}});
        EXPECT_FALSE(a.ok);
        // The message quotes the link's text as stored, not the resolved path, so the relative
        // cases show up as relative.
        EXPECT_EQ(a.value, "Cannot write ~/.ssh/config: it is a link to " + c.link +
                               ", not to a file inside ~/.ssh; the link is left as it is");
        EXPECT_TRUE(fs::is_symlink(config));
        EXPECT_EQ(fs::read_symlink(config).string(), c.link);
        EXPECT_EQ(test::read_bytes(dotfiles / "ssh_config"), "Host mine\n  User me\n");
        // Writing through a dangling link would create its target, so these two paths must still
        // be absent.
        EXPECT_FALSE(fs::exists(dotfiles / "missing"));
        EXPECT_FALSE(fs::exists(h.ssh() / "gone"));
    }
    // A linked file that already holds the block as asked needs no write, and none is refused.
    fs::remove(config);
    fs::create_symlink(dotfiles / "ssh_config", config);
    // This is exactly what the request below would produce, so the merge changes nothing and the
    // link's target no longer matters.
    write_file(dotfiles / "ssh_config", render_managed_block("p", {}));
    EXPECT_EQ(h.ok("ssh_write_config", {{"profile_id", "p"}, {"hosts", json::array()}}),
              (json{{"success", true}, {"path", config.string()}, {"error", nullptr}}));
    EXPECT_TRUE(fs::is_symlink(config));
}

}  // namespace
}  // namespace lb
