// The status reader on output captured from real Git, and on hand-made records for the rules that
// real output rarely shows (short records, a rename at the very end, type changes).
#include "src/git/repo/status_parse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/answers_commit.h"
#include "records/json_writer.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace std::string_literals;

// Feeds porcelain v2 text, taken from temporary repositories or written by hand, to the functions
// of the status parser. One text often goes through several of them, so the parsed list, the
// branch, the JSON and its size estimate can be held against each other. The helpers here turn
// results into short strings or JSON for comparison. Records end in NUL, and a rename or copy
// takes up a second NUL-ended field for its source, which many of the hand-made cases turn on.
std::string porcelain(const test::TempRepo& repo) {
    return repo.git(
        {"status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind", "--untracked-files=all"});
}

// Gives the status letter, "+" for staged or "-" for not, the path and any source: a staged rename
// reads "R+ new <- old".
std::string describe(const StatusEntry& e) {
    std::string s = std::string(1, e.status) + (e.staged ? "+" : "-") + " " + e.path;
    if (e.old_path) s += " <- " + *e.old_path;
    return s;
}

std::vector<std::string> describe_all(std::string_view out) {
    std::vector<std::string> v;
    // The range expression names a data member of the returned result, so the whole result lives
    // until the loop ends.
    for (auto& e : parse_status_porcelain(out).files) v.push_back(describe(e));
    return v;
}

// Starts from the raw output, not from parsed entries, so that the written JSON can be compared
// with what parse_status_porcelain returns.
std::string files_json(std::string_view out) {
    JsonWriter w;
    write_status_files(w, out);
    return w.take();
}

