// A path that a request names reaches Git as that path, never as a pattern, whatever the
// subcommand: every command that takes a path, called with names that Git reads as patterns unless
// it takes them literally ("x[12]", "x*", "x?", ":(exclude)zz"), leaves alone the files, submodules
// and worktrees such a pattern would match. The commands are read from the command table, so that
// one added later with a path can't be missed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/argument_types.h"
#include "src/app/command_table.h"
#include "src/base/base64.h"
#include "tests/git/merge/merge_support.h"
#include "tests/git/merge/tool_stubs.h"
#include "tests/support/request_fields.h"
#include "tests/support/scoped_env.h"

namespace lb::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using merge_test::worktree_files;

// Names Git takes for patterns, and files that each of them would match: every one of those
// matches "x1", and ":(exclude)zz" also matches "0", which sorts before it, so that a tool Git runs
// file by file in its order meets a sibling first.
constexpr std::string_view kNames[] = {"x[12]", "x*", "x?", ":(exclude)zz"};
constexpr std::string_view kSiblings[] = {"0", "x1"};
// The names most cases take (each case costs Git runs): a wildcard pattern, and pathspec magic.
constexpr std::string_view kFewNames[] = {"x[12]", ":(exclude)zz"};
constexpr std::string_view kFewSiblings[] = {"x1"};

bool has_glob(std::string_view name) {
    return name.find_first_of("*?[") != std::string_view::npos;
}

// What a test's own Git run reads as a path: the test's runs are ours to write, not the program's.
std::vector<std::string> literal(std::vector<std::string> args) {
    args.insert(args.begin(), "--literal-pathspecs");
    return args;
}

// The commands that take a path: an argument, or a field of the request record, named "path" or
// "paths".
std::set<std::string> commands_taking_a_path() {
    const auto is_path = [](std::string_view key) { return key == "path" || key == "paths"; };
    std::set<std::string> out;
    for (const auto& row : all_commands()) {
        for (const auto& arg : arguments_of(row)) {
            bool takes = is_path(arg.key);
            if (const auto* record = record_fields(arg.type))
                for (const auto& f : record->fields) takes = takes || is_path(f.key);
            if (takes) out.emplace(row.name);
        }
    }
    return out;
}

// Each path's index entries and work-tree bytes, and what a case adds (configuration, a
// submodule's checked-out commit), keyed by path.
using View = std::map<std::string, std::string>;

View index_and_files(const TempRepo& repo) {
    View v;
    for (const auto& rec : lines(repo.git({"ls-files", "-s"}))) {
        const auto tab = rec.find('\t');
        if (tab != std::string::npos) v[rec.substr(tab + 1)] += "index " + rec.substr(0, tab) + "\n";
    }
    for (auto& [path, bytes] : worktree_files(repo.path())) v[path] += "file " + bytes;
    return v;
}

// Everything but `name` (and what lies below it) is as it was.
void expect_same_but(const View& before, const View& after, std::string_view name) {
    const auto mine = [&](const std::string& p) {
        return p == name || (p.size() > name.size() && p.starts_with(name) && p[name.size()] == '/');
    };
    std::set<std::string> keys;
    for (const auto* v : {&before, &after})
        for (const auto& [k, _] : *v)
            if (!mine(k)) keys.insert(k);
    for (const auto& k : keys) {
        const auto b = before.find(k);
        const auto a = after.find(k);
        EXPECT_EQ(b == before.end() ? "(none)" : b->second, a == after.end() ? "(none)" : a->second) << k;
    }
}

// One command of a table: a request for `name`, what is made ready before it, and what must hold
// of `name` afterwards.
struct Case {
    std::string_view command;
    std::function<void(const std::string& name)> prepare;
    std::function<json(const std::string& name)> request;
    std::function<void(const std::string& name, const CallResult& r)> named;
    // The command sets what the whole work tree holds (a sparse cone): only the named check holds.
    bool whole_tree = false;
    std::span<const std::string_view> names = kFewNames;
};

