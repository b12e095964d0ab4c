// The composer commands through the dispatcher, on real repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ExpectedError;
using test::RepoSession;

constexpr const char* kMovedOutside =
    "Undo all is not possible: HEAD moved outside this Composer run (branch switch, manual commit or reset).";

std::string numbered(int from, int to, const std::map<int, std::string>& edits = {}) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        auto e = edits.find(i);
        s += e != edits.end() ? e->second : "line " + std::to_string(i) + "\n";
    }
    return s;
}

std::vector<std::string> unit_ids(const json& begin) {
    std::vector<std::string> ids;
    for (const auto& u : begin["units"]) ids.push_back(u["id"].get<std::string>());
    return ids;
}

std::string ref(const RepoSession& s, const std::string& run, const std::string& name) {
    auto r = s.repo.git_result({"rev-parse", "-q", "--verify", "refs/worktree/larchbow/composer/" + run + "/" + name});
    return r.exit_code == 0 ? test::trim_nl(r.out) : "";
}

std::string index_bytes(const RepoSession& s) {
    return test::read_bytes(s.repo.path() / ".git" / "index");
}

// One staged file in two hunks over a commit, and its working copy edited further (v2), so the
// staged v1 lives only in the index and the run's references.
struct TwoHunks {
    RepoSession s;
    std::string staged;
    TwoHunks() {
        s.repo.commit_file("same.txt", "unchanged\n", "same");
        s.repo.commit_file("f.txt", numbered(1, 40), "base");
        staged = numbered(1, 40, {{3, "three\n"}, {35, "thirty-five\n"}});
        s.repo.write("f.txt", staged);
        s.repo.git({"add", "f.txt"});
        s.repo.write("f.txt", staged + "unstaged v2\n");
    }
};

// Begin, plan one card per hunk, and the apply requests of both cards.
struct Planned {
    json begin;
    std::vector<std::string> trees;
    std::string run;
};
Planned plan_two_cards(RepoSession& s) {
    Planned p;
    p.begin = s.ok("git_composer_begin");
    p.run = p.begin["run_id"];
    const auto ids = unit_ids(p.begin);
    json cards = json::array();
    for (const auto& id : ids) cards.push_back({id});
    auto t = s.ok("git_composer_plan_trees", {{"run_id", p.run}, {"cards", cards}});
    for (const auto& x : t["trees"]) p.trees.push_back(x);
    return p;
}
json apply_req(const Planned& p, std::uint32_t k, const std::string& head, const std::string& message = "card") {
    return {{"run_id", p.run},
            {"k", k},
            {"expected_head", head},
            {"expected_pre_tree", k == 0 ? p.begin["index_tree"].get<std::string>() : p.trees[k - 1]},
            {"tree", p.trees[k]},
            {"message", message}};
}

void hook(const RepoSession& s, const std::string& name, const std::string& script) {
    const fs::path p = s.repo.path() / ".git" / "hooks" / name;
    fs::create_directories(p.parent_path());
    s.repo.write(".git/hooks/" + name, "#!/bin/sh\n" + script);
    fs::permissions(p, fs::perms::owner_all);
}

// ---- Begin -----------------------------------------------------------------------------------------

