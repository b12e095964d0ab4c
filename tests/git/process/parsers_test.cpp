// The shared parsers, as pure functions: on output captured from real Git in temporary
// repositories, and on tables of hand-made edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>

#include "records/answers_commit.h"
#include "records/json_writer.h"
#include "src/git/process/parsers.h"
#include "src/git/process/spawn.h"
#include "src/git/process/text.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;
using test::trim_nl;

// One stash record (fields separated by NUL), or nothing.
std::optional<StashEntry> parse_stash_record(std::string_view record) {
    // Going through the list parser means the hand-made records below test the same code as real
    // stash listings. A refused record leaves the vector empty, and front() on an empty vector is
    // undefined, so the check has to come first.
    auto all = parse_stash_records(record);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

// A changed path as the status readers make one, its letter from Git's status code.
FileStatus new_parsed_path_entry(std::string path, std::optional<std::string> old_path, char status,
                                 bool staged) {
    FileStatus f;
    f.path = std::move(path);
    f.old_path = std::move(old_path);
    // The view covers one char parameter with no NUL after it, so its length of 1 must be given. A
    // plain pointer would be read on past the character.
    f.status = status_letter(std::string_view(&status, 1));
    f.staged = staged;
    return f;
}

// Runs the arguments that the program builds, with extra ones appended, so the parser is fed what
// those arguments really produce. On failure the test is marked failed and an empty string comes
// back, which parses to no records.
std::string log_output(const TempRepo& repo, std::vector<std::string> extra, std::uint32_t max = 100,
                       bool all = false) {
    auto args = build_log_args(max, 0, all).argv();
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = test::runner_git(repo.path(), args);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->out : std::string();
}

TEST(BuildLogArgs, Form) {
    // The order of the eleven placeholders is a contract with parse_log_record, which tells fields
    // apart by position alone. Moving one here without moving it in the parser would put, say, an
    // email where a name belongs.
    EXPECT_EQ(build_log_args(50, 10, false).argv(),
              (std::vector<std::string>{
                  "log", "-z", "--format=%H%x00%h%x00%s%x00%b%x00%an%x00%ae%x00%cn%x00%ce%x00%P%x00%at%x00%D",
                  "--max-count=50", "--skip=10", "--decorate-refs=HEAD", "--decorate-refs=refs/heads",
                  "--decorate-refs=refs/tags", "--decorate-refs=refs/remotes", "--decorate-refs=refs/stash",
                  "--decorate-refs=refs/replace"}));
    // The largest 32-bit count must be printed as an unsigned number and not as -1. Of the 14
    // arguments, indexes 3 and 4 are the count and the skip, 5 to 10 the decoration filters, and
    // 11 to 13 the part added for all references.
    const auto all = build_log_args(4294967295u, 0, true).argv();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[3], "--max-count=4294967295");
    // Git applies an --exclude to the next --all on the command line, so both exclusions must come
    // before it. After it they would hide nothing.
    EXPECT_EQ(all[11], "--exclude=refs/larchbow/*");
    EXPECT_EQ(all[12], "--exclude=refs/worktree/larchbow/*");
    EXPECT_EQ(all[13], "--all");
    EXPECT_EQ(stash_list_args().argv(),
              (std::vector<std::string>{"stash", "list", "-z", "--format=%gd%x00%s%x00%H%x00%at"}));
}

// A repository with a clone relation, tags, branches, a merge, unusual names and a commit message
// crafted to look like the old separators and like further records.
class RealLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // This commit ends up in both repositories: the clone fetches it and resets its own main
        // onto it. That gives the root commit an origin/main decoration and makes everything after
        // it local work.
        root_ = upstream_.commit_file("root.txt", "r", "root commit");
        clone_ = std::make_unique<TempRepo>();
        clone_->git({"remote", "add", "origin", upstream_.str()});
        clone_->git({"fetch", "-q", "origin"});
        clone_->git({"reset", "-q", "--hard", "origin/main"});
        clone_->git({"branch", "-q", "--set-upstream-to=origin/main"});
        auto& r = *clone_;
        r.write("dir with space/ünï cödé.txt", "u");
        r.git({"add", "-A"});
        // The identity is set by -c for this one commit, so the later commits keep the default one
        // that the tests also check. Git joins the two -m texts with a blank line, which makes the
        // second one the body.
        r.git({"-c", "user.name=Jörg Ünicode", "-c", "user.email=j@ü.example", "commit", "-q", "-m",
               "Subject with\ttab and \"quote\" 🎉", "-m", "Body line 1\nBody line 2"});
        // A lightweight and an annotated tag on the same commit: Git decorates the commit with
        // both, although the annotated one points to a tag object of its own.
        r.git({"tag", "v1.0"});
        r.git({"tag", "-a", "-m", "annotated", "release"});
        r.git({"checkout", "-q", "-b", "feature/x"});
        side_ = r.commit_file("side.txt", "s", "side work");
        r.git({"checkout", "-q", "main"});
        // Gives main a commit that feature/x lacks, so the histories part and the merge below has
        // two parents: main's commit first, then side_.
        r.commit_file("main.txt", "m", "main work");
        r.git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature/x"});
        // A message that tries to forge records with the separators of a naive format.
        forged_ = r.commit_file(
            "f.txt", "f",
            "evil \xE2\x80\xA1 fake\xE2\x80\xA1sha@@COMMIT@@deadbeef\xE2\x80\xA1"
            "x\xE2\x80\xA1y\n\nbody %x00 \\0 @@COMMIT@@\n0000000000000000000000000000000000000000");
        // Puts one of the program's own references on a commit that the log does list, so that a
        // leak of its name into the decorations would show.
        r.git({"update-ref", "refs/larchbow/backup/1-x", root_});
    }

    TempRepo upstream_;
    std::unique_ptr<TempRepo> clone_;
    std::string root_, side_, forged_;
};

