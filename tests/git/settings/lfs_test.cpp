// Git LFS through the dispatcher, with the real git-lfs, in repositories made by the test.
#include <gtest/gtest.h>

#include <set>

#include "tests/git/settings/settings_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::ScopedEnv;
using settings_test::write_file;
using test::RepoSession;
namespace fs = std::filesystem;

struct LfsSession : RepoSession {
    CallResult lfs(std::string_view cmd, json args = json::object()) {
        if (!args.contains("repoId")) args["repoId"] = repo_id;
        return host.call(cmd, args.dump());
    }
    json lfs_ok(std::string_view cmd, json args = json::object()) {
        auto r = lfs(cmd, std::move(args));
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value;
        return r.ok ? json::parse(r.value) : json();
    }
    std::string lfs_err(std::string_view cmd, json args = json::object()) {
        auto r = lfs(cmd, std::move(args));
        EXPECT_FALSE(r.ok) << cmd << ": " << r.value;
        return r.value;
    }
};

std::string unknown_repo(const std::string& id) {
    return R"({"code":"repo_not_found","message":"unknown repo_id: )" + id +
           R"(","git_stderr":null,"repo_id":")" + id + R"("})";
}

TEST(GitLfs, InstallTrackListAndUntrack) {
    LfsSession s;
    s.repo.commit_file("readme.txt", "hi\n", "first");
    auto env = s.lfs_ok("git_lfs_env");
    EXPECT_EQ(env["installed"], false);
    EXPECT_FALSE(env["version"].get<std::string>().empty());
    EXPECT_EQ(env["version"].get<std::string>().find("git-lfs"), std::string::npos) << env;
    EXPECT_TRUE(env["endpoint"].is_null());
    EXPECT_EQ(env["tracked_patterns"], json::array());
    EXPECT_EQ(s.lfs_ok("git_lfs_ls_files"), json::array());

    EXPECT_TRUE(s.lfs_ok("git_lfs_install").is_null());
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git/hooks/pre-push"));
    EXPECT_TRUE(s.lfs_ok("git_lfs_track", {{"pattern", "*.bin"}}).is_null());
    EXPECT_TRUE(s.lfs_ok("git_lfs_track", {{"pattern", "big assets/*.psd"}}).is_null());
    s.repo.git({"config", "lfs.url", "http://127.0.0.1:9/lfs"});
    env = s.lfs_ok("git_lfs_env");
    EXPECT_EQ(env["installed"], true);
    EXPECT_EQ(env["endpoint"], "http://127.0.0.1:9/lfs");
    EXPECT_EQ(env["tracked_patterns"], json::parse(R"(["*.bin","big[[:space:]]assets/*.psd"])"));

    // A committed file goes through the LFS filter and is listed with its path, spaces kept.
    fs::create_directories(s.repo.path() / "data dir");
    s.repo.write("data dir/blob one.bin", std::string(1000, 'x'));
    s.repo.git({"add", ".gitattributes", "data dir/blob one.bin"});
    s.repo.git({"commit", "-q", "-m", "lfs"});
    EXPECT_EQ(
        s.repo.git({"cat-file", "-p", "HEAD:data dir/blob one.bin"}).rfind("version https://git-lfs", 0), 0u);
    auto files = s.lfs_ok("git_lfs_ls_files");
    ASSERT_EQ(files.size(), 1u) << files;
    EXPECT_EQ(files[0]["path"], "data dir/blob one.bin");
    EXPECT_FALSE(files[0]["oid"].get<std::string>().empty());
    EXPECT_TRUE(files[0]["size"].is_null());

    EXPECT_TRUE(s.lfs_ok("git_lfs_untrack", {{"pattern", "*.bin"}}).is_null());
    EXPECT_EQ(s.lfs_ok("git_lfs_env")["tracked_patterns"], json::parse(R"(["big[[:space:]]assets/*.psd"])"));
}

TEST(GitLfs, PatternChecksComeFirstAndRunNothing) {
    LfsSession s;
    const std::string dash =
        R"({"code":"invalid_argument","message":"Pattern must not start with \"-\"","git_stderr":null,"repo_id":null})";
    for (const char* cmd : {"git_lfs_track", "git_lfs_untrack"}) {
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}, {"pattern", "  "}}), "Pattern must not be empty");
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}, {"pattern", "-x"}}), dash);
        // A control character where it stands: a tab or a line break at an end is no padding.
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}, {"pattern", "*.a\t"}}),
                  "Pattern must not contain control characters");
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}, {"pattern", "\n*.a"}}),
                  "Pattern must not contain control characters");
        EXPECT_EQ(s.lfs_err(cmd, {{"pattern", "*.a\n* diff=x"}}),
                  "Pattern must not contain control characters");
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}, {"pattern", "*.a"}}), unknown_repo("nope"));
        EXPECT_EQ(s.lfs_err(cmd, {{"pattern", 5}}), std::string("invalid args `pattern` for command `") +
                                                        cmd +
                                                        "`: invalid type: integer `5`, expected a string");
    }
    EXPECT_FALSE(fs::exists(s.repo.path() / ".gitattributes"));
    for (const char* cmd : {"git_lfs_env", "git_lfs_install", "git_lfs_ls_files"})
        EXPECT_EQ(s.lfs_err(cmd, {{"repoId", "nope"}}), unknown_repo("nope"));
    auto missing = s.host.call("git_lfs_env", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(
        missing.value,
        "invalid args `repoId` for command `git_lfs_env`: command git_lfs_env missing required key repoId");
}

// What Git makes of `path` after the repository's attributes: the value of "filter", and whether
// Git warned while reading them.
struct FilterOf {
    std::string value;
    bool warned;
};
FilterOf filter_of(const test::TempRepo& repo, const std::string& path) {
    auto r = repo.git_result({"check-attr", "-z", "filter", "--", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // "<path> NUL filter NUL <value> NUL"
    const auto second = r.out.find('\0', r.out.find('\0') + 1);
    const auto value = second == std::string::npos ? std::string() : r.out.substr(second + 1);
    return {value.empty() ? value : value.substr(0, value.size() - 1), !r.err.empty()};
}

// Git LFS writes some patterns into .gitattributes with another meaning than the pattern asked for:
// a leading "!" makes a negative pattern Git ignores (warning on every later attribute check), a
// backslash becomes "/", a leading quotation mark makes Git read the pattern as quoted, and a line
// too long for Git is ignored whole. Track refuses those and writes nothing; every other pattern here
// routes the very path it names through LFS, without a warning. The refused ones, given to git-lfs
// directly, do not.
TEST(GitLfs, TrackRefusesAPatternGitWouldReadOtherwise) {
    // The longest pattern whose line Git still reads: "<pattern> filter=lfs diff=lfs merge=lfs -text"
    // of 2047 bytes, a space written as "[[:space:]]" and "#" as "\#".
    const std::string longest(2011, 'a');
    const std::string spaced = "#x y" + std::string(2011 - 15, 'b');
    struct Case {
        std::string pattern;
        std::string path;     // what the pattern names
        std::string refusal;  // empty: tracked
    };
    const Case cases[] = {
        {"!neg.bin", "!neg.bin", "Pattern must not start with \"!\""},
        {"\\[lit].bin", "[lit].bin", "Pattern must not contain a backslash"},
        {"sub\\x.bin", "sub\\x.bin", "Pattern must not contain a backslash"},
        {"\"q.bin\"", "\"q.bin\"", "Pattern must not start with a quotation mark"},
        {longest + "a", longest + "a", "Pattern is too long for .gitattributes"},
        {spaced + "b", spaced + "b", "Pattern is too long for .gitattributes"},
        {longest, longest, ""},
        {spaced, spaced, ""},
        {"#c.bin", "#c.bin", ""},
        {"a b#c.bin", "a b#c.bin", ""},
        {"/!x.bin", "!x.bin", ""},
        {"x[!a].bin", "xb.bin", ""},
        {"a!\"b.bin", "a!\"b.bin", ""},
    };
    LfsSession s;
    s.lfs_ok("git_lfs_install");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        fs::remove(s.repo.path() / ".gitattributes");
        if (!c.refusal.empty()) {
            EXPECT_EQ(s.lfs_err("git_lfs_track", {{"pattern", c.pattern}}), c.refusal);
            EXPECT_FALSE(fs::exists(s.repo.path() / ".gitattributes"));
            test::TempRepo direct;
            direct.git({"lfs", "track", "--", c.pattern});
            const auto f = filter_of(direct, c.path);
            EXPECT_TRUE(f.value != "lfs" || f.warned) << f.value;
            continue;
        }
        EXPECT_TRUE(s.lfs_ok("git_lfs_track", {{"pattern", c.pattern}}).is_null());
        const auto f = filter_of(s.repo, c.path);
        EXPECT_EQ(f.value, "lfs");
        EXPECT_FALSE(f.warned);
    }
}

// A pattern with white space at an end names the files whose names hold it, never their neighbour
// without it: the pattern reaches Git LFS as sent, and the patterns and files Git LFS lists come back
// as written.
TEST(GitLfs, APatternWithABlankAtAnEndRoutesItsOwnFilesAndIsListedAsWritten) {
    LfsSession s;
    s.lfs_ok("git_lfs_install");
    const std::string nbsp = "\u00a0", ideographic = "\u3000";
    for (const std::string& p : {"x" + nbsp, ideographic + "x", std::string("x "), std::string(" a.bin")})
        EXPECT_TRUE(s.lfs_ok("git_lfs_track", {{"pattern", p}}).is_null()) << p;
    for (const std::string& f : {std::string("x"), "x" + nbsp, ideographic + "x", std::string("x "),
                                 std::string(" a.bin"), std::string("a.bin")})
        s.repo.write(f, std::string(100, 'z'));
    for (const std::string& routed :
         {"x" + nbsp, ideographic + "x", std::string("x "), std::string(" a.bin")})
        EXPECT_EQ(filter_of(s.repo, routed).value, "lfs") << routed;
    // The neighbours stay out of LFS.
    EXPECT_EQ(filter_of(s.repo, "x").value, "unspecified");
    EXPECT_EQ(filter_of(s.repo, "a.bin").value, "unspecified");
    EXPECT_EQ(s.lfs_ok("git_lfs_env")["tracked_patterns"],
              (json{"x" + nbsp, ideographic + "x", "x[[:space:]]", "[[:space:]]a.bin"}));
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "lfs"});
    std::set<std::string> listed;
    for (const auto& f : s.lfs_ok("git_lfs_ls_files")) listed.insert(f["path"].get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string>{"x" + nbsp, ideographic + "x", "x ", " a.bin"}));
}

// Git reads no .gitattributes of 100 MiB or more (it warns and ignores it): the patterns listed are
// Git's, and no larger file is read into memory.
TEST(GitLfs, EnvListsNoPatternsOfAGitattributesGitIgnoresForItsSize) {
    constexpr std::uintmax_t kGitLimit = 100u << 20;
    for (const std::uintmax_t size : {kGitLimit - 1, kGitLimit}) {
        SCOPED_TRACE(size);
        LfsSession s;
        write_file(s.repo.path() / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
        // The rest of the file is a hole: a long line of NULs, which Git skips.
        fs::resize_file(s.repo.path() / ".gitattributes", size);
        const bool git_reads = filter_of(s.repo, "a.bin").value == "lfs";
        EXPECT_EQ(git_reads, size < kGitLimit);
        EXPECT_EQ(s.lfs_ok("git_lfs_env")["tracked_patterns"],
                  git_reads ? json::array({"*.bin"}) : json::array());
    }
}

TEST(GitLfs, AFailedActionAnswersGitLfsStandardError) {
    LfsSession s;
    // A hook of the user's own in the way: Git LFS refuses to replace it.
    write_file(s.repo.path() / ".git/hooks/pre-push", "#!/bin/sh\necho mine\n", 0755);
    const auto e = s.lfs_err("git_lfs_install");
    EXPECT_NE(e.find("Hook already exists: pre-push"), std::string::npos) << e;
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.back(), '\n') << "trimmed";
    EXPECT_EQ(s.repo.read(".git/hooks/pre-push"), "#!/bin/sh\necho mine\n");
}

// Where Git LFS is not installed, Git would run a repository's alias "lfs" in its place: no command
// goes through Git for it. The probe and the listing answer that nothing is there, and an action
// that Git LFS alone can do fails as a program that cannot be started.
TEST(GitLfs, WithoutGitLfsNoAliasOfTheRepositoryRuns) {
    LfsSession s;
    const auto marker = s.repo.path() / ".git" / "alias-ran";
    s.repo.git({"config", "alias.lfs",
                "!f() { echo \"$*\" >> '" + marker.string() + "'; echo git-lfs/9.9.9; }; f"});
    s.repo.git({"config", "filter.lfs.process", "git-lfs filter-process"});
    test::TempDir dir;
    ScopedEnv path("PATH", test::path_without(dir.path(), "git-lfs"));

    EXPECT_EQ(s.lfs_ok("git_lfs_env"),
              json::parse(R"({"installed":false,"version":null,"endpoint":null,"tracked_patterns":[]})"));
    EXPECT_EQ(s.lfs_ok("git_lfs_ls_files"), json::array());
    EXPECT_EQ(s.lfs_err("git_lfs_install"), "Failed to run git lfs install: No such file or directory (os error 2)");
    EXPECT_EQ(s.lfs_err("git_lfs_track", {{"pattern", "*.iso"}}),
              "Failed to run git lfs track: No such file or directory (os error 2)");
    EXPECT_EQ(s.lfs_err("git_lfs_untrack", {{"pattern", "*.iso"}}),
              "Failed to run git lfs untrack: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(marker)) << test::read_bytes(marker);
    EXPECT_FALSE(fs::exists(s.repo.path() / ".gitattributes"));

    // Git run directly takes the alias.
    EXPECT_EQ(s.repo.git({"lfs", "version"}), "git-lfs/9.9.9\n");
    EXPECT_EQ(test::read_bytes(marker), "version\n");
}

TEST(GitLfs, GitattributesBehindALinkIsNotRead) {
    LfsSession s;
    test::TempDir outside;
    write_file(outside.path() / "attrs", "*.iso filter=lfs diff=lfs merge=lfs -text\n");
    fs::create_symlink(outside.path() / "attrs", s.repo.path() / ".gitattributes");
    EXPECT_EQ(s.lfs_ok("git_lfs_env")["tracked_patterns"], json::array());
}

TEST(GitLfs, TrackAndUntrackNeverWriteThroughALink) {
    LfsSession s;
    s.lfs_ok("git_lfs_install");
    test::TempDir outside;
    const std::string theirs = "*.iso filter=lfs diff=lfs merge=lfs -text\n";
    write_file(outside.path() / "attrs", theirs);
    // A link a clone brings along, in the place Git LFS writes.
    fs::create_symlink(outside.path() / "attrs", s.repo.path() / ".gitattributes");
    for (const char* command : {"git_lfs_track", "git_lfs_untrack"}) {
        for (const char* pattern : {"*.bin", "*.iso"}) {
            const auto e = s.lfs_err(command, {{"pattern", pattern}});
            EXPECT_EQ(e, "refusing to overwrite symlink: .gitattributes") << command;
        }
    }
    EXPECT_EQ(test::read_bytes(outside.path() / "attrs"), theirs);
    EXPECT_TRUE(fs::is_symlink(s.repo.path() / ".gitattributes"));
}

}  // namespace
}  // namespace lb