TEST(ComposerBegin, RefusesEachStateWithItsText) {
    struct Case {
        const char* name;
        void (*make)(test::TempRepo&);
        const char* code;
        const char* message;
    };
    const auto staged = [](test::TempRepo& r) {
        r.commit_file("a.txt", "a\n", "base");
        r.write("a.txt", "b\n");
        r.git({"add", "a.txt"});
    };
    static decltype(staged) st = staged;
    const Case cases[] = {
        {"no commit", [](test::TempRepo& r) { r.write("a.txt", "a\n"); r.git({"add", "a.txt"}); },
         "invalid_argument", "Composer needs at least one commit on the current branch"},
        {"detached", [](test::TempRepo& r) { st(r); r.git({"checkout", "-q", "--detach"}); },
         "invalid_argument", "Composer cannot run on a detached HEAD"},
        {"merge and revert", [](test::TempRepo& r) { st(r); r.write(".git/REVERT_HEAD", "x\n"); r.write(".git/MERGE_HEAD", "x\n"); },
         "conflict_in_progress", "A merge is in progress \xE2\x80\x94 finish or abort it before composing"},
        {"rebase", [](test::TempRepo& r) { st(r); fs::create_directories(r.path() / ".git/rebase-apply"); },
         "conflict_in_progress", "A rebase is in progress \xE2\x80\x94 finish or abort it before composing"},
        {"sequencer", [](test::TempRepo& r) { st(r); fs::create_directories(r.path() / ".git/sequencer"); },
         "conflict_in_progress", "A sequencer operation is in progress \xE2\x80\x94 finish or abort it before composing"},
        {"bisect", [](test::TempRepo& r) { st(r); r.write(".git/BISECT_LOG", "x\n"); },
         "conflict_in_progress", "A bisect is in progress \xE2\x80\x94 finish or abort it before composing"},
        {"unmerged", [](test::TempRepo& r) {
             st(r);
             const std::string blob = test::trim_nl(r.git({"hash-object", "-w", "a.txt"}));
             r.git({"update-index", "--index-info"}, "100644 " + blob + " 2\tu.txt\n100644 " + blob + " 3\tu.txt\n");
         },
         "invalid_argument", "Resolve unmerged files before composing"},
        {"sparse", [](test::TempRepo& r) { st(r); r.git({"config", "core.sparseCheckout", "true"}); },
         "invalid_argument", "Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"},
        {"assume unchanged", [](test::TempRepo& r) { st(r); r.git({"update-index", "--assume-unchanged", "a.txt"}); },
         "invalid_argument", "Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"},
        {"intent to add", [](test::TempRepo& r) { st(r); r.write("n.txt", "n\n"); r.git({"add", "-N", "n.txt"}); },
         "invalid_argument", "Composer does not support intent-to-add files (git add -N); stage them fully first"},
        // A name of blanks alone is a name: the listings that tell it apart are compared as written.
        {"intent to add, named with a blank", [](test::TempRepo& r) { st(r); r.write(" ", "n\n"); r.git({"add", "-N", " "}); },
         "invalid_argument", "Composer does not support intent-to-add files (git add -N); stage them fully first"},
        {"nothing staged", [](test::TempRepo& r) { r.commit_file("a.txt", "a\n", "base"); r.write("a.txt", "b\n"); },
         "invalid_argument", "No staged changes to compose"},
        {"submodule", [](test::TempRepo& r) {
             st(r);
             const std::string head = test::trim_nl(r.git({"rev-parse", "HEAD"}));
             r.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
         },
         "invalid_argument", "Composer does not support staged submodule changes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.make(s.repo);
        test::expect_error(s.call("git_composer_begin"), ExpectedError{c.code, c.message, std::nullopt, s.repo_id});
        EXPECT_EQ(s.repo.git({"for-each-ref", "refs/worktree"}), "");
    }
}

TEST(ComposerBegin, UnitsOfEveryKindAreStableAndSnapshotIsTaken) {
    RepoSession s;
    s.repo.write("keep.txt", numbered(1, 30));
    s.repo.write("moved.txt", numbered(100, 130));
    s.repo.write("tool.sh", "echo hi\n");
    s.repo.write("img.bin", std::string("\0\1\2binary", 9));
    s.repo.write("gone.txt", "bye\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    s.repo.write("keep.txt", numbered(1, 30, {{2, "two\n"}, {15, "fifteen\n"}, {29, "twenty-nine\n"}}));
    s.repo.git({"mv", "moved.txt", "renamed.txt"});
    s.repo.write("img.bin", std::string("\0\3\4binary", 9));
    s.repo.write("new.txt", "new\n");
    s.repo.git({"rm", "-q", "gone.txt"});
    s.repo.git({"add", "-A"});
    s.repo.git({"update-index", "--chmod=+x", "tool.sh"});
    hook(s, "pre-commit", "exit 0\n");
    s.repo.write(".git/hooks/commit-msg", "not executable\n");
    fs::create_directories(s.repo.path() / ".git/hooks/post-commit");

    const auto begin = s.ok("git_composer_begin");
    const std::vector<std::string> want{"gone.txt", "img.bin", "keep.txt#0", "keep.txt#1", "keep.txt#2",
                                        "new.txt", "renamed.txt", "tool.sh"};
    EXPECT_EQ(unit_ids(begin), want);
    std::map<std::string, json> by_id;
    for (const auto& u : begin["units"]) by_id[u["id"]] = u;
    EXPECT_EQ(by_id["renamed.txt"]["status"], "R");
    EXPECT_EQ(by_id["renamed.txt"]["old_path"], "moved.txt");
    EXPECT_EQ(by_id["tool.sh"]["kind"], "whole");
    EXPECT_EQ(by_id["tool.sh"]["status"], "M");
    EXPECT_EQ(by_id["img.bin"]["kind"], "whole");
    EXPECT_EQ(by_id["keep.txt#1"]["kind"], "hunk");
    EXPECT_TRUE(by_id["keep.txt#1"]["old_path"].is_null());
    EXPECT_EQ(by_id["gone.txt"]["status"], "D");
    EXPECT_EQ(begin["hooks"], (json{{"pre_commit", true}, {"prepare_commit_msg", false}, {"commit_msg", false},
                                    {"post_commit", false}}));
    EXPECT_EQ(begin["branch"], "refs/heads/main");
    const std::string run = begin["run_id"];
    EXPECT_EQ(run.size(), 32u);
    EXPECT_EQ(ref(s, run, "head"), s.rev("HEAD"));
    EXPECT_EQ(ref(s, run, "index"), begin["index_tree"]);
    EXPECT_EQ(s.repo.git({"cat-file", "-p", ref(s, run, "branch")}), "refs/heads/main");
    EXPECT_TRUE(fs::is_directory(s.repo.path() / ".git/larchbow-composer" / run));

    test::expect_error(s.call("git_composer_begin"),
                       ExpectedError{"invalid_argument",
                                     "An unfinished Composer run exists \xE2\x80\x94 restore or keep it first",
                                     std::nullopt, s.repo_id});
    s.ok("git_composer_discard", {{"run_id", run}});
    const auto again = s.ok("git_composer_begin");
    EXPECT_EQ(again["units"], begin["units"]);
    EXPECT_NE(again["run_id"], begin["run_id"]);
}

// ---- Plan trees ------------------------------------------------------------------------------------

// The tree plain Git builds for a set of file contents over HEAD: a scratch index, blobs written
// with hash-object, entries set with update-index.
std::string plain_tree(const RepoSession& s, const std::map<std::string, std::optional<std::string>>& files) {
    const fs::path idx = s.repo.path() / ".git" / "plain.index";
    const std::string env = "GIT_INDEX_FILE=" + idx.string();
    auto git = [&](std::vector<std::string> args, std::string_view in = {}) {
        args.insert(args.begin(), {"env", env, "git"});
        auto r = test::run(s.repo.path(), args, in);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return test::trim_nl(r.out);
    };
    git({"read-tree", "HEAD"});
    for (const auto& [path, content] : files) {
        if (!content) {
            git({"update-index", "--force-remove", "--", path});
            continue;
        }
        const std::string blob = git({"hash-object", "-w", "--stdin"}, *content);
        git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + path});
    }
    const std::string tree = git({"write-tree"});
    fs::remove(idx);
    return tree;
}

