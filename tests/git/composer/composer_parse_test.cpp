// The composer's readers and writers of Git text, as pure functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/git/composer/composer.h"

namespace lb {
namespace {

TEST(ComposerRunId, OnlyThirtyTwoLowerHexDigits) {
    const std::string good(32, 'a');
    EXPECT_TRUE(check_composer_run_id(good).has_value());
    EXPECT_TRUE(check_composer_run_id("0123456789abcdef0123456789abcdef").has_value());
    // Each entry breaks one rule: one digit short, one long, upper case, dashed, and the right
    // length but with a letter past f. Dashes are not stripped first, so the dashed form is
    // refused although it holds 32 hex digits.
    for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                  std::string("01234567-89ab-cdef-0123-456789abcdef"), std::string(32, 'g')}) {
        auto r = check_composer_run_id(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, "invalid composer run id");
        EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    }
}

TEST(ComposerRunRefs, ListingGivesEachRunOnceInOrder) {
    const std::string a(32, 'a'), b(32, 'b');
    // Run a has two refs yet is listed once. Ref 3 differs from the prefix only by the s in
    // "composers", so b must come from ref 5, which also shows that deeper names such as created/0
    // count. The run name is not held to the 32-digit form, so "hand-made" is listed too.
    const std::vector<RefRow> refs = {{"1", "refs/worktree/larchbow/composer/" + a + "/head"},
                                      {"2", "refs/worktree/larchbow/composer/" + a + "/index"},
                                      {"3", "refs/worktree/larchbow/composers/" + b + "/head"},
                                      {"4", "refs/heads/main"},
                                      {"5", "refs/worktree/larchbow/composer/" + b + "/created/0"},
                                      {"6", "refs/worktree/larchbow/composer/hand-made"}};
    EXPECT_EQ(collect_composer_runs(refs), (std::vector<std::string>{a, b, "hand-made"}));
    // The bare prefix with no run segment after it names no run.
    EXPECT_EQ(parse_composer_run_ref("refs/worktree/larchbow/composer"), std::nullopt);
}

TEST(ComposerHiddenFlags, SkipWorktreeAndAssumeUnchanged) {
    // H tags an ordinary index entry. A trailing carriage return or an empty line must not count
    // as a flag.
    EXPECT_FALSE(has_hidden_index_flags("H a\nH b\r\n\n"));
    // S marks skip-worktree, and a lower-case tag marks assume-unchanged; one such line among
    // ordinary ones is enough.
    EXPECT_TRUE(has_hidden_index_flags("H a\nS b\n"));
    EXPECT_TRUE(has_hidden_index_flags("H a\nh b\n"));
}

TEST(ComposerHunkHeader, NewStartRewrittenRestKept) {
    // Only the 12 becomes 7; the old range, the count of 6, the function context and the body stay
    // as they were.
    EXPECT_EQ(rebase_hunk_header("@@ -10,2 +12,6 @@ int f()\n+x\n", 7), "@@ -10,2 +7,6 @@ int f()\n+x\n");
    // An omitted count stays omitted, and 0 is accepted as a start.
    EXPECT_EQ(rebase_hunk_header("@@ -5 +5 @@\n-a\n+b\n", 0), "@@ -5 +0 @@\n-a\n+b\n");
}

TEST(ComposerUnitText, CappedAtTwentyThousandBytes) {
    const std::string small(20000, 'x');
    EXPECT_EQ(cap_unit_text(small), small);
    const std::string big(25000, 'y');
    // The limit covers the text alone, so the marker comes on top of the 20000 bytes.
    EXPECT_EQ(cap_unit_text(big), std::string(20000, 'y') + "\n\xE2\x80\xA6 (truncated)");
    // A character cut at the limit is replaced, not split.
    const std::string cut = std::string(19999, 'z') + "\xC3\xA9" + "tail" + std::string(10, 'z');
    EXPECT_EQ(cap_unit_text(cut).substr(19999, 3), "\xEF\xBF\xBD");
}

