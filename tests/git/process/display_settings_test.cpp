// A user's display settings change nothing in any answer: every read command answers the same under
// a configuration that sets the display settings Git documents for diff, log, blame and status (and
// colour, columns, sort orders) as under Git's defaults. One repository holds something for each
// setting to change; the settings come in groups whose values would mask one another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// Forty numbered lines, with the lines named in `changed` rewritten.
std::string numbered(std::initializer_list<int> changed) {
    std::string s;
    for (int i = 1; i <= 40; ++i) {
        bool c = false;
        for (int n : changed) c = c || n == i;
        s += (c ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    return s;
}

// The old side of a pair with kFibonacci below. Both share many lines that occur more than once,
// such as lone braces and "return 1;", which diff algorithms may match up differently.
constexpr const char* kFrobnitz = R"(#include <stdio.h>

// Frobs foo heartily
int frobnitz(int foo)
{
    int i;
    for(i = 0; i < 10; i++)
    {
        printf("Your answer is: ");
        printf("%d\n", foo);
    }
}

int fact(int n)
{
    if(n > 1)
    {
        return fact(n-1) * n;
    }
    return 1;
}

int main(int argc, char **argv)
{
    frobnitz(fact(10));
}
)";

// Against kFrobnitz, "fact" is gone, "fib" stands before "frobnitz", and "frobnitz" has lost one
// printf. Which function is kept as context and which is shown as moved depends on the algorithm.
constexpr const char* kFibonacci = R"(#include <stdio.h>

int fib(int n)
{
    if(n > 2)
    {
        return fib(n-1) + fib(n-2);
    }
    return 1;
}

// Frobs foo heartily
int frobnitz(int foo)
{
    int i;
    for(i = 0; i < 10; i++)
    {
        printf("%d\n", foo);
    }
}

int main(int argc, char **argv)
{
    frobnitz(fib(10));
}
)";