TEST(ComposerPlan, TreesEqualPlainGitForRandomPartitions) {
    RepoSession s;
    s.repo.write("f.txt", numbered(1, 80));
    s.repo.write("g.txt", numbered(1, 20));
    s.repo.write("old.txt", "old\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    // Hunks of f.txt that add and remove lines, so that leaving one out shifts the others.
    struct Edit {
        int line;
        std::string text;
    };
    const std::vector<Edit> f_edits{{5, "five\nfive b\nfive c\nfive d\n"}, {30, ""}, {55, "fifty-five\n"}, {78, "a\nb\n"}};
    std::map<int, std::string> all;
    for (const auto& e : f_edits) all[e.line] = e.text;
    s.repo.write("f.txt", numbered(1, 80, all));
    s.repo.write("g.txt", numbered(1, 20, {{10, "ten\n"}}));
    s.repo.write("new.txt", "new\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"rm", "-q", "--cached", "old.txt"});
    s.repo.write("untracked-now.txt", "x\n");

    const auto begin = s.ok("git_composer_begin");
    const std::string index_before = index_bytes(s);
    const std::string run = begin["run_id"];
    const auto ids = unit_ids(begin);
    ASSERT_EQ(ids, (std::vector<std::string>{"f.txt#0", "f.txt#1", "f.txt#2", "f.txt#3", "g.txt#0", "new.txt",
                                             "old.txt"}));
    std::random_device rd;
    const unsigned seed = rd();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 12; ++round) {
        const std::size_t cards = 1 + rng() % ids.size();
        std::vector<std::size_t> card_of(ids.size());
        for (auto& c : card_of) c = rng() % cards;
        // Every card must hold a unit: give the empty ones one each.
        for (std::size_t c = 0; c < cards; ++c)
            if (std::find(card_of.begin(), card_of.end(), c) == card_of.end()) card_of[c % ids.size()] = c;
        std::size_t used = *std::max_element(card_of.begin(), card_of.end()) + 1;
        std::vector<std::vector<std::string>> plan(used);
        for (std::size_t u = 0; u < ids.size(); ++u) plan[card_of[u]].push_back(ids[u]);
        plan.erase(std::remove_if(plan.begin(), plan.end(), [](const auto& c) { return c.empty(); }), plan.end());
        std::map<std::string, std::size_t> card_by_id;
        for (std::size_t c = 0; c < plan.size(); ++c)
            for (const auto& id : plan[c]) card_by_id[id] = c;

        const auto answer = s.ok("git_composer_plan_trees", {{"run_id", run}, {"cards", plan}});
        ASSERT_EQ(answer["trees"].size(), plan.size()) << answer.dump();
        for (std::size_t k = 0; k < plan.size(); ++k) {
            std::map<int, std::string> f_in;
            for (std::size_t h = 0; h < f_edits.size(); ++h)
                if (card_by_id["f.txt#" + std::to_string(h)] <= k) f_in[f_edits[h].line] = f_edits[h].text;
            std::map<std::string, std::optional<std::string>> files{{"f.txt", numbered(1, 80, f_in)}};
            files["g.txt"] = card_by_id["g.txt#0"] <= k ? numbered(1, 20, {{10, "ten\n"}}) : numbered(1, 20);
            if (card_by_id["new.txt"] <= k) files["new.txt"] = "new\n";
            if (card_by_id["old.txt"] <= k) files["old.txt"] = std::nullopt;
            EXPECT_EQ(answer["trees"][k], plain_tree(s, files)) << "round " << round << " card " << k;
        }
        EXPECT_EQ(answer["trees"].back(), begin["index_tree"]);
    }
    EXPECT_EQ(index_bytes(s), index_before);
    const fs::path dir = s.repo.path() / ".git/larchbow-composer" / run;
    EXPECT_FALSE(fs::exists(dir / "plan.index"));
    EXPECT_FALSE(fs::exists(dir / "plan.patch"));
}

// Unit ids are unique whatever the files are called: a new file named like a hunk of another file
// ("m#0" beside "m", "n #1" beside "n ") is a unit of its own, and every card plan of them works.
TEST(ComposerPlan, UnitIdsAreUniqueWhateverTheFileNames) {
    RepoSession s;
    const std::map<int, std::string> edits{{3, "three\n"}, {35, "thirty-five\n"}};
    for (const char* name : {"m", "n "}) s.repo.write(name, numbered(1, 40));
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    for (const char* name : {"m", "n "}) s.repo.write(name, numbered(1, 40, edits));
    for (const char* name : {"m#0", "n #1", "p#", "q#7x"}) s.repo.write(name, std::string(name) + "\n");
    s.repo.git({"add", "-A"});

    const auto begin = s.ok("git_composer_begin");
    const std::vector<std::string> ids = unit_ids(begin);
    ASSERT_EQ(ids, (std::vector<std::string>{"m#0", "m#1", "m#0#", "n #0", "n #1", "n #1#", "p##", "q#7x"}));
    // One card per unit: each card's tree holds the new file "m#0" from its own card on, and "m"'s
    // second hunk from the second.
    json cards = json::array();
    for (const auto& id : ids) cards.push_back({id});
    const auto t = s.ok("git_composer_plan_trees", {{"run_id", begin["run_id"]}, {"cards", cards}});
    ASSERT_EQ(t["trees"].size(), ids.size()) << t.dump();
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string tree = t["trees"][k];
        SCOPED_TRACE(ids[k]);
        EXPECT_EQ(s.repo.git({"ls-tree", "--name-only", tree, "--", "m#0"}).empty(), k < 2);
        EXPECT_EQ(s.repo.git({"show", tree + ":m"}),
                  k == 0 ? numbered(1, 40, {{3, "three\n"}}) : numbered(1, 40, edits));
    }
    EXPECT_EQ(t["trees"].back(), begin["index_tree"]);
}