TEST_F(RealLog, ParsesEveryFieldOfRealOutput) {
    auto& r = *clone_;
    const auto out = log_output(r, {});
    const auto commits = parse_log_records(out, {});
    // The expected number comes from Git and not from the parser. SetUp leaves six commits
    // reachable from HEAD, well under the default limit of 100, so a forged or a swallowed record
    // changes the count.
    const auto expected_count = std::stoul(r.git({"rev-list", "--count", "HEAD"}));
    ASSERT_EQ(commits.size(), expected_count);

    // Newest first: the forged message is one commit, with its whole text in subject and body.
    const auto& f = commits[0];
    EXPECT_EQ(f.sha, forged_);
    // Git chooses the length of a short id itself, so the expected value is asked of the same
    // repository and not cut from the full id.
    EXPECT_EQ(f.short_sha, trim_nl(r.git({"rev-parse", "--short", forged_})));
    EXPECT_EQ(f.message, "evil \xE2\x80\xA1 fake\xE2\x80\xA1sha@@COMMIT@@deadbeef\xE2\x80\xA1x\xE2\x80\xA1y");
    // Git expands %x00 in the format, not in the text of a message, so here it stays four plain
    // characters. The body keeps its final line end, while the merge below has none and gives an
    // empty string.
    EXPECT_EQ(f.body, "body %x00 \\0 @@COMMIT@@\n0000000000000000000000000000000000000000\n");
    // "HEAD -> main" must become one entry named after the branch, not one for HEAD and another
    // for main.
    ASSERT_EQ(f.refs.size(), 1u);
    EXPECT_EQ(f.refs[0].type, RefDecorationKind::Head);
    EXPECT_EQ(f.refs[0].name, "main");
    EXPECT_EQ(f.author.name, "Test User");
    EXPECT_EQ(f.author.email, "test@example.com");
    // Git prints seconds and the parser gives milliseconds. std::stoll stops at the line end, so
    // this output needs no trimming.
    EXPECT_EQ(f.timestamp, std::stoll(r.git({"log", "-1", "--format=%at", forged_})) * 1000);

    // The merge is the sole parent of the forged commit, so it comes second whatever the dates
    // are. The commits behind it may share one second, which is why they are looked up by subject
    // and not by position.
    const auto& merge = commits[1];
    EXPECT_EQ(merge.message, "merge feature");
    ASSERT_EQ(merge.parents.size(), 2u);
    // HEAD is the forged commit, so HEAD~1 is the merge and ^1 its first parent, the "main work"
    // commit.
    EXPECT_EQ(merge.parents[0], trim_nl(r.git({"rev-parse", "HEAD~1^1"})));
    EXPECT_EQ(merge.parents[1], side_);
    EXPECT_EQ(merge.body, "");

    // The pointers lead into commits, which is const and so does not reallocate while they are in
    // use. The subjects differ from each other, and at() throws if one is missing where operator[]
    // would add a null pointer.
    std::map<std::string, const CommitInfo*> by_subject;
    for (const auto& c : commits) by_subject[c.message] = &c;
    const auto* uni = by_subject.at("Subject with\ttab and \"quote\" 🎉");
    EXPECT_EQ(uni->body, "Body line 1\nBody line 2\n");
    EXPECT_EQ(uni->author.name, "Jörg Ünicode");
    EXPECT_EQ(uni->author.email, "j@ü.example");
    EXPECT_EQ(uni->committer.name, "Jörg Ünicode");
    std::vector<std::pair<RefDecorationKind, std::string>> uni_refs;
    for (const auto& d : uni->refs) uni_refs.emplace_back(d.type, d.name);
    EXPECT_EQ(uni_refs, (std::vector<std::pair<RefDecorationKind, std::string>>{
                            {RefDecorationKind::Tag, "v1.0"}, {RefDecorationKind::Tag, "release"}}));

    const auto* root = by_subject.at("root commit");
    EXPECT_TRUE(root->parents.empty());
    // Other decorations on the root commit are allowed, so the list is searched and not compared
    // whole. The checks inside the loop run only when origin/main turns up; the find after the
    // loop is what fails when it does not.
    std::vector<std::string> root_refs;
    for (const auto& d : root->refs) {
        root_refs.push_back(d.name);
        if (d.name == "origin/main") {
            EXPECT_EQ(d.type, RefDecorationKind::RemoteBranch);
            EXPECT_EQ(d.remote, "origin");
        }
    }
    EXPECT_NE(std::find(root_refs.begin(), root_refs.end(), "origin/main"), root_refs.end());

    const auto* side = by_subject.at("side work");
    // The name has a slash, yet it is a local branch, because "feature" is not among the remotes'
    // names.
    ASSERT_EQ(side->refs.size(), 1u);
    EXPECT_EQ(side->refs[0].type, RefDecorationKind::Branch);
    EXPECT_EQ(side->refs[0].name, "feature/x");
}