// Records each command's answer under the defaults, then repeats the commands under each group of
// settings and compares the answers as whole strings. A setting proves something only if the
// repository holds what it would change, so taking a file or commit out of the setup can empty a
// check without making it fail.
TEST(DisplaySettings, ReadCommandsAnswerAsUnderDefaults) {
    test::RepoSession s;
    test::TempRepo remote(true);
    test::TempRepo inner;
    inner.commit_file("in.txt", "in\n", "inner first");
    s.repo.commit_file("a.txt", "one\ntwo\n", "first");
    // The name has a space and a letter beyond ASCII; Git quotes and escapes such letters by
    // default and stops doing so under core.quotePath=false.
    s.repo.commit_file("dir/é b.txt", "x\n", "second");
    // Kept as the base of the branch comparison below, so that the range starts with r.txt in
    // place and takes in its rename.
    const std::string before_range = s.repo.commit_file("r.txt", "r1\nr2\nr3\nr4\n", "to be renamed");
    // Three changes whose gaps a wider context or hunk join would close.
    s.repo.commit_file("hunks.txt", numbered({}), "numbered");
    const std::string three = s.repo.commit_file("hunks.txt", numbered({2, 11, 35}), "three hunks");
    // The rename has a commit to itself with no change of content, so rename detection alone
    // decides whether it reads as one renamed file or as a deletion and an addition.
    s.repo.git({"mv", "r.txt", "renamed.txt"});
    s.repo.git({"commit", "-q", "-m", "renamed"});
    // Changes that Git's other diff algorithms, or its diff without the indent heuristic, cut
    // otherwise.
    s.repo.commit_file("algorithm.c", kFrobnitz, "frobnitz");
    s.repo.commit_file("slide.txt", "1\n2\na\n\nb\n3\n4\n", "slide");
    s.repo.commit_file("blank.txt", "p\n\nq\n\nr\n", "blank lines");
    // Leaves blank lines as context around the changed one. Under diff.suppressBlankEmpty Git
    // prints such a line without its leading space, which a parser of diff lines has to survive or
    // avoid.
    s.repo.commit_file("blank.txt", "p\n\nQ\n\nr\n", "blank lines changed");
    s.repo.git({"submodule", "add", "-q", inner.str(), "sub"});
    s.repo.git({"commit", "-q", "-m", "a submodule"});
    // A lightweight and an annotated tag on the same commit, so the tag answers cover a name that
    // points straight at a commit and one with a tag object between.
    s.repo.git({"tag", "v1"});
    s.repo.git({"tag", "-a", "v2", "-m", "annotated"});
    // Points at the same commit as main, which gives the cleanup query a branch that is already
    // contained in its base.
    s.repo.git({"branch", "topic"});
    s.repo.git({"remote", "add", "origin", remote.str()});
    s.repo.git({"push", "-q", "origin", "main", "topic"});
    // After the push and this fetch there are remote-tracking branches to list and to decorate the
    // log with.
    s.repo.git({"fetch", "-q", "origin"});
    // The stash takes this edit away again, so a.txt is back at its committed content for the
    // rename below, and one entry stays for the stash list and for status.showStash.
    s.repo.write("a.txt", "one\ntwo\nstashed\n");
    s.repo.git({"stash", "push", "-q", "-m", "kept aside"});
    // The work tree: a rename and a file of three hunks staged, changes beside them, a new
    // commit in the submodule, an untracked file.
    s.repo.git({"mv", "a.txt", "moved.txt"});
    s.repo.write("hunks.txt", numbered({3, 12, 36}));
    s.repo.git({"add", "hunks.txt"});
    s.repo.write("hunks.txt", numbered({4, 13, 37}));
    s.repo.write("dir/é b.txt", "x\ny\n");
    s.repo.write("blank.txt", "P\n\nQ\n\nr\n");
    s.repo.write("algorithm.c", kFibonacci);
    // The block "a", blank, "b" now stands twice. The added three lines can be shown as starting
    // at "a", at the blank line or at "b" with the same result, and the indent heuristic is what
    // picks among these.
    s.repo.write("slide.txt", "1\n2\na\n\nb\na\n\nb\n3\n4\n");
    // An empty commit moves the submodule's HEAD past the commit the outer repository records
    // without touching a file, so the submodule shows as changed by its commit alone.
    test::run(s.repo.path() / "sub", {"git", "commit", "-q", "--allow-empty", "-m", "inner second"});
    s.repo.write("new file.txt", "n\n");
    const std::string head = s.rev("HEAD");
    const fs::path git_dir = s.repo.path() / ".git";
    // This file and the next lie in .git, where they do not show up as untracked files. The order
    // puts "sub" first, unlike Git's usual order by path, so a diff that obeyed it would list its
    // files otherwise.
    std::ofstream(git_dir / "order") << "sub\nhunks.txt\n*\n";
    std::ofstream(git_dir / "ignored-revs") << three << "\n";

    // Both loops below run through this list, and each answer is found again by its position. The
    // calls have to be reads: one that changed the repository would alter the answers after it.
    const std::vector<std::pair<std::string, json>> calls = {
        {"git_status", {}},
        {"git_diff", {}},
        {"git_diff", {{"staged", true}}},
        {"git_diff_file", {{"path", "dir/é b.txt"}}},
        {"git_diff_file", {{"path", "hunks.txt"}}},
        {"git_diff_file", {{"path", "hunks.txt"}, {"staged", true}}},
        {"git_diff_file", {{"path", "sub"}}},
        {"git_log", {{"all_refs", true}}},
        {"git_log_file", {{"path", "dir/é b.txt"}}},
        {"git_log_file", {{"path", "hunks.txt"}}},
        {"git_search", {{"query", "hunks"}}},
        {"git_search", {{"query", "Test"}, {"search_type", "author"}}},
        {"git_search", {{"query", "*.txt"}, {"search_type", "file"}}},
        {"git_reflog", {}},
        {"git_show_commit_files", {{"sha", head}}},
        {"git_show_commit_files", {{"sha", three}}},
        {"git_diff_commit_file", {{"sha", head}, {"path", "dir/é b.txt"}}},
        {"git_diff_commit_file", {{"sha", three}, {"path", "hunks.txt"}}},
        {"git_diff_commit_file", {{"sha", "HEAD~2"}, {"path", "blank.txt"}}},
        {"git_blame", {{"path", "hunks.txt"}, {"git_ref", "HEAD"}}},
        {"git_blame", {{"path", "a.txt"}, {"git_ref", "v1"}}},
        {"git_branch_list", {{"include_remotes", true}}},
        {"git_tag_list", {}},
        {"git_remote_list", {}},
        {"git_resolve_ref", {{"kind", "tag"}, {"name", "v2"}}},
        {"git_branch_cleanup_candidates", {{"base", "main"}}},
        {"git_diff_branches", {{"base", before_range}, {"head", "main"}}},
        {"git_create_patch", {{"staged", true}}},
        {"git_create_patch", {}},
        {"git_stash_list", {}},
        {"git_submodule_list", {}},
        {"git_conflicts", {}},
        {"git_read_blob", {{"path", "hunks.txt"}, {"revision", "head"}}},
        {"git_worktree_list", {}},
        {"git_sparse_checkout_status", {}},
        {"git_backup_list", {}},
    };
    std::vector<std::string> plain;
    for (const auto& [cmd, req] : calls) {
        auto r = s.call(cmd, req);
        // Success needs checking just here. In the later rounds a failure shows as a value that
        // differs from the one recorded, whereas two equal failures would pass unnoticed.
        EXPECT_TRUE(r.ok) << cmd << " " << req << ": " << r.value;
        plain.push_back(r.value);
    }

    const std::string order = (git_dir / "order").string();
    const std::string ignored_revs = (git_dir / "ignored-revs").string();
    // Values that hide or exclude one another sit in different groups: diff.context is 10 in one
    // and 0 in the other, and diff.noprefix would leave diff.mnemonicPrefix nothing to show. A new
    // setting belongs in a group where no other value cancels its effect.
    const std::pair<std::string_view, Settings> groups[] = {
        {"colour, columns, sort orders, log, blame and status",
         {
             {"color.ui", "always"},
             {"color.diff", "always"},
             {"color.status", "always"},
             {"color.branch", "always"},
             {"color.blame.repeatedLines", "blue"},
             {"column.ui", "always"},
             {"core.abbrev", "12"},
             {"core.quotePath", "false"},
             {"branch.sort", "-committerdate"},
             {"tag.sort", "-version:refname"},
             {"format.pretty", "oneline"},
             {"i18n.logOutputEncoding", "ISO-8859-1"},
             {"pager.log", "less"},
             {"log.showSignature", "true"},
             {"log.decorate", "full"},
             {"log.abbrevCommit", "true"},
             {"log.date", "relative"},
             {"log.excludeDecoration", "refs/tags/*"},
             {"log.diffMerges", "combined"},
             {"log.follow", "true"},
             {"log.showRoot", "false"},
             {"log.mailmap", "false"},
             {"blame.blankBoundary", "true"},
             {"blame.showRoot", "true"},
             {"blame.showEmail", "true"},
             {"blame.date", "relative"},
             {"blame.coloring", "repeatedLines"},
             {"blame.ignoreRevsFile", ignored_revs},
             {"blame.markUnblamableLines", "true"},
             {"blame.markIgnoredLines", "true"},
             {"status.relativePaths", "false"},
             {"status.short", "true"},
             {"status.branch", "true"},
             {"status.aheadBehind", "false"},
             {"status.displayCommentPrefix", "true"},
             {"status.renames", "false"},
             {"status.renameLimit", "1"},
             {"status.showStash", "true"},
             {"status.showUntrackedFiles", "no"},
             {"status.submoduleSummary", "true"},
         }},
        {"diff, one way",
         {
             {"diff.context", "10"},
             {"diff.interHunkContext", "5"},
             {"diff.noprefix", "true"},
             {"diff.relative", "true"},
             {"diff.renames", "copies"},
             {"diff.renameLimit", "1"},
             {"diff.suppressBlankEmpty", "true"},
             {"diff.submodule", "diff"},
             {"diff.ignoreSubmodules", "all"},
             {"diff.orderFile", order},
             {"diff.algorithm", "patience"},
             {"diff.indentHeuristic", "false"},
             {"diff.colorMoved", "zebra"},
             {"diff.wsErrorHighlight", "all"},
             {"diff.dirstat", "lines"},
             {"diff.statGraphWidth", "5"},
             {"diff.external", "/bin/false"},
             {"diff.autoRefreshIndex", "true"},
         }},
        {"diff, the other way",
         {
             {"diff.mnemonicPrefix", "true"},
             {"diff.renames", "false"},
             {"diff.submodule", "log"},
             {"diff.ignoreSubmodules", "dirty"},
             {"diff.algorithm", "histogram"},
             {"diff.context", "0"},
             {"diff.dirstat", "files,cumulative"},
             {"log.date", "iso"},
             {"log.decorate", "short"},
             {"format.pretty", "fuller"},
             {"status.renames", "copies"},
             {"status.showUntrackedFiles", "all"},
             {"blame.date", "iso"},
         }},
    };
    // Each group in a file the repository's configuration includes, in turn.
    s.repo.git({"config", "include.path", "display.inc"});
    // Git resolves a relative include.path against the folder of the file that includes it, here
    // .git, which is where the loop writes display.inc.
    for (const auto& [group, settings] : groups) {
        {
            // Opening the file empties it, so the settings of the group before do not carry over.
            // The block around the stream closes it, which puts the content on disk before Git is
            // run.
            std::ofstream inc(git_dir / "display.inc");
            for (const auto& [key, value] : settings) {
                // "section.name", or "section.subsection.name".
                const auto first = key.find('.');
                // "color.ui" has one dot, so both searches find the same place and the section is
                // [color]. "color.blame.repeatedLines" has two, which gives [color "blame"] with
                // the name "repeatedLines". A section header repeated for each key is fine, as Git
                // merges them.
                const auto last = key.rfind('.');
                inc << "[" << key.substr(0, first);
                if (last != first) inc << " \"" << key.substr(first + 1, last - first - 1) << "\"";
                inc << "]\n\t" << key.substr(last + 1) << " = \"" << value << "\"\n";
            }
        }
        // Makes sure that Git really reads the included file. Without this check a wrong path
        // would compare the defaults with themselves and the test would pass while proving
        // nothing.
        EXPECT_EQ(test::trim_nl(s.repo.git({"config", "--get", settings.front().first})),
                  settings.front().second);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Compares the whole answer as text, so a change in order, a date format or a stray
            // colour code fails as surely as a wrong value. The group and the request are printed
            // to show which settings to look at.
            EXPECT_EQ(s.call(calls[i].first, calls[i].second).value, plain[i])
                << group << ": " << calls[i].first << " " << calls[i].second;
        }
    }
}

}  // namespace
}  // namespace lb