TEST(ComposerPlan, CardsMustHoldEveryUnitOnce) {
    TwoHunks f;
    const std::string run = f.s.ok("git_composer_begin")["run_id"];
    const json cases[] = {
        {json::array(), "Cards must contain every unit exactly once"},
        {{json::array(), {"nope"}}, "Empty card"},
        {{{"f.txt#0", "f.txt#0"}, json::array()}, "Cards must contain every unit exactly once"},
        {{{"f.txt#0"}, {"f.txt#1", "extra"}}, "Cards must contain every unit exactly once"},
        {{{"f.txt#0"}}, "Cards must contain every unit exactly once"},
    };
    for (const auto& c : cases) {
        test::expect_error(f.s.call("git_composer_plan_trees", {{"run_id", run}, {"cards", c[0]}}),
                           ExpectedError{"invalid_argument", c[1].get<std::string>(), std::nullopt, f.s.repo_id});
    }
    test::expect_error(f.s.call("git_composer_plan_trees", {{"run_id", std::string(32, 'A')}, {"cards", json::array()}}),
                       ExpectedError{"invalid_argument", "invalid composer run id", std::nullopt, f.s.repo_id});
}

// ---- Apply, finish, restore, keep -------------------------------------------------------------------

TEST(ComposerApply, CardsOneByOneThenFinishAndUndoAll) {
    TwoHunks f;
    auto& s = f.s;
    const std::string h = s.rev("HEAD");
    const auto p = plan_two_cards(s);
    ASSERT_EQ(p.trees.size(), 2u);
    test::expect_error(s.call("git_composer_finish", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", "The Composer run is not complete: commit every card first",
                                     std::nullopt, s.repo_id});
    const auto c0 = s.ok("git_composer_apply_card", apply_req(p, 0, h, "first card"));
    const std::string head0 = c0["head_sha"];
    // Stat data stays fresh after the index was replaced.
    EXPECT_EQ(s.repo.git({"ls-files", "--debug", "same.txt"}).find("mtime: 0:0"), std::string::npos);
    EXPECT_EQ(s.rev("HEAD"), head0);
    EXPECT_EQ(s.rev("HEAD^"), h);
    EXPECT_EQ(s.rev("HEAD^{tree}"), p.trees[0]);
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git/larchbow-composer" / p.run / "msg-0"));
    test::expect_error(s.call("git_composer_finish", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", "The Composer run is not complete: commit every card first",
                                     std::nullopt, s.repo_id});
    // A stale request for card 0 is refused.
    test::expect_error(s.call("git_composer_apply_card", apply_req(p, 0, h)),
                       ExpectedError{"invalid_argument",
                                     "The repository changed since the preview (HEAD or staged files). Nothing was "
                                     "committed; compose again.",
                                     std::nullopt, s.repo_id});
    const auto c1 = s.ok("git_composer_apply_card", apply_req(p, 1, head0, "second card"));
    EXPECT_EQ(ref(s, p.run, "created/1"), c1["head_sha"]);
    EXPECT_EQ(s.repo.git({"log", "--format=%s", "-2"}), "second card\nfirst card\n");
    s.ok("git_composer_finish", {{"run_id", p.run}});
    EXPECT_EQ(s.ok("git_composer_pending"), (json::array({{{"run_id", p.run}, {"created", 2}, {"done", true}}})));

    s.ok("git_composer_restore", {{"run_id", p.run}});
    EXPECT_EQ(s.rev("HEAD"), h);
    EXPECT_EQ(s.repo.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
    EXPECT_EQ(s.repo.read("f.txt"), f.staged + "unstaged v2\n");
    EXPECT_EQ(s.ok("git_composer_pending"), json::array());
    // The commits taken off the branch stay under a backup.
    const auto backups = test::backup_refs(s.repo);
    ASSERT_FALSE(backups.empty());
    EXPECT_EQ(s.repo.git_result({"merge-base", "--is-ancestor", c1["head_sha"], backups.front()}).exit_code, 0);
}

// A card that Git refuses says why, in Git's words: the line of its error output that tells (an
// error or fatal line, else the first), with the whole output beside it.
TEST(ComposerApply, ARefusedCardSaysWhy) {
    struct Case {
        const char* name;
        const char* hook;      // a pre-commit hook's script, if any
        bool signing = false;  // with a key Git can't sign with
        std::string message;
        std::string want;
    };
    const Case cases[] = {
        {"a hook's words",
         "echo >&2\necho 'hint: ignored' >&2\necho 'lint: 2 problems' >&2\necho more >&2\nexit 1\n", false,
         "card", "git commit failed: lint: 2 problems"},
        {"a silent hook", "exit 1\n", false, "card", "git commit failed"},
        {"an empty message", nullptr, false, " \n\t",
         "git commit failed: Aborting commit due to empty commit message."},
        {"no way to sign", nullptr, true, "card", "git commit failed: error: gpg failed to sign the data"},
    };
    // One repository for every row: each run is undone before the next begins.
    TwoHunks f;
    auto& s = f.s;
    const std::string h = s.rev("HEAD");
    const fs::path hook_file = s.repo.path() / ".git/hooks/pre-commit";
    s.repo.git({"config", "user.signingkey", "NO-SUCH-KEY"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hook) hook(s, "pre-commit", c.hook);
        if (c.signing) s.repo.git({"config", "commit.gpgsign", "true"});
        const auto p = plan_two_cards(s);
        const auto r = s.call("git_composer_apply_card", apply_req(p, 0, h, c.message));
        ASSERT_FALSE(r.ok) << r.value;
        const auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], "git_command_failed");
        EXPECT_EQ(e["message"], c.want);
        EXPECT_EQ(e["repo_id"], s.repo_id);
        EXPECT_EQ(s.rev("HEAD"), h);
        s.ok("git_composer_restore", {{"run_id", p.run}});
        EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
        fs::remove(hook_file);
        s.repo.git({"config", "commit.gpgsign", "false"});
    }
}

