// Apply, pop and drop while another program changes the stash list: a Git stand-in (given to the
// larchbow-headless program as LARCHBOW_GIT_PATH) pushes an entry of its own, or drops the entry
// the command works on or another one, just before or just after one step of the command, as a
// terminal could in the moments between two of the command's Git runs. Whatever happens, the
// command applies the entry it checked, drops that entry and no other, and says so when it could
// not drop it; of two positions holding one commit, it drops the one asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;

constexpr const char* kOutsideMessage = "On main: pushed from outside";

// The moment the stand-in acts: before or after the first run of one stash step.
struct Moment {
    const char* when;  // "before", "after"
    const char* step;  // "list", "apply", "drop"
};

// A Git that hands every run to the real one and, once, runs `actions` (each the Git arguments of
// one run, quoted for the shell) one after the other in the repository at `moment`; with no
// action, it only hands the runs on.
class RacingGit {
  public:
    RacingGit(Moment moment, const std::vector<std::string>& actions) {
        const fs::path script = dir_.path() / "git";
        const std::string real = test::real_git();
        const std::string fired = (dir_.path() / "fired").string();
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "act() {\n"
            << "  [ -e '" << fired << "' ] && return\n"
            << "  : > '" << fired << "'\n";
        for (const auto& action : actions) out << "  '" << real << "' " << action << " >/dev/null 2>&1\n";
        out << "}\n"
            << "case \"$*\" in\n";
        if (!actions.empty()) {
            out << "  *'stash " << moment.step << "'*)\n";
            if (std::string_view(moment.when) == "before") {
                out << "    act;;\n";
            } else {
                out << "    [ -e '" << fired << "' ] && exec '" << real << "' \"$@\"\n"
                    << "    '" << real << "' \"$@\"; status=$?; act; exit $status;;\n";
            }
        }
        out << "esac\n"
            << "exec '" << real << "' \"$@\"\n";
        out.close();
        fs::permissions(script, fs::perms::owner_all);
        test::ScopedEnv git_path("LARCHBOW_GIT_PATH", script.string());
        program_.emplace();
    }

    test::HeadlessProgram& program() { return *program_; }
    bool acted() const { return fs::exists(dir_.path() / "fired"); }

  private:
    test::TempDir dir_;
    std::optional<test::HeadlessProgram> program_;
};

// Every entry of the stash list, stash@{0} first, with the reflog message the terminal's
// `git stash list` shows: "<name>: <message>", the name by commit id ("?" for an unknown one).
std::vector<std::string> named_entries(const TempRepo& repo,
                                       const std::map<std::string, std::string>& name_of) {
    std::vector<std::string> out;
    for (const auto& line : test::lines(repo.git({"stash", "list", "--format=%H %gs"}))) {
        const auto name = name_of.find(line.substr(0, line.find(' ')));
        out.push_back((name == name_of.end() ? "?" : name->second) + ": " + line.substr(line.find(' ') + 1));
    }
    return out;
}

// Two entries over a committed a.txt and b.txt: "one" (stash@{1}) changes a.txt, "two"
// (stash@{0}) b.txt; and an entry-to-be of a third program's that changes both, not stored yet.
struct RacedStash {
    TempRepo repo;
    std::map<std::string, std::string> name_of;  // commit id -> "one", "two", "outside"
    std::string one, two, outside;

