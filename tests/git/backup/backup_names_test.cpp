// Backup reference names, times, slugs, pruning selection, the failure record and the argument lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/git/backup/backup.h"
#include "src/git/backup/backup_list.h"

namespace lb {
namespace {

// Checks the text rules behind backups on fixed strings, without running Git. Slugs and times go
// into reference names and messages; backup_ref_millis reads the time back out of a name; and
// select_expired_backups uses those times to turn a name listing into delete lines in the form
// that git update-ref --stdin reads. The remaining tests fix the error record for a failed backup,
// the sorting of ignored files into two classes and the exact Git argument lists.
TEST(SlugifyAscii, KeepsOneCharacterPerCodePoint) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"branch-delete-Feature/Login", "branch-delete-feature-login"},
        {"caf\xC3\xA9", "caf-"},      // two bytes, one character
        {"\xF0\x9F\x98\x80x", "-x"},  // four bytes, one character
        {"a  b__C", "a--b--c"},       // nothing collapsed
        {"", ""},
        {"Z9z", "z9z"},
        {"\xFF\xFEok", "--ok"},  // stray bytes count one each
    };
    for (const auto& c : cases) EXPECT_EQ(slugify_ascii(c.in), c.out) << c.in;
}

TEST(BackupRefMillis, ReadsOnlyTheDigitsRightAfterTheNamespace) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> ms;
    };
    // The slash after the namespace may be missing or doubled, but the next character must be a
    // digit, so backups/1 and x42 have no time. Reading stops at the first character that is not a
    // digit: 1234567890000_2 gives 1234567890000. A number above INT64_MAX gives no value instead
    // of being cut to the limit.
    const std::vector<Case> cases = {
        {"refs/larchbow/backup/42-x", 42},
        {"refs/larchbow/backup//42-x", 42},
        {"refs/larchbow/backup42-x", 42},
        {"refs/larchbow/backup/1234567890000_2-reset-hard", 1234567890000},
        {"refs/larchbow/backup/x42", std::nullopt},
        {"refs/larchbow/backups/1", std::nullopt},
        {"refs/larchbow/backup/12345678901234567890-x", std::nullopt},  // does not fit
        {"refs/larchbow/backup/9223372036854775807-x", INT64_MAX},
        {"refs/larchbow/backup/keep", std::nullopt},
        {"refs/larchbow/backu", std::nullopt},
        {"refs/heads/1234", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_ref_millis(c.name), c.ms) << c.name;
}

TEST(FormatBackupTime, UtcSecondsWithOffset) {
    EXPECT_EQ(format_backup_time(0), "1970-01-01T00:00:00+00:00");
    // Milliseconds are dropped, not rounded: 999 is still second 0.
    EXPECT_EQ(format_backup_time(999), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_backup_time(1234567890000), "2009-02-13T23:31:30+00:00");
    EXPECT_EQ(format_backup_time(-1), "1969-12-31T23:59:59+00:00");  // floor, not toward zero
    // 2000 is divisible by 400, so it has a leap day although it is a century year.
    EXPECT_EQ(format_backup_time(951782400000), "2000-02-29T00:00:00+00:00");
    // Years are padded to four digits, and times far before 1970 still work.
    EXPECT_EQ(format_backup_time(-62135596800000), "0001-01-01T00:00:00+00:00");
}

// Builds a listing with the newest name first, as backup_ref_names_args asks Git to sort it. That
// holds while all the numbers have the same count of digits, since names are compared as text.
std::string names(int count, std::int64_t first_ms, std::int64_t step) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "refs/larchbow/backup/" + std::to_string(first_ms - i * step) + "-op\n";
    return s;
}

TEST(SelectExpiredBackups, KeepsFiftyNewestAndEverythingYoung) {
    const std::int64_t now = 1'700'000'000'000;
    // The distance of 1,209,600,000 ms is 14 days.
    const std::int64_t cutoff = now - 1'209'600'000;
    // 60 young backups: nothing to delete.
    EXPECT_EQ(select_expired_backups(names(60, now, 1000), cutoff), "");
    // 60 old backups: the 10 smallest names go, one line each, in listing order.
    std::string old = names(60, cutoff - 1, 1);
    std::string expect;
    for (int i = 50; i < 60; ++i)
        expect += "delete refs/larchbow/backup/" + std::to_string(cutoff - 1 - i) + "-op\n";
    EXPECT_EQ(select_expired_backups(old, cutoff), expect);
    // Exactly at the cutoff is still kept.
    EXPECT_EQ(select_expired_backups(
                  names(50, now, 1) + "refs/larchbow/backup/" + std::to_string(cutoff) + "-x\n", cutoff),
              "");
}

