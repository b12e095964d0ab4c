// A user's display settings change nothing in any answer: every read command answers the same
// under a configuration that sets all of them as under Git's defaults.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;

TEST(DisplaySettings, ReadCommandsAnswerAsUnderDefaults) {
    test::RepoSession s;
    test::TempRepo remote(true);
    s.repo.commit_file("a.txt", "one\ntwo\n", "first");
    s.repo.commit_file("dir/é b.txt", "x\n", "second");
    s.repo.git({"tag", "v1"});
    s.repo.git({"tag", "-a", "v2", "-m", "annotated"});
    s.repo.git({"branch", "topic"});
    s.repo.git({"remote", "add", "origin", remote.str()});
    s.repo.git({"push", "-q", "origin", "main", "topic"});
    s.repo.git({"fetch", "-q", "origin"});
    s.repo.git({"mv", "a.txt", "moved.txt"});
    s.repo.write("dir/é b.txt", "x\ny\n");
    s.repo.write("new file.txt", "n\n");
    const std::string head = s.rev("HEAD");

    const std::vector<std::pair<std::string, json>> calls = {
        {"git_status", {}},
        {"git_diff", {}},
        {"git_diff", {{"staged", true}}},
        {"git_diff_file", {{"path", "dir/é b.txt"}}},
        {"git_log", {{"all_refs", true}}},
        {"git_log_file", {{"path", "dir/é b.txt"}}},
        {"git_show_commit_files", {{"sha", head}}},
        {"git_diff_commit_file", {{"sha", head}, {"path", "dir/é b.txt"}}},
        {"git_branch_list", {{"include_remotes", true}}},
        {"git_tag_list", {}},
        {"git_remote_list", {}},
        {"git_resolve_ref", {{"name", "v2"}}},
        {"git_branch_cleanup_candidates", {{"base", "main"}}},
        {"git_create_patch", {{"staged", true}}},
        {"git_backup_list", {}},
    };
    std::vector<std::string> plain;
    for (const auto& [cmd, req] : calls) plain.push_back(s.call(cmd, req).value);

    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"color.ui", "always"},
             {"color.diff", "always"},
             {"color.status", "always"},
             {"color.branch", "always"},
             {"column.ui", "always"},
             {"log.showSignature", "true"},
             {"log.decorate", "full"},
             {"log.abbrevCommit", "true"},
             {"core.abbrev", "12"},
             {"core.quotePath", "false"},
             {"status.relativePaths", "false"},
             {"status.short", "true"},
             {"status.renames", "false"},
             {"status.showStash", "true"},
             {"diff.noprefix", "true"},
             {"diff.mnemonicPrefix", "true"},
             {"diff.relative", "true"},
             {"diff.renames", "false"},
             {"branch.sort", "-committerdate"},
             {"tag.sort", "-version:refname"},
             {"format.pretty", "oneline"},
             {"log.date", "relative"},
             {"i18n.logOutputEncoding", "ISO-8859-1"},
             {"pager.log", "less"},
         }) {
        s.repo.git({"config", key, value});
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(s.call(calls[i].first, calls[i].second).value, plain[i])
            << calls[i].first << " " << calls[i].second;
    }
}

}  // namespace
}  // namespace lb