TEST_F(RealLog, AllRefsLeavesOutTheProgramsOwnReferences) {
    auto& r = *clone_;
    // An orphan branch starts a history with no parent, so HEAD on main does not reach this commit
    // and a log without --all would miss it. Main is checked out again so that HEAD still leads to
    // the fixture's history.
    r.git({"checkout", "-q", "--orphan", "lonely"});
    r.git({"commit", "-q", "--allow-empty", "-m", "lonely root"});
    r.git({"checkout", "-q", "main"});
    // A commit reachable only from the backup namespace must not show up.
    const auto hidden =
        trim_nl(r.git({"commit-tree", "-m", "hidden", trim_nl(r.git({"rev-parse", "HEAD^{tree}"}))}));
    // commit-tree writes a commit without moving a branch, so this reference is the one path to
    // it. With --all and no exclusion, Git would list it.
    r.git({"update-ref", "refs/larchbow/backup/2-y", hidden});
    const auto commits = parse_log_records(log_output(r, {}, 1000, true), {});
    bool lonely = false;
    for (const auto& c : commits) {
        EXPECT_NE(c.sha, hidden);
        // Shows that --all was really in effect. Without this, the check that the hidden commit is
        // absent would also pass on a log of HEAD alone.
        lonely |= c.message == "lonely root";
        for (const auto& d : c.refs) EXPECT_EQ(d.name.find("larchbow"), std::string::npos);
    }
    EXPECT_TRUE(lonely);
    // Paging.
    auto one = parse_log_records(log_output(r, {}, 1, false), {});
    ASSERT_EQ(one.size(), 1u);
    // Skips the forged commit and takes the next two. The first of them must be the merge; the
    // second depends on the commits' dates, so just the count covers it.
    auto page = parse_log_records(test::runner_git(r.path(), build_log_args(2, 1, false).argv())->out, {});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].message, "merge feature");
}

TEST_F(RealLog, CraftedObjectsCannotForgeRecordsOrOverflow) {
    auto& r = *clone_;
    const auto tree = trim_nl(r.git({"rev-parse", "HEAD^{tree}"}));
    // Raw commit objects: a NUL inside the message, a date before 1970 (which Git prints as
    // nothing) and a date whose milliseconds don't fit in 64 bits.
    const auto make = [&](std::string_view date, std::string_view msg) {
        std::string obj = "tree " + tree + "\nauthor A <a@x> " + std::string(date) +
                          " +0000\ncommitter C <c@x> " + std::string(date) + " +0000\n\n" + std::string(msg);
        TempDir d;
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before Git reads the file. The folder lives until the lambda returns, after hash-object
        // has finished.
        std::ofstream(d.path() / "obj", std::ios::binary) << obj;
        // --literally makes Git store the object without the checks it otherwise runs on a
        // commit's form, which is how these odd dates and the NUL get in.
        return trim_nl(
            r.git({"hash-object", "-t", "commit", "-w", "--literally", (d.path() / "obj").string()}));
    };
    // The length is spelled out because a plain C string would end at the first NUL. The two
    // literals hold 14 and 23 bytes, and the terminator after them is the 38th. Behind the body's
    // NUL stand ten pieces that could pass for further fields.
    const std::string with_nul(
        "subject\n\nbody\0"
        "f00d\0x\0y\0z\0w\0v\0u\0t\0s\0r\0",
        38);
    const auto a = make("1700000000", with_nul);
    const auto b = make("-100", "before 1970\n");
    // This number of seconds still fits in 64 bits, but a thousand times it is about 1e20, above
    // the limit of about 9.2e18. The time must then read as 0 and not as a wrapped number.
    const auto c = make("99999999999999999", "far future\n");
    struct Case {
        std::string sha;
        std::string subject;
        std::int64_t ts;
    };
    // No reference points to these commits, so each log starts from the id itself. Checking the
    // time as well as the subject shows that the fields after the message were not pushed out of
    // place.
    for (const auto& k :
         {Case{a, "subject", 1700000000000LL}, Case{b, "before 1970", 0}, Case{c, "far future", 0}}) {
        auto args = build_log_args(1, 0, false).argv();
        args.push_back(k.sha);
        auto out = test::runner_git(r.path(), args);
        ASSERT_TRUE(out) << out.error().message;
        const auto commits = parse_log_records(out->out, {});
        ASSERT_EQ(commits.size(), 1u) << k.subject;
        EXPECT_EQ(commits[0].sha, k.sha);
        EXPECT_EQ(commits[0].message, k.subject);
        EXPECT_EQ(commits[0].timestamp, k.ts) << k.subject;
    }
}

