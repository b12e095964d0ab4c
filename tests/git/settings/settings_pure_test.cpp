// The settings area's pure parts: argument lists as exact lists, the readers of gpg's colon listing
// and of Git LFS's output, the LFS pattern check, and the hook probes on a real folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/answers_settings.h"
#include "src/git/settings/settings.h"
#include "tests/git/settings/settings_support.h"

namespace lb {
namespace {

using Args = std::vector<std::string>;
using settings_test::write_file;
namespace fs = std::filesystem;

// Checks, without a running Git, the small functions that the settings commands are put together
// from. Builders and the pattern check are compared as exact argument lists, so a lost "--" or a
// split value shows at once. The parsers are fed captured-style text with odd lines mixed in, and
// some of their records go on through encode to the JSON a caller receives. The path and hook
// helpers at the end work on temporary folders, because modes, links and directories decide their
// result.
TEST(SettingsArgs, ExactLists) {
    struct Case {
        GitArgs args;
        Args want;
    };
    // In the lists that write a value, "--" ends the options, so a value that begins with a dash
    // stays a value. --unset-all and --replace-all also work on a key that is there more than
    // once. The template is read without --local, so one from the user's own configuration is
    // found too, and --path expands a leading "~".
    const Case cases[] = {
        {local_hooks_path_args(), {"config", "--local", "--get", "core.hooksPath"}},
        {set_hooks_path_args(".githooks dir"),
         {"config", "--local", "--", "core.hooksPath", ".githooks dir"}},
        {unset_hooks_path_args(), {"config", "--local", "--unset-all", "core.hooksPath"}},
        {configured_template_args(), {"config", "--path", "--get", "commit.template"}},
        {set_template_args(ProgramArg::made_here("/r/.git/larchbow/commit-template.txt")),
         {"config", "--local", "--", "commit.template", "/r/.git/larchbow/commit-template.txt"}},
        {unset_template_args(), {"config", "--local", "--unset-all", "commit.template"}},
        {maintenance_args(), {"maintenance", "run"}},
        {signing_key_args("ABCD 1234"), {"config", "--local", "--", "user.signingkey", "ABCD 1234"}},
        {gpgsign_on_args(), {"config", "--local", "--", "commit.gpgsign", "true"}},
        {gpgsign_off_args(), {"config", "--local", "--replace-all", "--", "commit.gpgsign", "false"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.args.argv(), c.want);
    // The colon form is the one parse_gpg_keys reads; --batch and --no-tty keep gpg from asking
    // questions on a terminal.
    EXPECT_EQ(gpg_list_args(),
              (Args{"--batch", "--no-tty", "--list-secret-keys", "--with-colons", "--fingerprint"}));
}

TEST(SettingsLfsPattern, CheckedBeforeAnythingRuns) {
    struct Case {
        std::string pattern;
        std::optional<Args> args;  // none: refused with `error`
        std::string error;
    };
    // A leading dash is refused with a whole error record as text, its repo_id null; the other
    // refusals here are plain sentences.
    const std::string dash =
        R"({"code":"invalid_argument","message":"Pattern must not start with \"-\"","git_stderr":null,"repo_id":null})";
    // The length limit is 2011, counted on the pattern as it will be written, where a blank takes
    // 11 characters and "#" takes two. "x y" and 1998 letters make 2 + 11 + 1998 = 2011 and pass;
    // "a " and 2000 letters make 1 + 11 + 2000 = 2012 and are refused. In the same way 2009
    // letters and "#" pass, and 2010 letters and "#" do not. The checks on the first character
    // look at the text as sent, so a blank in front of "-x" or "!neg.bin" lets it through.
    const Case cases[] = {
        // As sent: Git LFS writes a blank of its pattern as "[[:space:]]", which Git reads back.
        {"  *.psd ", Args{"track", "--", "  *.psd "}},
        {"assets/big file.bin", Args{"track", "--", "assets/big file.bin"}},
        {"", std::nullopt, "Pattern must not be empty"},
        {"  ", std::nullopt, "Pattern must not be empty"},
        {"\xC2\xA0\xE3\x80\x80", std::nullopt, "Pattern must not be empty"},
        {" -x", Args{"track", "--", " -x"}},
        {"-x", std::nullopt, dash},
        {"--global", std::nullopt, dash},
        {"*.bin\n* diff=x", std::nullopt, "Pattern must not contain control characters"},
        {"a\rb", std::nullopt, "Pattern must not contain control characters"},
        {"a\tb", std::nullopt, "Pattern must not contain control characters"},
        {std::string("a\0b", 3), std::nullopt, "Pattern must not contain control characters"},
        // Patterns Git LFS would write with another meaning (the real git-lfs in lfs_test.cpp).
        {"!neg.bin", std::nullopt, "Pattern must not start with \"!\""},
        {" !neg.bin", Args{"track", "--", " !neg.bin"}},
        {"a\\b.bin", std::nullopt, "Pattern must not contain a backslash"},
        {"\"q.bin\"", std::nullopt, "Pattern must not start with a quotation mark"},
        {std::string(2012, 'a'), std::nullopt, "Pattern is too long for .gitattributes"},
        {"a " + std::string(2000, 'a'), std::nullopt, "Pattern is too long for .gitattributes"},
        {std::string(2010, 'a') + "#", std::nullopt, "Pattern is too long for .gitattributes"},
        {std::string(2011, 'a'), Args{"track", "--", std::string(2011, 'a')}},
        {"x y" + std::string(1998, 'a'), Args{"track", "--", "x y" + std::string(1998, 'a')}},
        {std::string(2009, 'a') + "#", Args{"track", "--", std::string(2009, 'a') + "#"}},
        {"a!\"b#c.bin", Args{"track", "--", "a!\"b#c.bin"}},
    };
    for (const auto& c : cases) {
        auto r = validate_lfs_pattern("track", c.pattern);
        if (c.args) {
            ASSERT_TRUE(r) << c.pattern << ": " << r.error().text;
            EXPECT_EQ(r->argv(), *c.args);
        } else {
            ASSERT_FALSE(r) << c.pattern;
            EXPECT_EQ(r.error().text, c.error) << c.pattern;
        }
    }
    // The action becomes the first argument, so one function serves both commands.
    auto untrack = validate_lfs_pattern("untrack", "*.bin");
    ASSERT_TRUE(untrack);
    EXPECT_EQ(untrack->argv(), (Args{"untrack", "--", "*.bin"}));
    // Untrack removes a line as Git LFS wrote it, whatever it means to Git.
    for (const std::string p : {"!neg.bin", "\\[lit].bin"})
        EXPECT_TRUE(validate_lfs_pattern("untrack", p)) << p;
}

// A pattern with white space at an end names the files that end (or begin) with it, never their
// neighbour without it: it reaches Git LFS as sent. A control character is refused whole, where it
// stands: a line break or a tab at an end is no padding to take off first.
TEST(SettingsLfsPattern, BlankEndsReachGitLfsAsSentOrAreRefused) {
    // The flag says whether the blank is kept. U+0085 is kept although Unicode counts it among the
    // control characters; the ones refused here are single ASCII bytes.
    const std::pair<std::string_view, bool> blanks[] = {
        {"\xC2\xA0", true}, {"\xE3\x80\x80", true}, {"\xE2\x80\xA8", true},
        {"\xC2\x85", true}, {"\xE1\x9A\x80", true}, {"\xE2\x80\x87", true},
        {" ", true},        {"\t", false},          {"\v", false},
        {"\f", false},      {"\r", false},          {"\n", false},
    };
    for (const auto& [blank, kept] : blanks) {
        // The blank is tried at both ends, so trimming on either side would show up as a different
        // argument.
        for (const std::string& pattern : {"x" + std::string(blank), std::string(blank) + "x"}) {
            // Untrack is spared the checks on what a pattern means to Git, but not this one.
            for (Lit action : {Lit("track"), Lit("untrack")}) {
                auto r = validate_lfs_pattern(action, pattern);
                if (kept) {
                    ASSERT_TRUE(r) << pattern << ": " << r.error().text;
                    // Compared byte for byte with the pattern as it was passed in.
                    EXPECT_EQ(r->argv(), (Args{std::string(action.view()), "--", pattern}));
                } else {
                    ASSERT_FALSE(r) << pattern;
                    EXPECT_EQ(r.error().text, "Pattern must not contain control characters") << pattern;
                }
            }
        }
    }
}

// The text is trimmed, then the word after "git-lfs/" is taken up to the first blank: "
// git-lfs/3.4.1\n" gives "3.4.1". Without that exact prefix, upper case included, the whole
// trimmed text is the answer. A prefix with nothing after it gives an empty version.
TEST(SettingsLfsParse, VersionText) {
    const std::pair<std::string, std::string> cases[] = {
        {"git-lfs/3.3.0 (GitHub; linux amd64; go 1.19.8)\n", "3.3.0"},
        {"  git-lfs/3.4.1\n", "3.4.1"},
        {"git-lfs/", ""},
        {"lfs 2.0 custom\n", "lfs 2.0 custom"},
        {"GIT-LFS/1.0", "GIT-LFS/1.0"},
        {" \n", ""},
    };
    for (const auto& [out, want] : cases) EXPECT_EQ(lfs_version_text(out), want) << out;
}

// A line counts when it holds the text "filter=lfs", and its first word is the pattern. That is
// why "#" and "*.mov" are in the result and "*.txt" is not. Repeated patterns stay, in file order,
// and a last line without a line end is read like the others.
TEST(SettingsLfsParse, PatternsOfGitattributes) {
    const std::string text =
        "*.psd filter=lfs diff=lfs merge=lfs -text\r\n"
        "*.txt text eol=lf\n"
        "  \tindented/*.bin filter=lfs -text\n"
        "# old *.zip filter=lfs\n"
        "*.mov filter=lfsx\n"
        "*.psd filter=lfs diff=lfs merge=lfs -text\n"
        "\n"
        "x\xC2\xA0 filter=lfs diff=lfs merge=lfs -text\n"
        "\xE3\x80\x80x\tfilter=lfs\n"
        "x[[:space:]] filter=lfs diff=lfs merge=lfs -text\n"
        "last filter=lfs";
    // Git splits an attributes line at ASCII blanks only: other white space belongs to the pattern.
    EXPECT_EQ(collect_lfs_patterns(text), (Args{"*.psd", "indented/*.bin", "#", "*.mov", "*.psd", "x\xC2\xA0",
                                                "\xE3\x80\x80x", "x[[:space:]]", "last"}));
    EXPECT_TRUE(collect_lfs_patterns("").empty());
}

// A line is the object id, one blank, a marker, one blank, and then the path up to the line end.
// Nothing after the second blank is trimmed, except a carriage return that belongs to the line
// end.
TEST(SettingsLfsParse, FilesOfLsFiles) {
    const std::string out =
        "4d7a214614 * assets/big file.bin  \n"
        "e3b0c44298 - empty.bin\r\n"
        "\n"
        "nospaces\n"
        "onlyone x\n"
        " 123 * leading-space.bin\n"
        "abc * \n"
        "abc *    \n"
        "98ea6e4f21 *  a.bin\n"
        "98ea6e4f22 * b\xC2\xA0\n"
        "abc * x y  z";
    // The path as Git LFS prints it: white space at its ends belongs to the file's name.
    const auto files = parse_lfs_files(out);
    // Eleven lines give six files. The empty line, "nospaces", "onlyone x", the line that begins
    // with a blank and so has an empty id, and "abc * " with no path are passed over without an
    // error.
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(files[0].oid, "4d7a214614");
    EXPECT_EQ(files[0].path, "assets/big file.bin  ");
    EXPECT_EQ(files[1].path, "empty.bin");
    // Four blanks follow the star: the first separates, the other three are the name.
    EXPECT_EQ(files[2].path, "   ");
    EXPECT_EQ(files[3].path, " a.bin");
    EXPECT_EQ(files[4].path, "b\xC2\xA0");
    EXPECT_EQ(files[5].path, "x y  z");
    // The listing carries no size, so it is written as null.
    EXPECT_EQ(encode(std::vector<LfsFile>{files[1], files[5]}),
              R"([{"oid":"e3b0c44298","path":"empty.bin","size":null},)"
              R"({"oid":"abc","path":"x y  z","size":null}])");
}

// A "sec" record starts a key, a "fpr" record gives its fingerprint, and the next "uid" completes
// it. Further user ids are then ignored until another "sec" or "fpr" opens a key, so "Test User"
// adds nothing.
TEST(SettingsGpgParse, OneKeyPerFirstUserId) {
    const std::string fpr1 = "F721484E70887EE5CEC6F46FCB5E774C836ED26E";
    // Sixty-four digits instead of 40: the key id has to be counted from the end, not cut at a
    // fixed offset. The "sec" record below carries a different id on purpose, which shows that the
    // fingerprint wins.
    const std::string fpr2 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const std::string listing =
        "uid:u::::1::X::Before any key::::::::::0:\n"
        "sec:u:255:22:CB5E774C836ED26E:1797210225:1828746225::u:::scSC:::+::ed25519:::0:\r\n"
        "fpr:::::::::" +
        fpr1 +
        ":\n"
        "grp:::::::::B2168FB64E2A30014812DB1C4D083FB801334B10:\n"
        "uid:u::::1797210226::H::Second <s@example.com>::::::::::0:\n"
        "uid:u::::1797210225::H::Test User <test@example.com>::::::::::0:\n"
        "ssb:u:255:18:1111222233334444:1797210225::::::e:::+::cv25519::\n"
        "fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF1111222233334444:\n"
        "sec:u:255:22:89ABCDEF01234567:1797210225:::u:::scSC:::+::ed25519:::0:\n"
        "fpr:::::::::" +
        fpr2 +
        ":\n"
        "uid:u::::1797210225::H::Never Expires::::::::::0:\n"
        "sec:u:255:22:0000000011111111\n"
        "uid:u::::1::H::No fpr record";
    const auto keys = parse_gpg_keys(listing);
    // The user id before the first "sec" yields no key. The subkey's fingerprint after "ssb"
    // yields none either, because a new "sec" replaces it before a user id arrives.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].fingerprint, fpr1);
    EXPECT_EQ(keys[0].key_id, "CB5E774C836ED26E");
    EXPECT_EQ(keys[0].uid, "Second <s@example.com>");
    // Passed on as the text of the seventh field, seconds since 1970, without conversion; an empty
    // field becomes no value.
    EXPECT_EQ(keys[0].expires, "1828746225");
    EXPECT_EQ(keys[1].key_id, "0123456789ABCDEF");
    EXPECT_EQ(keys[1].expires, std::nullopt);
    // The key id of the "sec" record stands in when no "fpr" record came between; a short line's
    // missing fields read as empty.
    EXPECT_EQ(keys[2].fingerprint, "0000000011111111");
    EXPECT_EQ(keys[2].key_id, "0000000011111111");
    EXPECT_EQ(keys[2].expires, std::nullopt);
    EXPECT_EQ(keys[2].uid, "No fpr record");
    EXPECT_EQ(encode(std::vector<GpgKey>{keys[1]}),
              R"([{"fingerprint":")" + fpr2 +
                  R"(","key_id":"0123456789ABCDEF","uid":"Never Expires","expires":null}])");
    EXPECT_EQ(encode(std::vector<GpgKey>{}), "[]");
}

