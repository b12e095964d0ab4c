#pragma once
// A repository whose one file has a blame worth reading: lines from an older commit under the
// file's former name, groups from commits A, B and A again, and lines not committed yet.
#include <cstdlib>
#include <string>

#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::history_test {

struct BlameFixture {
    std::string first;   // Ann, 1700000000: old.txt with five lines
    std::string second;  // Bob, 1700001000: line 3 rewritten, still in old.txt
    std::string moved;   // the rename to "new file.txt"
    std::string fourth;  // Cy, 1700003000: a sixth line
    static constexpr const char* kPath = "new file.txt";
};

// A commit by `author` whose author and committer time is `when` (seconds), so Git's order is known.
inline std::string commit_as(test::TempRepo& repo, const std::string& author, const std::string& when,
                             const std::string& message) {
    repo.git_at(std::stoll(when), {"commit", "-q", "--author=" + author, "-m", message});
    return test::trim_nl(repo.git({"rev-parse", "HEAD"}));
}

// Leaves "new file.txt" with lines 1, 2 from A, 3 from B, 4, 5 from A again, 6 from C and 7 not
// committed (a line that starts with a tab and ends with CR LF).
inline BlameFixture make_blame_fixture(test::TempRepo& repo) {
    BlameFixture f;
    repo.write("old.txt", "one\ntwo\nthree\nfour\nfive\n");
    repo.git({"add", "old.txt"});
    f.first = commit_as(repo, "Ann <ann@example.com>", "1700000000", "first");
    repo.write("old.txt", "one\ntwo\nTHREE\nfour\nfive\n");
    repo.git({"add", "old.txt"});
    f.second = commit_as(repo, "Bob <bob@example.com>", "1700001000", "second");
    repo.git({"mv", "old.txt", BlameFixture::kPath});
    f.moved = commit_as(repo, "Ann <ann@example.com>", "1700002000", "rename");
    repo.write(BlameFixture::kPath, "one\ntwo\nTHREE\nfour\nfive\nsix\n");
    repo.git({"add", BlameFixture::kPath});
    f.fourth = commit_as(repo, "Cy <cy@example.com>", "1700003000", "fourth");
    repo.write(BlameFixture::kPath, "one\ntwo\nTHREE\nfour\nfive\nsix\n\tseven\r\n");
    return f;
}

}  // namespace lb::history_test