TEST(ParseLogRecords, MalformedInput) {
    // Input made up of nothing but separators and white space gives no records, rather than one
    // record with empty fields.
    EXPECT_TRUE(parse_log_records("", {}).empty());
    EXPECT_TRUE(parse_log_records(" \n\t ", {}).empty());
    EXPECT_TRUE(parse_log_records(std::string_view("\0\0\0\n\0", 5), {}).empty());
    // A short record: missing fields empty, no parents, time 0, no refs.
    auto short_rec = parse_log_records(std::string_view("abc\0ab\0subj", 11), {});
    ASSERT_EQ(short_rec.size(), 1u);
    EXPECT_EQ(short_rec[0].sha, "abc");
    EXPECT_EQ(short_rec[0].short_sha, "ab");
    EXPECT_EQ(short_rec[0].message, "subj");
    EXPECT_EQ(short_rec[0].body, "");
    EXPECT_TRUE(short_rec[0].parents.empty());
    EXPECT_EQ(short_rec[0].timestamp, 0);
    EXPECT_TRUE(short_rec[0].refs.empty());
    // One record directly.
    auto one =
        parse_log_record(std::string_view("s\0h\0m\0b\0an\0ae\0cn\0ce\0p1  p2\0 12\0 tag: t ", 41), {});
    EXPECT_EQ(one.parents, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(one.timestamp, 0);  // a blank before the number makes it unreadable
    auto neg = parse_log_record(std::string_view("s\0h\0m\0b\0an\0ae\0cn\0ce\0\0-100\0", 35), {});
    EXPECT_EQ(neg.timestamp, -100000);
    EXPECT_TRUE(neg.parents.empty());
    ASSERT_EQ(one.refs.size(), 1u);
    EXPECT_EQ(one.refs[0].name, "t");
}

TEST(ParseRefDecorations, Rules) {
    // Git's short names do not say whether "origin/main" is a remote's branch or a local one with
    // a slash. The part before the slash decides, held against the remotes' names; with an empty
    // list, "origin" and "upstream" count as remotes.
    const auto d =
        parse_ref_decorations("HEAD -> main, origin/main, tag: release, refs/stash, feature/x", {});
    struct Want {
        RefDecorationKind type;
        const char* name;
        std::optional<std::string> remote;
    };
    const Want want[] = {
        {RefDecorationKind::Head, "main", std::nullopt},
        {RefDecorationKind::RemoteBranch, "origin/main", "origin"},
        {RefDecorationKind::Tag, "release", std::nullopt},
        {RefDecorationKind::Stash, "stash", std::nullopt},
        {RefDecorationKind::Branch, "feature/x", std::nullopt},
    };
    // Fatal on purpose, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(d.size(), std::size(want));
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].type, want[i].type) << i;
        EXPECT_EQ(d[i].name, want[i].name) << i;
        EXPECT_EQ(d[i].remote, want[i].remote) << i;
    }
    // A given list replaces the default names and does not add to them: with "fork" alone,
    // origin/main becomes a local branch.
    const std::vector<std::string> fork = {"fork"};
    auto f = parse_ref_decorations("origin/main, fork/main", fork);
    EXPECT_EQ(f[0].type, RefDecorationKind::Branch);
    EXPECT_EQ(f[1].type, RefDecorationKind::RemoteBranch);
    EXPECT_EQ(f[1].remote, "fork");

    struct Case {
        const char* piece;
        RefDecorationKind type;
        const char* name;
    };
    // The edges of the rules: both sides of the slash must be non-empty for a remote's branch,
    // just the first slash splits ("upstream/a/b" belongs to "upstream"), and case counts, so
    // "Origin" is no remote.
    const Case cases[] = {
        {"HEAD", RefDecorationKind::Head, "HEAD"},
        {"HEAD -> ", RefDecorationKind::Branch, "HEAD ->"},  // trimmed before the rules apply
        {"stash", RefDecorationKind::Stash, "stash"},
        {"stash@{2}", RefDecorationKind::Stash, "stash@{2}"},
        {"/", RefDecorationKind::Branch, "/"},
        {"origin/", RefDecorationKind::Branch, "origin/"},
        {"/origin", RefDecorationKind::Branch, "/origin"},
        {"upstream/a/b", RefDecorationKind::RemoteBranch, "upstream/a/b"},
        {"Origin/main", RefDecorationKind::Branch, "Origin/main"},
    };
    for (const auto& c : cases) {
        auto r = parse_ref_decorations(c.piece, {});
        ASSERT_EQ(r.size(), 1u) << c.piece;
        EXPECT_EQ(r[0].type, c.type) << c.piece;
        EXPECT_EQ(r[0].name, c.name) << c.piece;
    }
    // Pieces that are blank after trimming are dropped, not turned into branches without a name.
    EXPECT_TRUE(parse_ref_decorations(", , ", {}).empty());
}

// Names are taken as written: a comma and white space outside ASCII (which Git allows in a
// reference name, at its ends too) belong to them.
TEST(ParseRefDecorations, NamesAsWritten) {
    // The separator is a comma followed by a space, so "a,b" stays one name. The no-break space
    // after "origin/" counts as a name; if it were trimmed, the piece would be "origin/" and fall
    // back to a local branch.
    const auto d = parse_ref_decorations(
        "HEAD -> m\xC2\xA0, a,b, \xC2\xA0x, tag: v\xE3\x80\x80, origin/\xC2\xA0, stash@{0}",
        std::vector<std::string>{"origin"});
    struct Want {
        RefDecorationKind type;
        const char* name;
    };
    const Want want[] = {
        {RefDecorationKind::Head, "m\xC2\xA0"},
        {RefDecorationKind::Branch, "a,b"},
        {RefDecorationKind::Branch, "\xC2\xA0x"},
        {RefDecorationKind::Tag, "v\xE3\x80\x80"},
        {RefDecorationKind::RemoteBranch, "origin/\xC2\xA0"},
        {RefDecorationKind::Stash, "stash@{0}"},
    };
    ASSERT_EQ(d.size(), std::size(want));
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].type, want[i].type) << i;
        EXPECT_EQ(d[i].name, want[i].name) << i;
    }
}

TEST(ParseStash, RealOutput) {
    TempRepo r;
    r.commit_file("a.txt", "1", "base");
    r.git({"checkout", "-q", "-b", "feature/x"});
    // Each stash needs a change of its own, since Git makes no entry for a clean work tree.
    // Stashing also puts the file back, which lets the later checkout of main go through.
    r.write("a.txt", "2");
    r.git({"stash", "-q"});
    r.write("a.txt", "3");
    r.git({"stash", "push", "-q", "-m", "custom \xE2\x80\xA1 msg"});
    r.git({"checkout", "-q", "main"});
    r.write("a.txt", "4");
    r.git({"stash", "push", "-q", "-m", "on main"});
    auto out = test::runner_git(r.path(), stash_list_args().argv());
    ASSERT_TRUE(out);
    const auto s = parse_stash_records(out->out);
    ASSERT_EQ(s.size(), 3u);
    // Git lists the newest stash first, so the one made last, on main, has index 0 and the first
    // one has index 2.
    EXPECT_EQ(s[0].index, 0u);
    EXPECT_EQ(s[0].message, "On main: on main");
    EXPECT_EQ(s[0].branch, "main");
    EXPECT_EQ(s[1].index, 1u);
    EXPECT_EQ(s[1].message, "On feature/x: custom \xE2\x80\xA1 msg");
    EXPECT_EQ(s[1].branch, "feature/x");
    EXPECT_EQ(s[2].index, 2u);
    // Git follows this beginning with the commit's short id and subject, so just the start is
    // compared: rfind with position 0 can match nowhere but at the front.
    EXPECT_EQ(s[2].message.rfind("WIP on feature/x: ", 0), 0u);
    EXPECT_EQ(s[2].branch, "feature/x");
    EXPECT_EQ(s[2].sha, trim_nl(r.git({"rev-parse", "stash@{2}"})));
    EXPECT_EQ(s[2].date, std::stoll(r.git({"log", "-1", "--format=%at", "stash@{2}"})) * 1000);
    TempRepo empty;
    EXPECT_TRUE(parse_stash_records(test::runner_git(empty.path(), stash_list_args().argv())->out).empty());
}