// The key id is the end of the fingerprint, cut by characters. Each é is two bytes in UTF-8, so a
// cut by bytes would keep half as many. "short" has fewer than 16 characters and stays whole. The
// second key has no "sec" of its own: a "fpr" record is enough to open one.
TEST(SettingsGpgParse, KeyIdCountsCharactersNotBytes) {
    const auto keys =
        parse_gpg_keys("sec::::short:::\nuid:::::::::u\nfpr:::::::::éééééééééééééééééé:\nuid:::::::::v\n");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key_id, "short");
    EXPECT_EQ(keys[1].key_id, "éééééééééééééééé");
}

TEST(SettingsAnswers, NullsAreWrittenNotLeftOut) {
    // The answers are compared as text, so the order of the members is fixed as well as the nulls.
    EXPECT_EQ(encode(RepoHooksResponse{"r", "/r/.git/hooks", std::nullopt, false, {{"pre-commit", false}}}),
              R"({"repo_id":"r","hooks_dir":"/r/.git/hooks","configured_path":null,"inside_worktree":false,)"
              R"("hooks":[{"name":"pre-commit","enabled":false}]})");
    EXPECT_EQ(encode(CommitTemplateResponse{"r", std::nullopt, std::nullopt, false}),
              R"({"repo_id":"r","path":null,"content":null,"managed":false})");
    // The default record is the answer git_lfs_env gives when git-lfs is not found.
    EXPECT_EQ(encode(LfsEnvResponse{}),
              R"({"installed":false,"version":null,"endpoint":null,"tracked_patterns":[]})");
}

