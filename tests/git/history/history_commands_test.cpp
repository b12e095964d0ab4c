// The history tools through the real dispatcher on real temporary repositories: commit search,
// blame, the reflog and bisect, their refusals, and Git settings that must not change answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "records/answers_history_tools.h"
#include "src/git/history/blame_porcelain.h"
#include "tests/git/history/history_support.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::trim_nl;
using Shas = std::vector<std::string>;

// Commits one file at a chosen time and returns the commit's full hash. The file's content is the
// message, so commits to the same path need different messages; with equal ones Git would find
// nothing to commit.
std::string commit_at(test::TempRepo& repo, const std::string& rel, const std::string& message,
                      long long secs, const std::string& author = "Ann <ann@example.com>") {
    repo.write(rel, message + "\n");
    repo.git({"add", "--", rel});
    repo.git_at(secs, {"commit", "-q", "--author=" + author, "-m", message});
    return trim_nl(repo.git({"rev-parse", "HEAD"}));
}

// main: parser (Ann, src/parser.c), flag fix (Bob, docs/flags.md), rename (Ann, src/parser.c to
// src/reader.c); branch other: other work (Cy, src/other.c); a commit only the program's own
// references reach.
struct SearchRepo : RepoSession {
    // The times rise with each commit, so the log's newest-first order is fixed: other, rename,
    // flags, parser. The tests below compare whole lists in that order.
    SearchRepo() {
        parser = commit_at(repo, "src/parser.c", "Add the parser", 1'600'000'100);
        flags =
            commit_at(repo, "docs/flags.md", "Fix -x flag handling", 1'600'000'200, "Bob <bob@example.com>");
        // A move without a change of content, so the rename commit touches both the old and the
        // new path.
        repo.git({"mv", "src/parser.c", "src/reader.c"});
        repo.git_at(1'600'000'300, {"commit", "-q", "-m", "Rename the parser"});
        rename = trim_nl(repo.git({"rev-parse", "HEAD"}));
        repo.git({"switch", "-q", "-c", "other"});
        other = commit_at(repo, "src/other.c", "Other branch work", 1'600'000'400, "Cy <cy@example.com>");
        // This commit is first made on the branch other, then given two references, and the branch
        // is reset behind it. The references must exist before the reset, since they alone keep
        // the commit reachable by name. Its message contains "parser", so it would show up in the
        // searches if either reference were followed.
        hidden = commit_at(repo, "hidden.txt", "Hidden parser work", 1'600'000'500);
        repo.git({"update-ref", "refs/larchbow/backup/one", hidden});
        repo.git({"update-ref", "refs/worktree/larchbow/two", hidden});
        repo.git({"reset", "-q", "--hard", other});
        // With main checked out, the commit on other can be found only through a search over all
        // references, not from HEAD.
        repo.git({"switch", "-q", "main"});
    }
    // Runs a search that has to succeed and gives the hashes in the order of the answer, so
    // comparisons check order as well as content.
    Shas search(json req) { return shas(ok("git_search", std::move(req))); }
    std::string parser, flags, rename, other, hidden;
};

TEST(GitSearch, FindsByMessageAuthorFileAndHashOverAllReferences) {
    SearchRepo s;
    // Messages match whatever the letter case. The hidden commit would stand first here if it were
    // reachable.
    EXPECT_EQ(s.search({{"query", "PARSER"}}), (Shas{s.rename, s.parser}));
    // The text as sent: white space at its ends is searched for too ("parser " ends only the
    // message no reference of the user's reaches), never taken off.
    EXPECT_EQ(s.search({{"query", "parser "}}), (Shas{}));
    EXPECT_EQ(s.search({{"query", " the parser"}}), (Shas{s.rename, s.parser}));
    // The blank at the end makes this another path, one that no commit touched.
    EXPECT_EQ(s.search({{"query", "src/reader.c "}, {"search_type", "file"}}), (Shas{}));
    // The dot stands for one character of a pattern: "pars.r" finds "parser".
    EXPECT_EQ(s.search({{"query", "pars.r"}, {"search_type", "message"}}), (Shas{s.rename, s.parser}));
    // A null type counts as no type, and so searches messages.
    EXPECT_EQ(s.search({{"query", "Other"}, {"search_type", nullptr}}), (Shas{s.other}));
    // A text that starts with "-" is searched for, not taken as an option.
    EXPECT_EQ(s.search({{"query", "-x flag"}}), (Shas{s.flags}));
    EXPECT_EQ(s.search({{"query", "-x"}, {"search_type", "author"}}), (Shas{}));
    EXPECT_EQ(s.search({{"query", "Bob"}, {"search_type", "author"}}), (Shas{s.flags}));
    // Author patterns keep their letter case; a type in other capitals searches messages.
    EXPECT_EQ(s.search({{"query", "BOB"}, {"search_type", "author"}}), (Shas{}));
    EXPECT_EQ(s.search({{"query", "other"}, {"search_type", "Author"}}), (Shas{s.other}));
    // The star also matches across the slash, so "*.c" finds files in src. The rename commit
    // counts too, as it removes one .c file and adds another.
    EXPECT_EQ(s.search({{"query", "*.c"}, {"search_type", "file"}}), (Shas{s.other, s.rename, s.parser}));
    // A directory's name covers the files below it.
    EXPECT_EQ(s.search({{"query", "docs"}, {"search_type", "file"}}), (Shas{s.flags}));
    // The text doesn't narrow a hash search: all four visible commits come back, whether or not
    // their hashes contain "abc".
    EXPECT_EQ(s.search({{"query", "abc"}, {"search_type", "sha"}}),
              (Shas{s.other, s.rename, s.flags, s.parser}));
    EXPECT_EQ(s.search({{"query", "nothing like it"}}), (Shas{}));
    const auto answer = s.ok("git_search", {{"query", "flag"}});
    EXPECT_EQ(answer["repo_id"], s.repo_id);
    ASSERT_EQ(answer["commits"].size(), 1u);
    EXPECT_EQ(answer["commits"][0]["message"], "Fix -x flag handling");
    EXPECT_EQ(answer["commits"][0]["author"]["name"], "Bob");
}

TEST(GitSearch, CountAndDateBoundsLimitTheAnswer) {
    SearchRepo s;
    // A count of 0 is raised to 1, which leaves the newest commit.
    EXPECT_EQ(s.search({{"query", "x"}, {"search_type", "sha"}, {"max_count", 0}}), (Shas{s.other}));
    EXPECT_EQ(s.search({{"query", "x"}, {"search_type", "sha"}, {"max_count", 2}}),
              (Shas{s.other, s.rename}));
    // Blank bounds are dropped, so nothing is cut off and all four commits remain.
    EXPECT_EQ(s.search({{"query", "x"}, {"search_type", "sha"}, {"after", "  "}, {"before", ""}}).size(), 4u);
    // "@" marks a time in Unix seconds. Between 1600000150 and 1600000350 lie flags at ...200 and
    // rename at ...300; parser at ...100 and other at ...400 fall outside. Git reads the first
    // bound in spite of the blanks sent with it.
    EXPECT_EQ(
        s.search(
            {{"query", "x"}, {"search_type", "sha"}, {"after", " @1600000150 "}, {"before", "@1600000350"}}),
        (Shas{s.rename, s.flags}));
    // Bound and filter hold together: both parser messages match, but the commit at 1600000100 is
    // too old.
    EXPECT_EQ(s.search({{"query", "parser"}, {"after", "@1600000250"}}), (Shas{s.rename}));
}

TEST(GitSearch, RefusesABlankQueryAndADashedPath) {
    SearchRepo s;
    // Both the query and the repository are wrong here, and the query's error is the answer, so it
    // is checked first. The next call has a good query and gets as far as the repository.
    test::expect_error(s.call("git_search", {{"repo_id", "nope"}, {"query", " \t "}}),
                       {"invalid_argument", "search query must not be empty"});
    test::expect_error(s.call("git_search", {{"repo_id", "nope"}, {"query", "x"}}),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    // A path is an argument of its own, so a dash at its start is refused; a message text such as
    // "-x" is allowed because it is joined to its option.
    test::expect_error(s.call("git_search", {{"query", "-x"}, {"search_type", "file"}}),
                       {"invalid_argument", "Path must not start with \"-\""});
    // Not an option: a path that begins with a blank is searched for as it is.
    EXPECT_EQ(s.search({{"query", " -x"}, {"search_type", "file"}}), (Shas{}));
}

TEST(GitSearch, GitSettingsThatChangeWhatAPatternMeansChangeNothing) {
    SearchRepo s;
    // Git reads this file from the working tree, so it needs no commit. It renames Bob to Robert
    // wherever author mapping is in effect.
    s.repo.write(".mailmap", "Robert <bob@example.com> Bob <bob@example.com>\n");
    const json cases[] = {
        {{"query", "pars.r"}},
        {{"query", "Bob"}, {"search_type", "author"}},
        {{"query", "Robert"}, {"search_type", "author"}},
        {{"query", "src/reader.c"}, {"search_type", "file"}},
    };
    std::vector<Shas> plain;
    // The answers before any setting is changed are what the later ones are measured against.
    for (const auto& c : cases) plain.push_back(s.search(c));
    // Fixes two of those answers first, so that the comparison can't pass on results that were
    // wrong from the start: the path search stops at the rename, and the mapped name finds nobody.
    EXPECT_EQ(plain[3], (Shas{s.rename}));
    EXPECT_EQ(plain[2], (Shas{}));
    // The settings add up, and all four are in force when the searches run again. Left to act,
    // "fixed" would turn "pars.r" into literal text, and log.follow would carry the path search
    // past the rename to the parser commit.
    for (const auto& [key, value] :
         {std::pair{"grep.patternType", "fixed"}, std::pair{"grep.extendedRegexp", "true"},
          std::pair{"log.follow", "true"}, std::pair{"log.mailmap", "true"}}) {
        s.repo.git({"config", key, value});
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.search(cases[i]), plain[i]) << cases[i].dump();
}

TEST(GitSearch, APatternThatNeverEndsIsStoppedAndTheRepositoryServesOn) {
    // The bound a read run keeps, made short for the test.
    test::ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "300");
    // Declared after the environment change, so the session starts with the short limit and ends
    // before the old value is put back.
    SearchRepo s;
    // A hundred equal letters can be split among the pattern's groups in a vast number of ways.
    // The pattern ends in "z", which this message lacks, so no split succeeds and the matcher
    // can't finish early.
    commit_at(s.repo, "long.txt", std::string(100, 'a'), 1'600'000'600);
    // Back-references over nested stars: glibc's matcher backtracks through every split.
    auto e = s.err("git_search", {{"query", R"(\(.*\)\(.*\)\(.*\)\(.*\)\(.*\)\1\2\3\4\5z)"}});
    EXPECT_EQ(e["code"], "timeout") << e.dump();
    EXPECT_EQ(e["repo_id"], s.repo_id);
    // An ordinary search on the same session afterwards shows that the stopped run left nothing
    // blocked.
    EXPECT_EQ(s.search({{"query", "flag"}}), (Shas{s.flags}));
}

TEST(GitBlame, EveryLineWithItsCommitThroughRenamesAndUncommittedLines) {
    RepoSession s;
    const auto f = history_test::make_blame_fixture(s.repo);
    const auto answer = s.ok("git_blame", {{"path", history_test::BlameFixture::kPath}});
    // Checked before any line is indexed.
    ASSERT_EQ(answer["lines"].size(), 7u);
    EXPECT_EQ(answer["repo_id"], s.repo_id);
    EXPECT_EQ(answer["lines"][0], (json{{"line_number", 1},
                                        {"content", "one"},
                                        {"sha", f.first},
                                        {"author", "Ann"},
                                        {"date", 1'700'000'000'000}}));
    EXPECT_EQ(answer["lines"][2]["sha"], f.second);
    EXPECT_EQ(answer["lines"][3]["author"], "Ann");
    EXPECT_EQ(answer["lines"][5]["sha"], f.fourth);
    EXPECT_EQ(answer["lines"][6]["sha"], std::string(40, '0'));
    EXPECT_EQ(answer["lines"][6]["author"], "Not Committed Yet");
    EXPECT_EQ(answer["lines"][6]["content"], "\tseven");

    // The streamed answer is exactly the records of the same output, encoded.
    const auto raw =
        test::runner_git(s.repo.path(), {"blame", "--porcelain", "--", history_test::BlameFixture::kPath});
    ASSERT_TRUE(raw.has_value());
    // The raw answer text is needed here, to set it beside the records encoded as a whole.
    auto streamed = s.call("git_blame", {{"path", history_test::BlameFixture::kPath}});
    ASSERT_TRUE(streamed.ok);
    // The uncommitted lines carry the time of the run: compare everything else.
    auto expected = json::parse(encode(BlameResponse{s.repo_id, parse_blame_porcelain(raw->out)}));
    auto got = json::parse(streamed.value);
    // Two runs of Git may fall in different seconds, so the uncommitted line's date is copied over
    // before the comparison.
    expected["lines"][6]["date"] = got["lines"][6]["date"];
    EXPECT_EQ(got, expected);
}

TEST(GitBlame, AtARevisionAndAnEmptyFile) {
    RepoSession s;
    const auto f = history_test::make_blame_fixture(s.repo);
    // The revision as sent: with blanks around it Git names no commit.
    EXPECT_EQ(s.err("git_blame", {{"path", "old.txt"}, {"git_ref", " " + f.second + " "}})["code"],
              "git_command_failed");
    // The path is the one the file had at that revision, not its present name.
    const auto at = s.ok("git_blame", {{"path", "old.txt"}, {"git_ref", f.second}});
    ASSERT_EQ(at["lines"].size(), 5u);
    EXPECT_EQ(at["lines"][2]["sha"], f.second);
    EXPECT_EQ(at["lines"][2]["author"], "Bob");
    EXPECT_EQ(at["lines"][2]["date"], 1'700'001'000'000);
    EXPECT_EQ(s.ok("git_blame", {{"path", "old.txt"}, {"git_ref", f.first}})["lines"].size(), 5u);
    // Null, an empty text and blanks all count as no revision. Seven lines come back, so the
    // uncommitted one is included, which shows that the working tree was read.
    for (const json& blank : {json(nullptr), json(""), json("  ")}) {
        EXPECT_EQ(
            s.ok("git_blame", {{"path", history_test::BlameFixture::kPath}, {"git_ref", blank}})["lines"]
                .size(),
            7u);
    }
    // A file without lines gives an empty array and not an error or a missing member.
    s.repo.commit_file("empty.txt", "", "empty");
    EXPECT_EQ(s.ok("git_blame", {{"path", "empty.txt"}}),
              (json{{"repo_id", s.repo_id}, {"lines", json::array()}}));
}

TEST(GitBlame, RefusesDashedRevisionsAndBadPathsAndReportsGitFailures) {
    RepoSession s;
    history_test::make_blame_fixture(s.repo);
    // Refused before Git runs; otherwise the text would reach Git as an option.
    test::expect_error(s.call("git_blame", {{"path", "old.txt"}, {"git_ref", "--output=x"}}),
                       {"invalid_argument", "Ref must not start with \"-\""});
    test::expect_error(s.call("git_blame", {{"path", "../x.txt"}}),
                       {"path_outside_repo", "path escapes repo root: ../x.txt"});
    test::expect_error(s.call("git_blame", {{"path", ""}}), {"invalid_path", "path must not be empty"});
    test::expect_error(s.call("git_blame", {{"repo_id", "nope"}, {"path", "a"}}),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    // The revision passes the checks and fails in Git itself, so the error carries the
    // repository's id and Git's words, which name the revision.
    test::expect_error(s.call("git_blame", {{"path", "old.txt"}, {"git_ref", "no-such-rev"}}),
                       {"git_command_failed", "git blame failed", "no-such-rev", s.repo_id});
    test::expect_error(s.call("git_blame", {{"path", "missing.txt"}}),
                       {"git_command_failed", "git blame failed", "missing.txt", s.repo_id});
}

TEST(GitReflog, EntriesWithActionMessageAndTime) {
    RepoSession s;
    // These four steps leave four entries: the first commit, the switch to dev, the commit there
    // and the switch back. The reflog lists them newest first.
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.git({"switch", "-q", "-c", "dev"});
    s.repo.commit_file("a.txt", "b\n", "on dev: more");
    s.repo.git({"switch", "-q", "main"});
    const auto answer = s.ok("git_reflog");
    EXPECT_EQ(answer["repo_id"], s.repo_id);
    const auto& e = answer["entries"];
    ASSERT_EQ(e.size(), 4u);
    // The expected times come from Git, since the entries are stamped when the commands run.
    const auto times = test::lines(s.repo.git({"reflog", "--date=unix", "--format=%gd"}));
    ASSERT_EQ(times.size(), 4u);
    // Each text looks like "HEAD@{1700000000}": the number is read from after the brace, stoll
    // stops at the closing one, and the seconds become milliseconds.
    const auto millis = [&](std::size_t i) {
        const auto& t = times[i];
        return std::stoll(t.substr(t.find('{') + 1)) * 1000;
    };
    const auto main_tip = s.rev("main");
    EXPECT_EQ(e[0], (json{{"sha", main_tip},
                          {"short_sha", trim_nl(s.repo.git({"rev-parse", "--short", "main"}))},
                          {"action", "checkout"},
                          {"message", "moving from dev to main"},
                          {"date", millis(0)}}));
    EXPECT_EQ(e[1]["action"], "commit");
    // The entry reads "commit: on dev: more". It is split at the first colon, so the second one
    // stays in the message.
    EXPECT_EQ(e[1]["message"], "on dev: more");
    EXPECT_EQ(e[1]["sha"], s.rev("dev"));
    EXPECT_EQ(e[2]["message"], "moving from main to dev");
    EXPECT_EQ(e[3]["action"], "commit (initial)");
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e[i]["date"], millis(i)) << i;
    // A count of 0 is raised to 1 and gives the newest entry; a null count below means the default
    // of 100, which is enough for all four.
    EXPECT_EQ(s.ok("git_reflog", {{"max_count", 0}})["entries"].size(), 1u);
    EXPECT_EQ(s.ok("git_reflog", {{"max_count", 2}})["entries"].size(), 2u);
    EXPECT_EQ(s.ok("git_reflog", {{"max_count", nullptr}})["entries"].size(), 4u);
}

// The branch has no commit yet, so Git has no revision to list from. That is passed on as a
// failure and not turned into an empty list.
TEST(GitReflog, ARepositoryWithoutCommitsFailsWithGitsError) {
    RepoSession s;
    auto r = s.call("git_reflog");
    ASSERT_FALSE(r.ok);
    const auto e = json::parse(r.value);
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["repo_id"], s.repo_id);
}

// Eight commits c1..c8 on main, each changing f.txt.
struct BisectRepo : RepoSession {
    BisectRepo() {
        // Each hash is stored at its number less one, so c[0] is c1 and c[5] is c6. The tests
        // below depend on this shift.
        for (int i = 1; i <= 8; ++i)
            c.push_back(commit_at(repo, "f.txt", "c" + std::to_string(i), 1'600'000'000 + i));
    }
    // Bisect checks out the commit to be tested, so HEAD tells which one Git has chosen.
    std::string head() const { return rev("HEAD"); }
    Shas c;
};

TEST(GitBisect, GuardsComeBeforeTheRepositoryInTheirOrder) {
    BisectRepo s;
    const json unknown = {{"repo_id", "nope"}};
    // Adds the unknown repository to a request. An answer that still complains about an argument
    // proves that the argument was checked before the repository was looked up.
    auto with = [&](json req) {
        req.update(unknown);
        return req;
    };
    test::expect_error(s.call("git_bisect_start", with({{"bad", "-b"}})),
                       {"invalid_argument", "Bad ref must not start with \"-\""});
    // As sent: a revision that begins with a blank is no option, and the repository is looked up.
    test::expect_error(s.call("git_bisect_start", with({{"bad", " -b"}})),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    // With both revisions refused, the bad one is reported: it is checked first.
    test::expect_error(s.call("git_bisect_start", with({{"bad", "-b"}, {"good", "-g"}})),
                       {"invalid_argument", "Bad ref must not start with \"-\""});
    test::expect_error(s.call("git_bisect_start", {{"bad", "HEAD"}, {"good", "--g"}}),
                       {"invalid_argument", "Good ref must not start with \"-\""});
    test::expect_error(s.call("git_bisect_good", with({{"git_ref", "--x"}})),
                       {"invalid_argument", "Ref must not start with \"-\""});
    test::expect_error(s.call("git_bisect_bad", with({{"git_ref", "-x "}})),
                       {"invalid_argument", "Ref must not start with \"-\""});
    // Skip is sent without a revision here, so the first thing that can fail is the repository.
    test::expect_error(s.call("git_bisect_skip", unknown),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    // Blank and null revisions count as not given, so they pass the guards.
    test::expect_error(s.call("git_bisect_start", with({{"bad", " "}, {"good", nullptr}})),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    // Nothing ran: no search was started.
    EXPECT_FALSE(std::filesystem::exists(s.repo.path() / ".git" / "BISECT_START"));
}

TEST(GitBisect, StartMarkSkipAndResetReachTheFirstBadCommit) {
    BisectRepo s;
    // With c1 good and c8 bad, six commits lie between. Git tests c4, near the middle, which
    // leaves three after this step.
    const auto start = s.ok("git_bisect_start", {{"bad", "main"}, {"good", s.c[0]}});
    EXPECT_EQ(start["repo_id"], s.repo_id);
    EXPECT_EQ(start["output"],
              "Bisecting: 3 revisions left to test after this (roughly 2 steps)\n[" + s.c[3] + "] c4");
    EXPECT_EQ(s.head(), s.c[3]);
    const auto skipped = s.ok("git_bisect_skip");
    EXPECT_NE(skipped["output"].get<std::string>().find("Bisecting:"), std::string::npos) << skipped.dump();
    // Which commit follows a skip is Git's choice, so the test asks only that it is another one.
    EXPECT_NE(s.head(), s.c[3]);
    // c6 is the first bad commit; each step marks the commit under test (a named one on every
    // other step).
    std::string report;
    // Ends when a report arrives. The bound of eight rounds keeps a search that makes no progress
    // from looping for ever; the report is then empty and the check below fails.
    for (int n = 0; n < 8 && report.empty(); ++n) {
        // The position of the commit under test decides its mark: c5 is at 4 and marked good, c6
        // is at 5 and marked bad, as is everything after it.
        const auto at = std::find(s.c.begin(), s.c.end(), s.head()) - s.c.begin();
        const json req = n % 2 ? json{{"git_ref", s.head()}} : json::object();
        const auto out =
            s.ok(at >= 5 ? "git_bisect_bad" : "git_bisect_good", req)["output"].get<std::string>();
        if (out.find("is the first bad commit") != std::string::npos) report = out;
    }
    // rfind with position 0 looks at the very start only, so this asks that the report begins with
    // c6's hash.
    EXPECT_EQ(report.rfind(s.c[5] + " is the first bad commit", 0), 0u) << report;
    // Git prints the commit's message indented by four blanks.
    EXPECT_NE(report.find("    c6"), std::string::npos) << report;
    EXPECT_EQ(report, trim_nl(report)) << "the report is trimmed";

    const auto reset = s.ok("git_bisect_reset");
    // Git writes this sentence to standard error, so it is in the answer because both streams are
    // joined.
    EXPECT_NE(reset["output"].get<std::string>().find("Switched to branch 'main'"), std::string::npos)
        << reset.dump();
    // During a search HEAD is detached and symbolic-ref would fail; a branch name here shows that
    // the reset put main back.
    EXPECT_EQ(trim_nl(s.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    EXPECT_EQ(s.head(), s.c[7]);
    EXPECT_FALSE(std::filesystem::exists(s.repo.path() / ".git" / "BISECT_START"));
}

TEST(GitBisect, ASearchEndingAmongSkippedCommitsAnswersGitsReport) {
    BisectRepo s;
    // Between c5 and c7 only c6 is left to test, so skipping it leaves Git nothing to try.
    s.ok("git_bisect_start", {{"bad", s.c[6]}, {"good", s.c[4]}});
    EXPECT_EQ(s.head(), s.c[5]);
    // Git ends this step with exit code 2 and names the candidates on standard output.
    const auto out = s.ok("git_bisect_skip")["output"].get<std::string>();
    // The first bad commit may be the skipped c6 or the known bad c7, and the report has to name
    // both.
    EXPECT_EQ(out.rfind("There are only 'skip'ped commits left to test.", 0), 0u) << out;
    EXPECT_NE(out.find(s.c[5]), std::string::npos) << out;
    EXPECT_NE(out.find(s.c[6]), std::string::npos) << out;
    s.ok("git_bisect_reset");
}

TEST(GitBisect, OnlyGoodStartsFromHeadAndAMistypedRevisionFails) {
    BisectRepo s;
    // HEAD, at c8, stands in for the missing bad revision. With c6 good, c7 is the one commit to
    // test, and none would remain after it.
    const auto start = s.ok("git_bisect_start", {{"good", s.c[5]}});
    EXPECT_NE(start["output"].get<std::string>().find("Bisecting: 0 revisions left"), std::string::npos)
        << start.dump();
    EXPECT_EQ(s.head(), s.c[6]);
    // Ends this search, so the next start is judged by itself.
    s.ok("git_bisect_reset");

    // A good revision Git can't read is an error, not a path filter that leaves the search waiting.
    test::expect_error(s.call("git_bisect_start", {{"bad", "HEAD"}, {"good", "no-such-rev"}}),
                       {"git_command_failed", "git bisect failed", "no-such-rev", s.repo_id});
    // The refused start must leave no state behind, or later marks would act on a search nobody
    // began.
    EXPECT_FALSE(std::filesystem::exists(s.repo.path() / ".git" / "BISECT_START"));

    // A start without revisions is allowed: the search is open, but Git has nothing to check out
    // until both ends are known.
    const auto waiting = s.ok("git_bisect_start", {{"bad", nullptr}, {"good", "  "}});
    EXPECT_EQ(waiting["output"], "status: waiting for both good and bad commits");
    // Closes the waiting search; the mark below has to run with none open.
    s.ok("git_bisect_reset");
    // Marking without a search: Git refuses, and its words reach the caller.
    test::expect_error(s.call("git_bisect_good"),
                       {"git_command_failed", "git bisect failed", "git bisect start", s.repo_id});
}

}  // namespace
}  // namespace lb
