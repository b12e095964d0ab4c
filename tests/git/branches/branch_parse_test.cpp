// Parsers of the branch listing and the cleanup candidates, on output of real Git runs and on
// hand-made lines for the rules that real output rarely shows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "records/answers_branches.h"
#include "src/git/branches/branch_list.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::nul_line;
using test::TempDir;
using test::TempRepo;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::map<std::string, BranchInfo> by_full_name(const std::vector<BranchInfo>& list) {
    std::map<std::string, BranchInfo> m;
    for (const auto& b : list) m[b.full_name] = b;
    return m;
}

// An upstream with main and feature/x, and a clone in which:
//   main is 2 ahead of and 1 behind origin/main, feature/x tracks origin/feature/x exactly,
//   gone tracks a remote branch deleted since, plain has no upstream.
struct TrackingFixture {
    TempRepo up;
    TempDir parent;
    std::filesystem::path clone;
    std::string base_sha;

    TrackingFixture() {
        base_sha = up.commit_file("a.txt", "1", "base commit");
        up.git({"branch", "feature/x"});
        up.git({"branch", "doomed"});
        clone = parent.path() / "clone";
        test::run(parent.path(), {"git", "clone", "-q", up.str(), clone.string()});
        up.commit_file("a.txt", "2", "upstream only");
        up.git({"branch", "-D", "doomed"});
        git({"fetch", "-q", "--prune"});
        write("b.txt", "x");
        git({"add", "b.txt"});
        git({"commit", "-q", "-m", "local one"});
        write("b.txt", "y");
        git({"commit", "-q", "-am", "local two"});
        git({"branch", "--track", "gone", "origin/main"});
        git({"config", "branch.gone.merge", "refs/heads/doomed"});
        git({"branch", "plain"});
        git({"branch", "--track", "feature/x", "origin/feature/x"});
    }
    std::string git(const std::vector<std::string>& args) const { return test::git_in(clone, args); }
    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(clone / rel) << content;
    }
};

TEST(BranchListArgs, RemotesOnlyOnRequest) {
    EXPECT_EQ(build_branch_list_args(false),
              (std::vector<std::string>{"branch", "--format", std::string(kBranchListFormat)}));
    EXPECT_EQ(build_branch_list_args(true),
              (std::vector<std::string>{"branch", "-a", "--format", std::string(kBranchListFormat)}));
}

TEST(BranchListParse, RealListingWithUpstreamsTrackingAndRemotes) {
    TrackingFixture fx;
    auto out = fx.git(build_branch_list_args(true));
    auto list = parse_branch_list(out);
    auto m = by_full_name(list);

    ASSERT_TRUE(m.count("main"));
    const auto& main = m["main"];
    EXPECT_TRUE(main.current);
    EXPECT_EQ(main.name, "main");
    EXPECT_FALSE(main.remote);
    EXPECT_EQ(main.upstream, "origin/main");
    EXPECT_EQ(main.ahead, 2u);
    EXPECT_EQ(main.behind, 1u);
    EXPECT_EQ(main.last_commit_message, "local two");
    EXPECT_EQ(main.last_commit_sha, trimmed(fx.git({"rev-parse", "--short", "main"})));
    auto secs = std::stoll(trimmed(fx.git({"log", "-1", "--format=%ct", "main"})));
    EXPECT_EQ(main.last_commit_date, secs * 1000);

    const auto& gone = m["gone"];
    EXPECT_EQ(gone.upstream, "origin/doomed");
    EXPECT_EQ(gone.ahead, 0u);
    EXPECT_EQ(gone.behind, 0u);
    EXPECT_FALSE(gone.current);

    const auto& plain = m["plain"];
    EXPECT_FALSE(plain.upstream);
    EXPECT_EQ(plain.ahead, 0u);
    EXPECT_EQ(plain.behind, 0u);

    const auto& fx_local = m["feature/x"];
    EXPECT_EQ(fx_local.name, "feature/x");
    EXPECT_FALSE(fx_local.remote);
    EXPECT_EQ(fx_local.upstream, "origin/feature/x");

    ASSERT_TRUE(m.count("origin/feature/x"));
    const auto& fx_remote = m["origin/feature/x"];
    EXPECT_EQ(fx_remote.name, "feature/x");
    EXPECT_EQ(fx_remote.remote, "origin");
    EXPECT_FALSE(fx_remote.upstream);
    EXPECT_EQ(m["origin/main"].last_commit_message, "upstream only");

    // The clone's origin/HEAD alias is not a branch of its own.
    EXPECT_FALSE(fx.git({"symbolic-ref", "refs/remotes/origin/HEAD"}).empty());
    for (const auto& b : list) {
        EXPECT_NE(b.name, "HEAD") << b.full_name;
        EXPECT_NE(b.full_name, "origin");
    }
    EXPECT_EQ(list.size(), 6u);  // feature/x gone main plain, origin/feature/x origin/main
    EXPECT_EQ(current_branch_name(list), "main");
}