TEST(SettingsPaths, RepoRelativePaths) {
    // White space at an end belongs to a name: only the line end goes.
    EXPECT_EQ(resolve_repo_relative_path("/r", " .git/hooks\n"), fs::path("/r/ .git/hooks"));
    EXPECT_EQ(resolve_repo_relative_path("/r", ".git/hooks \n"), fs::path("/r/.git/hooks "));
    // An absolute path stands for itself; the root is not put in front.
    EXPECT_EQ(resolve_repo_relative_path("/r", "/abs/hooks\n"), fs::path("/abs/hooks"));
    // Text without a line end is taken whole.
    EXPECT_EQ(resolve_repo_relative_path("/r", "a/b"), fs::path("/r/a/b"));
}

// A name is listed when it is a hook Git knows, spelled exactly so, and the file is executable;
// the suffix ".larchbow-disabled" makes it a hook that is off. Links are followed, so
// post-checkout counts through its target.
TEST(SettingsHooks, ListingReadsNamesModesAndFolders) {
    test::TempDir dir;
    const auto d = dir.path();
    write_file(d / "pre-commit", "#!/bin/sh\n", 0755);
    write_file(d / "pre-commit.larchbow-disabled", "#!/bin/sh\n", 0755);  // both: listed once, enabled
    write_file(d / "commit-msg.larchbow-disabled", "#!/bin/sh\n", 0755);
    write_file(d / "post-merge", "#!/bin/sh\n", 0644);  // Git would not run it
    write_file(d / "pre-rebase.larchbow-disabled", "#!/bin/sh\n", 0644);
    write_file(d / "pre-applypatch.sample", "#!/bin/sh\n", 0755);
    write_file(d / "my-hook", "#!/bin/sh\n", 0755);
    write_file(d / "Pre-Push", "#!/bin/sh\n", 0755);
    // A folder has execute bits too, so the mode alone would let this one pass as a hook.
    fs::create_directory(d / "pre-push");
    write_file(d / "target", "#!/bin/sh\n", 0755);
    fs::create_symlink("target", d / "post-checkout");
    // A link that leads nowhere is left out without an error.
    fs::create_symlink("missing", d / "post-commit");
    const auto hooks = list_known_hooks(d);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& h : hooks) got.emplace_back(h.name, h.enabled);
    // Sorted by name, whatever order the files were made in. Left out are the two files with mode
    // 0644, the sample, the unknown names "my-hook" and "target", "Pre-Push" for its case, the
    // folder and the dead link.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"commit-msg", false}, {"post-checkout", true}, {"pre-commit", true}}));
    // A hooks folder that does not exist gives an empty list.
    EXPECT_TRUE(list_known_hooks(d / "nowhere").empty());
}