TEST(ComposerApply, HookOutcomes) {
    struct Case {
        const char* hook;
        const char* script;
        ExpectedError error;
        bool recorded;  // "created/0" written, so Undo all is possible
        bool failed_tree;  // the commit failed and the index after it was recorded
        int commits;  // on top of the run's start when the card's apply has ended
    };
    const Case cases[] = {
        {"pre-commit", "echo no way >&2\nexit 1\n", {"git_command_failed", "git commit failed: no way", "no way"},
         false, true, 0},
        // The hook's own commit runs the hook again: the variable lets it add exactly one.
        {"post-commit",
         "[ -n \"$EXTRA_COMMIT_MADE\" ] && exit 0\nEXTRA_COMMIT_MADE=1 git commit -q --allow-empty -m extra\n",
         {"git_command_failed",
          "A git hook created extra commits after card 1. The run stopped; Undo all is not available \xE2\x80\x94 "
          "your commits are kept."},
         false, false, 2},
        {"pre-commit", "echo hooked > hooked.txt\ngit add hooked.txt\n",
         {"git_command_failed",
          "A git hook changed the committed content of card 1. The run stopped; use Undo all to restore the "
          "original state."},
         true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TwoHunks f;
        auto& s = f.s;
        hook(s, c.hook, c.script);
        const std::string h = s.rev("HEAD");
        const auto p = plan_two_cards(s);
        ExpectedError want = c.error;
        want.repo_id = s.repo_id;
        test::expect_error(s.call("git_composer_apply_card", apply_req(p, 0, h)), want);
        EXPECT_EQ(s.repo.git({"rev-list", "--count", h + "..HEAD"}), std::to_string(c.commits) + "\n");
        EXPECT_EQ(ref(s, p.run, "planned/0"), p.trees[0]);
        EXPECT_EQ(ref(s, p.run, "planned/0-failed"), c.failed_tree ? p.trees[0] : "");
        EXPECT_EQ(fs::exists(s.repo.path() / ".git/larchbow-composer" / p.run / "msg-0"), c.failed_tree);
        EXPECT_EQ(ref(s, p.run, "created/0"), c.recorded ? s.rev("HEAD") : "");
        const bool moved = s.rev("HEAD") != h;
        if (c.recorded || !moved) {
            s.ok("git_composer_restore", {{"run_id", p.run}});
            EXPECT_EQ(s.rev("HEAD"), h);
            EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
            continue;
        }
        // No Undo all; the discard that follows keeps the staged state under a backup.
        test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                           ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});
        s.ok("git_composer_discard", {{"run_id", p.run}});
        const auto backups = test::backup_refs(s.repo);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(s.repo.git({"show", backups.front() + ":f.txt"}), f.staged);
        EXPECT_EQ(s.repo.git({"rev-parse", backups.front() + "^"}), h + "\n");
    }
}

