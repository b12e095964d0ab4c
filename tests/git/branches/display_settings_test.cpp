// A user's display settings (columns, colours, sort orders) change no answer of the branch, tag,
// remote and resolution commands.
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::TempDir;

// Takes each answer twice, first before any display setting is written and then with the settings
// in the repository's config, and compares the raw text, so a changed order of entries or a stray
// colour code fails as surely as a wrong value.
TEST(BranchDisplaySettings, ColumnsColoursAndSortOrdersChangeNoAnswer) {
    RepoSession s;
    TempDir dir;
    const auto up = dir.path() / "up.git";
    test::run(dir.path(), {"git", "init", "-q", "--bare", "-b", "main", up.string()});
    const auto first = s.repo.commit_file("a.txt", "1", "first");
    s.repo.commit_file("a.txt", "2", "second");
    s.repo.git({"remote", "add", "origin", up.string()});
    s.repo.git({"push", "-q", "-u", "origin", "main"});
    // Branches whose committer dates do not follow their names.
    s.repo.git({"fast-import", "--quiet"},
               "commit refs/heads/alpha\ncommitter T <t@x> 1700000100 +0000\ndata 1\na\n\n"
               "commit refs/heads/zeta\ncommitter T <t@x> 1700000300 +0000\ndata 1\nz\n\n");
    s.repo.git({"branch", "--track", "tracked", "origin/main"});
    // By name these list as v1, v10, v2. Under tag.sort=-refname Git itself would list v2, v10,
    // v1, so an answer that followed the setting would differ.
    s.repo.git({"tag", "v1", first});
    s.repo.git({"tag", "-a", "v2", "-m", "second release"});
    s.repo.git({"tag", "v10"});

    const std::pair<const char*, json> calls[] = {
        {"git_branch_list", json::object()},
        {"git_branch_list", {{"include_remotes", true}}},
        {"git_tag_list", json::object()},
        {"git_remote_list", json::object()},
        {"git_branch_cleanup_candidates", {{"base", "main"}}},
        {"git_resolve_ref", {{"kind", "branch"}, {"name", "zeta"}}},
        {"git_resolve_ref", {{"kind", "tag"}, {"name", "v2"}}},
        {"git_resolve_ref", {{"kind", "commit"}, {"name", first.substr(0, 8)}}},
    };
    std::vector<std::string> defaults;
    for (const auto& [cmd, req] : calls) {
        auto r = s.call(cmd, req);
        ASSERT_TRUE(r.ok) << cmd << ": " << r.value;
        defaults.push_back(r.value);
    }
    // The settings are added one on top of another, so the second round of calls runs with all
    // four in force.
    for (const char* kv :
         {"column.ui=always", "color.ui=always", "branch.sort=-committerdate", "tag.sort=-refname"}) {
        const std::string setting(kv);
        // Splits at the first "=": "branch.sort=-committerdate" gives the key "branch.sort" and
        // the value "-committerdate".
        const auto eq = setting.find('=');
        s.repo.git({"config", setting.substr(0, eq), setting.substr(eq + 1)});
    }
    // defaults[i] belongs to calls[i], because the first round pushed one answer per call in the
    // same order.
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        auto r = s.call(calls[i].first, calls[i].second);
        ASSERT_TRUE(r.ok) << calls[i].first << ": " << r.value;
        EXPECT_EQ(r.value, defaults[i]) << calls[i].first << " " << calls[i].second;
    }
}

}  // namespace
}  // namespace lb
