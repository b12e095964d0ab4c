// Apply, pop and drop while another program changes the stash list: a Git stand-in (given to the
// larchbow-headless program as LARCHBOW_GIT_PATH) pushes an entry of its own, or drops the entry
// the command works on, just before or just after one step of the command, as a terminal could in
// the moments between two of the command's Git runs. Whatever happens, the command applies the
// entry it checked, drops that entry and no other, and says so when it could not drop it.
#include <gtest/gtest.h>

#include <algorithm>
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

// A Git that hands every run to the real one and, once, runs `action` (Git arguments, quoted for
// the shell) in the repository at `moment`.
class RacingGit {
  public:
    RacingGit(Moment moment, const std::string& action) {
        const fs::path script = dir_.path() / "git";
        const std::string real = test::real_git();
        const std::string fired = (dir_.path() / "fired").string();
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "act() {\n"
            << "  [ -e '" << fired << "' ] && return\n"
            << "  : > '" << fired << "'\n"
            << "  '" << real << "' " << action << " >/dev/null 2>&1\n"
            << "}\n"
            << "case \"$*\" in\n"
            << "  *'stash " << moment.step << "'*)\n";
        if (std::string_view(moment.when) == "before") {
            out << "    act;;\n";
        } else {
            out << "    [ -e '" << fired << "' ] && exec '" << real << "' \"$@\"\n"
                << "    '" << real << "' \"$@\"; status=$?; act; exit $status;;\n";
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

    // The entries by name, sorted, each with the reflog message the terminal's `git stash list`
    // shows: "<name>: <message>".
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& line : test::lines(repo.git({"stash", "list", "--format=%H %gs"}))) {
            const auto name = name_of.find(line.substr(0, line.find(' ')));
            out.push_back((name == name_of.end() ? "?" : name->second) + ": " +
                          line.substr(line.find(' ') + 1));
        }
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
        RacingGit git(c.moment, c.push ? push_outside + s.outside : drop_one);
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

}  // namespace
}  // namespace lb