TEST(BranchListParse, RealDetachedHeadIsACurrentLocalRecord) {
    TrackingFixture fx;
    fx.git({"checkout", "-q", "--detach", "HEAD~1"});
    auto list = parse_branch_list(fx.git(build_branch_list_args(false)));
    ASSERT_FALSE(list.empty());
    const auto& first = list.front();
    EXPECT_TRUE(first.current);
    EXPECT_FALSE(first.remote);
    EXPECT_NE(first.name.find("detached"), std::string::npos) << first.name;
    EXPECT_EQ(current_branch_name(list), first.name);
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].current);
}

TEST(BranchListParse, RealEmptyRepositoryListsNothing) {
    TempRepo repo;
    auto list = parse_branch_list(repo.git(build_branch_list_args(true)));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(current_branch_name(list), "");
}

TEST(BranchListParse, SubjectWithAnyPrintableCharacterKeepsTheDate) {
    TempRepo repo;
    repo.commit_file("f", "1", "cut \xE2\x80\xA1 12345 here");
    auto list = parse_branch_list(repo.git(build_branch_list_args(false)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].last_commit_message, "cut \xE2\x80\xA1 12345 here");
    auto secs = std::stoll(trimmed(repo.git({"log", "-1", "--format=%ct"})));
    EXPECT_EQ(list[0].last_commit_date, secs * 1000);
}

TEST(BranchListParse, TrackingTextsAndDates) {
    struct Case {
        std::string track, date;
        std::uint32_t ahead, behind;
        std::optional<std::int64_t> millis;
    };
    const Case cases[] = {
        {"ahead 2, behind 1", "1700000000", 2, 1, 1700000000000},
        {"behind 3", "+5", 0, 3, 5000},
        {"ahead 7", "-5", 7, 0, -5000},
        {"gone", "", 0, 0, std::nullopt},
        {"", "12a", 0, 0, std::nullopt},
        {"ahead 4294967296", "+", 0, 0, std::nullopt},
        {"ahead x, behind 4294967295", "9223372036854775807", 0, 4294967295u, std::nullopt},
        {"ahead 1", " 42 ", 1, 0, 42000},
    };
    for (const auto& c : cases) {
        auto list = parse_branch_list(
            nul_line({" ", "b", "refs/heads/b", "origin/b", c.track, "abc1234", "msg", c.date, ""}));
        ASSERT_EQ(list.size(), 1u) << c.track;
        EXPECT_EQ(list[0].ahead, c.ahead) << c.track;
        EXPECT_EQ(list[0].behind, c.behind) << c.track;
        EXPECT_EQ(list[0].last_commit_date, c.millis) << c.date;
        EXPECT_EQ(list[0].upstream, "origin/b");
    }
}

TEST(BranchListParse, LineShapes) {
    // CR LF line ends, blank lines, a remote without "/", a line without separators, several
    // current marks, and a remote HEAD that is not a symbolic ref.
    std::string out =
        nul_line({"*", "one", "refs/heads/one", "", "", "", "", "", ""}) + "\r\n\r\n  \n" +
        nul_line({"", "lonely", "refs/remotes/lonely", "", "", "", "", "", ""}) + "\r\n" +
        "no separators here\n" + nul_line({"*", "two", "refs/heads/two", "", "", "", "", "", ""}) + "\n" +
        nul_line({" ", "up/HEAD", "refs/remotes/up/HEAD", "", "", "", "", "", ""}) + "\n" +
        nul_line({" ", "up/HEADLESS", "refs/remotes/up/HEADLESS", " ", "", " sha ", " subject ", "", ""});
    auto list = parse_branch_list(out);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].name, "one");
    EXPECT_TRUE(list[0].current);
    EXPECT_FALSE(list[0].last_commit_sha);
    EXPECT_FALSE(list[0].last_commit_date);
    EXPECT_EQ(list[1].name, "lonely");
    EXPECT_EQ(list[1].full_name, "lonely");
    EXPECT_EQ(list[1].remote, "lonely");
    EXPECT_EQ(list[2].name, "");
    EXPECT_FALSE(list[2].current);
    EXPECT_TRUE(list[3].current);
    EXPECT_EQ(current_branch_name(list), "one");
    EXPECT_EQ(list[4].name, "HEADLESS");
    EXPECT_EQ(list[4].remote, "up");
    EXPECT_FALSE(list[4].upstream);
    EXPECT_EQ(list[4].last_commit_sha, "sha");
    EXPECT_EQ(list[4].last_commit_message, "subject");
    EXPECT_TRUE(parse_branch_list(" \r\n\n").empty());
    EXPECT_TRUE(parse_branch_list("").empty());
}

