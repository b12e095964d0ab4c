// The unified-diff parser on output made by real Git in temporary repositories.
#include "src/git/diff/unified_diff.h"
#include "src/git/diff/diff_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;

// One line per record: "path|status|bin|+adds|-dels" then one line per hunk and its lines.
std::string describe(const FileDiff& f) {
    // The counts come from the record's own fields and are not recounted from the lines below, so
    // a parser that miscounts fails the comparison even when its lines are right.
    std::string s = f.path + "|" + f.status + "|" + (f.is_binary ? "bin" : "txt") + "|+" +
                    std::to_string(f.additions) + "|-" + std::to_string(f.deletions) + "\n";
    // The header text and the four parsed numbers are printed side by side, so a test sees both
    // what Git wrote and how it was read: "@@ -1 +1 @@" must come out with {1,1,1,1}.
    for (const auto& h : f.hunks) {
        s += "  " + std::string(h.header) + " {" + std::to_string(h.old_start) + "," +
             std::to_string(h.old_lines) + "," + std::to_string(h.new_start) + "," +
             std::to_string(h.new_lines) + "}\n";
        for (const auto& l : h.lines) {
            s += "    ";
            // Any kind other than Add or Del prints as a space, so an empty context line comes out
            // as four spaces of indent, one space for its kind and nothing more.
            s += l.type == DiffLineKind::Add ? '+' : l.type == DiffLineKind::Del ? '-' : ' ';
            s += std::string(l.content) + "\n";
        }
    }
    return s;
}

// Two records of one path would fold into one entry here, the later one winning. The tests that
// use this map therefore assert the number of records first. Looking up a path that has no record
// yields an empty string, which then fails the comparison.
std::map<std::string, std::string> by_path(const std::vector<FileDiff>& files) {
    std::map<std::string, std::string> m;
    for (const auto& f : files) m[f.path] = describe(f);
    return m;
}

// Rename detection and three context lines are set here because the expected hunks depend on them.
// The extra arguments go last, which lets a caller pass "--cached" or a revision such as "HEAD".
// The caller must keep the returned text in a variable for as long as it uses the records parsed
// from it.
std::string diff(const test::TempRepo& repo, std::vector<std::string> extra = {}) {
    auto args = fixed_diff_args().argv();
    args.insert(args.end(), {"--find-renames", "--unified=3"});
    args.insert(args.end(), extra.begin(), extra.end());
    return repo.git(args);
}

// The records are views into the text: a text that dies with the call is refused when compiling.
template <class T>
concept ParsesDiffFrom = requires(T&& text) {
    // T carries the kind of argument: std::string stands for a temporary, std::string& for a named
    // string. The forward keeps that difference, so the overload chosen is the one a real call
    // would get.
    parse_unified_diff(std::forward<T>(text));
};
static_assert(!ParsesDiffFrom<std::string>);
static_assert(ParsesDiffFrom<std::string&>);
static_assert(ParsesDiffFrom<const std::string&>);
// A view is accepted even as a temporary, because it does not own the characters; they live on
// when the view is gone.
static_assert(ParsesDiffFrom<std::string_view>);
// A string literal lasts for the whole program, which is what lets the tests below pass literals
// straight to the parser.
static_assert(ParsesDiffFrom<const char (&)[3]>);

