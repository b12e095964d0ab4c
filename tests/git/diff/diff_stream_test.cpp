// The diff written while it is read against the records encoded afterwards: every way of cutting a
// diff into pieces gives the same answer, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "records/answers_diff.h"
#include "src/git/diff/diff_commands.h"
#include "src/git/diff/unified_diff.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

std::string from_records(std::string_view text) {
    return encode(DiffResponse{"rid", parse_unified_diff(text)});
}

std::string streamed(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::string out;
    diff_json::append_response_open(out, "rid");
    DiffStreamWriter w(out);
    std::size_t at = 0;
    for (auto cut : cuts) {
        w.feed(text.substr(at, cut - at));
        at = cut;
    }
    w.feed(text.substr(at));
    w.finish();
    diff_json::append_response_close(out);
    return out;
}

void expect_every_cut(const std::string& text) {
    const auto want = from_records(text);
    EXPECT_EQ(streamed(text, {}), want) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        ASSERT_EQ(streamed(text, {cut}), want) << text << cut;
    std::vector<std::size_t> bytes;
    for (std::size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(streamed(text, bytes), want) << text;
}

TEST(DiffStream, HandMadeTextReadsAsTheRecords) {
    const std::string cases[] = {
        "",
        " \n\t\r\n\n",
        "garbage\n+x\n",
        "diff --git \n@@ -1 +1 @@\n-a\n+b\n",
        "diff --git a/x b/x\r\n--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n",
        "diff --git a/x b/x\n@@ -1 +1 @@\n-a\n+b\n@@ -x +2 @@\n+c\n",
        "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"
        "diff --cc y\nindex 1,2..3\n--- a/y\n+++ b/y\n@@@ -1,1 -1,1 +1,5 @@@\n++<<<<<<< HEAD\n",
        "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- a\n+++ b\n",
        // No path at all, then a good section: the first is left out, and no comma is left behind.
        "diff --git \n@@ -1 +1 @@\n-a\ndiff --git a/y b/y\n@@ -1 +1 @@\n+\"q\"\\\x01\xff\n",
        // Sections without hunks, a binary one, an empty line counted and one not counted.
        "diff --git a/m b/m\nold mode 100644\nnew mode 100755\ndiff --git a/b b/b\nBinary files a/b and b/b "
        "differ\n"
        "diff --git a/e b/e\n@@ -1,2 +1,2 @@\n a\n\n-b\n+c\n\n\\ No newline at end of file\n@@ -9 +9 "
        "@@\n-z\n+y",
        "diff --git a/r b/r\nrename from \"o\\303\\251\"\nrename to \"n\\303\\251 w\"\n@@ -1 +1 @@\n-a\n+b\n",
        "diff --git \"a/q\\tx\" \"b/q\\tx\"\n--- /dev/null\n+++ \"b/q\\tx\"\n@@ -0,0 +1 @@\n+n\n",
        "diff --git a/d b/d\n--- a/d\n+++ /dev/null\n@@ -1 +0,0 @@\n-gone",
        // A type change, the two halves of one path: with hunks on both sides, binary on one, last in
        // the text or followed by another path; a deletion beside a new file of another name, or
        // with a section between it and the same name's creation, stays apart.
        "diff --git a/t b/t\ndeleted file mode 100644\n--- a/t\n+++ /dev/null\n@@ -1 +0,0 @@\n-file\n"
        "diff --git a/t b/t\nnew file mode 120000\n--- /dev/null\n+++ b/t\n@@ -0,0 +1 @@\n+link\n"
        "\\ No newline at end of file\ndiff --git a/u b/u\n--- a/u\n+++ b/u\n@@ -1 +1 @@\n-a\n+b\n",
        "diff --git a/t b/t\ndeleted file mode 100644\nBinary files a/t and /dev/null differ\n"
        "diff --git a/t b/t\nnew file mode 120000\n--- /dev/null\n+++ b/t\n@@ -0,0 +1 @@\n+link",
        "diff --git a/t b/t\ndeleted file mode 120000\n--- a/t\n+++ /dev/null\n@@ -1 +0,0 @@\n-link\n"
        "diff --git a/t b/t\nnew file mode 100644\nBinary files /dev/null and b/t differ\n",
        "diff --git a/t b/t\ndeleted file mode 100644\n--- a/t\n+++ /dev/null\n@@ -1 +0,0 @@\n-file\n"
        "diff --git a/t/x b/t/x\nnew file mode 100644\n--- /dev/null\n+++ b/t/x\n@@ -0,0 +1 @@\n+x\n",
        "diff --git a/t b/t\ndeleted file mode 100644\n--- a/t\n+++ /dev/null\n@@ -1 +0,0 @@\n-file\n"
        "diff --cc t\n@@@ -1,1 -1,1 +1,1 @@@\n- a\n"
        "diff --git a/t b/t\nnew file mode 120000\n--- /dev/null\n+++ b/t\n@@ -0,0 +1 @@\n+link\n",
    };
    for (const auto& text : cases) expect_every_cut(text);
}

TEST(DiffStream, RealDiffsInRandomPieces) {
    test::TempRepo repo;
    repo.write("plain.txt", "one\ntwo\nthree\n");
    repo.write("\xc3\xa9 dir/na\xc3\xafve.txt", "x\n");
    repo.write("tab\tand\"quote.txt", "x\n");
    repo.write("nonl.txt", "a\nb");
    repo.write("crlf.txt", "l1\r\nl2\r\nl3\r\n");
    repo.write("latin1.txt", "caf\xe9\n");
    repo.write("old name.txt", "same\ncontent\nhere\nand more\n");
    repo.write("image.bin", std::string("\0\1\2", 3));
    repo.write("tool.sh", "echo hi\n");
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    repo.write("big.txt", big);
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});

    repo.write("plain.txt", "one\nTWO\nthree\n");
    repo.write("\xc3\xa9 dir/na\xc3\xafve.txt", "y\n");
    repo.write("tab\tand\"quote.txt", "y\n");
    repo.write("nonl.txt", "a\nc");
    repo.write("crlf.txt", "l1\r\nL2\r\nl3\r\n");
    repo.write("latin1.txt", "caf\xe8\n");
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("image.bin", std::string("\0\1\3", 3));
    ::chmod((repo.path() / "tool.sh").c_str(), 0755);
    for (std::size_t at = 0; (at = big.find("5\n", at)) != std::string::npos; at += 2)
        big.replace(at, 1, "five");
    repo.write("big.txt", big);

    auto args = fixed_diff_args().argv();
    args.insert(args.end(), {"--find-renames", "--unified=3", "HEAD"});
    const auto text = repo.git(args);
    const auto want = from_records(text);
    ASSERT_GT(parse_unified_diff(text).size(), 8u) << text;
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while ((at += 1 + rng() % (round % 2 ? 40 : 4000)) < text.size()) cuts.push_back(at);
        ASSERT_EQ(streamed(text, cuts), want) << round;
    }
}

}  // namespace
}  // namespace lb
