// The diff answers' encoding: key order, omitted keys, and line texts escaped exactly as the
// shared JSON writer escapes them (the encoder takes a shortcut for plain ASCII lines).
#include "records/answers_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "records/json_writer.h"

namespace lb {
namespace {

// Wraps the content as the one deleted line of a hunk and encodes the whole response, so the text
// passes through the encoder under test. Every value set here is spelled out again in
// expected_answer; change the two together.
std::string one_line_answer(std::string_view content) {
    FileDiff f;
    f.path = "p";
    DiffHunk h;
    h.header = "@@ -1 +1 @@";
    h.old_start = h.new_start = 1;
    h.old_lines = h.new_lines = 1;
    h.lines.push_back({DiffLineKind::Del, content});
    f.hunks.push_back(std::move(h));
    f.deletions = 1;
    return encode(DiffResponse{"r", {std::move(f)}});
}

// Writes the same answer by hand and lets append_json_string produce just the content, which makes
// the shared writer the reference. The status "M" is set nowhere in one_line_answer: it is the
// default of a FileDiff.
std::string expected_answer(std::string_view content) {
    std::string s;
    append_json_string(s, content);
    return R"({"repo_id":"r","files":[{"path":"p","status":"M","hunks":[{"header":"@@ -1 +1 @@","old_start":1,)"
           R"("old_lines":1,"new_start":1,"new_lines":1,"lines":[{"type":"del","content":)" +
           s + R"(}]}],"is_binary":false,"additions":0,"deletions":1}]})";
}

TEST(DiffAnswers, LineTextsAreEscapedLikeEveryOtherAnswerText) {
    // Every byte value at every position of an eight-byte word, and around it.
    for (int b = 0; b < 256; ++b) {
        // Seventeen bytes are two eight-byte words and one byte over: positions 0 to 7, 8 to 15,
        // and 16 alone.
        for (std::size_t pos = 0; pos < 17; ++pos) {
            std::string s(17, 'a');
            s[pos] = static_cast<char>(b);
            ASSERT_EQ(one_line_answer(s), expected_answer(s)) << "byte " << b << " at " << pos;
        }
    }
    // The seed is fixed, so a failing string comes up again on the next run.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string s(rng() % 40, '\0');
        // About one byte in four may take any value and the others are lowercase letters, which
        // mixes plain runs with bytes to escape. Lengths run from 0 to 39, the empty line
        // included.
        for (auto& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
        ASSERT_EQ(one_line_answer(s), expected_answer(s));
    }
    EXPECT_EQ(one_line_answer("caf\xc3\xa9\t\"q\"\r"), expected_answer("caf\xc3\xa9\t\"q\"\r"));
}

TEST(DiffAnswers, RecordsKeepTheirKeyOrderAndOmitAnAbsentFormerPath) {
    EXPECT_EQ(encode(DiffResponse{"r", {}}), R"({"repo_id":"r","files":[]})");
    CommitFilesResponse c{"r", "abc", {{"new", "old", "R", 1, 2}, {"x", std::nullopt, "M", 0, 0}}};
    // A former path of nullopt drops the "old_path" key altogether; it is not written as null.
    EXPECT_EQ(encode(c),
              R"({"repo_id":"r","sha":"abc","files":[{"path":"new","old_path":"old","status":"R",)"
              R"("additions":1,"deletions":2},{"path":"x","status":"M","additions":0,"deletions":0}]})");
    FileDiff f;
    f.path = "a";
    EXPECT_EQ(encode(CommitFileDiffResponse{"r", "abc", f}),
              R"({"repo_id":"r","sha":"abc","file":{"path":"a","status":"M","hunks":[],"is_binary":false,)"
              R"("additions":0,"deletions":0}})");
    // The same record written twice into one array must give the same text twice, with a comma
    // between the two.
    JsonWriter w;
    w.begin_array();
    write_json(w, f);
    write_json(w, f);
    w.end_array();
    EXPECT_EQ(w.str(),
              R"([{"path":"a","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0},)"
              R"({"path":"a","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}])");
}

}  // namespace
}  // namespace lb