TEST(StripParentheses, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"(1a2b3c4)", "1a2b3c4"},
        {"  ( 1A2b3C4 )  ", "1A2b3C4"},
        {"(HEAD detached at 1a2b3c4)", "(HEAD detached at 1a2b3c4)"},
        {"()", "()"},
        {"( )", "( )"},
        {"(-x)", "(-x)"},
        {" -x", "-x"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\xC2\xA0main\xE3\x80\x80", "main"},
        {"(", "("},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(strip_parentheses(in), want) << in;
}

TEST(CleanupParse, RealListingsJoinedByName) {
    TrackingFixture fx;
    fx.git({"branch", "merged-one", "HEAD~1"});
    auto branches =
        fx.git({"for-each-ref", "--format=%(refname:short)%00%(committerdate:unix)%00%(upstream:short)",
                "refs/heads"});
    auto merged =
        fx.git({"for-each-ref", "--merged=refs/heads/plain", "--format=%(refname:short)", "refs/heads"});
    auto list = parse_cleanup_candidates(branches, merged, "main", "plain");
    std::map<std::string, CleanupCandidate> m;
    for (const auto& c : list) m[c.name] = c;
    EXPECT_FALSE(m.count("main"));
    EXPECT_FALSE(m.count("plain"));
    ASSERT_TRUE(m.count("merged-one"));
    EXPECT_TRUE(m["merged-one"].merged);
    EXPECT_FALSE(m["merged-one"].upstream);
    EXPECT_TRUE(m["feature/x"].merged);
    EXPECT_EQ(m["feature/x"].upstream, "origin/feature/x");
    EXPECT_EQ(m["gone"].upstream, "origin/doomed");
    auto secs = std::stoll(trimmed(fx.git({"log", "-1", "--format=%ct", "merged-one"})));
    EXPECT_EQ(m["merged-one"].last_commit_unix, secs);
    EXPECT_EQ(list.size(), 3u);
}

TEST(CleanupParse, LineShapes) {
    std::string branches = nul_line({"a", "12", "origin/a"}) + "\r\n" + nul_line({"b", "x", ""}) + "\n" +
                           nul_line({"c", "7"}) + "\nno-nul\n" + nul_line({" ", "1", "u"}) + "\n" +
                           nul_line({"cur", "1", ""}) + "\n" + nul_line({" base ", "1", ""}) + "\n";
    auto list = parse_cleanup_candidates(branches, " a \r\nc\n\n", "cur", "base");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].last_commit_unix, 12);
    EXPECT_EQ(list[0].upstream, "origin/a");
    EXPECT_TRUE(list[0].merged);
    EXPECT_EQ(list[1].name, "b");
    EXPECT_EQ(list[1].last_commit_unix, 0);
    EXPECT_FALSE(list[1].upstream);
    EXPECT_FALSE(list[1].merged);
    EXPECT_EQ(list[2].name, "c");
    EXPECT_EQ(list[2].last_commit_unix, 7);
    EXPECT_FALSE(list[2].upstream);
    EXPECT_TRUE(list[2].merged);
}

TEST(BranchAnswers, OptionalKeysAreLeftOutOrNull) {
    BranchInfo local{"main", "main", true,         std::nullopt, std::nullopt,
                     0,      0,      std::nullopt, std::nullopt, std::nullopt};
    BranchInfo remote{"x", "origin/x", false, "origin", "origin/y", 3, 4, "abc", "msg", 1000};
    EXPECT_EQ(
        encode(BranchListResponse{"r", "main", {local, remote}}),
        R"({"repo_id":"r","current":"main","branches":[)"
        R"({"name":"main","full_name":"main","current":true,"ahead":0,"behind":0},)"
        R"({"name":"x","full_name":"origin/x","current":false,"remote":"origin","upstream":"origin/y",)"
        R"("ahead":3,"behind":4,"last_commit_sha":"abc","last_commit_message":"msg","last_commit_date":1000}]})");
    EXPECT_EQ(encode(CleanupCandidatesResponse{
                  "r", "main", {{"a", 5, std::nullopt, true}, {"b", -1, "o/b", false}}}),
              R"({"repo_id":"r","base":"main","branches":[{"name":"a","last_commit_unix":5,"upstream":null,)"
              R"("merged":true},{"name":"b","last_commit_unix":-1,"upstream":"o/b","merged":false}]})");
    EXPECT_EQ(encode(BranchListResponse{"r", "", {}}), R"({"repo_id":"r","current":"","branches":[]})");
}

}  // namespace
}  // namespace lb