TEST(ParseUnifiedDiff, ReadsEveryKindOfUnstagedChangeAsGitWroteIt) {
    test::TempRepo repo;
    const std::string heading_file = "Options -x +y\n1\n2\n3\n4\n5\n6\n7\n8\nold\n";
    repo.write("plain.txt", "one\ntwo\nthree\n");
    repo.write("with space.txt", "a\n");
    repo.write("\xc3\xa9 dir/na\xc3\xafve.txt", "x\n");
    // A tab or a double quote in a name makes Git put the name in quotes with backslash escapes,
    // so the parser has to undo them to get this path back.
    repo.write("tab\tand\"quote.txt", "x\n");
    repo.write("notes.patch", "intro\n");
    repo.write("words.txt", "w\n");
    repo.write("heading.txt", heading_file);
    // Neither version ends in a newline, so Git writes its marker twice, once after the deleted
    // line and once after the added one.
    repo.write("nonl.txt", "a\nb");
    repo.write("crlf.txt", "l1\r\nl2\r\nl3\r\n");
    repo.write("blank.txt", "a\n\nb\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});

    repo.write("plain.txt", "one\nTWO\nthree\n");
    repo.write("with space.txt", "b\n");
    repo.write("\xc3\xa9 dir/na\xc3\xafve.txt", "y\n");
    repo.write("tab\tand\"quote.txt", "y\n");
    // In the diff this line differs from a real section start by its leading plus sign alone.
    // Taken for a section, it would add an eleventh record.
    repo.write("notes.patch", "intro\ndiff --git a/x b/x\n");
    repo.write("words.txt", "w\nBinary files a and b differ\n");
    repo.write("heading.txt", "Options -x +y\n1\n2\n3\n4\n5\n6\n7\n8\nnew\n");
    repo.write("nonl.txt", "a\nc");
    repo.write("crlf.txt", "l1\r\nL2\r\nl3\r\n");
    repo.write("blank.txt", "a\n\nc\n");
    repo.git({"config", "diff.suppressBlankEmpty", "true"});

    auto out = diff(repo);
    auto files = parse_unified_diff(out);
    // This has to stop the test on failure: by_path would hide a doubled record, and the raw diff
    // printed here shows what the parser was given.
    ASSERT_EQ(files.size(), 10u) << out;
    auto m = by_path(files);

    // The range counts take context in: two context lines and one deletion make the old 3, the
    // same two and one addition the new 3.
    EXPECT_EQ(
        m["plain.txt"],
        "plain.txt|M|txt|+1|-1\n  @@ -1,3 +1,3 @@ {1,3,1,3}\n     one\n    -two\n    +TWO\n     three\n");
    EXPECT_EQ(m["with space.txt"], "with space.txt|M|txt|+1|-1\n  @@ -1 +1 @@ {1,1,1,1}\n    -a\n    +b\n");
    EXPECT_EQ(m["\xc3\xa9 dir/na\xc3\xafve.txt"],
              "\xc3\xa9 dir/na\xc3\xafve.txt|M|txt|+1|-1\n  @@ -1 +1 @@ {1,1,1,1}\n    -x\n    +y\n");
    EXPECT_EQ(m["tab\tand\"quote.txt"],
              "tab\tand\"quote.txt|M|txt|+1|-1\n  @@ -1 +1 @@ {1,1,1,1}\n    -x\n    +y\n");
    // Content that looks like Git's own lines stays content.
    EXPECT_EQ(m["notes.patch"],
              "notes.patch|M|txt|+1|-0\n  @@ -1 +1,2 @@ {1,1,1,2}\n     intro\n    +diff --git a/x b/x\n");
    EXPECT_EQ(m["words.txt"],
              "words.txt|M|txt|+1|-0\n  @@ -1 +1,2 @@ {1,1,1,2}\n     w\n    +Binary files a and b differ\n");
    // A heading with words that look like ranges does not void the header.
    EXPECT_EQ(m["heading.txt"],
              "heading.txt|M|txt|+1|-1\n  @@ -7,4 +7,4 @@ Options -x +y {7,4,7,4}\n     6\n     7\n     8\n"
              "    -old\n    +new\n");
    // "\ No newline at end of file" is not a line of the file.
    EXPECT_EQ(m["nonl.txt"], "nonl.txt|M|txt|+1|-1\n  @@ -1,2 +1,2 @@ {1,2,1,2}\n     a\n    -b\n    +c\n");
    // The CR of a CRLF file belongs to the line.
    EXPECT_EQ(
        m["crlf.txt"],
        "crlf.txt|M|txt|+1|-1\n  @@ -1,3 +1,3 @@ {1,3,1,3}\n     l1\r\n    -l2\r\n    +L2\r\n     l3\r\n");
    // With diff.suppressBlankEmpty Git writes an empty context line as an empty line.
    EXPECT_EQ(m["blank.txt"],
              "blank.txt|M|txt|+1|-1\n  @@ -1,3 +1,3 @@ {1,3,1,3}\n     a\n     \n    -b\n    +c\n");
}

TEST(ParseUnifiedDiff, ReadsStagedRenamesBinaryModeEmptyNewAndDeletedFiles) {
    test::TempRepo repo;
    repo.write("old name.txt", "same\ncontent\nhere\n");
    // The length is given because the content starts with a NUL; built from the bare literal, the
    // string would be empty. The NUL is also what makes Git treat the file as binary.
    repo.write("image.bin", std::string("\0\1\2", 3));
    repo.write("tool.sh", "echo hi\n");
    repo.write("gone.txt", "bye\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});

    // The content stays the same, so Git reports a pure rename without any hunk, and the record
    // carries the new name.
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("image.bin", std::string("\0\1\3", 3));
    ::chmod((repo.path() / "tool.sh").c_str(), 0755);
    // For an empty new file Git writes no "---" and "+++" lines and no hunk, so the path has to be
    // found elsewhere in the section.
    repo.write("empty.txt", "");
    repo.write("added.txt", "n1\nn2\n");
    repo.git({"rm", "-q", "gone.txt"});
    // This second add stages the new mode of tool.sh along with the changed and new files;
    // "--cached" would not show them otherwise.
    repo.git({"add", "-A"});

    auto out = diff(repo, {"--cached"});
    auto files = parse_unified_diff(out);
    // Seven paths are touched but six records come out, because the old and the new name of the
    // rename share one.
    ASSERT_EQ(files.size(), 6u) << out;
    auto m = by_path(files);
    // The status is M throughout this test, for the renamed, new and deleted files too: the
    // parser's records don't tell these cases apart by status.
    EXPECT_EQ(m["new name.txt"], "new name.txt|M|txt|+0|-0\n");
    EXPECT_EQ(m["image.bin"], "image.bin|M|bin|+0|-0\n");
    EXPECT_EQ(m["tool.sh"], "tool.sh|M|txt|+0|-0\n");
    EXPECT_EQ(m["empty.txt"], "empty.txt|M|txt|+0|-0\n");
    // A side that does not exist has start 0 and count 0. Here that is the old side; for the
    // deleted file below it is the new one.
    EXPECT_EQ(m["added.txt"], "added.txt|M|txt|+2|-0\n  @@ -0,0 +1,2 @@ {0,0,1,2}\n    +n1\n    +n2\n");
    EXPECT_EQ(m["gone.txt"], "gone.txt|M|txt|+0|-1\n  @@ -1 +0,0 @@ {1,1,0,0}\n    -bye\n");
}

// Git writes a path whose type changed as its deletion followed by its creation: one record holds
// both halves, in that order. A deleted file beside a new one of another name stays two records.
TEST(ParseUnifiedDiff, APathWhoseTypeChangedIsOneRecordOfBothHalves) {
    test::TempRepo repo;
    repo.write("file", "now a file\n");
    fs::create_symlink("target", repo.path() / "link");
    repo.write("image", std::string("\0\1\2", 3));
    repo.write("d", "plain\n");
    repo.write("sub", "was a file\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});

    fs::remove(repo.path() / "file");
    // Git stores a link as a small blob holding the target's text, so this target shows up as an
    // added line. It does not need to exist.
    fs::create_symlink("nowhere", repo.path() / "file");
    fs::remove(repo.path() / "link");
    repo.write("link", "now text\n");
    fs::remove(repo.path() / "image");
    fs::create_symlink("elsewhere", repo.path() / "image");
    fs::remove(repo.path() / "d");
    // The folder takes the place of the file d. Its content is untracked until the next add, so
    // the unstaged diff has the deletion of d and nothing about d/x.
    repo.write("d/x", "inside\n");
    const std::string unstaged = diff(repo);
    // The additions and deletions are the sums of both halves, and the two hunks keep their own
    // ranges.
    const auto want_file =
        "file|M|txt|+1|-1\n  @@ -1 +0,0 @@ {1,1,0,0}\n    -now a file\n  @@ -0,0 +1 @@ {0,0,1,1}\n    "
        "+nowhere\n";
    const auto want_link =
        "link|M|txt|+1|-1\n  @@ -1 +0,0 @@ {1,1,0,0}\n    -target\n  @@ -0,0 +1 @@ {0,0,1,1}\n    +now "
        "text\n";
    // The deleted half is binary and has no lines, the created half is a text hunk. The record is
    // marked binary and still keeps that hunk, so a binary record may have lines.
    const auto want_image = "image|M|bin|+1|-0\n  @@ -0,0 +1 @@ {0,0,1,1}\n    +elsewhere\n";
    auto files = parse_unified_diff(unstaged);
    // The file sub has not been touched yet, so four paths differ. Git lists them in path order,
    // which is why the records can be checked by index.
    ASSERT_EQ(files.size(), 4u) << unstaged;
    EXPECT_EQ(describe(files[0]), "d|M|txt|+0|-1\n  @@ -1 +0,0 @@ {1,1,0,0}\n    -plain\n");
    EXPECT_EQ(describe(files[1]), want_file);
    EXPECT_EQ(describe(files[2]), want_image);
    EXPECT_EQ(describe(files[3]), want_link);

    // A submodule in the file's place, staged.
    fs::remove(repo.path() / "sub");
    test::run(repo.path(), {"git", "init", "-q", "sub"});
    // Git records a submodule by the commit it has checked out, so the inner repository needs one
    // before the outer add can succeed. An empty commit is enough.
    test::run(repo.path() / "sub", {"git", "commit", "-q", "--allow-empty", "-m", "inner"});
    repo.git({"add", "-A"});
    const std::string staged = diff(repo, {"--cached"});
    // The new records point into another text, which is why both diffs stay in variables of their
    // own until the test ends.
    files = parse_unified_diff(staged);
    // d and d/x are neighbours, one deleted and one created, and still count as two: the paths
    // must be equal for two halves to be joined.
    ASSERT_EQ(files.size(), 6u) << staged;
    EXPECT_EQ(describe(files[1]), "d/x|M|txt|+1|-0\n  @@ -0,0 +1 @@ {0,0,1,1}\n    +inside\n");
    EXPECT_EQ(describe(files[2]), want_file);
    EXPECT_EQ(describe(files[4]), want_link);
    // The hash depends on the time of the commit, so it is read back instead of being written into
    // the expected text.
    const std::string inner = test::trim_nl(test::run(repo.path() / "sub", {"git", "rev-parse", "HEAD"}).out);
    EXPECT_EQ(describe(files[5]),
              "sub|M|txt|+1|-1\n  @@ -1 +0,0 @@ {1,1,0,0}\n    -was a file\n"
              "  @@ -0,0 +1 @@ {0,0,1,1}\n    +Subproject commit " +
                  inner + "\n");
}

TEST(ParseUnifiedDiff, FixedOptionsOverrideTheUsersDiffConfiguration) {
    test::TempRepo repo;
    repo.write("a file.txt", "1\n2\n");
    repo.write("moved.txt", "m1\nm2\nm3\nm4\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("a file.txt", "1\n3\n");
    // The move is staged by Git itself, while the edit above is left unstaged. So "--cached"
    // yields the rename as its first record, and "HEAD" covers both changes.
    repo.git({"mv", "moved.txt", "moved2.txt"});
    // The records are views into the text they are read from: each text is kept while they are.
    const std::string plain_cached = diff(repo, {"--cached"});
    const std::string plain_head = diff(repo, {"HEAD"});
    // This is a string of its own and no longer depends on the text, unlike plain_all, whose
    // records do.
    auto plain = describe(parse_unified_diff(plain_cached).at(0));
    auto plain_all = parse_unified_diff(plain_head);

    // All the settings are in force together for the second pair of diffs. Several would break the
    // parsing if they got through: other path prefixes, colour codes around the lines, or an
    // external program, here one that prints nothing.
    const std::vector<std::pair<std::string, std::string>> configs = {
        {"diff.noprefix", "true"}, {"diff.mnemonicPrefix", "true"}, {"color.ui", "always"},
        {"color.diff", "always"},  {"diff.external", "false"},      {"diff.submodule", "log"},
        {"diff.renames", "false"}, {"core.quotePath", "false"},     {"diff.relative", "true"},
    };
    for (const auto& [k, v] : configs) repo.git({"config", k, v});
    const std::string configured_cached = diff(repo, {"--cached"});
    const std::string configured_head = diff(repo, {"HEAD"});
    EXPECT_EQ(describe(parse_unified_diff(configured_cached).at(0)), plain);
    auto configured_all = parse_unified_diff(configured_head);
    // The loop below indexes both lists by the same number, so unequal lengths have to end the
    // test here.
    ASSERT_EQ(configured_all.size(), plain_all.size());
    for (std::size_t i = 0; i < plain_all.size(); ++i)
        EXPECT_EQ(describe(configured_all[i]), describe(plain_all[i]));
}

TEST(ParseUnifiedDiff, HandlesTextThatIsNotOrdinaryGitOutput) {
    EXPECT_TRUE(parse_unified_diff("").empty());
    EXPECT_TRUE(parse_unified_diff(" \n\t\r\n\n").empty());
    // Text before the first section, and a section whose header can't be read.
    EXPECT_TRUE(parse_unified_diff("garbage\n+x\n").empty());
    // Without names there is no path to file the section under, so its hunk is dropped with it
    // although the hunk is well formed.
    EXPECT_TRUE(parse_unified_diff("diff --git \n@@ -1 +1 @@\n-a\n+b\n").empty());

    // CR LF output: structure reads the same, the header loses its CR.
    auto crlf = parse_unified_diff("diff --git a/x b/x\r\n--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n");
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0].path, "x");
    EXPECT_EQ(crlf[0].hunks.at(0).header, "@@ -1 +1 @@");
    EXPECT_EQ(crlf[0].additions, 1u);

    // A header that can't be read opens no hunk: its lines join the hunk before.
    auto bad = parse_unified_diff("diff --git a/x b/x\n@@ -1 +1 @@\n-a\n+b\n@@ -x +2 @@\n+c\n");
    ASSERT_EQ(bad.size(), 1u);
    ASSERT_EQ(bad[0].hunks.size(), 1u);
    // The first header promised one old and one new line, and -a and +b have used them up. The +c
    // after the unread header is still added as a third.
    EXPECT_EQ(bad[0].hunks[0].lines.size(), 3u);

    // A combined diff of an unmerged path is not read, and does not spill into the section before.
    auto cc = parse_unified_diff(
        "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"
        "diff --cc y\nindex 1,2..3\n--- a/y\n+++ b/y\n@@@ -1,1 -1,1 +1,5 @@@\n++<<<<<<< HEAD\n");
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].hunks.at(0).lines.size(), 2u);

    // Lines within the header counts are read even when they look like headers.
    auto inner = parse_unified_diff("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- a\n+++ b\n");
    ASSERT_EQ(inner.size(), 1u);
    // Two old and two new lines are still due after the header, so "--- a" is read as the deletion
    // of "-- a" and not as a file header.
    EXPECT_EQ(inner[0].deletions, 1u);
    EXPECT_EQ(inner[0].additions, 1u);
    EXPECT_EQ(inner[0].hunks[0].lines[0].content, "-- a");
}