// Every case for each of its names: each leaves everything but its name as it found it.
void run_cases(RepoSession& s, const std::vector<Case>& cases, const std::function<View()>& view,
               std::set<std::string>& covered) {
    for (const auto& c : cases) {
        covered.emplace(c.command);
        for (const auto n : c.names) {
            const std::string name(n);
            SCOPED_TRACE(std::string(c.command) + " " + name);
            if (c.prepare) c.prepare(name);
            const View before = view();
            const auto r = s.call(c.command, c.request(name));
            if (!c.whole_tree) expect_same_but(before, view(), name);
            c.named(name, r);
        }
    }
}

std::string base_text(std::string_view f) {
    return "base " + std::string(f) + "\n";
}
std::string edited_text(std::string_view f) {
    return "edited " + std::string(f) + "\n";
}

void expect_ok(const CallResult& r) {
    EXPECT_TRUE(r.ok) << r.value;
}

// Files: commits "base" (every file), "all" (every file changed) and "siblings" (only those); the
// work tree as "all" left it, or with every file edited.
struct Files {
    Files() {
        for (const auto* group : {&kNamesV, &kSiblingsV})
            for (const auto& f : *group) s.repo.write(f, base_text(f));
        for (const auto& f : kDirs) s.repo.write("dirs/" + f + "/f", "in " + f + "\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "base"});
        base = s.rev("HEAD");
        for (const auto* group : {&kNamesV, &kSiblingsV})
            for (const auto& f : *group) s.repo.write(f, "all " + f + "\n");
        s.repo.git({"commit", "-q", "-a", "-m", "all"});
        all = s.rev("HEAD");
        for (const auto& f : kSiblingsV) s.repo.write(f, "siblings " + f + "\n");
        s.repo.git({"commit", "-q", "-a", "-m", "siblings"});
    }
    void clean() const { s.repo.git({"reset", "-q", "--hard"}); }
    void edit_all() const {
        clean();
        for (const auto* group : {&kNamesV, &kSiblingsV})
            for (const auto& f : *group) s.repo.write(f, edited_text(f));
    }
    std::string staged() const { return s.repo.git({"diff", "--cached", "--name-only", "-z"}); }

    const std::vector<std::string> kNamesV{std::begin(kNames), std::end(kNames)};
    const std::vector<std::string> kSiblingsV{std::begin(kSiblings), std::end(kSiblings)};
    const std::vector<std::string> kDirs{":(exclude)zz", "x1"};
    mutable RepoSession s;
    std::string base, all;
};

// The bytes a read answered, from its base64.
std::string decoded(const CallResult& r) {
    const auto a = json::parse(r.value, nullptr, false);
    return decode_base64(a.value("base64", "")).value_or("(not base64)");
}

void run_file_cases(const Files& f, const fs::path& tools, std::set<std::string>& covered) {
    const auto& s = f.s;
    const auto only_name = [](const std::string& name) { return name + std::string(1, '\0'); };
    const std::vector<Case> cases = {
        {"git_stage", [&](const std::string&) { f.edit_all(); },
         [](const std::string& n) {
             return json{{"paths", {n}}};
         },
         [&, only_name](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(f.staged(), only_name(n));
         },
         false, kNames},
        {"git_unstage",
         [&](const std::string&) {
             f.edit_all();
             s.repo.git({"add", "-A"});
         },
         [](const std::string& n) {
             return json{{"paths", {n}}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(f.staged().find(n + std::string(1, '\0')), std::string::npos);
         }},
        {"git_discard", [&](const std::string&) { f.edit_all(); },
         [](const std::string& n) {
             return json{{"paths", {n}}, {"confirm", true}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(s.repo.read(n), "all " + n + "\n");
         }},
        {"git_apply_lines",
         [&](const std::string& n) {
             f.edit_all();
             s.repo.write(n, "all " + n + "\nmore\n");
         },
         [](const std::string& n) {
             return json{{"path", n},
                         {"patch", "diff --git a/" + n + " b/" + n + "\n--- a/" + n + "\n+++ b/" + n +
                                       "\n@@ -1 +1,2 @@\n all " + n + "\n+more\n"}};
         },
         [&, only_name](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(f.staged(), only_name(n));
         }},
        {"git_diff_file", [&](const std::string&) { f.edit_all(); },
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [](const std::string& n, const CallResult& r) {
             ASSERT_TRUE(r.ok) << r.value;
             const auto files = json::parse(r.value)["files"];
             ASSERT_EQ(files.size(), 1u) << r.value;
             EXPECT_EQ(files[0]["path"], n);
             EXPECT_NE(r.value.find("edited " + n), std::string::npos) << r.value;
         }},
        {"git_diff_commit_file", [&](const std::string&) { f.clean(); },
         [&](const std::string& n) {
             return json{{"sha", f.all}, {"path", n}};
         },
         [](const std::string& n, const CallResult& r) {
             ASSERT_TRUE(r.ok) << r.value;
             const auto file = json::parse(r.value)["file"];
             EXPECT_EQ(file["path"], n);
             EXPECT_EQ(file["additions"], 1);
             EXPECT_NE(r.value.find("all " + n), std::string::npos) << r.value;
         }},
        {"git_log_file", nullptr,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string&, const CallResult& r) {
             ASSERT_TRUE(r.ok) << r.value;
             EXPECT_EQ(RepoSession::shas(json::parse(r.value)), (std::vector<std::string>{f.all, f.base}));
         }},
        {"git_blame", nullptr,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [](const std::string& n, const CallResult& r) {
             ASSERT_TRUE(r.ok) << r.value;
             const auto lines = json::parse(r.value)["lines"];
             ASSERT_EQ(lines.size(), 1u) << r.value;
             EXPECT_EQ(lines[0]["content"], "all " + n);
         }},
        {"git_read_blob", [&](const std::string&) { f.edit_all(); },
         [](const std::string& n) {
             return json{{"path", n}, {"revision", "index"}};
         },
         [](const std::string& n, const CallResult& r) { EXPECT_EQ(decoded(r), "all " + n + "\n"); }},
        {"fs_read_repo_file", nullptr,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [](const std::string& n, const CallResult& r) {
             ASSERT_TRUE(r.ok) << r.value;
             EXPECT_EQ(json::parse(r.value)["content"], edited_text(n));
         }},
        {"fs_write_repo_file", nullptr,
         [](const std::string& n) {
             return json{{"path", n}, {"content", "written\n"}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(s.repo.read(n), "written\n");
         }},
        {"fs_delete_repo_file", nullptr,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_FALSE(fs::exists(s.repo.path() / n));
         }},
        {"git_stash_save", [&](const std::string&) { f.edit_all(); },
         [](const std::string& n) {
             return json{{"paths", {n}}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(s.repo.read(n), "all " + n + "\n");
         },
         false, kNames},
        // Git's difftool runs the tool file by file and stops at the first failure it trusts: the
        // first file it takes is the one it names.
        {"git_open_diff_tool",
         [&, tools](const std::string&) {
             f.edit_all();
             fs::remove(tools / "named");
         },
         [](const std::string& n) {
             return json{{"path", n}, {"source", "unstaged"}, {"mode", "git_difftool"}};
         },
         [tools](const std::string& n, const CallResult&) {
             ASSERT_TRUE(tool_test::eventually([&] { return fs::exists(tools / "named"); }));
             EXPECT_EQ(read_bytes(tools / "named"), n + "\n");
         }},
        // A cone is made of folders: a name Git would take for a pattern is refused before any run.
        {"git_sparse_checkout_set", nullptr,
         [](const std::string& n) {
             return json{{"paths", {"dirs/" + n}}};
         },
         [&](const std::string& n, const CallResult& r) {
             if (has_glob(n)) {
                 EXPECT_FALSE(r.ok) << r.value;
                 return;
             }
             expect_ok(r);
             EXPECT_EQ(s.repo.git({"sparse-checkout", "list"}), "dirs/" + n + "\n");
             s.repo.git({"sparse-checkout", "disable"});
         },
         true},
    };
    run_cases(f.s, cases, [&] { return index_and_files(f.s.repo); }, covered);
}

// Every name and sibling in conflict between "main" and "side", the merge stopped.
struct Conflicts {
    Conflicts() {
        std::vector<std::string> all(std::begin(kFewNames), std::end(kFewNames));
        all.insert(all.end(), std::begin(kFewSiblings), std::end(kFewSiblings));
        merge_test::diverge(s.repo, all);
        EXPECT_NE(s.repo.git_result({"merge", "-q", "side"}).exit_code, 0);
    }
    std::string unmerged() const { return s.repo.git({"diff", "--name-only", "-z", "--diff-filter=U"}); }
    mutable RepoSession s;
};

void run_conflict_cases(const Conflicts& c, std::set<std::string>& covered) {
    const auto& s = c.s;
    const auto still_conflicted = [&](const std::string& n) {
        return c.unmerged().find(n + std::string(1, '\0')) != std::string::npos;
    };
    // The next case finds the conflict again.
    const auto unresolve = [&](const std::string& n) {
        if (!still_conflicted(n)) s.repo.git(literal({"checkout", "-m", "--", n}));
    };
    const std::vector<Case> cases = {
        {"git_checkout_ours", unresolve,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_FALSE(still_conflicted(n));
             EXPECT_EQ(s.repo.read(n), merge_test::ours_text(n));
         }},
        {"git_checkout_theirs", unresolve,
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_FALSE(still_conflicted(n));
             EXPECT_EQ(s.repo.read(n), merge_test::theirs_text(n));
         }},
        // Git's merge tool is a shell script that expands "*", "?" and "[" in the names it merges as
        // file patterns: such a name is refused, before anything runs.
        {"git_open_merge_tool", unresolve,
         [](const std::string& n) {
             return json{{"path", n}, {"mode", "git_mergetool"}};
         },
         [&](const std::string& n, const CallResult& r) {
             if (has_glob(n)) {
                 expect_error(r, {"invalid_argument",
                                  "git mergetool takes *, ? and [ in a file name for a pattern: open " + n +
                                      " in a custom merge tool",
                                  std::nullopt, s.repo_id});
                 return;
             }
             expect_ok(r);
             EXPECT_FALSE(still_conflicted(n));
             EXPECT_EQ(s.repo.read(n), "resolved\n");
         }},
    };
    run_cases(c.s, cases, [&] { return index_and_files(c.s.repo); }, covered);
}

// A bare repository with two commits: "keep.txt" in both, "lib.txt" changed by the second.
struct Upstream {
    Upstream() {
        work.write("keep.txt", "keep\n");
        work.commit_file("lib.txt", "one\n", "first");
        first = trim_nl(work.git({"rev-parse", "HEAD"}));
        work.commit_file("lib.txt", "two\n", "second");
        git_in(dir.path(), {"clone", "-q", "--bare", work.str(), "lib.git"});
    }
    std::string url() const { return (dir.path() / "lib.git").string(); }
    TempRepo work;
    TempDir dir;
    std::string first;
};

// Every name and sibling a submodule of `up`: the siblings added and committed, each with an edit
// and an untracked file; the names added by the cases.
struct Submodules {
    Submodules() {
        s.repo.commit_file("top.txt", "top\n", "top");
        for (const auto sib : kFewSiblings)
            s.repo.git(literal({"submodule", "add", "-q", up.url(), std::string(sib)}));
        s.repo.git({"commit", "-q", "-m", "siblings"});
        for (const auto sib : kFewSiblings) {
            s.repo.write(std::string(sib) + "/keep.txt", "edited\n");
            s.repo.write(std::string(sib) + "/notes.txt", "mine\n");
        }
    }
    std::string config(const std::string& key) const {
        return trim_nl(s.repo.git_result({"config", "--get", key}).out);
    }
    void set_sibling_urls(const std::string& url) const {
        for (const auto sib : kFewSiblings) {
            const std::string key = "submodule." + std::string(sib) + ".url";
            if (url.empty()) {
                s.repo.git_result({"config", "--unset", key});
            } else {
                s.repo.git({"config", key, url});
            }
        }
    }
    // The index, the files, the siblings' configured URLs and checked-out commits.
    View view() const {
        View v = index_and_files(s.repo);
        // ".gitmodules" gains and loses the names' sections: each sibling's is looked at instead.
        v.erase(".gitmodules");
        for (const auto sib : kFewSiblings) {
            const std::string p(sib);
            v[p] += "listed at " +
                    trim_nl(s.repo.git_result({"config", "-f", ".gitmodules", "submodule." + p + ".path"}).out) +
                    "\n";
            v[p] += "url " + config("submodule." + p + ".url") + "\n";
            v[p] += "head " + trim_nl(git_in(s.repo.path() / p, {"rev-parse", "HEAD"})) + "\n";
        }
        return v;
    }
    Upstream up;
    mutable RepoSession s;
};

void run_submodule_cases(const Submodules& m, std::set<std::string>& covered) {
    const auto& s = m.s;
    const auto gitlink = [&](const std::string& n) {
        return s.repo.git(literal({"ls-files", "-s", "--", n})).starts_with("160000 ");
    };
    const std::vector<Case> cases = {
        {"git_submodule_add", nullptr,
         [&](const std::string& n) {
             return json{{"url", m.up.url()}, {"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_TRUE(gitlink(n));
             EXPECT_EQ(read_bytes(s.repo.path() / n / "lib.txt"), "two\n");
         }},
        // Init writes the URL of each submodule it takes into the repository's configuration.
        {"git_submodule_init",
         [&](const std::string& n) {
             if (s.repo.git_result({"diff", "--cached", "--quiet"}).exit_code != 0)
                 s.repo.git({"commit", "-q", "-m", "added"});
             m.set_sibling_urls("");
             s.repo.git_result({"config", "--unset", "submodule." + n + ".url"});
         },
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(m.config("submodule." + n + ".url"), m.up.url());
         }},
        // Sync writes it back from ".gitmodules".
        {"git_submodule_sync",
         [&](const std::string& n) {
             m.set_sibling_urls("/elsewhere");
             s.repo.git({"config", "submodule." + n + ".url", "/elsewhere"});
         },
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(m.config("submodule." + n + ".url"), m.up.url());
         }},
        // Update checks out the recorded commit in each submodule it takes.
        {"git_submodule_update",
         [&](const std::string& n) {
             for (const auto sib : kFewSiblings) git_in(s.repo.path() / sib, {"checkout", "-q", m.up.first});
             git_in(s.repo.path() / n, {"checkout", "-q", m.up.first});
         },
         [](const std::string& n) {
             return json{{"path", n}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(read_bytes(s.repo.path() / n / "lib.txt"), "two\n");
         }},
        // Removal empties the submodule's folder: a sibling's edits and untracked files would go
        // unchecked, with no snapshot.
        {"git_submodule_remove", nullptr,
         [](const std::string& n) {
             return json{{"path", n}, {"confirm", true}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_FALSE(gitlink(n));
             EXPECT_FALSE(fs::exists(s.repo.path() / n));
         }},
    };
    run_cases(m.s, cases, [&] { return m.view(); }, covered);
}

// Worktrees of a repository at a name and at each sibling, in a folder of their own.
struct Worktrees {
    Worktrees() {
        s.repo.commit_file("a.txt", "a\n", "first");
        for (const auto sib : kFewSiblings) {
            s.repo.git({"worktree", "add", "-q", "-b", "sib-" + std::to_string(n++), at(sib)});
            std::ofstream(fs::path(at(sib)) / "notes.txt") << "mine\n";
        }
    }
    std::string at(std::string_view name) const { return (dir.path() / std::string(name)).string(); }
    // The files of the folder, and which of its worktrees Git lists and which it lists as locked.
    View view() const {
        View v;
        for (auto& [path, bytes] : worktree_files(dir.path())) v[path] = bytes;
        const std::string inside = dir.path().string() + "/";
        std::string current;
        for (const auto& line : lines(s.repo.git({"worktree", "list", "--porcelain"}))) {
            if (line.starts_with("worktree ")) {
                const std::string p = line.substr(9);
                current = p.starts_with(inside) ? p.substr(inside.size()) : std::string();
                if (!current.empty()) v[current] += "listed\n";
            } else if ((line == "locked" || line.starts_with("locked ")) && !current.empty()) {
                v[current] += "locked\n";
            }
        }
        return v;
    }
    TempDir dir;
    mutable RepoSession s;
    int n = 0;
};

void run_worktree_cases(const Worktrees& w, std::set<std::string>& covered) {
    const auto& s = w.s;
    const auto listed = [&](const std::string& n) { return w.view()[n]; };
    const auto branch = [](const std::string& n) {
        return "wt-" +
               std::to_string(std::find(std::begin(kNames), std::end(kNames), n) - std::begin(kNames));
    };
    const std::vector<Case> cases = {
        {"git_worktree_add", nullptr,
         [&, branch](const std::string& n) {
             return json{{"path", w.at(n)}, {"branch", branch(n)}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(listed(n), "listed\n");
         }},
        {"git_worktree_lock", nullptr,
         [&](const std::string& n) {
             return json{{"path", w.at(n)}, {"lock", true}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(listed(n), "listed\nlocked\n");
         }},
        {"git_worktree_lock",
         [&](const std::string&) {
             for (const auto sib : kFewSiblings) s.repo.git_result({"worktree", "lock", w.at(sib)});
         },
         [&](const std::string& n) {
             return json{{"path", w.at(n)}, {"lock", false}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(listed(n), "listed\n");
         }},
        {"git_worktree_remove", nullptr,
         [&](const std::string& n) {
             return json{{"path", w.at(n)}, {"confirm", true}};
         },
         [&](const std::string& n, const CallResult& r) {
             expect_ok(r);
             EXPECT_EQ(listed(n), "");
         }},
    };
    run_cases(w.s, cases, [&] { return w.view(); }, covered);
}

TEST(LiteralPaths, EveryCommandThatTakesAPathLeavesWhatAPatternWouldMatch) {
    std::set<std::string> covered;
    // Paths that no Git run takes as a pathspec: a folder to open, create or scan, a file of the
    // SSH folder, a configuration value.
    const std::set<std::string> no_pathspec = {
        "repo_open",           "git_init",           "git_repo_set_hooks_path",
        "fs_repo_paths_exist", "ssh_read_text_file", "ssh_write_text_file",
    };

    {
        Files f;
        TempDir tools;
        const tool_test::Stub stub =
            tool_test::make_stub(tools.path(), "tool",
                                 "printf '%s\\n' \"$1\" > \"$d/../named.part\"; mv \"$d/../named.part\" "
                                 "\"$d/../named\"; exit 9");
        f.s.repo.git({"config", "diff.tool", "stub"});
        f.s.repo.git({"config", "difftool.stub.cmd", "'" + stub.script.string() + "' \"$MERGED\""});
        f.s.repo.git({"config", "difftool.trustExitCode", "true"});
        run_file_cases(f, tools.path(), covered);
    }

    {
        Conflicts c;
        TempDir tools;
        const tool_test::Stub stub =
            tool_test::make_stub(tools.path(), "tool", "printf 'resolved\\n' > \"$1\"");
        c.s.repo.git({"config", "merge.tool", "stub"});
        c.s.repo.git({"config", "mergetool.stub.cmd", "'" + stub.script.string() + "' \"$MERGED\""});
        c.s.repo.git({"config", "mergetool.stub.trustExitCode", "true"});
        c.s.repo.git({"config", "mergetool.keepBackup", "false"});
        run_conflict_cases(c, covered);
    }
    {
        Submodules m;
        run_submodule_cases(m, covered);
    }
    {
        Worktrees w;
        run_worktree_cases(w, covered);
    }
    for (const auto& c : no_pathspec) covered.insert(c);
    EXPECT_EQ(commands_taking_a_path(), covered);
}

// Git's variables that change how every pathspec is read, set in the environment the program was
// started with, reach no Git run: "A.txt" is not "a.txt" with GIT_ICASE_PATHSPECS, whether the
// subcommand runs with literal pathspecs (stage) or with the literal magic (stash).
TEST(LiteralPaths, PathspecVariablesOfOurOwnEnvironmentReachNoGit) {
    RepoSession s;
    s.repo.write("a.txt", "a\n");
    s.repo.write("A.txt", "A\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "both"});
    s.repo.write("a.txt", "a edited\n");
    s.repo.write("A.txt", "A edited\n");
    const ScopedEnv icase("GIT_ICASE_PATHSPECS", "1");
    expect_ok(s.call("git_stage", {{"paths", {"A.txt"}}}));
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "A.txt\n");
    expect_ok(s.call("git_stash_save", {{"paths", {"A.txt"}}}));
    EXPECT_EQ(s.repo.read("A.txt"), "A\n");
    EXPECT_EQ(s.repo.read("a.txt"), "a edited\n");
}

}  // namespace
}  // namespace lb::test