// A run whose first card is committed, and then another file staged from outside the run.
Planned first_card_then_other_staged(RepoSession& s) {
    const std::string h = s.rev("HEAD");
    auto p = plan_two_cards(s);
    s.ok("git_composer_apply_card", apply_req(p, 0, h));
    s.repo.write("other.txt", "other\n");
    s.repo.git({"add", "other.txt"});
    return p;
}

TEST(ComposerRestore, RefusesWorkFromOutsideTheRun) {
    TwoHunks f;
    auto& s = f.s;
    const auto p = first_card_then_other_staged(s);
    test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument",
                                     "Staged changes were modified after the run; Undo all would discard them. Use "
                                     "Keep instead.",
                                     std::nullopt, s.repo_id});
    // A manual commit on top.
    s.repo.git({"commit", "-q", "-m", "manual"});
    test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});
    // Another branch.
    s.repo.git({"switch", "-q", "-c", "elsewhere"});
    test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});
    EXPECT_NE(ref(s, p.run, "head"), "");
}

// The run's branch is known by its whole name: one that ends in a no-break space is not the branch
// without it.
TEST(ComposerRestore, TheRunsBranchByItsWholeName) {
    TwoHunks f;
    auto& s = f.s;
    const std::string branch = "x\xC2\xA0";
    s.repo.git({"branch", "x"});
    s.repo.git({"switch", "-q", "-c", branch});
    const std::string h = s.rev("HEAD");
    const auto p = plan_two_cards(s);
    s.repo.git({"switch", "-q", "x"});
    test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});
    EXPECT_EQ(s.rev("x"), h);
    s.repo.git({"switch", "-q", branch});
    s.ok("git_composer_restore", {{"run_id", p.run}});
    EXPECT_EQ(s.rev("HEAD"), h);
    EXPECT_EQ(s.repo.git({"symbolic-ref", "HEAD"}), "refs/heads/" + branch + "\n");
}

// A card commit made just before an interruption has no record; Undo all takes it back only when
// it is exactly the commit the next card would have made: on the last recorded card (or the run's
// start) and holding that card's planned tree. Anything else is the user's.
TEST(ComposerRestore, OnlyTheNextCardsUnrecordedCommitIsTheRunsOwn) {
    struct Case {
        const char* name;
        int cards;  // applied through the command
        const char* unrecord;  // "created/k" deleted afterwards, or nullptr
        // Git runs made by hand afterwards; "{h}" is the run's start.
        std::vector<std::vector<std::string>> by_hand;
        bool undone;
    };
    const Case cases[] = {
        {"card 0 unrecorded", 1, "created/0", {}, true},
        {"card 1 unrecorded", 2, "created/1", {}, true},
        {"empty commit over the recorded card 0", 1, nullptr, {{"commit", "-q", "--allow-empty", "-m", "mine"}},
         false},
        {"card 0's tree committed again on the run's start", 1, nullptr,
         {{"reset", "-q", "--soft", "{h}"}, {"commit", "-q", "-m", "again"}}, false},
        {"empty commit over the unrecorded card 1", 2, "created/1",
         {{"commit", "-q", "--allow-empty", "-m", "mine"}}, false},
        {"card 1's tree committed again on card 0", 2, nullptr,
         {{"reset", "-q", "--soft", "HEAD^"}, {"commit", "-q", "-m", "again"}}, false},
        // In card 1's place a commit of one's own: its parent is the one card 1's would have;
        // only its tree is not card 1's.
        {"a commit of one's own in place of the unrecorded card 1", 2, "created/1",
         {{"reset", "-q", "HEAD^"}, {"commit", "-q", "-a", "-m", "mine"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoHunks f;
        auto& s = f.s;
        const std::string h = s.rev("HEAD");
        const auto p = plan_two_cards(s);
        std::string head = h;
        for (int k = 0; k < c.cards; ++k)
            head = s.ok("git_composer_apply_card", apply_req(p, static_cast<std::uint32_t>(k), head))["head_sha"];
        const std::string prefix = "refs/worktree/larchbow/composer/" + p.run + "/";
        if (c.unrecord) s.repo.git({"update-ref", "-d", prefix + c.unrecord});
        for (auto args : c.by_hand) {
            for (auto& a : args)
                if (a == "{h}") a = h;
            s.repo.git(args);
        }
        if (c.undone) {
            s.ok("git_composer_restore", {{"run_id", p.run}});
            EXPECT_EQ(s.rev("HEAD"), h);
            EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
            continue;
        }
        const std::string head_before = s.rev("HEAD");
        const std::string index_before = index_bytes(s);
        test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                           ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), head_before);
        EXPECT_EQ(index_bytes(s), index_before);
        EXPECT_EQ(ref(s, p.run, "head"), h);
        EXPECT_TRUE(test::backup_refs(s.repo).empty());
    }
}

TEST(ComposerKeep, RestagesRemainingOrKeepsForeignIndexAndSnapshot) {
    {
        TwoHunks f;
        auto& s = f.s;
        const std::string h = s.rev("HEAD");
        const auto p = plan_two_cards(s);
        const auto c0 = s.ok("git_composer_apply_card", apply_req(p, 0, h));
        s.ok("git_composer_keep", {{"run_id", p.run}});
        EXPECT_EQ(s.rev("HEAD"), c0["head_sha"]);
        EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);  // card 1's hunk staged again
        EXPECT_EQ(s.ok("git_composer_pending"), json::array());
        EXPECT_TRUE(test::backup_refs(s.repo).empty());
        test::expect_error(s.call("git_composer_keep", {{"run_id", p.run}}),
                           ExpectedError{"invalid_argument", "Composer snapshot is gone", std::nullopt, s.repo_id});
    }
    {
        TwoHunks f;
        auto& s = f.s;
        const auto p = first_card_then_other_staged(s);
        const std::string index_before = s.repo.git({"ls-files", "-s"});
        s.ok("git_composer_keep", {{"run_id", p.run}});
        EXPECT_EQ(s.repo.git({"ls-files", "-s"}), index_before);
        const auto backups = test::backup_refs(s.repo);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(s.repo.git({"show", backups.front() + ":f.txt"}), f.staged);
    }
}