TEST(StatusParse, RealOutputListsStagedThenUnstagedThenUntrackedWithRenamesAndOddNames) {
    test::TempRepo repo;
    repo.commit_file("both.txt", "1\n", "c1");
    repo.commit_file("old name.txt", "rename me please, this is long enough\n", "c2");
    repo.commit_file("mod.txt", "m\n", "c3");
    repo.commit_file("gone.txt", "g\n", "c4");
    // Staged and then changed again; renamed; modified in the work tree only; deleted; new.
    repo.write("both.txt", "2\n");
    repo.git({"add", "both.txt"});
    repo.write("both.txt", "3\n");
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("mod.txt", "changed\n");
    std::filesystem::remove(repo.path() / "gone.txt");
    repo.write("added\nline.txt", "n\n");
    repo.git({"add", "added\nline.txt"});
    repo.write("dir/deep/untracked ü.txt", "u\n");
    repo.write("caf\xE9.txt", "latin-1 name\n");

    // One captured text serves every check below, so a difference between the readers cannot come
    // from a second run of Git.
    const auto out = porcelain(repo);
    auto parsed = parse_status_porcelain(out);
    ASSERT_TRUE(parsed.branch);
    EXPECT_EQ(*parsed.branch, "main");
    // Paths are compared here byte for byte: the lone E9 byte is still in the parsed entry and is
    // replaced only when JSON is written.
    const std::vector<std::string> want = {
        "A+ added\nline.txt",
        "M+ both.txt",
        "R+ new name.txt <- old name.txt",
        "M- both.txt",
        "D- gone.txt",
        "M- mod.txt",
        "?- caf\xE9.txt",
        "?- dir/deep/untracked ü.txt",
    };
    EXPECT_EQ(describe_all(out), want);

    // The streamed answer holds the same entries in the same order; the non-UTF-8 byte arrives as
    // U+FFFD and only renames carry old_path.
    auto arr = nlohmann::json::parse(files_json(out));
    ASSERT_EQ(arr.size(), want.size());
    // The parsed object sorts its keys, so this text is alphabetical and says nothing about the
    // order in which they were written.
    EXPECT_EQ(arr[2].dump(),
              R"({"old_path":"old name.txt","path":"new name.txt","staged":true,"status":"R"})");
    EXPECT_FALSE(arr[1].contains("old_path"));
    EXPECT_EQ(arr[6]["path"], "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(arr[0]["path"], "added\nline.txt");
    // Keys in declaration order, compact.
    EXPECT_NE(files_json(out).find(
                  R"({"path":"new name.txt","old_path":"old name.txt","status":"R","staged":true})"),
              std::string::npos);
}

TEST(StatusParse, RealConflictGivesTwoUnmergedEntries) {
    test::TempRepo repo;
    repo.commit_file("c.txt", "base\n", "base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_file("c.txt", "other\n", "other");
    repo.git({"checkout", "-q", "main"});
    repo.commit_file("c.txt", "main\n", "main");
    // The merge exits with an error by design. Its exit code is not looked at, as the U entries
    // below appear only if it conflicted.
    repo.git_result({"merge", "other"});
    EXPECT_EQ(describe_all(porcelain(repo)), (std::vector<std::string>{"U+ c.txt", "U- c.txt"}));
}

TEST(StatusParse, RealDetachedHeadAndUnbornBranch) {
    test::TempRepo repo;
    // Taken before the first commit: the branch already has a name although it points at nothing.
    auto unborn = porcelain(repo);
    ASSERT_TRUE(status_branch(unborn));
    EXPECT_EQ(*status_branch(unborn), "main");
    auto sha = repo.commit_file("a", "a", "a");
    repo.git({"checkout", "-q", "--detach", sha});
    // Git writes "(detached)" where the branch name would be, and that must read as no branch at
    // all.
    EXPECT_FALSE(status_branch(porcelain(repo)));
}

TEST(StatusParse, RecordRules) {
    // Holds the fields between the two status letters and the path. The trailing blank matters,
    // since the path, or the score of a rename, is appended directly.
    const std::string h1 = "N... 100644 100644 100644 aaaa bbbb ";
    struct Case {
        std::string name;
        std::string out;
        std::vector<std::string> want;
    };
    // The s suffix keeps the NULs inside a literal, which a plain C string would end at. Where a
    // digit follows a NUL the literal is split, because "\01" would be read as one octal escape.
    // In "2 RM" the first letter gives the staged "R+ new <- old" and the second gives "M- new"
    // without a source. After the short "2 R." record, "? not-a-file" is consumed as its source,
    // so only "real" is listed; treating it as a record would invent a file.
    const Case cases[] = {
        {"type change counts as modified", "1 T. " + h1 + "t\0"s, {"M+ t"}},
        {"copy carries its source", "2 C. " + h1 + "C90 copy\0orig\0"s, {"C+ copy <- orig"}},
        {"work-tree side of a rename has no source unless it is R or C",
         "2 RM " + h1 + "R100 new\0old\0"s,
         {"R+ new <- old", "M- new"}},
        {"rename at the very end has no source", "2 R. " + h1 + "R100 new"s, {"R+ new"}},
        {"short rename record still uses up its source", "2 R.\0? not-a-file\0? real\0"s, {"?- real"}},
        {"submodule with only untracked content is no change",
         "1 .M S..U 160000 160000 160000 a b sub\0"s,
         {}},
        {"submodule with a new commit is a change", "1 .M SC.. 160000 160000 160000 a b sub\0"s, {"M- sub"}},
        {"path keeps its spaces", "1 .M " + h1 + "a b  c\0"s, {"M- a b  c"}},
        {"short ordinary record: the last field is the path", "1 A. x\0"s, {"A+ x"}},
        {"too short", "1 A.\0"s, {}},
        {"unmerged with too few fields", "u UU N... 1 2 3 4 a b c\0"s, {}},
        {"unmerged", "u UU N... 1 2 3 4 a b c p q\0"s, {"U+ p q", "U- p q"}},
        {"ignored and unknown records", "! ign\0x foo\0# branch.oid abc\0?\0"s, {}},
        {"empty untracked path", "? \0"s, {"?- "}},
        {"sections ordered regardless of record order",
         "? u1\0"s + "1 .M " + h1 + "w1\0"s + "1 A. " + h1 + "s1\0"s + "? u2\0"s + "1 MD " + h1 + "b\0"s,
         {"A+ s1", "M+ b", "M- w1", "D- b", "?- u1", "?- u2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_all(c.out), c.want) << c.name;
}

TEST(StatusParse, BranchHeaderRules) {
    struct Case {
        std::string out;
        std::optional<std::string> want;
    };
    // The last header wins, so "a" followed by "b" gives "b". A header with a blank but no name
    // gives an empty branch, while one without the blank gives none, and the two must stay
    // distinct.
    const Case cases[] = {
        {"# branch.oid abc\0# branch.head feature/x\0"s, "feature/x"},
        {"# branch.head (detached)\0"s, std::nullopt},
        {"# branch.head \0"s, ""},
        {"# branch.head a\0# branch.head b\0"s, "b"},
        {"# branch.head\0"s, std::nullopt},
        // A rename source that looks like a header is a path, not a header.
        {"# branch.head a\0"
         "2 R. N... 1 2 3 a b R100 new\0# branch.head evil\0"s,
         "a"},
        {""s, std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = status_branch(c.out);
        // The name is copied into an owned string so that both sides are optionals of one type and
        // an empty name still differs from a missing one.
        EXPECT_EQ(b ? std::optional<std::string>(std::string(*b)) : std::nullopt, c.want) << c.out;
    }
}

TEST(StatusParse, DiscardPlanFindsPathsAndRenameSourcesOnRealOutput) {
    test::TempRepo repo;
    repo.commit_file("old.txt", "a file that gets renamed, long enough for detection\n", "c1");
    repo.commit_file("mod.txt", "m\n", "c2");
    repo.commit_file("back.txt", "another file that gets renamed, long enough for detection\n", "c3");
    repo.git({"mv", "old.txt", "new.txt"});
    repo.git({"mv", "back.txt", "moved.txt"});
    // A rename's source made again: Git lists it untracked too, and it is restored, not deleted.
    repo.write("back.txt", "made again\n");
    repo.write("mod.txt", "edit\n");
    repo.write("dir/u.txt", "u\n");
    // The nine requests split into six to work on and three unchanged, each list in the order
    // asked. The repeated mod.txt is kept twice, and a rename can be named by either its old or
    // its new path.
    const auto plan = collect_discard_paths(
        porcelain(repo),
        {"dir/u.txt", "old.txt", "mod.txt", "dir", "new.txt", "back.txt", "mod.txt", "missing", "Mod.txt"});
    std::vector<std::string> work;
    for (const auto& i : plan.work) work.push_back(i.path + (i.untracked ? " untracked" : " tracked"));
    EXPECT_EQ(work, (std::vector<std::string>{"dir/u.txt untracked", "old.txt tracked", "mod.txt tracked",
                                              "new.txt tracked", "back.txt tracked", "mod.txt tracked"}));
    // A folder has no entry of its own; letter case counts.
    EXPECT_EQ(plan.unchanged, (std::vector<std::string>{"dir", "missing", "Mod.txt"}));
}

TEST(StatusParse, StreamedEntriesAreWrittenAsTheFileStatusRecord) {
    // Covers a quote that needs escaping, a source path, and an unmerged record that becomes two
    // entries, so the array has five elements.
    const std::string out =
        "1 .M N... 1 2 3 a b pl\"ain\0"
        "2 R. N... 1 2 3 a b R100 new\0old\0u UU N... 1 2 3 4 a b c p\0? u\0"s;
    JsonWriter w;
    w.begin_array();
    // Builds the array through the record's own writer, so a change to the fields or key order of
    // FileStatus that is not made in write_status_files fails here.
    for (const auto& e : parse_status_porcelain(out).files) {
        write_json(w, FileStatus{e.path, e.old_path, std::string(1, e.status), e.staged});
    }
    w.end_array();
    EXPECT_EQ(files_json(out), w.str());
}

TEST(StatusParse, SizeEstimateCoversTheAnswer) {
    const std::string out =
        "1 .M N... 1 2 3 a b plain\0"
        "2 R. N... 1 2 3 a b R100 new\0old\0? u\0"s;
    // The estimate may be too large but not too small.
    EXPECT_GE(status_files_json_size(out), files_json(out).size());
    EXPECT_EQ(files_json(""), "[]");
}

}  // namespace
}  // namespace lb
