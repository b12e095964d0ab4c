// git_backup_list end to end through the larchbow-headless program: open the repository, read the
// id from the answer, then list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "src/git/backup/backup.h"
#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using json = nlohmann::json;

TEST(BackupHeadlessProgram, ListsASnapshotNewestFirst) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("a.txt", "changed\n");
    auto first = take_safety_backup(repo.path(), "reset-hard");
    ASSERT_TRUE(first && first->has_value());
    repo.write("b.txt", "new\n");
    auto second = take_safety_backup(repo.path(), "discard", std::vector<std::string>{"b.txt"});
    ASSERT_TRUE(second && second->has_value());

    test::HeadlessProgram p(exe);
    const std::string id = p.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    json listed = p.call_req("git_backup_list", {{"repo_id", id}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    const json& backups = listed["ok"]["backups"];
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0]["ref_name"], **second);
    EXPECT_EQ(backups[0]["reason"], "discard");
    EXPECT_EQ(backups[0]["files"], json::parse(R"([{"status":"A","path":"b.txt","lossy":false}])"));
    EXPECT_EQ(backups[1]["ref_name"], **first);
    EXPECT_EQ(backups[1]["reason"], "reset-hard");
    EXPECT_EQ(backups[1]["kind"], "snapshot");
    EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace lb