TEST(ParseStash, Records) {
    // An empty index means that the record is refused as a whole. An index without a branch means
    // that it is kept and its message names no branch.
    struct Case {
        std::string rec;
        std::optional<std::uint32_t> index;
        std::optional<std::string> branch;
    };
    using namespace std::string_literals;
    // The "5" stands in a literal of its own because "\05" would be read as one octal escape;
    // "dev" is split from \x80 for a like reason. 4294967295 is the largest index that fits, and
    // one more is refused, not wrapped to 0. Plain blanks around a branch name go, while white
    // space outside ASCII stays.
    const Case cases[] = {
        {"stash@{+1}\0WIP on main: abc\0sha\0"
         "5"s,
         1u, "main"},
        {"stash@{4294967295}\0On feature/x: msg\0sha\0"
         "5"s,
         4294967295u, "feature/x"},
        {"stash@{4294967296}\0m\0sha\0"
         "5"s,
         std::nullopt, std::nullopt},
        {"stash@{}\0m\0sha\0"
         "5"s,
         std::nullopt, std::nullopt},
        {"stash@{x}\0m\0sha\0"
         "5"s,
         std::nullopt, std::nullopt},
        {"stash@{-1}\0m\0sha\0"
         "5"s,
         std::nullopt, std::nullopt},
        {"refs/stash\0m\0sha\0"
         "5"s,
         std::nullopt, std::nullopt},
        {"stash@{0}\0Something else\0sha\0"
         "5"s,
         0u, std::nullopt},
        {"stash@{0}\0On : x\0sha\0"
         "5"s,
         0u, std::nullopt},
        {"stash@{0}\0On main\0sha"s, 0u, "main"},
        {" stash@{3} \0WIP on  dev :x"s, 3u, "dev"},
        {"stash@{0}\0WIP on dev\xC2\xA0: x\0sha"s, 0u, "dev\xC2\xA0"},
        {"stash@{0}\0On \xE3\x80\x80"
         "dev: x\0sha"s,
         0u, "\xE3\x80\x80"
             "dev"},
        {"   "s, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = parse_stash_record(c.rec);
        ASSERT_EQ(e.has_value(), c.index.has_value()) << c.rec;
        if (!e) continue;
        EXPECT_EQ(e->index, *c.index);
        EXPECT_EQ(e->branch, c.branch) << c.rec;
    }
    // The selector alone is enough for an entry: the missing fields read as empty and the time as
    // 0.
    auto e = parse_stash_record(std::string_view("stash@{0}", 9));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->date, 0);
    EXPECT_EQ(e->sha, "");
}

TEST(StatusLetter, RealStatusOutput) {
    // Renames, unicode and space names, an unmerged conflict, a submodule and a type change.
    TempRepo sub;
    sub.commit_file("s.txt", "s", "sub");
    TempRepo r;
    r.commit_file("old name.txt", "content that is long enough to be a rename\n", "base");
    r.commit_file("conflict.txt", "base\n", "c0");
    r.commit_file("typechange", "t", "t0");
    // Git by default refuses to clone a submodule over the file protocol, so this one command
    // allows it for the local path.
    r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "modules/sub"});
    r.git({"commit", "-q", "-m", "sub"});
    r.git({"checkout", "-q", "-b", "other"});
    r.commit_file("conflict.txt", "other\n", "c1");
    r.git({"checkout", "-q", "main"});
    r.commit_file("conflict.txt", "main\n", "c2");
    // This merge is meant to stop at a conflict and exit with an error, so its result is not
    // checked. The unmerged conflict.txt stays in the index for the status below.
    r.git_result({"merge", "-q", "other"});
    r.git({"mv", "old name.txt", "nëw näme.txt"});
    r.write("ünïcode untracked.txt", "u");
    r.write("added.txt", "a");
    r.git({"add", "added.txt"});
    // A file replaced by a symbolic link and not staged, which Git reports as T in the work tree
    // column.
    fs::remove(r.path() / "typechange");
    fs::create_symlink("target", r.path() / "typechange");
    sub.commit_file("s2.txt", "s", "sub moves");
    // Moves the submodule to a commit other than the one recorded in the outer repository, which
    // shows as a change in the work tree column.
    test::run(r.path() / "modules/sub", {"git", "pull", "-q", "origin", "main"});

    auto out = test::runner_git(r.path(), {"status", "--porcelain=v1", "-z"});
    ASSERT_TRUE(out);
    std::map<std::string, std::pair<std::string, std::string>> letters;  // path -> (index, worktree)
    std::string_view s = out->out;
    while (!s.empty()) {
        const auto nul = s.find('\0');
        const auto entry = s.substr(0, nul);
        s.remove_prefix(nul + 1);
        // An entry is two status letters, a blank and the path, so the path starts at the fourth
        // byte. With -z it is neither quoted nor escaped.
        const std::string path(entry.substr(3));
        // A blank column reads as M too, so "R  name" gives R and M. That is why most checks below
        // look just at the column that holds a real letter.
        letters[path] = {std::string(status_letter(entry.substr(0, 1))),
                         std::string(status_letter(entry.substr(1, 1)))};
        // A rename is followed by its old path as a field without letters. Left in place, "old
        // name.txt" would be read as the next entry, with the letters "o" and "l" and the path "
        // name.txt".
        if (entry[0] == 'R' || entry[0] == 'C') s.remove_prefix(s.find('\0') + 1);  // the old path
    }
    EXPECT_EQ(letters["nëw näme.txt"].first, "R");
    EXPECT_EQ(letters["conflict.txt"], (std::pair<std::string, std::string>{"U", "U"}));
    EXPECT_EQ(letters["ünïcode untracked.txt"], (std::pair<std::string, std::string>{"?", "?"}));
    EXPECT_EQ(letters["added.txt"].first, "A");
    EXPECT_EQ(letters["typechange"].second, "M");  // T reads as M
    EXPECT_EQ(letters["modules/sub"].second, "M");

    const auto f = new_parsed_path_entry("nëw näme.txt", std::string("old name.txt"), 'R', true);
    EXPECT_EQ(f.status, "R");
    EXPECT_EQ(f.old_path, "old name.txt");
    EXPECT_TRUE(f.staged);
}