TEST(UnquoteCStyle, ReadsGitsQuotedNames) {
    auto q = unquote_c_style(R"("a\tb\"c\\d\303\251e" rest)");
    ASSERT_TRUE(q);
    // The literal is split before the e because a hex escape takes in any hex digit that follows
    // it.
    EXPECT_EQ(q->first,
              "a\tb\"c\\d\xc3\xa9"
              "e");
    EXPECT_EQ(q->second, 21u);
    EXPECT_FALSE(unquote_c_style(R"("open)"));
    // 9 is not an octal digit, so the whole name is refused instead of being returned in part.
    EXPECT_FALSE(unquote_c_style(R"("bad\9")"));
    EXPECT_FALSE(unquote_c_style("plain"));
}

TEST(NameFromGitLine, ReadsPlainQuotedAndBlankNames) {
    EXPECT_EQ(name_from_git_line("a/x b/x"), "x");
    // The name itself contains " b/", so the line can be split in several places. The right split
    // gives the same name on both sides, "a b/c"; the first one would leave "a" against "c b/a
    // b/c".
    EXPECT_EQ(name_from_git_line("a/a b/c b/a b/c"), "a b/c");
    EXPECT_EQ(name_from_git_line(R"("a/\303\251" "b/\303\251")"), "\xc3\xa9");
    // Git quotes the two names independently, so one may be quoted and the other plain. In both
    // orders the answer is the second name, the new one.
    EXPECT_EQ(name_from_git_line(R"(a/x "b/y\tz")"), "y\tz");
    EXPECT_EQ(name_from_git_line(R"("a/y\tz" b/x)"), "x");
    EXPECT_FALSE(name_from_git_line(""));
    EXPECT_FALSE(name_from_git_line("nothing"));
}

TEST(NewFileDiff, ListsEveryLineOnceAndOnlyRegularUtf8Files) {
    auto two = new_file_diff_from_text("f", "a\nb\n");
    ASSERT_TRUE(two);
    EXPECT_EQ(describe(two->diff), "f|A|txt|+2|-0\n  @@ -0,0 +1,2 @@ (new file) {0,0,1,2}\n    +a\n    +b\n");
    // A last line without a newline still counts as a line, while the final newline in the case
    // before does not start a third one.
    auto open_end = new_file_diff_from_text("f", "a\r\nb");
    ASSERT_TRUE(open_end);
    EXPECT_EQ(describe(open_end->diff),
              "f|A|txt|+2|-0\n  @@ -0,0 +1,2 @@ (new file) {0,0,1,2}\n    +a\r\n    +b\n");
    // An empty file gets a hunk too, with no lines and the new range 1,0.
    auto empty = new_file_diff_from_text("f", "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(describe(empty->diff), "f|A|txt|+0|-0\n  @@ -0,0 +1,0 @@ (new file) {0,0,1,0}\n");
    // The byte e9 opens a three-byte sequence in UTF-8, and the newline after it can't continue
    // one.
    EXPECT_FALSE(new_file_diff_from_text("f", "caf\xe9\n"));

    test::TempDir dir;
    EXPECT_FALSE(new_file_diff(dir.path(), "missing"));
    fs::create_directory(dir.path() / "folder");
    EXPECT_FALSE(new_file_diff(dir.path(), "folder"));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(new_file_diff(dir.path(), "fifo"));  // returns at once instead of waiting for a writer
}

}  // namespace
}  // namespace lb
