#pragma once
// Repositories that stand in real conflicts, and byte-for-byte views of work trees and commits,
// for the merge area's command tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/repo_session.h"
#include "tests/support/temp_repo.h"

namespace lb::merge_test {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::expect_error;
using test::RepoSession;
using test::TempRepo;
using test::trim_nl;

// Every file of the work tree (the Git folder left out) with its bytes.
inline std::map<std::string, std::string> worktree_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), root).generic_string();
        if (rel == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[rel] = test::read_bytes(it->path());
    }
    return out;
}

// Every file of a commit's tree with its bytes.
inline std::map<std::string, std::string> tree_files(const TempRepo& repo, const std::string& rev) {
    std::map<std::string, std::string> out;
    const std::string listing = repo.git({"ls-tree", "-r", "-z", "--full-tree", rev});
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        const std::string rec = listing.substr(start, end - start);
        start = end + 1;
        const auto tab = rec.find('\t');
        if (tab == std::string::npos) continue;
        const std::string meta = rec.substr(0, tab);  // "<mode> <type> <object>"
        out[rec.substr(tab + 1)] = repo.git({"cat-file", "blob", meta.substr(meta.rfind(' ') + 1)});
    }
    return out;
}

// The bytes of `path` in commit `rev`.
inline std::string blob_at(const TempRepo& repo, const std::string& rev, const std::string& path) {
    return repo.git({"cat-file", "blob", rev + ":" + path});
}