TEST(ReadHunkHeader, ReadsTheRangesBetweenTheMarks) {
    struct Case {
        std::string line;
        bool ok;
        HunkRange r;
    };
    // Each range reads as start and count, and a missing count is 1, so "-3 +3,2" gives 3,1 and
    // 3,2. Text after the closing marks is ignored even if it looks like a range. Refused are two
    // empty ranges together, a number past 32 bits, a comma with no count, and the three-mark
    // header of a combined diff.
    const std::vector<Case> cases = {
        {"@@ -3 +3,2 @@", true, {3, 1, 3, 2}},
        {"@@ -10,6 +10,7 @@ int main(void)", true, {10, 6, 10, 7}},
        {"@@ -10,6 +10,7 @@ - item +more", true, {10, 6, 10, 7}},
        {"@@ -10,6 +10,7 @@ -5,5 heading", true, {10, 6, 10, 7}},
        {"@@ -0,0 +1,3 @@", true, {0, 0, 1, 3}},
        {"@@ -1,3 +0,0 @@", true, {1, 3, 0, 0}},
        {"@@ -0,0 +0,0 @@", false, {}},
        {"@@ -x +1 @@", false, {}},
        {"@@ -1,2,9 +1 @@", true, {1, 2, 1, 1}},
        {"@@ -+4 +1 @@", true, {4, 1, 1, 1}},
        {"@@ -4294967296 +1 @@", false, {}},
        {"@@ -4294967295 +1 @@", true, {4294967295u, 1, 1, 1}},
        {"@@ -1 +1 @@\r", true, {1, 1, 1, 1}},
        {"@@", false, {}},
        {"@@@ -1 -1 +1 @@@", false, {}},
        {"@@ 1,2 +1,3 @@", false, {}},
        {"@@ -1,2 1,3 @@", false, {}},
        {"@@ +1,3 @@", false, {}},
        {"@@ -1,2 +1,-1 @@", false, {}},
        {"@@ -1, +1 @@", false, {}},
    };
    for (const auto& c : cases) {
        auto r = read_hunk_header(c.line);
        ASSERT_EQ(r.has_value(), c.ok) << c.line;
        // A refused header has no ranges, and reading through an empty optional would be
        // undefined.
        if (!r) continue;
        EXPECT_EQ(r->old_start, c.r.old_start) << c.line;
        EXPECT_EQ(r->old_lines, c.r.old_lines) << c.line;
        EXPECT_EQ(r->new_start, c.r.new_start) << c.line;
        EXPECT_EQ(r->new_lines, c.r.new_lines) << c.line;
    }
}

TEST(ReadRawChange, RecordsAndRefusals) {
    using namespace std::string_literals;
    struct Case {
        std::string out;  // the head first
        bool ok;
        const char* status;
        const char* path;
        std::optional<std::string> old_path;
    };
    // A head has a colon and exactly five parts, the last being the status. R and C take two
    // paths, the old one first, so "old" and "new" come out as old_path and path; other letters
    // take one. A missing path refuses the record, and the score stays in the status, as in
    // "R090".
    const Case cases[] = {
        {":100644 100644 aaa bbb M\0a b\0"s, true, "M", "a b", std::nullopt},
        {":100644 100644 ccc ddd R090\0old\0new\0"s, true, "R090", "new", "old"},
        {":000000 100644 000 eee C100\0from\0to\0"s, true, "C100", "to", "from"},
        {"100644 100644 a b M\0x\0"s, false, "", "", std::nullopt},
        {":100644 100644 a b\0x\0"s, false, "", "", std::nullopt},
        {":100644 100644 a b M extra\0x\0"s, false, "", "", std::nullopt},
        {":100644 100644 a b \0x\0"s, false, "", "", std::nullopt},
        {":100644 100644 a b R100\0only\0"s, false, "", "", std::nullopt},
        {":100644 100644 a b M"s, false, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // One cursor serves both steps: the head is taken here, and read_raw_change takes the
        // paths from the same object. A path left behind would be taken for the head of the next
        // record.
        NulFields fields(c.out);
        const auto head = fields.next();
        ASSERT_TRUE(head);
        const auto r = read_raw_change(*head, fields);
        ASSERT_EQ(r.has_value(), c.ok) << c.out;
        if (!r) continue;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->old_path, c.old_path);
        EXPECT_EQ(fields.next(), std::nullopt) << "every path taken";
    }
}