    RacedStash() {
        repo.write("a.txt", "a\n");
        repo.write("b.txt", "b\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m", "base"});
        repo.write("a.txt", "a one\n");
        repo.git({"stash", "push", "-q", "-m", "one"});
        repo.write("b.txt", "b two\n");
        repo.git({"stash", "push", "-q", "-m", "two"});
        repo.write("a.txt", "a outside\n");
        repo.write("b.txt", "b outside\n");
        outside = trim_nl(repo.git({"stash", "create", "outside"}));
        repo.git({"checkout", "--", "."});
        one = trim_nl(repo.git({"rev-parse", "stash@{1}"}));
        two = trim_nl(repo.git({"rev-parse", "stash@{0}"}));
        name_of = {{one, "one"}, {two, "two"}, {outside, "outside"}};
    }

    // The entries by name, sorted (named_entries).
    std::vector<std::string> entries() const {
        auto out = named_entries(repo, name_of);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(StashRace, TheCheckedEntryIsTheOneAppliedAndTheOnlyOneDropped) {
    const std::string push_outside = std::string("stash store -m '") + kOutsideMessage + "' ";
    const std::string drop_one = "stash drop -q 'stash@{1}'";
    const std::string e_one = "one: On main: one", e_two = "two: On main: two",
                      e_outside = std::string("outside: ") + kOutsideMessage;
    const test::ExpectedError applied_not_dropped{
        "git_command_failed",
        "The stash was applied but not dropped: the stash list changed before the drop, refresh it"};
    const test::ExpectedError list_changed{"invalid_argument",
                                           "The stash list changed, refresh and try again"};
    struct Case {
        const char* name;
        const char* command;
        bool with_sha;
        Moment moment;
        bool push;  // else the other program drops "one"
        std::optional<test::ExpectedError> error;
        std::vector<std::string> entries;  // sorted
        bool applied;
    };
    const Case cases[] = {
        {"pop, an entry pushed before the apply",
         "git_stash_pop",
         true,
         {"before", "apply"},
         true,
         {},
         {e_outside, e_two},
         true},
        {"pop without a sha, an entry pushed before the apply",
         "git_stash_pop",
         false,
         {"before", "apply"},
         true,
         {},
         {e_outside, e_two},
         true},
        {"pop, an entry pushed after the apply",
         "git_stash_pop",
         true,
         {"after", "apply"},
         true,
         {},
         {e_outside, e_two},
         true},
        // Git looks position 1 up again itself: it drops "two", which goes back into the list.
        {"pop, an entry pushed right before the drop",
         "git_stash_pop",
         true,
         {"before", "drop"},
         true,
         applied_not_dropped,
         {e_one, e_outside, e_two},
         true},
        {"pop, the entry dropped elsewhere after the apply",
         "git_stash_pop",
         true,
         {"after", "apply"},
         false,
         applied_not_dropped,
         {e_two},
         true},
        {"apply, an entry pushed before the apply",
         "git_stash_apply",
         true,
         {"before", "apply"},
         true,
         {},
         {e_one, e_outside, e_two},
         true},
        {"drop, an entry pushed after the check",
         "git_stash_drop",
         true,
         {"after", "list"},
         true,
         {},
         {e_outside, e_two},
         false},
        {"drop, an entry pushed right before the drop",
         "git_stash_drop",
         true,
         {"before", "drop"},
         true,
         list_changed,
         {e_one, e_outside, e_two},
         false},
        {"drop, the entry dropped elsewhere after the check",
         "git_stash_drop",
         true,
         {"after", "list"},
         false,
         list_changed,
         {e_two},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RacedStash s;
        RacingGit git(c.moment, {c.push ? push_outside + s.outside : drop_one});
        ASSERT_TRUE(git.program().running());
        const std::string id = git.program().open_repo(s.repo.str());
        ASSERT_FALSE(id.empty());
        json req{{"repo_id", id}, {"index", 1}};
        if (c.with_sha) req["sha"] = s.one;
        if (std::string_view(c.command) == "git_stash_drop") req["confirm"] = true;

        const json answer = git.program().call_req(c.command, req);
        EXPECT_TRUE(git.acted());
        if (c.error) {
            const json e = test::error_record(answer);
            EXPECT_EQ(e["code"], c.error->code) << answer.dump();
            EXPECT_EQ(e["message"], c.error->message) << answer.dump();
            EXPECT_TRUE(e["git_stderr"].is_null()) << answer.dump();
            EXPECT_EQ(e["repo_id"], id) << answer.dump();
        } else {
            EXPECT_EQ(answer["ok"], (json{{"repo_id", id}, {"ok", true}})) << answer.dump();
        }
        EXPECT_EQ(s.entries(), c.entries);
        EXPECT_EQ(s.repo.read("a.txt"), c.applied ? "a one\n" : "a\n");
        EXPECT_EQ(s.repo.read("b.txt"), "b\n");
        EXPECT_EQ(git.program().finish(), 0);
    }
}

// One commit at two positions, as `git stash store` makes it: "first again" (stash@{0}) and
// "first" (stash@{2}) hold the same commit, which changes a.txt; "second" (stash@{1}) changes b.txt.
// The commits are made once; each row lays the list out again.
struct DuplicatedStash {
    TempRepo repo;
    std::map<std::string, std::string> name_of;       // commit id -> "first", "second", "outside"
    std::string first, second, outside, outside_too;  // the last two both "outside"

    DuplicatedStash() {
        repo.write("a.txt", "a\n");
        repo.write("b.txt", "b\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m", "base"});
        const auto made = [&](const char* file, const char* text, const char* message) {
            repo.write(file, text);
            auto id = trim_nl(repo.git({"stash", "create", message}));
            repo.git({"checkout", "--", "."});
            return id;
        };
        first = made("a.txt", "a first\n", "first");
        second = made("b.txt", "b second\n", "second");
        outside = made("a.txt", "a outside\n", "outside");
        // Git writes no reflog line for a store of the commit the list already begins with.
        outside_too = made("b.txt", "b outside\n", "outside");
        name_of = {{first, "first"}, {second, "second"}, {outside, "outside"}, {outside_too, "outside"}};
    }

    // The three entries and the committed work tree, whatever a row left.
    void lay_out() const {
        repo.git({"checkout", "--", "."});
        repo.git_result({"update-ref", "-d", "refs/stash"});
        repo.git({"stash", "store", "-m", "On main: first", first});
        repo.git({"stash", "store", "-m", "On main: second", second});
        repo.git({"stash", "store", "-m", "first again", first});
    }

    std::vector<std::string> entries() const { return named_entries(repo, name_of); }
};

// The entry checked at the position asked for is the one dropped: the entry with its commit and its
// reflog message, which no push or drop of other entries changes. Of two such entries (nothing but
// the position tells them apart) the asked position is dropped while it holds one, else the
// nearest, the later one of two as near (an entry pushed meanwhile moves the asked one down the
// list). An entry that only shares the commit is another entry, wherever it stands.
TEST(StashRace, OfTwoPositionsOfOneCommitTheAskedOneIsDropped) {
    const std::string again = "first: first again", first = "first: On main: first",
                      second = "second: On main: second",
                      outside = std::string("outside: ") + kOutsideMessage;
    const test::ExpectedError list_changed{"invalid_argument",
                                           "The stash list changed, refresh and try again"};
    const test::ExpectedError applied_not_dropped{
        "git_command_failed",
        "The stash was applied but not dropped: the stash list changed before the drop, refresh it"};
    const Moment unused{"before", "list"};
    struct Case {
        const char* name;
        const char* command;
        std::uint32_t index;
        Moment moment;
        const char* action;  // "" (no other program), "push", "push twice", "drop 1" or "drop 2"
        std::optional<test::ExpectedError> error;
        std::vector<std::string> entries;  // stash@{0} first
    };
    const Case cases[] = {
        {"drop of the older position", "git_stash_drop", 2, unused, "", {}, {again, second}},
        {"pop of the older position", "git_stash_pop", 2, unused, "", {}, {again, second}},
        {"drop of the newer position", "git_stash_drop", 0, unused, "", {}, {second, first}},
        // 0 outside, 1 "first again", 2 "second", 3 "first".
        {"drop, an entry pushed after the check",
         "git_stash_drop",
         2,
         {"after", "list"},
         "push",
         {},
         {outside, again, second}},
        {"pop, an entry pushed before the apply",
         "git_stash_pop",
         2,
         {"before", "apply"},
         "push",
         {},
         {outside, again, second}},
        {"pop of the newer position, an entry pushed after the apply",
         "git_stash_pop",
         0,
         {"after", "apply"},
         "push",
         {},
         {outside, second, first}},
        // 0 and 1 outside, 2 "first again", 3 "second", 4 "first": position 2 holds the commit
        // again, but not the entry.
        {"drop, two entries pushed after the check",
         "git_stash_drop",
         2,
         {"after", "list"},
         "push twice",
         {},
         {outside, outside, again, second}},
        {"pop, two entries pushed before the apply",
         "git_stash_pop",
         2,
         {"before", "apply"},
         "push twice",
         {},
         {outside, outside, again, second}},
        // 0 "first again", 1 "first": position 2 is gone.
        {"drop, another entry dropped after the check",
         "git_stash_drop",
         2,
         {"after", "list"},
         "drop 1",
         {},
         {again}},
        // 0 "first again", 1 "second": the entry is gone, and only another one holds its commit.
        {"drop, the entry dropped elsewhere after the check",
         "git_stash_drop",
         2,
         {"after", "list"},
         "drop 2",
         list_changed,
         {again, second}},
        {"pop, the entry dropped elsewhere after the apply",
         "git_stash_pop",
         2,
         {"after", "apply"},
         "drop 2",
         applied_not_dropped,
         {again, second}},
        // Git counts position 2 again itself and drops "second", which goes back as the newest.
        {"drop, an entry pushed right before the drop",
         "git_stash_drop",
         2,
         {"before", "drop"},
         "push",
         list_changed,
         {second, outside, again, first}},
    };
    const DuplicatedStash s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.lay_out();
        const std::string_view action = c.action;
        const auto push = [&](const std::string& commit) {
            return std::string("stash store -m '") + kOutsideMessage + "' " + commit;
        };
        std::vector<std::string> runs;
        if (action == "push") runs = {push(s.outside)};
        if (action == "push twice") runs = {push(s.outside), push(s.outside_too)};
        if (action == "drop 1") runs = {"stash drop -q 'stash@{1}'"};
        if (action == "drop 2") runs = {"stash drop -q 'stash@{2}'"};
        RacingGit git(c.moment, runs);
        ASSERT_TRUE(git.program().running());
        const std::string id = git.program().open_repo(s.repo.str());
        ASSERT_FALSE(id.empty());
        json req{{"repo_id", id}, {"index", c.index}, {"sha", s.first}};
        const bool drop = std::string_view(c.command) == "git_stash_drop";
        if (drop) req["confirm"] = true;

        const json answer = git.program().call_req(c.command, req);
        EXPECT_EQ(git.acted(), !runs.empty());
        if (c.error) {
            const json e = test::error_record(answer);
            EXPECT_EQ(e["code"], c.error->code) << answer.dump();
            EXPECT_EQ(e["message"], c.error->message) << answer.dump();
        } else {
            EXPECT_EQ(answer["ok"], (json{{"repo_id", id}, {"ok", true}})) << answer.dump();
        }
        EXPECT_EQ(s.entries(), c.entries);
        EXPECT_EQ(s.repo.read("a.txt"), drop ? "a\n" : "a first\n");
        EXPECT_EQ(s.repo.read("b.txt"), "b\n");
        EXPECT_EQ(git.program().finish(), 0);
    }
}

}  // namespace
}  // namespace lb
