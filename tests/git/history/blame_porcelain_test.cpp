// Reading blame's porcelain output: real output of a file with a rename, commits met again in later
// groups and lines not committed yet; the odd lines Git never writes but a parser must survive; and
// the same records however the output is cut into pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "records/json_writer.h"
#include "src/git/history/blame_porcelain.h"
#include "tests/git/history/history_support.h"

namespace lb {
namespace {

using history_test::BlameFixture;

// The hash Git prints for lines that are not committed yet, in a repository with 40-digit names.
const std::string kZeros(40, '0');
// Forty hexadecimal digits are enough to pass as a hash, so the invented output needs no real
// commit. Two different ones show which commit a content line was given to.
const std::string kA(40, 'a');
const std::string kB(40, 'b');

// One expected record, owning its text. The date is in milliseconds while porcelain output gives
// seconds: an author-time of 1700000000 is expected as 1'700'000'000'000.
struct Want {
    std::uint32_t line_number;
    std::string content;
    std::string sha;
    std::string author;
    std::int64_t date;
};

// Compares record by record and field by field, so a failure names the field. The size check comes
// first because the loop indexes got by want's length. A fatal failure here leaves this helper
// alone, and the calling test runs on.
void expect_lines(const std::vector<BlameLine>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].line_number, want[i].line_number);
        EXPECT_EQ(got[i].content, want[i].content);
        EXPECT_EQ(got[i].sha, want[i].sha);
        EXPECT_EQ(got[i].author, want[i].author);
        EXPECT_EQ(got[i].date, want[i].date);
    }
}

// Returns Git's raw output. A failed run is recorded as a failure and gives an empty string, since
// a function that returns a value can't use ASSERT; the callers' own ASSERT checks then stop the
// test.
std::string real_blame(const test::TempRepo& repo, std::vector<std::string> args) {
    auto out = test::runner_git(repo.path(), args);
    EXPECT_TRUE(out.has_value());
    return out ? out->out : std::string();
}

TEST(BlamePorcelain, RealOutputWithRenameRepeatedCommitsAndUncommittedLines) {
    test::TempRepo repo;
    const auto f = history_test::make_blame_fixture(repo);
    const auto out = real_blame(repo, {"blame", "--porcelain", "--", BlameFixture::kPath});
    // Git names the former file for the lines it found there, and repeats no author for A's second group.
    ASSERT_NE(out.find("filename old.txt"), std::string::npos);
    const auto lines = parse_blame_porcelain(out);
    ASSERT_EQ(lines.size(), 7u);
    // The last line is uncommitted and carries the time of the run, which the test can't know
    // beforehand. It is taken from the result and checked only for being positive, so the
    // comparison below still covers that line's other fields.
    const std::int64_t not_committed_date = lines[6].date;
    EXPECT_GT(not_committed_date, 0);
    expect_lines(lines, {
                            {1, "one", f.first, "Ann", 1'700'000'000'000},
                            {2, "two", f.first, "Ann", 1'700'000'000'000},
                            {3, "THREE", f.second, "Bob", 1'700'001'000'000},
                            {4, "four", f.first, "Ann", 1'700'000'000'000},
                            {5, "five", f.first, "Ann", 1'700'000'000'000},
                            {6, "six", f.fourth, "Cy", 1'700'003'000'000},
                            {7, "\tseven", kZeros, "Not Committed Yet", not_committed_date},
                        });
}

TEST(BlamePorcelain, RealOutputAtARevisionBeforeTheRename) {
    test::TempRepo repo;
    const auto f = history_test::make_blame_fixture(repo);
    const auto lines =
        parse_blame_porcelain(real_blame(repo, {"blame", "--porcelain", f.second, "--", "old.txt"}));
    // At this revision the file still has its old name and five lines; lines six and seven came
    // later.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].sha, f.second);
    EXPECT_EQ(lines[3].sha, f.first);
    EXPECT_EQ(lines[3].author, "Ann");
}