// The names exactly as Git has them, those that begin or end with a character the reader would
// take for white space among them, and their objects.
TEST(RefRows, RealListing) {
    TempRepo repo;
    const std::string head = repo.commit_file("a.txt", "a", "one");
    // A reference outside refs/heads may name an object that is no commit. The row must then carry
    // the tree's own id.
    const std::string tree = trim_nl(repo.git({"rev-parse", "HEAD^{tree}"}));
    // In Git's order: by bytes.
    const std::vector<std::string> names = {"refs/x/plain", "refs/x/trail\xC2\xA0", "refs/x/tree",
                                            "refs/x/\xE3\x80\x80lead"};
    for (const auto& n : names) repo.git({"update-ref", n, n.ends_with("tree") ? tree : head});
    auto args = ref_rows_args().argv();
    // Git ends each row with a line end after the last NUL, so from the second row on the id has a
    // stray LF before it. The reader has to drop that without trimming the names.
    EXPECT_EQ(args, (std::vector<std::string>{"for-each-ref", "--format=%(objectname)%00%(refname)%00"}));
    // Limits the listing to the names made here; the branch that holds the commit would otherwise
    // be one row more.
    args.push_back("refs/x");
    const auto out = test::runner_git(repo.path(), args);
    ASSERT_TRUE(out) << out.error().message;
    const auto rows = parse_ref_rows(out->out);
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, names[i]);
        EXPECT_EQ(rows[i].id, names[i].ends_with("tree") ? tree : head);
    }
    EXPECT_TRUE(parse_ref_rows("").empty());
}

TEST(IndexInfo, EntryIsWrittenUnquoted) {
    using namespace std::string_literals;
    // Starting from a non-empty string shows that entries are appended and what was there is kept.
    std::string out = "x";
    // The path goes in raw, quotes and backslashes included, because a NUL ends it. Quoting it
    // here would make the quotes part of the name when Git reads NUL-ended records.
    append_index_info(out, "100644", "abc", "dir/a file\"q");
    append_index_info(out, "0", "000", "b\\c");
    EXPECT_EQ(out, "x100644 abc\tdir/a file\"q\0"
                   "0 000\tb\\c\0"s);
}

TEST(StatusLetter, Table) {
    struct Case {
        const char* code;
        const char* letter;
    };
    // Just the first character counts, so the score in "C75" or "R100" is ignored. An empty code,
    // a lower-case letter or an unknown one falls back to M, and so does a type change.
    const Case cases[] = {{"", "M"},  {"A", "A"}, {"C75", "C"}, {"D", "D"}, {"R100", "R"},
                          {"U", "U"}, {"?", "?"}, {"!", "!"},   {"T", "M"}, {"M", "M"},
                          {" ", "M"}, {"a", "M"}, {"X", "M"}};
    for (const auto& c : cases) EXPECT_EQ(status_letter(c.code), c.letter) << c.code;
    EXPECT_EQ(new_parsed_path_entry("p", std::nullopt, 'U', false).status, "U");
}

TEST(Decimal, Rule) {
    struct Case {
        const char* in;
        std::int64_t out;
    };
    // The whole text must be one number: a blank, a fraction or a digit outside ASCII makes it 0,
    // as does a value one past either end of 64 bits. A caller therefore cannot tell a bad number
    // from a real zero.
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"+5", 5},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1.5", 0},
        {"0x10", 0},
        {"١٢", 0},
        {"00012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << c.in;
    EXPECT_EQ(seconds_to_millis(1700000000), 1700000000000);
    EXPECT_EQ(seconds_to_millis(-5), -5000);
    // The largest number of seconds that can be converted is 9223372036854775. One more would need
    // 9223372036854776000 milliseconds, past the limit of 9223372036854775807, and gives 0.
    EXPECT_EQ(seconds_to_millis(INT64_MAX / 1000), INT64_MAX / 1000 * 1000);
    EXPECT_EQ(seconds_to_millis(INT64_MAX / 1000 + 1), 0);
    EXPECT_EQ(seconds_to_millis(INT64_MIN), 0);
}