// After a card, the user commits a file of their own outside the run: the index then equals
// HEAD's tree, but HEAD is not the run's. Keep must not put the run's staged state over that commit
// (which would stage the file's deletion); it leaves the index and keeps the run's staged state
// under a backup. The user's next commit keeps their file.
TEST(ComposerKeep, ACommitOfTheUsersOwnAfterACardIsNotUndone) {
    TwoHunks f;
    auto& s = f.s;
    const std::string h = s.rev("HEAD");
    const auto p = plan_two_cards(s);
    s.ok("git_composer_apply_card", apply_req(p, 0, h));
    s.repo.write("mine.txt", "mine\n");
    s.repo.git({"add", "mine.txt"});
    s.repo.git({"commit", "-q", "-m", "mine"});
    const std::string mine = s.rev("HEAD");
    test::expect_error(s.call("git_composer_restore", {{"run_id", p.run}}),
                       ExpectedError{"invalid_argument", kMovedOutside, std::nullopt, s.repo_id});

    s.ok("git_composer_keep", {{"run_id", p.run}});
    EXPECT_EQ(s.rev("HEAD"), mine);
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-status"}), "");
    EXPECT_EQ(s.ok("git_composer_pending"), json::array());
    const auto backups = test::backup_refs(s.repo);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(s.repo.git({"show", backups.front() + ":f.txt"}), f.staged);
    s.repo.git({"commit", "-q", "--allow-empty", "-m", "next"});
    EXPECT_EQ(s.repo.git({"show", "HEAD:mine.txt"}), "mine\n");
}