// Hashes have 64 digits here, so a reader that expects 40 would find no header at all.
TEST(BlamePorcelain, RealOutputOfARepositoryOfSha256Objects) {
    test::TempDir dir;
    // The object format is chosen when a repository is created, so the test runs init itself.
    ASSERT_EQ(test::run(dir.path(), {"git", "init", "-q", "--object-format=sha256", "."}).exit_code, 0);
    // Git refuses to commit without an identity. Setting it in the repository also fixes the
    // author name checked at the end.
    test::git_in(dir.path(), {"config", "user.name", "Sam"});
    test::git_in(dir.path(), {"config", "user.email", "sam@example.com"});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Git adds it.
    std::ofstream(dir.path() / "a.txt") << "x\ny\n";
    test::git_in(dir.path(), {"add", "a.txt"});
    test::git_in(dir.path(), {"commit", "-q", "-m", "one"});
    const auto head = test::trim_nl(test::git_in(dir.path(), {"rev-parse", "HEAD"}));
    ASSERT_EQ(head.size(), 64u);
    auto out = test::runner_git(dir.path(), {"blame", "--porcelain", "--", "a.txt"});
    ASSERT_TRUE(out.has_value());
    const auto lines = parse_blame_porcelain(out->out);
    ASSERT_EQ(lines.size(), 2u);
    // The second line of a group has a header without the group's count and no details after it,
    // so this record shows both that the short header is read and that the author is carried over.
    EXPECT_EQ(lines[1].line_number, 2u);
    EXPECT_EQ(lines[1].sha, head);
    EXPECT_EQ(lines[1].author, "Sam");
}

