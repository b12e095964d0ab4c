// The main road through the real larchbow-headless program: init, open, stage, status, discard,
// close, one call at a time over its JSON lines.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/repo_session.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One running program serves the whole test, so state carries over: the id that "repo_open" gives
// is what the later calls send back. A good answer holds its result under "ok"; a failed one holds
// a string under "err" that is JSON itself, so it is parsed once more before its fields are read.
TEST(HeadlessRepo, InitOpenStageStatusDiscardClose) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    test::TempDir dir;
    const auto repo = dir.path() / "project";

    auto init = app.call_req("git_init", json{{"path", repo.string()}, {"initial_branch", "main"}});
    EXPECT_EQ(init["ok"], (json{{"path", repo.string()}, {"created", true}})) << init.dump();

    // The slash at the end must not make another repository of the same folder: opening it again
    // without the slash has to give the same id.
    auto open = app.call_req("repo_open", json{{"path", repo.string() + "/"}});
    ASSERT_TRUE(open["ok"].is_object()) << open.dump();
    const auto id = open["ok"]["repo_id"].get<std::string>();
    EXPECT_EQ(open["ok"]["branch"], "main");
    EXPECT_EQ(app.call_req("repo_open", json{{"path", repo.string()}})["ok"]["repo_id"], id);

    std::ofstream(repo / "a b.txt") << "a\n";
    std::ofstream(repo / "notes.txt") << "n\n";
    auto stage = app.call_req("git_stage", json{{"repo_id", id}, {"paths", {"a b.txt"}}});
    EXPECT_EQ(stage["ok"], (json{{"repo_id", id}, {"ok", true}})) << stage.dump();

    // The comparison is of arrays, so the order counts as well: the staged new file ("A") comes
    // before the untracked one ("?").
    auto status = app.call_req("git_status", json{{"repo_id", id}});
    EXPECT_EQ(status["ok"]["files"], json::parse(R"([{"path":"a b.txt","status":"A","staged":true},
                                                      {"path":"notes.txt","status":"?","staged":false}])"))
        << status.dump();

    // Without the confirmation the request is turned down; the same request with "confirm" true
    // then deletes the file from the disk, as it is untracked and has no earlier content to go
    // back to.
    auto refused =
        app.call_req("git_discard", json{{"repo_id", id}, {"paths", {"notes.txt"}}, {"confirm", false}});
    EXPECT_EQ(json::parse(refused["err"].get<std::string>())["message"],
              "destructive operation requires confirm: true");
    auto discard =
        app.call_req("git_discard", json{{"repo_id", id}, {"paths", {"notes.txt"}}, {"confirm", true}});
    EXPECT_EQ(discard["ok"]["ok"], true) << discard.dump();
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));

    EXPECT_EQ(app.call_req("repo_close", json{{"repo_id", id}})["ok"]["ok"], true);
    // The id dies with the close: the status call that worked above now finds no repository.
    auto after = app.call_req("git_status", json{{"repo_id", id}});
    EXPECT_EQ(json::parse(after["err"].get<std::string>())["code"], "repo_not_found");
}

}  // namespace
}  // namespace lb