// A pre-commit hook changes what card 1's commit holds: it adds a file, rewrites a planned file, or
// removes one. Keep must not put the run's staged state back over that commit, which would stage
// the reversal of the hook's change and let the user's next commit undo it; it leaves the index and
// keeps the run's staged state under a backup. The same for a commit of the user's that holds what a
// refusing hook had staged. Where HEAD is still where the run left it, keep restages as before.
TEST(ComposerKeep, WhatAHookPutInACardsCommitIsNotUndone) {
    constexpr std::string_view kHookChanged =
        "A git hook changed the committed content of card 1. The run stopped; use Undo all to restore the "
        "original state.";
    struct Case {
        const char* name;
        const char* script;
        const char* path;          // the path the hook changed
        std::string_view message;  // of the apply's failure
        bool commit_by_hand;       // the user commits the index after the failure
        bool restaged;             // keep puts the run's staged state back
    };
    const Case cases[] = {
        {"adds a file", "echo gen > gen.txt\ngit add gen.txt\n", "gen.txt", kHookChanged, false, false},
        {"rewrites a planned file",
         "blob=$(git cat-file blob :f.txt | sed s/three/THREE/ | git hash-object -w --stdin)\n"
         "git update-index --cacheinfo 100644,\"$blob\",f.txt\n",
         "f.txt", kHookChanged, false, false},
        {"removes a file", "git rm -q --cached same.txt\n", "same.txt", kHookChanged, false, false},
        {"stages a file and refuses, then the user commits", "echo gen > gen.txt\ngit add gen.txt\nexit 1\n",
         "gen.txt", "git commit failed", true, false},
        {"stages a file and refuses", "echo gen > gen.txt\ngit add gen.txt\nexit 1\n", "gen.txt",
         "git commit failed", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoHunks f;
        auto& s = f.s;
        hook(s, "pre-commit", c.script);
        const fs::path hook_file = s.repo.path() / ".git/hooks/pre-commit";
        const std::string h = s.rev("HEAD");
        const auto p = plan_two_cards(s);
        const auto failed = s.call("git_composer_apply_card", apply_req(p, 0, h));
        ASSERT_FALSE(failed.ok) << failed.value;
        EXPECT_EQ(json::parse(failed.value)["message"].get<std::string>(), c.message);
        if (c.commit_by_hand) {
            fs::remove(hook_file);
            s.repo.git({"commit", "-q", "-m", "mine"});
        }
        const std::string card = s.rev("HEAD");
        if (c.message == kHookChanged) {
            ASSERT_EQ(ref(s, p.run, "created/0"), card);
        }
        if (!c.restaged) {
            ASSERT_NE(s.repo.git({"diff", "--name-only", h, card, "--", c.path}), "");
        }

        s.ok("git_composer_keep", {{"run_id", p.run}});
        EXPECT_EQ(s.rev("HEAD"), card);
        EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-status", "HEAD", "--", c.path}), "");
        EXPECT_EQ(s.ok("git_composer_pending"), json::array());
        const auto backups = test::backup_refs(s.repo);
        if (c.restaged) {
            EXPECT_TRUE(backups.empty());
            EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
        } else {
            EXPECT_EQ(backups.size(), 1u);
            if (!backups.empty()) {
                EXPECT_EQ(s.repo.git({"show", backups.front() + ":f.txt"}), f.staged);
            }
        }
        fs::remove(hook_file);
        s.repo.git({"commit", "-q", "--allow-empty", "-m", "next"});
        EXPECT_EQ(s.repo.git({"diff", "--name-status", card, "HEAD", "--", c.path}), "");
    }
}

// Another window checks out another branch (or detaches HEAD) after a card: keep would put the
// run's staged state onto a branch the run never touched, so it refuses, as Undo all does, and
// leaves HEAD, the index and the run as they are. Back on the run's branch, keep works.
TEST(ComposerKeep, RefusesOnAnotherBranchThanTheRuns) {
    constexpr const char* kOtherBranch =
        "Keep is not possible: HEAD is no longer on this Composer run's branch (branch switch). Switch back "
        "to it "
        "first.";
    struct Case {
        const char* name;
        std::vector<std::string> away;  // a Git run made by hand after card 0; "{h}" is the run's start
    };
    const Case cases[] = {
        {"a new branch at the card's commit", {"switch", "-q", "-c", "other"}},
        {"a branch at the run's start", {"switch", "-q", "--discard-changes", "-c", "other", "{h}"}},
        {"a branch whose name ends in a no-break space", {"switch", "-q", "-c", "main\xC2\xA0"}},
        {"a detached HEAD", {"switch", "-q", "--detach"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoHunks f;
        auto& s = f.s;
        const std::string h = s.rev("HEAD");
        const auto p = plan_two_cards(s);
        const std::string card = s.ok("git_composer_apply_card", apply_req(p, 0, h))["head_sha"];
        auto away = c.away;
        for (auto& a : away)
            if (a == "{h}") a = h;
        s.repo.git(away);
        const std::string head_before =
            s.repo.git({"rev-parse", "--symbolic-full-name", "HEAD"}) + s.rev("HEAD");
        const std::string index_before = index_bytes(s);
        test::expect_error(s.call("git_composer_keep", {{"run_id", p.run}}),
                           ExpectedError{"invalid_argument", kOtherBranch, std::nullopt, s.repo_id});
        EXPECT_EQ(s.repo.git({"rev-parse", "--symbolic-full-name", "HEAD"}) + s.rev("HEAD"), head_before);
        EXPECT_EQ(index_bytes(s), index_before);
        EXPECT_EQ(ref(s, p.run, "head"), h);
        EXPECT_TRUE(test::backup_refs(s.repo).empty());

        s.repo.git({"switch", "-q", "--discard-changes", "main"});
        s.ok("git_composer_keep", {{"run_id", p.run}});
        EXPECT_EQ(s.rev("HEAD"), card);
        EXPECT_EQ(s.repo.git({"show", ":f.txt"}), f.staged);
        EXPECT_EQ(s.ok("git_composer_pending"), json::array());
    }
}

TEST(ComposerEnd, RunIdIsCheckedByEveryCommand) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    for (const char* cmd : {"git_composer_finish", "git_composer_keep", "git_composer_discard",
                            "git_composer_restore"}) {
        for (const std::string& id : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'F')})
            test::expect_error(s.call(cmd, {{"run_id", id}}),
                               ExpectedError{"invalid_argument", "invalid composer run id", std::nullopt, s.repo_id});
    }
    s.ok("git_composer_discard", {{"run_id", std::string(32, 'c')}});
    EXPECT_EQ(s.ok("git_composer_pending"), json::array());
}

}  // namespace
}  // namespace lb
