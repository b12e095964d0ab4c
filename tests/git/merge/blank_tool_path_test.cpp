// A merge or diff tool asked to open a path of white space alone: it names no file, so the call is
// refused as an empty path before anything runs or is written. White space around other text is
// part of a file name and reaches the tool as sent.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/git/merge/tool_stubs.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;
using tool_test::make_stub;
using tool_test::Stub;

// Forgets what the stub recorded, so that each row sees only its own run.
void clear(const Stub& stub) {
    fs::remove_all(stub.dir);
    fs::create_directories(stub.dir);
}

// Empty, then blank by ASCII white space, by line breaks and by other Unicode white space (a
// no-break space and an ideographic space).
const std::string kBlankPaths[] = {"", "   ", "\t\n ", " \r\n\v\f", "\xc2\xa0\xe3\x80\x80"};

// A file whose name has blanks around it, which a tool still gets as sent.
constexpr std::string_view kPadded = "  f.txt ";

TEST(BlankToolPath, MergeToolRefusesABlankPathAndRunsNothing) {
    RepoSession s;
    test::TempDir tools;
    s.repo.write(std::string(kPadded), "padded\n");
    const Stub stub = make_stub(tools.path(), "tool");
    // Git's own merge tool is set up too (the same stub), so that only the refusal stands between a
    // blank path and a run of it.
    s.repo.git({"config", "merge.tool", "stub"});
    s.repo.git({"config", "mergetool.stub.cmd", "'" + stub.script.string() + "' \"$MERGED\""});
    const std::string custom = "'" + stub.script.string() + "' {path}";
    for (const std::string_view mode : {"custom", "git_mergetool"}) {
        for (const auto& path : kBlankPaths) {
            SCOPED_TRACE(std::string(mode) + " path " + json(path).dump());
            clear(stub);
            expect_error(
                s.call("git_open_merge_tool", {{"path", path}, {"mode", mode}, {"custom_command", custom}}),
                {"invalid_path", "path must not be empty"});
            EXPECT_FALSE(stub.has("argv")) << "a tool ran";
        }
    }
    auto padded =
        s.ok("git_open_merge_tool", {{"path", kPadded}, {"mode", "custom"}, {"custom_command", custom}});
    EXPECT_EQ(padded, (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(stub.argv(), (std::vector<std::string>{std::string(kPadded)}));
    EXPECT_EQ(stub.file(1), "padded\n");
}

TEST(BlankToolPath, DiffToolRefusesABlankPathAndRunsAndWritesNothing) {
    test::TempDir runtime, tools;
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    RepoSession s;
    s.repo.commit_file(std::string(kPadded), "padded\n", "padded");
    s.repo.write(std::string(kPadded), "changed\n");
    const Stub stub = make_stub(tools.path(), "tool");
    s.repo.git({"config", "diff.tool", "stub"});
    s.repo.git({"config", "difftool.stub.cmd", "'" + stub.script.string() + "' \"$LOCAL\" \"$REMOTE\""});
    const std::string custom = "'" + stub.script.string() + "' {old} {new} {path}";
    for (const std::string_view mode : {"custom", "git_difftool"}) {
        for (const auto& path : kBlankPaths) {
            SCOPED_TRACE(std::string(mode) + " path " + json(path).dump());
            clear(stub);
            expect_error(
                s.call("git_open_diff_tool",
                       {{"path", path}, {"source", "unstaged"}, {"mode", mode}, {"custom_command", custom}}),
                {"invalid_path", "path must not be empty"});
            EXPECT_FALSE(stub.has("argv")) << "a tool ran";
        }
    }
    EXPECT_FALSE(fs::exists(runtime.path() / "larchbow-difftool"))
        << "a blank path wrote the sides of a call";
    s.ok("git_open_diff_tool",
         {{"path", kPadded}, {"source", "unstaged"}, {"mode", "custom"}, {"custom_command", custom}});
    const auto argv = stub.argv();
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(stub.file(1), "padded\n");
    EXPECT_EQ(argv[1], (s.repo.path() / std::string(kPadded)).string());
    EXPECT_EQ(argv[2], kPadded);
}

}  // namespace
}  // namespace lb
