// A snapshot works on a copy of the index: it must see every change that Git sees through the
// real index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/git/backup/backup.h"
#include "src/lib/headless_host.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using lb::test::TempRepo;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Sets a file's access and modification times to whole seconds since 1970.
void set_file_time(const std::filesystem::path& p, std::time_t secs) {
    const struct timespec t[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// The index was written within the same second as a file's cached time, so Git can't trust that
// file's times and compares its content. A change that keeps size and times must still be kept
// before it is thrown away.
TEST(SnapshotIndex, ChangeHiddenFromTheFileTimesIsStillBackedUpBeforeADiscard) {
    constexpr std::time_t kThen = 1'600'000'000;
    TempRepo repo;
    repo.git({"config", "core.trustctime", "false"});
    repo.write("f.txt", "one\n");
    set_file_time(repo.path() / "f.txt", kThen);
    repo.git({"add", "f.txt"});
    repo.git({"commit", "-q", "-m", "first"});
    set_file_time(repo.path() / ".git" / "index", kThen);
    repo.write("f.txt", "two\n");  // same size, same inode
    set_file_time(repo.path() / "f.txt", kThen);

    HeadlessHost host;
    auto open = host.call("repo_open", nlohmann::json{{"req", {{"path", repo.str()}}}}.dump());
    ASSERT_TRUE(open.ok) << open.value;
    const auto id = nlohmann::json::parse(open.value)["repo_id"].get<std::string>();
    auto d =
        host.call("git_discard",
                  nlohmann::json{{"req", {{"repo_id", id}, {"paths", {"f.txt"}}, {"confirm", true}}}}.dump());
    ASSERT_TRUE(d.ok) << d.value;
    EXPECT_EQ(repo.read("f.txt"), "one\n");
    const std::string ref =
        trimmed(repo.git({"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"}));
    ASSERT_FALSE(ref.empty()) << "the discarded change has no backup";
    EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), "two\n");
}

}  // namespace
}  // namespace lb
