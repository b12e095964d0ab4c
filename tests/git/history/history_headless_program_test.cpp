// The history tools end to end through the larchbow-headless program: searches of each kind over
// every branch, a blame across a rename with lines not committed yet, the reflog, and a bisect
// from start to Git's report and reset.
#include <gtest/gtest.h>

#include "tests/git/history/history_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using nlohmann::json;
using test::trim_nl;
using Shas = std::vector<std::string>;

// Drives the search, blame, reflog and bisect commands against temporary repositories through a
// running headless program. Each test opens its repository first, puts the returned id into its
// requests, and ends by checking that the program finishes with 0. Expected values come from the
// commits the test made or from asking Git directly. An answer without "ok" is recorded here as a
// failure and gives an empty list, because reading a missing key of a const json object is
// undefined.
Shas shas_of(const json& answer) {
    Shas out;
    if (!answer.contains("ok")) {
        ADD_FAILURE() << answer.dump();
        return out;
    }
    for (const auto& c : answer["ok"]["commits"]) out.push_back(c["sha"]);
    return out;
}

TEST(HistoryHeadlessProgram, SearchBlameAndReflog) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    test::TempRepo repo;
    const auto f = history_test::make_blame_fixture(repo);
    // The fixture's uncommitted seventh line survives both switches, since side starts at main's
    // tip and doesn't touch that file. The blame below depends on it.
    repo.git({"switch", "-q", "-c", "side"});
    repo.write("side.c", "side\n");
    repo.git({"add", "side.c"});
    const auto side = history_test::commit_as(repo, "Dee <dee@example.com>", "1700004000", "Side -v work");
    // Back on main, side's commit can be reached only through its own branch, so a search that
    // walked HEAD alone would miss it.
    repo.git({"switch", "-q", "main"});

    const std::string id = app.open_repo(repo.str());

    ASSERT_FALSE(id.empty());
    const auto search = [&](json req) {
        req["repo_id"] = id;
        return shas_of(app.call_req("git_search", req));
    };

    // The query starts with a dash and differs in case from "Side -v work": it must be taken as
    // text, not as an option, and matched without regard to case.
    EXPECT_EQ(search({{"query", "-V WORK"}}), (Shas{side}));
    EXPECT_EQ(search({{"query", "Bob"}, {"search_type", "author"}}), (Shas{f.second}));
    EXPECT_EQ(search({{"query", "*.c"}, {"search_type", "file"}}), (Shas{side}));
    // The commits made while the file was old.txt are absent: a file search doesn't follow
    // renames.
    EXPECT_EQ(search({{"query", "new file.txt"}, {"search_type", "file"}}), (Shas{f.fourth, f.moved}));
    EXPECT_EQ(search({{"query", side.substr(0, 7)}, {"search_type", "sha"}, {"max_count", 2}}),
              (Shas{side, f.fourth}));
    // No hexadecimal id contains "x", yet all five commits come back, so a sha search doesn't drop
    // commits that don't match.
    EXPECT_EQ(search({{"query", "x"}, {"search_type", "sha"}, {"max_count", 100000}}).size(), 5u);
    auto blank = app.call_req("git_search", {{"repo_id", id}, {"query", "  "}});
    ASSERT_TRUE(blank.contains("err")) << blank.dump();
    EXPECT_EQ(json::parse(blank["err"].get<std::string>())["message"], "search query must not be empty");

    auto blame = app.call_req("git_blame", {{"repo_id", id}, {"path", history_test::BlameFixture::kPath}});
    ASSERT_TRUE(blame.contains("ok")) << blame.dump();
    const auto& lines = blame["ok"]["lines"];
    ASSERT_EQ(lines.size(), 7u);
    // The rename commit f.moved owns no line because it changed no content.
    const Shas want = {f.first, f.first, f.second, f.first, f.first, f.fourth, std::string(40, '0')};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i]["sha"], want[i]) << i;
        EXPECT_EQ(lines[i]["line_number"], i + 1);
    }
    EXPECT_EQ(lines[4]["author"], "Ann");
    EXPECT_EQ(lines[4]["date"], 1'700'000'000'000);
    EXPECT_EQ(lines[6]["author"], "Not Committed Yet");
    // On disk the line is a tab, "seven" and CR LF: its own tab stays and the line ending goes.
    EXPECT_EQ(lines[6]["content"], "\tseven");

    auto reflog = app.call_req("git_reflog", {{"repo_id", id}, {"max_count", 2}});
    ASSERT_TRUE(reflog.contains("ok")) << reflog.dump();
    const auto& entries = reflog["ok"]["entries"];
    ASSERT_EQ(entries.size(), 2u);
    const auto times = test::lines(repo.git({"reflog", "-2", "--date=unix", "--format=%gd"}));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(entries[0]["action"], "checkout");
    EXPECT_EQ(entries[0]["message"], "moving from side to main");
    EXPECT_EQ(entries[0]["sha"], f.fourth);
    // The text looks like HEAD@{1700000000}: stoll reads from after the brace and stops at the
    // closing one, and the answer is in milliseconds.
    EXPECT_EQ(entries[0]["date"], std::stoll(times[0].substr(times[0].find('{') + 1)) * 1000);
    EXPECT_EQ(entries[1]["action"], "commit");
    EXPECT_EQ(entries[1]["message"], "Side -v work");
    EXPECT_EQ(entries[1]["sha"], side);
    EXPECT_EQ(app.finish(), 0);
}

TEST(HistoryHeadlessProgram, BisectFromStartToTheFirstBadCommitAndReset) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    test::TempRepo repo;
    Shas c;
    for (int i = 1; i <= 8; ++i)
        c.push_back(repo.commit_file("f.txt", std::to_string(i) + "\n", "c" + std::to_string(i)));
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const auto head = [&] { return trim_nl(repo.git({"rev-parse", "HEAD"})); };
    // A failed command gives an empty string, which never ends the loop below; only its guard
    // does.
    const auto step = [&](std::string_view cmd, json req = json::object()) {
        req["repo_id"] = id;
        auto r = app.call_req(cmd, req);
        EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
        return r.contains("ok") ? r["ok"]["output"].get<std::string>() : std::string();
    };

    // The first bad commit is c6: a file holding 6 or more is bad.
    EXPECT_NE(step("git_bisect_start", {{"bad", "HEAD"}, {"good", c[0]}}).find("Bisecting:"),
              std::string::npos);
    std::string report;
    bool skipped = false;
    for (int guard = 0; guard < 10 && report.empty(); ++guard) {
        const auto at = std::stoi(repo.read("f.txt"));
        std::string out;
        // Commit 6 is never skipped, since Git can't single out a first bad commit that was left
        // untested.
        if (!skipped && at != 6) {
            out = step("git_bisect_skip");
            skipped = true;
        } else {
            out = step(at >= 6 ? "git_bisect_bad" : "git_bisect_good");
        }
        if (out.find("is the first bad commit") != std::string::npos) report = out;
    }
    EXPECT_TRUE(skipped);
    EXPECT_EQ(report.rfind(c[5] + " is the first bad commit", 0), 0u) << report;
    EXPECT_EQ(head(), c[5]);
    EXPECT_NE(step("git_bisect_reset").find("Switched to branch 'main'"), std::string::npos);
    EXPECT_EQ(head(), c[7]);
    // symbolic-ref fails on a detached HEAD, so this proves a return to the branch and not just to
    // its commit.
    EXPECT_EQ(trim_nl(repo.git({"symbolic-ref", "--short", "HEAD"})), "main");
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