// Both paths must be compared as whole components after links are resolved. The root itself counts
// as inside, a ".git" component at any depth below it rules a folder out, and so does a folder
// that does not exist.
TEST(SettingsHooks, InsideTheWorkTreeButNotTheGitDirectory) {
    test::TempDir dir;
    const auto r = dir.path();
    fs::create_directories(r / ".git/hooks");
    fs::create_directories(r / "tools/hooks");
    fs::create_directories(r / "tools/.git/x");
    fs::create_directories(r / "a");
    fs::create_directory_symlink(r / "tools", r / "link");
    test::TempDir other;
    EXPECT_FALSE(hooks_inside_worktree(r / ".git/hooks", r));
    EXPECT_TRUE(hooks_inside_worktree(r / "tools/hooks", r));
    // Resolves to tools/hooks under the same root.
    EXPECT_TRUE(hooks_inside_worktree(r / "link/hooks", r));
    EXPECT_TRUE(hooks_inside_worktree(r, r));
    // This ".git" is not the repository's own, yet it is ruled out like it.
    EXPECT_FALSE(hooks_inside_worktree(r / "tools/.git/x", r));
    EXPECT_FALSE(hooks_inside_worktree(other.path(), r));
    EXPECT_FALSE(hooks_inside_worktree(r / "missing", r));
    fs::create_directories(r / "ab");
    EXPECT_FALSE(hooks_inside_worktree(r / "ab", r / "a")) << "a name that merely begins with the root's";
}

}  // namespace
}  // namespace lb
