// A stopped rebase or pick sequence whose todo the user edited: Git reads each line's commit by any
// name it takes for a revision (a branch, a tag, an expression, an abbreviated id) with spaces or
// tabs between the fields. Going on with a line that brings a file over an ignored repository of its
// own is refused, whatever name the line gives its commit.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Branch "other" (tagged "v1", and "v2" with a tag object of its own) brings the file "vendor" where main
// ignores the folder; branch "topic" changes "c.txt", which main changes too, then goes on with "d.txt".
// Leaves main checked out.
void histories_with_other_and_topic(TempRepo& repo) {
    repo.write(".gitignore", "vendor/\n");
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"switch", "-q", "-c", "other"});
    repo.commit_file("vendor", "a file\n", "other brings vendor");
    repo.git({"tag", "v1"});
    repo.git({"tag", "-a", "v2", "-m", "annotated"});
    repo.git({"switch", "-q", "-c", "topic", "main"});
    repo.commit_file("c.txt", "theirs\n", "topic changes c");
    repo.commit_file("d.txt", "d\n", "topic goes on");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "ours\n", "main changes c");
}

TEST(TodoNamesBesideNestedRepo, ContinueReadsEachLinesCommitAsGitDoes) {
    const struct {
        const char* name;
        const char* todo;  // below .git
        std::vector<std::string> start;
    } sequences[] = {
        {"rebase", "rebase-merge/git-rebase-todo", {"rebase", "main", "topic"}},
        {"cherry-pick", "sequencer/todo", {"cherry-pick", "main..topic"}},
    };
    const auto lines = [](const RepoSession& s) {
        const std::string id = s.rev("other");
        // A search of the messages is the name up to the first blank: "other".
        return std::vector<std::string>{"pick other",
                                        "pick v1 the tag",
                                        "pick other~0",
                                        "pick\t" + id,
                                        "  p \t" + id.substr(0, 9),
                                        "pick refs/heads/other x",
                                        "pick :/other brings vendor"};
    };
    for (const auto& q : sequences) {
        for (std::size_t i = 0; i < 7; ++i) {
            RepoSession s;
            histories_with_other_and_topic(s.repo);
            const std::string line = lines(s)[i];
            SCOPED_TRACE(std::string(q.name) + ": " + line);
            s.repo.git_result(q.start);
            const fs::path todo = s.repo.path() / ".git" / q.todo;
            ASSERT_TRUE(fs::exists(todo));
            std::ofstream(todo, std::ios::app) << line << "\n";
            expect_continue_refused_beside_nested_repo(s, q.todo);
        }
    }
}

TEST(TodoNamesBesideNestedRepo, ContinueReadsTheOneLineLeftAsGitDoes) {
    // Each sequence stops at the one commit it has ("topic changes c"): the line the user adds is
    // all that is still to come, and Git replays it on its own.
    const struct {
        const char* name;
        const char* todo;
        std::vector<std::string> start;
    } sequences[] = {
        {"rebase", "rebase-merge/git-rebase-todo", {"rebase", "main", "topic~1"}},
        {"cherry-pick", "sequencer/todo", {"cherry-pick", "main..topic~1"}},
    };
    for (const auto& q : sequences) {
        for (const char* line : {"pick v2 the annotated tag", "pick :/other brings vendor"}) {
            SCOPED_TRACE(std::string(q.name) + ": " + line);
            RepoSession s;
            histories_with_other_and_topic(s.repo);
            s.repo.git_result(q.start);
            const fs::path todo = s.repo.path() / ".git" / q.todo;
            ASSERT_TRUE(fs::exists(todo));
            std::ofstream(todo, std::ios::app) << line << "\n";
            expect_continue_refused_beside_nested_repo(s, q.todo);
        }
    }
}

}  // namespace
}  // namespace lb