// A file's own id never reads as another file's hunk ("{path}#{k}"); ordinary names are their id.
TEST(ComposerUnitId, AWholeFileIdNeverReadsAsAHunksId) {
    // A path ending in # plus zero or more digits gets one more #. Thus m#0 becomes m#0#, distinct
    // from the first hunk of m. A file really named m#0# must then move on to m#0##, or the two
    // files would share an id.
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", "a.txt"},  {"src/a.c", "src/a.c"}, {"#x", "#x"},    {"m#x", "m#x"},      {"m#0x", "m#0x"},
        {"#", "##"},         {"m#", "m##"},          {"m#0", "m#0#"}, {"m #12", "m #12#"}, {"m#0#", "m#0##"},
        {"m#0#1", "m#0#1#"}, {"d#1/f", "d#1/f"},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(composer_whole_unit_id(path), id) << path;
}

TEST(ComposerRaw, RecordsAndRefusals) {
    // The length is passed explicitly because construction from a plain literal would stop at the
    // first NUL.
    const std::string raw = std::string(":100644 100644 aaa bbb M\0a.txt\0:100644 100644 ccc ddd R090\0old\0new\0", 68);
    auto r = parse_composer_raw(raw);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    // The status keeps only the letter of R090. A rename lists its old path before the new one.
    EXPECT_EQ((*r)[1].status, 'R');
    EXPECT_EQ((*r)[1].old_path, "old");
    EXPECT_EQ((*r)[1].path, "new");

    struct Bad {
        std::string raw;
        const char* message;
    };
    // In order: no leading colon, no status field, a rename with only one path, and a name whose
    // bytes are not valid UTF-8, which has its own message.
    const Bad bad[] = {
        {std::string("100644 100644 a b M\0x\0", 22), "Composer diff mismatch"},
        {std::string(":100644 100644 a b\0x\0", 21), "Composer diff mismatch"},
        {std::string(":100644 100644 a b R100\0only\0", 29), "Composer diff mismatch"},
        {std::string(":100644 100644 a b M\0\xff\xfe\0", 24), "Composer does not support non-UTF-8 file names"},
    };
    for (const auto& b : bad) {
        auto e = parse_composer_raw(b.raw);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().message, b.message);
    }
    auto empty = parse_composer_patch({}, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(ComposerPatch, SectionCountMustMatchAndHeadersMustParse) {
    ComposerRawRecord m{"100644", "100644", "a", "b", 'M', "f.txt", std::nullopt};
    const std::string section = "diff --git a/f.txt b/f.txt\nindex a..b 100644\n--- a/f.txt\n+++ b/f.txt\n";
    auto ok = parse_composer_patch({m}, section + "@@ -1,2 +1,3 @@ ctx\n a\n+b\n a\n@@ -9 +10 @@\n-x\n+y\n");
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    ASSERT_EQ(ok->size(), 2u);
    // Hunk ids count from 0 within the file.
    EXPECT_EQ((*ok)[0].unit.id, "f.txt#0");
    EXPECT_EQ((*ok)[1].unit.id, "f.txt#1");
    // The second header, -9 +10, gives no counts, and a missing count means 1.
    EXPECT_EQ((*ok)[1].old_lines, 1u);
    EXPECT_EQ((*ok)[1].new_start, 10u);
    EXPECT_EQ((*ok)[1].new_lines, 1u);
    EXPECT_EQ((*ok)[0].header, section);

    // One record against two file sections, then a header without its minus sign, then one without
    // its plus sign.
    for (const std::string& patch : {section + "@@ -1,2 +1,3 @@\n" + section + "@@ -1 +1 @@\n",
                                     section + "@@ 1,2 +1,3 @@\n", section + "@@ -1,2 1,3 @@\n"}) {
        auto e = parse_composer_patch({m}, patch);
        ASSERT_FALSE(e.has_value()) << patch;
        EXPECT_EQ(e.error().message, "Composer diff mismatch");
    }
    // Mode 160000 is Git's submodule entry. The patch has a section for both records, so the
    // refusal comes from the mode and not from a count mismatch.
    ComposerRawRecord sub{"160000", "160000", "a", "b", 'M', "s", std::nullopt};
    auto e = parse_composer_patch({m, sub}, section + "@@ -1 +1 @@\n" + "diff --git a/s b/s\n");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "Composer does not support staged submodule changes");
}

}  // namespace
}  // namespace lb