TEST(SelectExpiredBackups, UntimedNameBeyondFiftyIsDeleted) {
    const std::int64_t now = 1'700'000'000'000;
    // Puts keep at place 51 and the young one at 52. The carriage return must not reach the delete
    // line, where it would become part of the name, and the last name must be read without a line
    // feed.
    std::string listing = names(50, now, 1) + "refs/larchbow/backup/keep\r\nrefs/larchbow/backup/" +
                          std::to_string(now) + "-young";  // no final line feed
    EXPECT_EQ(select_expired_backups(listing, now - 1'209'600'000), "delete refs/larchbow/backup/keep\n");
    // Within the fifty greatest names an untimed reference stays.
    EXPECT_EQ(select_expired_backups("refs/larchbow/backup/keep\n", now), "");
}

TEST(BackupFailedError, AlwaysGitCommandFailedWithStderrText) {
    GitCommandError timeout = git_error(ErrorCode::Timeout, "git timed out after 120s");
    timeout.repo_id = "r1";
    // The original code, Timeout, is replaced by GitCommandFailed and survives only as text in the
    // message. The repo_id is not carried over, and missing Git output becomes an empty string
    // instead of staying unset.
    auto e = backup_failed_error("discard", timeout);
    EXPECT_EQ(e.code, ErrorCode::GitCommandFailed);
    EXPECT_EQ(e.message, "backup before discard failed, nothing was changed: git timed out after 120s");
    ASSERT_TRUE(e.git_stderr.has_value());
    EXPECT_EQ(*e.git_stderr, "");
    EXPECT_FALSE(e.repo_id.has_value());

    GitCommandError failed = git_error(ErrorCode::Io, "git update-ref failed");
    failed.git_stderr = "fatal: bad object\n";
    auto f = backup_failed_error("stash-drop", failed);
    EXPECT_EQ(f.message, "backup before stash-drop failed, nothing was changed: git update-ref failed");
    // Git's own output is passed on unchanged, including its final line feed.
    EXPECT_EQ(f.git_stderr, "fatal: bad object\n");
    EXPECT_EQ(
        error_json_text(f),
        R"({"code":"git_command_failed","message":"backup before stash-drop failed, nothing was changed: )"
        R"(git update-ref failed","git_stderr":"fatal: bad object\n","repo_id":null})");
}

TEST(IgnoredFileClass, ConfigurationAndKeysFirst) {
    struct Case {
        std::string path;
        int cls;
    };
    // Only the last path part counts, so dir.json/file is 1, and only its final extension, so
    // a.json.bak is 1. Case is ignored, as SERVER.PEM shows. A folder or an empty path falls into
    // class 1.
    const std::vector<Case> cases = {
        {".env", 0},       {"sub/.npmrc", 0}, {"certs/SERVER.PEM", 0}, {"a/id.key", 0}, {"settings.json", 0},
        {"c.yml", 0},      {"c.yaml", 0},     {"pyproject.toml", 0},   {"x.ini", 0},    {"nginx.conf", 0},
        {".env.local", 0}, {"app.local", 0},  {"build.o", 1},          {"dir/", 1},     {"", 1},
        {"README", 1},     {"a.json.bak", 1}, {"dir.json/file", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ignored_file_class(c.path), c.cls) << c.path;
}

TEST(BackupArgs, ExactLists) {
    using V = std::vector<std::string>;
    // from_git takes an id with the line feed Git prints after it, as here, or without one, as in
    // the next line.
    const ObjectId a = *ObjectId::from_git("1111111111111111111111111111111111111111\n");
    const ObjectId b = *ObjectId::from_git("2222222222222222222222222222222222222222");
    const ObjectId t = *ObjectId::from_git("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    const ObjectId parents[] = {a, b};
    struct Case {
        GitArgs args;
        V argv;
    };
    // Whole lists are compared, so a dropped flag or a changed order fails. Parents become -p
    // pairs in the order given, and an empty parent list adds none.
    const Case cases[] = {
        {backup_ref_create_args(ProgramArg::made_here("refs/larchbow/backup/5-x"), a),
         {"update-ref", "-m", "larchbow backup", "refs/larchbow/backup/5-x",
          "1111111111111111111111111111111111111111^{commit}", ""}},
        {backup_ref_names_args(),
         {"for-each-ref", "--sort=-refname", "--format=%(refname)", "refs/larchbow/backup"}},
        {snapshot_add_args(false), {"add", "--sparse", "-A", "--", "."}},
        {snapshot_add_args(true), {"add", "--sparse", "-A", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"}},
        {ignored_files_args(),
         {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"}},
        {ignored_add_args(),
         {"add", "--sparse", "-f", "--ignore-errors", "--pathspec-from-file=-", "--pathspec-file-nul"}},
        // a message is the value of -m whatever it starts with
        {backup_commit_args(ProgramArg::made_here("-m x\n\nLarchbow-Worktree: /w"), parents, t),
         {"commit-tree", "--no-gpg-sign", "-m", "-m x\n\nLarchbow-Worktree: /w", "-p",
          "1111111111111111111111111111111111111111", "-p", "2222222222222222222222222222222222222222",
          "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}},
        {backup_commit_args(ProgramArg::made_here("empty"), {}, t),
         {"commit-tree", "--no-gpg-sign", "-m", "empty", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}},
        {backup_refs_args(),
         {"for-each-ref", "--format=%(objectname)%00%(refname)%00%(contents:subject)%00%(contents:body)%00",
          "refs/larchbow/backup"}},
        {backup_files_args(),
         {"diff-tree", "--stdin", "-r", "-z", "-M", "--name-status", "--root", "--always",
          "--diff-merges=first-parent"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.args.argv(), c.argv);
        // This is false even for the lists that spell out --pathspec-from-file=- themselves, so it
        // does not tell whether a command reads paths from standard input.
        EXPECT_FALSE(c.args.pathspec_input());
    }
}

}  // namespace
}  // namespace lb