TEST(Splitters, Fields) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> fields;
    };
    // The number of fields is one more than the number of separators, so empty text gives one
    // empty field and a lone separator gives two. The "b" is a literal of its own because it is a
    // hex digit and would otherwise join the \xA1 escape.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\xE2\x80\xA1"
         "b",
         {"a", "b"}},
        {"\xE2\x80\xA1", {"", ""}},
        {"\xE2\x80\xA1\xE2\x80\xA1x\xE2\x80\xA1", {"", "", "x", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_fields(c.text, "\xE2\x80\xA1"), c.fields) << c.text;
    EXPECT_EQ(split_fields(std::string_view("a\0\0b", 4), '\0'),
              (std::vector<std::string_view>{"a", "", "b"}));
    // Here lines are trimmed of white space, the no-break space included, and those left empty are
    // dropped. That suits plain words but would damage names, which collect_name_lines is for.
    EXPECT_EQ(collect_trimmed_lines(" a \r\n\n\t\nb\r\n  c\xC2\xA0\n"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(collect_trimmed_lines("").empty());
}

// Names are read as Git wrote them: only the LF that ends a line is taken off.
TEST(Splitters, NameLinesAsWritten) {
    // An empty line is dropped, but one with just a tab is a name and stays. A CR belongs to the
    // name, and a last line without an LF still counts.
    EXPECT_EQ(collect_name_lines(" a \r\n\n\t\nb\r\n  c\xC2\xA0\nlast "),
              (std::vector<std::string>{" a \r", "\t", "b\r", "  c\xC2\xA0", "last "}));
    EXPECT_TRUE(collect_name_lines("").empty());
    EXPECT_TRUE(collect_name_lines("\n\n").empty());
    // At most one LF is taken off: "x" with two line ends keeps the first of them.
    const std::pair<std::string_view, std::string_view> lines[] = {
        {"main\n", "main"}, {" x \n", " x "}, {"x\xC2\xA0\n", "x\xC2\xA0"}, {"x\r\n", "x\r"}, {"x", "x"},
        {"x\n\n", "x\n"},   {"", ""},
    };
    for (const auto& [in, out] : lines) EXPECT_EQ(without_line_end(in), out) << in;
}

// Each setting of `git config -z` as Git listed it, and each value read as a boolean as Git reads it
// (`git config --type=bool`): a value read here is read alike, one Git refuses is read as none, and
// only Git's other ways of writing a number (a base, a unit) are left unread.
TEST(ConfigSettings, ReadAsGitListsAndReadsThem) {
    TempRepo repo;
    const std::string_view values[] = {"true", "YES", "On", "false", "no", "OFF", "", "0",
                                       "1",    "-7",  "2x", "maybe", "tru", "0x10", "1k"};
    // Written by hand, since git config puts an equals sign after each key it sets. A key with no
    // value at all is a case of its own and must not read as an empty value.
    std::ofstream(repo.path() / ".git/config", std::ios::app) << "[t]\n\tkeyalone\n";
    for (std::size_t i = 0; i < std::size(values); ++i)
        repo.git({"config", "t.k" + std::to_string(i), std::string(values[i])});
    const auto listed = repo.git({"config", "-z", "--get-regexp", "^t\\."});
    std::map<std::string, std::optional<std::string>> got;
    for (const auto& [key, value] : config_settings(listed)) {
        got[std::string(key)] = value ? std::optional<std::string>(*value) : std::nullopt;
    }
    // The key is looked for before operator[] is used, because operator[] would add a missing key
    // with no value and the next check would then pass for the wrong reason.
    ASSERT_TRUE(got.count("t.keyalone"));
    EXPECT_EQ(got["t.keyalone"], std::nullopt);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const std::string key = "t.k" + std::to_string(i);
        SCOPED_TRACE(std::string(values[i]));
        ASSERT_TRUE(got.count(key));
        EXPECT_EQ(got[key], std::string(values[i]));
        const auto as_git = repo.git_result({"config", "--type=bool", "--get", key});
        // Git exits with an error for a value it cannot read as a boolean, and that counts here as
        // no answer, not as false.
        const std::optional<bool> git = as_git.exit_code == 0 ? std::optional(trim_nl(as_git.out) == "true")
                                                              : std::nullopt;
        const auto ours = git_bool(values[i]);
        // Two rules in one: a value read here must agree with Git, and a value Git refuses must
        // not be read here either. For "2x" both sides are empty and so equal.
        if (ours || !git) {
            EXPECT_EQ(ours, git);
        } else {
            // Reached when Git gives an answer and git_bool gives none. "0x10" and "1k" may end up
            // here; another value would mean that a setting Git accepts is being missed.
            EXPECT_TRUE(values[i] == "0x10" || values[i] == "1k") << "Git reads it as " << *git;
        }
    }
}

TEST(Splitters, UnicodeTrim) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Trimming goes by whole characters, not bytes: the double dagger shares its first two bytes
    // with the line separator, and must stay.
    const Case cases[] = {
        {"  x  ", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
        {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},  // line and paragraph separators, next line
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
        {"x\xFF ", "x\xFF"},                         // an invalid byte stops the trim
        {"\xE2\x80\xA1", "\xE2\x80\xA1"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out);
}

TEST(CommitRecords, Encoding) {
    CommitInfo c;
    c.sha = "abc";
    c.short_sha = "ab";
    c.message = "tab\there \"q\" 🎉";
    c.body = "line\n";
    c.author = {"A", "a@x"};
    c.committer = {"C", "c@x"};
    // A date before 1970 must come out as a negative number, not as a missing or an unsigned one.
    c.timestamp = -100000;
    c.refs.push_back(RefDecoration{"main", RefDecorationKind::Head, std::nullopt});
    c.refs.push_back(RefDecoration{"origin/main", RefDecorationKind::RemoteBranch, "origin"});
    JsonWriter w;
    write_json(w, c);
    // In a raw string the backslashes are real characters, so this expects the tab and the quotes
    // escaped in the JSON, while the emoji goes out as it is. An empty parents list is still
    // written, but a decoration without a remote has no such key.
    EXPECT_EQ(w.str(),
              R"({"sha":"abc","short_sha":"ab","message":"tab\there \"q\" 🎉","body":"line\n",)"
              R"("author":{"name":"A","email":"a@x"},"committer":{"name":"C","email":"c@x"},"parents":[],)"
              R"("timestamp":-100000,"refs":[{"name":"main","type":"head"},)"
              R"({"name":"origin/main","type":"remote_branch","remote":"origin"}]})");
    JsonWriter s;
    s.begin_array();
    // The optional branch and old_path are checked both set and unset: an unset one leaves its key
    // out and does not write null.
    write_json(s, StashEntry{3, "m", "h", 5000, std::nullopt});
    write_json(s, StashEntry{0, "m", "h", 0, "main"});
    write_json(s, FileStatus{"p", std::nullopt, "M", false});
    write_json(s, FileStatus{"n", "o", "R", true});
    s.end_array();
    EXPECT_EQ(s.str(), R"([{"index":3,"message":"m","sha":"h","date":5000},)"
                       R"({"index":0,"message":"m","sha":"h","date":0,"branch":"main"},)"
                       R"({"path":"p","status":"M","staged":false},)"
                       R"({"path":"n","old_path":"o","status":"R","staged":true}])");
    for (auto k : {RefDecorationKind::Head, RefDecorationKind::Branch, RefDecorationKind::RemoteBranch,
                   RefDecorationKind::Tag, RefDecorationKind::Stash})
        EXPECT_NE(std::string(ref_decoration_kind_text(k)), "");
    // STREQ compares the characters. EXPECT_EQ on two C strings would compare their addresses,
    // which is also why the loop above makes a std::string first.
    EXPECT_STREQ(ref_decoration_kind_text(RefDecorationKind::Stash), "stash");
}

}  // namespace
}  // namespace lb