// The backup references whose names end in "-<op>", oldest first.
inline std::vector<std::string> backups_named(const TempRepo& repo, std::string_view op) {
    std::vector<std::string> out;
    const std::string suffix = "-" + std::string(op);
    for (const auto& ref : test::backup_refs(repo)) {
        if (ref.size() > suffix.size() && ref.compare(ref.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(ref);
    }
    return out;
}

inline std::string ours_text(std::string_view file) {
    return "ours " + std::string(file) + "\n";
}
inline std::string theirs_text(std::string_view file) {
    return "theirs " + std::string(file) + "\n";
}

// Branch "side" changes each of `files` one way, "main" another, from a common base that also has
// "keep.txt". Leaves "main" checked out; gives the base commit.
inline std::string diverge(TempRepo& repo, const std::vector<std::string>& files) {
    repo.write("keep.txt", "keep\n");
    for (const auto& f : files) repo.write(f, "base " + f + "\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    const std::string base = trim_nl(repo.git({"rev-parse", "HEAD"}));
    repo.git({"switch", "-q", "-c", "side"});
    for (const auto& f : files) repo.write(f, theirs_text(f));
    repo.git({"commit", "-q", "-a", "-m", "side change"});
    repo.git({"switch", "-q", "main"});
    for (const auto& f : files) repo.write(f, ours_text(f));
    repo.git({"commit", "-q", "-a", "-m", "main change"});
    return base;
}

// An executable script that leaves a mark and fails, set as every editor the repository's own
// configuration can name: if Git ever starts one, the mark shows it.
inline fs::path install_failing_editors(const TempRepo& repo, const fs::path& dir) {
    const fs::path mark = dir / "editor-was-started";
    const fs::path script = dir / "editor.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << mark.string() << "'\nexit 1\n";
    fs::permissions(script, fs::perms::owner_all);
    repo.git({"config", "core.editor", script.string()});
    repo.git({"config", "sequence.editor", script.string()});
    return mark;
}

// `count` files "f000", "f001", ... of `bytes` each in `folder`: more of them than a snapshot keeps
// of ignored files.
inline void write_many(const fs::path& folder, int count, std::string_view bytes) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream(folder / ("f" + std::string(n.size() < 3 ? 3 - n.size() : 0, '0') + n)) << bytes;
    }
}

// How many files of the tree of `rev`, read in the repository at `dir`, lie under `prefix`.
inline std::size_t files_under(const fs::path& dir, const std::string& rev, const std::string& prefix) {
    const std::string listing = test::git_in(dir, {"ls-tree", "-r", "-z", "--name-only", rev, "--", prefix});
    return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\0'));
}

// Makes every new safety backup fail: a file where the backup namespace's folder would go (the
// backups taken so far are deleted to make room for it).
inline void block_backups(const TempRepo& repo) {
    for (const auto& ref : test::backup_refs(repo)) repo.git({"update-ref", "-d", ref});
    const fs::path in_the_way = repo.path() / ".git" / "refs" / "larchbow";
    fs::remove_all(in_the_way);
    std::ofstream(in_the_way) << "in the way\n";
}

// Where a tree a command writes meets a repository of its own: what a commit tracks, and where the
// repository is, both under "build/", which the tests' repositories ignore.
struct NestedPlace {
    const char* name;
    const char* tracked;
    const char* nested;
};
inline constexpr NestedPlace kNestedPlaces[] = {
    {"a file in place of the ignored folder that holds it", "build", "build/deps/lib"},
    {"a file in its own place", "build/lib", "build/lib"},
};

// A base commit of "c.txt" whose .gitignore holds `ignores`.
inline void ignoring_base(TempRepo& repo, const std::string& ignores) {
    repo.write(".gitignore", ignores);
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

// The same base, and a branch "up" from it that goes on with "u.txt" (then `on_up`, run there);
// main checked out again.
inline void ignoring_base_with_up(TempRepo& repo, const std::string& ignores,
                                  const std::function<void()>& on_up = {}) {
    ignoring_base(repo, ignores);
    repo.git({"switch", "-q", "-c", "up"});
    repo.commit_file("u.txt", "up\n", "up goes on");
    if (on_up) on_up();
    repo.git({"switch", "-q", "main"});
}

// The state a refused command must leave: the same commit and branch, index and files.
struct Unchanged {
    explicit Unchanged(const RepoSession& s)
        : head(s.rev("HEAD")),
          branch(s.repo.git({"rev-parse", "--symbolic-full-name", "HEAD"})),
          index(s.repo.git({"ls-files", "-s"})),
          files(worktree_files(s.repo.path())) {}
    void expect_same(const RepoSession& s) const {
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_EQ(s.repo.git({"rev-parse", "--symbolic-full-name", "HEAD"}), branch);
        EXPECT_EQ(s.repo.git({"ls-files", "-s"}), index);
        EXPECT_EQ(worktree_files(s.repo.path()), files);
    }
    std::string head, branch, index;
    std::map<std::string, std::string> files;
};

// A stopped sequence (`stopped`: its folder or file below .git) whose conflict in "c.txt" is resolved,
// then a repository of its own made at vendor/lib: going on must refuse, change nothing and leave the
// sequence stopped and the repository whole.
inline void expect_continue_refused_beside_nested_repo(RepoSession& s, const std::string& stopped) {
    s.repo.write("c.txt", "resolved\n");
    s.repo.git({"add", "c.txt"});
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);
    expect_error(s.call("git_merge_continue"),
                 {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
    before.expect_same(s);
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / stopped));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

// Git Flow set up with the usual prefixes ("v" before version tags) on main and an existing branch
// "develop", and the feature "login" started from it (and checked out).
inline void start_flow_feature_login(RepoSession& s) {
    s.ok("git_flow_init", {{"config",
                            {{"master", "main"},
                             {"develop", "develop"},
                             {"feature", "feature/"},
                             {"release", "release/"},
                             {"hotfix", "hotfix/"},
                             {"version_tag", "v"}}}});
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "login"}});
}

// A finish of the feature "login" (`finish`: the request) with a repository of its own made at
// vendor/lib: it must refuse before its first change, leave branches, tags and files as they were,
// and the repository whole.
inline void expect_flow_finish_refused_beside_nested_repo(RepoSession& s, const json& finish) {
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);
    const std::string refs = s.repo.git({"for-each-ref", "refs/heads", "refs/tags"});
    expect_error(s.call("git_flow_finish", finish),
                 {"git_command_failed",
                  "backup before gitflow-finish failed, nothing was changed: " +
                      test::nested_repo_in_the_way("vendor/lib"),
                  "", s.repo_id});
    before.expect_same(s);
    EXPECT_EQ(s.repo.git({"for-each-ref", "refs/heads", "refs/tags"}), refs);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

}  // namespace lb::merge_test