TEST(BlamePorcelain, LinesGitNeverWritesAreSkippedOrReadAsEmpty) {
    // The smallest number of seconds that no longer fits as milliseconds: 9223372036854775807 /
    // 1000 + 1 is 9223372036854776, and a thousand times that is above the 64-bit maximum. Its
    // negative is likewise below the minimum.
    const std::string max_seconds = std::to_string(std::numeric_limits<std::int64_t>::max() / 1000 + 1);
    const std::string min_seconds = "-" + max_seconds;
    struct Case {
        const char* what;
        std::string out;
        std::vector<Want> want;
    };
    const std::vector<Case> cases = {
        {"empty output", "", {}},
        {"a content line before any header", "\tloose\n", {{0, "loose", "", "", 0}}},
        {"an author line with nothing after its space",
         kA + " 1 1 1\nauthor \nauthor-time 1700000000\n\tx\n",
         {{1, "x", kA, "", 1'700'000'000'000}}},
        {"an author time past the range saturates high",
         kA + " 1 1 1\nauthor-time " + max_seconds + "\n\tx\n",
         {{1, "x", kA, "", std::numeric_limits<std::int64_t>::max()}}},
        {"an author time past the range saturates low",
         kA + " 1 1 1\nauthor-time " + min_seconds + "\n\tx\n",
         {{1, "x", kA, "", std::numeric_limits<std::int64_t>::min()}}},
        {"letters and nothing as author time read as 0",
         kA + " 1 1 1\nauthor-time soon\n\tx\n" + kB + " 1 2 1\nauthor-time \n\ty\n",
         {{1, "x", kA, "", 0}, {2, "y", kB, "", 0}}},
        {"an author time with blanks around it",
         kA + " 1 1 1\nauthor-time  42 \n\tx\n",
         {{1, "x", kA, "", 42'000}}},
        {"CR LF endings and a content line that is only a tab",
         kA + " 1 1 2\r\nauthor A\r\n\tx\r\n" + kA + " 2 2\r\n\t\r\n",
         {{1, "x", kA, "A", 0}, {2, "", kA, "A", 0}}},
        {"a last line without a line feed", kA + " 1 9 1\n\tend", {{9, "end", kA, "", 0}}},
        {"a header whose final number is missing, not a number or out of range is no header",
         kA + " 1 1 1\n\ta\n" + kB + " 5\n\tb\n" + kB + " 5 x\n\tc\n" + kB + " 5 4294967296\n\td\n" + kB +
             " 5 -3\n\te\n",
         {{1, "a", kA, "", 0},
          {1, "b", kA, "", 0},
          {1, "c", kA, "", 0},
          {1, "d", kA, "", 0},
          {1, "e", kA, "", 0}}},
        {"a 39-digit or non-hexadecimal hash is no header",
         kA + " 1 1 1\n\ta\n" + std::string(39, 'b') + " 2 2 1\n\tb\n" + std::string(40, 'g') +
             " 3 3 1\n\tc\n",
         {{1, "a", kA, "", 0}, {1, "b", kA, "", 0}, {1, "c", kA, "", 0}}},
        {"a final number with a plus sign, and the largest one",
         kA + " 1 +7\n\ta\n" + kA + " 1 4294967295 1\n\tb\n",
         {{7, "a", kA, "", 0}, {4294967295u, "b", kA, "", 0}}},
        {"a SHA-256 hash",
         std::string(64, 'c') + " 1 1 1\nauthor C\n\tx\n",
         {{1, "x", std::string(64, 'c'), "C", 0}}},
        {"details recorded per hash, also for groups that repeat none",
         kA + " 1 1 1\nauthor A\nauthor-time 1\n\ta\n" + kB + " 1 2 1\nauthor B\nauthor-time 2\n\tb\n" + kA +
             " 2 3 1\n\tc\n",
         {{1, "a", kA, "A", 1000}, {2, "b", kB, "B", 2000}, {3, "c", kA, "A", 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_lines(parse_blame_porcelain(c.out), c.want);
    }
}

TEST(BlamePorcelain, PiecesOfAnySizeGiveTheSameRecords) {
    test::TempRepo repo;
    history_test::make_blame_fixture(repo);
    const auto out = real_blame(repo, {"blame", "--porcelain", "--", BlameFixture::kPath});
    const auto whole = parse_blame_porcelain(out);
    // Without this check, two empty results would agree for every piece size.
    ASSERT_EQ(whole.size(), 7u);
    // Each size gets a new reader, because a reader carries unfinished text and commit details
    // from one piece to the next.
    const auto with_pieces = [&](std::size_t size) {
        std::vector<BlameLine> got;
        BlamePorcelainReader reader;
        const auto keep = [&](const BlameLineView& v) {
            // The view's text is copied into strings of its own, so the records stay valid after
            // the callback returns and more pieces are fed.
            got.push_back(
                {v.line_number, std::string(v.content), std::string(v.sha), std::string(v.author), v.date});
        };
        // The last piece may be shorter; substr cuts the length off at the end of the output.
        for (std::size_t at = 0; at < out.size(); at += size)
            reader.feed(std::string_view(out).substr(at, size), keep);
        // Called once, after the last piece and with the same callback, so a record still held
        // back is counted too.
        reader.finish(keep);
        return got;
    };
    // Each size from 1 to 64 is tried, then steps of 97: 161, 258 and so on. Size 1 cuts between
    // all bytes, inside hashes, keywords and numbers alike.
    for (std::size_t size = 1; size <= out.size(); size += (size < 64 ? 1 : 97)) {
        SCOPED_TRACE(size);
        const auto got = with_pieces(size);
        ASSERT_EQ(got.size(), whole.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line_number, whole[i].line_number);
            EXPECT_EQ(got[i].content, whole[i].content);
            EXPECT_EQ(got[i].sha, whole[i].sha);
            EXPECT_EQ(got[i].author, whole[i].author);
            EXPECT_EQ(got[i].date, whole[i].date);
        }
    }
}

// The answer written with a commit's members encoded once per run of its lines is the answer
// written line by line, whatever the runs: commits coming back, an author or time that differs
// under one hash, text that needs escaping or replacing.
TEST(BlameAnswer, RunsOfACommitAreWrittenAsEachLineAlone) {
    // The views below point into these strings, which must therefore outlive them.
    const std::string a(40, 'a'), b(40, 'b');
    const std::vector<BlameLineView> lines = {
        {1, "one", a, "A \"quoted\"", 1000}, {2, "two\t\"x\"", a, "A \"quoted\"", 1000},
        {3, "three", b, "B", 2000},         {4, "four \xff", a, "A \"quoted\"", 1000},
        {5, "five", a, "A2", 1000},          {6, "six", a, "A2", 3000},
        {7, "", b, "", 0},
    };
    JsonWriter alone, runs;
    alone.begin_array();
    runs.begin_array();
    // One writer serves all lines, since what it encoded for the line before is what it may use
    // again. It must see them in the order they are written.
    BlameLineWriter writer;
    for (const auto& line : lines) {
        write_json(alone, line);
        writer.write(runs, line);
    }
    alone.end_array();
    runs.end_array();
    EXPECT_EQ(runs.str(), alone.str());
}

}  // namespace
}  // namespace lb
