// Commands whose Git run merges under the user's own settings with a strategy or options that Git's
// merge of the same inputs without them would not take: "-Xsubtree=vendor" or "-s subtree" in
// `branch.main.mergeOptions`, "subtree" in `pull.twohead`, or a strategy a stopped sequence keeps.
// The library's history is merged into "vendor/", so the file "lib" it adds lands on "vendor/lib",
// where an ignored folder holds a repository of its own, which Git deletes. A merge without those
// settings leaves "lib" at the top. Every command refuses first and changes nothing; where no
// repository of the user's own is there at all, Git's merge goes on as it is set up.
#include <gtest/gtest.h>

#include "src/git/backup/merge_settings.h"
#include "tests/git/merge/merge_support.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;

// Lines enough that Git finds "a.txt" again in "vendor/" after a change of its first one.
constexpr std::string_view kA = " a\n2\n3\n4\n5\n6\n7\n8\n";

// main tracks "c.txt", ignores "vendor/lib/" and holds the history of branch "lib" (which starts
// with "a.txt") in "vendor/"; "lib" then changes "a.txt" when `lib_changes_a` (and main changes
// "vendor/a.txt" too), and adds the file "lib". Leaves main checked out.
void library_in_vendor(TempRepo& repo, bool lib_changes_a = false) {
    repo.write(".gitignore", "vendor/lib/\n");
    repo.write("c.txt", "c\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"switch", "-q", "--orphan", "lib"});
    fs::remove(repo.path() / ".gitignore");
    fs::remove(repo.path() / "c.txt");
    repo.commit_file("a.txt", std::string(kA), "lib starts");
    repo.git({"switch", "-q", "main"});
    repo.git({"merge", "-q", "-s", "ours", "--no-commit", "--allow-unrelated-histories", "lib"});
    repo.git({"read-tree", "--prefix=vendor/", "-u", "lib"});
    repo.git({"commit", "-q", "-m", "vendor takes the library in"});
    repo.git({"switch", "-q", "lib"});
    if (lib_changes_a) repo.commit_file("a.txt", "lib's" + std::string(kA), "lib changes a");
    repo.commit_file("lib", "brought by lib\n", "lib adds lib");
    repo.git({"switch", "-q", "main"});
    if (lib_changes_a) repo.commit_file("vendor/a.txt", "main's" + std::string(kA), "main changes vendor/a");
}

struct SettingsCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> config;  // set before the command
    void (*prepare)(RepoSession&);
    const char* command;
    nlohmann::json (*request)(RepoSession&);
};

void on_main(RepoSession& s) {
    library_in_vendor(s.repo);
}

void pull_from_self(RepoSession& s) {
    library_in_vendor(s.repo);
    s.repo.git({"remote", "add", "origin", s.repo.str()});
}

nlohmann::json merge_lib(RepoSession&) {
    return {{"branch", "lib"}};
}

nlohmann::json pull_lib(RepoSession&) {
    return {{"remote", "origin"}, {"branch", "lib"}, {"mode", "merge"}};
}

const SettingsCase kSettingsCases[] = {
    {"merge, subtree option",
     {{"branch.main.mergeOptions", "-Xsubtree=vendor"}},
     on_main,
     "git_merge",
     merge_lib},
    {"merge, subtree strategy",
     {{"branch.main.mergeOptions", "-s subtree"}},
     on_main,
     "git_merge",
     merge_lib},
    {"merge, default strategy", {{"pull.twohead", "subtree"}}, on_main, "git_merge", merge_lib},
    {"pull, subtree option",
     {{"branch.main.mergeOptions", "-Xsubtree=vendor"}},
     pull_from_self,
     "git_pull",
     pull_lib},
    {"pull, default strategy", {{"pull.twohead", "subtree"}}, pull_from_self, "git_pull", pull_lib},
    {"cherry-pick, default strategy",
     {{"pull.twohead", "subtree"}},
     on_main,
     "git_cherry_pick",
     [](RepoSession& s) {
         return nlohmann::json{{"sha", s.rev("lib")}, {"confirm", true}};
     }},
    {"rebase, default strategy",
     {{"pull.twohead", "subtree"}},
     [](RepoSession& s) {
         library_in_vendor(s.repo);
         s.repo.git({"switch", "-q", "lib"});
     },
     "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "main"}};
     }},
};

TEST(MergeSettingsBesideNestedRepo, CommandsRefuseWhatTheTrialCantMergeAsGitWill) {
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.prepare(s);
        for (const auto& [key, value] : c.config) s.repo.git({"config", key, value});
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const auto req = c.request(s);
        const Unchanged before(s);

        expect_error(
            s.call(c.command, req),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/MERGE_HEAD"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
    }
}

TEST(MergeSettingsBesideNestedRepo, CommandsGoOnAsSetUpWhereNoRepositoryOfTheUsersOwnIs) {
    // Git's own merge, as the settings make it: the library's file lands in "vendor/".
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.prepare(s);
        for (const auto& [key, value] : c.config) s.repo.git({"config", key, value});
        const auto r = s.call(c.command, c.request(s));
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(s.repo.read("vendor/lib"), "brought by lib\n");
    }
}

TEST(MergeSettingsBesideNestedRepo, SettingsThatLeaveTheTreeAsItIsGoOnBesideOne) {
    // Options that change no path of the merge, and the default strategy named: Git's merge is the
    // trial's, which leaves the repository alone.
    const std::vector<std::pair<const char*, const char*>> settings[] = {
        {{"branch.main.mergeOptions", "--no-ff --log"}},
        {{"pull.twohead", "ort"}, {"branch.other.mergeOptions", "-s subtree"}},
    };
    for (const auto& config : settings) {
        SCOPED_TRACE(config.front().second);
        RepoSession s;
        library_in_vendor(s.repo);
        for (const auto& [key, value] : config) s.repo.git({"config", key, value});
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        EXPECT_TRUE(s.ok("git_merge", merge_lib(s))["completed"].get<bool>());
        EXPECT_EQ(s.repo.read("lib"), "brought by lib\n");
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
}

TEST(MergeSettingsBesideNestedRepo, PullOfSeveralBranchesIsAMergeTheTrialCantMake) {
    // Two branches to merge make Git's merge an octopus, which follows no rename: it is refused
    // while a repository of the user's own is there, wherever that is.
    RepoSession s;
    library_in_vendor(s.repo);
    s.repo.git({"branch", "second", "lib"});
    s.repo.git({"remote", "add", "origin", s.repo.str()});
    s.repo.git({"config", "branch.main.remote", "origin"});
    s.repo.git({"config", "branch.main.merge", "refs/heads/lib"});
    s.repo.git({"config", "--add", "branch.main.merge", "refs/heads/second"});
    test::make_nested_repo(s.repo.path() / "elsewhere/mine");
    const Unchanged before(s);

    expect_error(
        s.call("git_pull", {{"mode", "merge"}}),
        {"git_command_failed", test::nested_repo_in_the_way("elsewhere/mine"), std::nullopt, s.repo_id});
    before.expect_same(s);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "elsewhere/mine"));
}

TEST(MergeSettingsBesideNestedRepo, FlowFinishRefusesWhatItsMergeTakesFromTheBranchMergedInto) {
    // The development branch gained "vendor/" after the feature started, and merges with
    // "-Xsubtree=vendor": the feature's whole tree goes below "vendor/", its new file "lib" on
    // "vendor/lib" (Git's default merge leaves it at the top, where the feature has it).
    RepoSession s;
    s.repo.write(".gitignore", "vendor/lib/\n");
    s.repo.write("c.txt", "c\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    s.repo.git({"branch", "develop"});
    start_flow_feature_login(s);
    s.repo.commit_file("lib", "brought by the feature\n", "the feature adds lib");
    s.repo.git({"switch", "-q", "develop"});
    s.repo.commit_file("vendor/a.txt", "a\n", "develop takes a library in");
    s.repo.git({"config", "branch.develop.mergeOptions", "-Xsubtree=vendor"});

    expect_flow_finish_refused_beside_nested_repo(s, {{"kind", "feature"}, {"name", "login"}});
}

TEST(MergeSettingsBesideNestedRepo, ContinueRefusesWhatTheSequenceStillMergesWithItsStrategy) {
    // Both sides change "a.txt" (main's "vendor/a.txt"): the sequence stops there, with "lib adds
    // lib" still to come, merged with the strategy the sequence was started with or, where it kept
    // none, the one the configuration names when it goes on.
    const struct {
        const char* name;
        const char* stopped;
        std::vector<std::string> start;
        bool twohead_after;
    } sequences[] = {
        {"cherry-pick with a strategy",
         "sequencer",
         {"cherry-pick", "--strategy=subtree", "main..lib"},
         false},
        {"rebase with a strategy", "rebase-merge", {"rebase", "-s", "subtree", "main", "lib"}, false},
        {"cherry-pick, then a default strategy", "sequencer", {"cherry-pick", "main..lib"}, true},
        {"rebase, then a default strategy", "rebase-merge", {"rebase", "main", "lib"}, true},
        // An option alone: Git keeps it in "strategy_opts", the strategy it names being the default.
        {"rebase with a strategy option",
         "rebase-merge",
         {"rebase", "-X", "subtree=vendor", "main", "lib"},
         false},
        {"cherry-pick with a strategy option",
         "sequencer",
         {"cherry-pick", "--strategy-option=subtree=vendor", "main..lib"},
         false},
    };
    for (const auto& q : sequences) {
        SCOPED_TRACE(q.name);
        RepoSession s;
        library_in_vendor(s.repo, true);
        s.repo.git_result(q.start);
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / q.stopped));
        ASSERT_EQ(s.repo.git({"diff", "--name-only", "--diff-filter=U"}), "vendor/a.txt\n");
        s.repo.write("vendor/a.txt", "resolved\n");
        s.repo.git({"add", "vendor/a.txt"});
        if (q.twohead_after) s.repo.git({"config", "pull.twohead", "subtree"});
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const Unchanged before(s);

        expect_error(
            s.call("git_merge_continue"),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / q.stopped));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
}

TEST(MergeSettingsBesideNestedRepo, TheDefaultStrategyAndOptionsOnlyForContentsMergeAsRawGitDoesBesideOne) {
    // Git's default strategy spelled out, and options that change how contents compare, not which
    // paths are written: the merge goes on beside the repository and ends in the tree raw Git's merge
    // of a twin, set up alike, ends in, the library's file at the top.
    const char* const options[] = {
        "-s ort",
        "-sort",
        "--strategy=ort",
        "--strategy ort",
        "-Xignore-space-change",
        "-X ignore-all-space",
        "--strategy-option=ignore-space-at-eol",
        "--strategy-option ignore-cr-at-eol",
        "-Xpatience",
        "-Xhistogram",
        "-Xdiff-algorithm=minimal",
        "-Xrenormalize",
        "-Xno-renormalize",
        "-s ort -Xpatience --no-ff",
    };
    RepoSession s;
    TempRepo twin;
    library_in_vendor(s.repo);
    library_in_vendor(twin);
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    test::make_nested_repo(twin.path() / "vendor/lib");
    for (const char* option : options) {
        SCOPED_TRACE(option);
        s.repo.git({"config", "branch.main.mergeOptions", option});
        twin.git({"config", "branch.main.mergeOptions", option});
        EXPECT_TRUE(s.ok("git_merge", merge_lib(s)).value("completed", false));
        twin.git({"merge", "-q", "--no-edit", "lib"});
        EXPECT_EQ(s.rev("HEAD^{tree}"), trim_nl(twin.git({"rev-parse", "HEAD^{tree}"})));
        EXPECT_EQ(s.repo.read("lib"), "brought by lib\n");
        EXPECT_EQ(twin.read("lib"), "brought by lib\n");
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
        EXPECT_TRUE(test::nested_repo_intact(twin.path() / "vendor/lib"));
        s.repo.git({"reset", "-q", "--hard", "ORIG_HEAD"});
        twin.git({"reset", "-q", "--hard", "ORIG_HEAD"});
    }
}

TEST(MergeSettingsBesideNestedRepo, ContinueTakesWhatAStoppedRebaseKeptOfItsStrategyOptions) {
    // A rebase of "topic" onto "up" started with an option for the default strategy, stopped by a
    // "break" after its first commit; "topic adds lib" is still to come, which Git's default merge
    // puts at the top. "theirs" is no option the trial takes: refused while a repository of the
    // user's own is there. Options for contents only are the trial's: the rebase goes on beside it.
    const struct {
        const char* option;
        bool refused;
    } rows[] = {
        {"theirs", true},
        {"ignore-space-change", false},
        {"patience", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        RepoSession s;
        ignoring_base_with_up(s.repo, "vendor/lib/\n");
        s.repo.git({"switch", "-q", "-c", "topic"});
        s.repo.commit_file("c.txt", "topic\n", "topic changes c");
        s.repo.commit_file("lib", "brought by topic\n", "topic adds lib");
        s.repo.git_result(
            {"-c", "sequence.editor=sed -i '1a break'", "rebase", "-i", "-X", row.option, "up"});
        ASSERT_NE(test::read_bytes(s.repo.path() / ".git/rebase-merge/strategy_opts").find(row.option),
                  std::string::npos);
        ASSERT_EQ(s.repo.read("c.txt"), "topic\n");
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        if (row.refused) {
            const Unchanged before(s);
            expect_error(
                s.call("git_merge_continue"),
                {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        } else {
            EXPECT_TRUE(s.ok("git_merge_continue").value("completed", false));
            EXPECT_EQ(s.repo.read("lib"), "brought by topic\n");
        }
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
}

TEST(MergeSettingsBesideNestedRepo, AMergeAlgorithmThisProcessWasStartedWithNeverReachesGit) {
    // The base tracks "tp/a.txt" and "tp/b.txt" and ignores folders named "lib"; "side" adds
    // "tp/lib"; main brings "tp/lib" and takes it back, then moves "tp" to "vendor". Git's default
    // merge, as the trial's, follows the move and puts the file on "vendor/lib"; the older algorithm
    // a test variable of Git names puts it on "tp/lib", in place of a repository of the user's own
    // there.
    constexpr std::string_view kLines = "1\n2\n3\n4\n5\n6\n7\n8\n";
    const struct {
        const char* command;
        nlohmann::json (*request)(RepoSession&);
    } commands[] = {
        {"git_merge",
         [](RepoSession&) {
             return nlohmann::json{{"branch", "side"}};
         }},
        {"git_cherry_pick",
         [](RepoSession& s) {
             return nlohmann::json{{"sha", s.rev("side")}, {"confirm", true}};
         }},
        {"git_revert",
         [](RepoSession& s) {
             return nlohmann::json{{"sha", s.rev("main~1")}, {"confirm", true}};
         }},
    };
    const test::ScopedEnv algorithm("GIT_TEST_MERGE_ALGORITHM", "recursive");
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        RepoSession s;
        s.repo.write(".gitignore", "lib/\n");
        s.repo.write("tp/a.txt", "a\n" + std::string(kLines));
        s.repo.write("tp/b.txt", "b\n" + std::string(kLines));
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "base"});
        s.repo.git({"switch", "-q", "-c", "side"});
        s.repo.commit_file("tp/lib", "brought\n", "side adds tp/lib");
        s.repo.git({"switch", "-q", "main"});
        s.repo.commit_file("tp/lib", "brought\n", "main brings tp/lib");
        s.repo.git({"rm", "-q", "--", "tp/lib"});
        s.repo.git({"commit", "-q", "-m", "main takes tp/lib back"});
        s.repo.git({"mv", "tp", "vendor"});
        s.repo.git({"commit", "-q", "-m", "main moves tp to vendor"});
        test::make_nested_repo(s.repo.path() / "tp/lib");

        const auto r = s.call(c.command, c.request(s));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "tp/lib")) << r.value;
        EXPECT_EQ(s.repo.read("vendor/lib"), "brought\n");
    }
}

TEST(MergeSettings, EachSettingBearsOnTheRunsThatReadIt) {
    const MergeRun merge{GitMerging::Merge}, sequence{GitMerging::Sequence}, rebase{GitMerging::Rebase};
    MergeRun pull_either{GitMerging::Either}, pull_rebase{GitMerging::Rebase}, pull_merge{GitMerging::Merge},
        fast_forward{GitMerging::Merge};
    pull_either.pulled = pull_rebase.pulled = pull_merge.pulled = fast_forward.pulled = true;
    fast_forward.fast_forward_only = true;
    using E = SettingEffect;
    const struct {
        const char* key;
        std::optional<const char*> value;
        const MergeRun& run;
        SettingEffect effect;
    } cases[] = {
        {"merge.autostash", "true", merge, E::Stashes},
        {"merge.autostash", std::nullopt, merge, E::Stashes},
        {"merge.autostash", "off", merge, E::None},
        {"merge.autostash", "0", pull_either, E::None},
        {"merge.autostash", "true", fast_forward, E::Stashes},
        {"merge.autostash", "true", rebase, E::None},
        {"merge.autostash", "true", sequence, E::None},
        {"rebase.autostash", "yes", rebase, E::Stashes},
        {"rebase.autostash", "1", pull_either, E::Stashes},
        {"rebase.autostash", "true", merge, E::None},
        {"rebase.autosquash", "true", rebase, E::Autosquashes},
        {"rebase.backend", "apply", rebase, E::None},
        {"rebase.backend", "merge", rebase, E::None},
        {"rebase.backend", "another", rebase, E::Beyond},
        {"rebase.updaterefs", "true", rebase, E::None},
        {"rebase.rebasemerges", "true", rebase, E::Beyond},
        {"rebase.instructionformat", "%s", rebase, E::None},
        {"rebase.somethinglater", "true", rebase, E::Beyond},
        {"rebase.somethinglater", "true", merge, E::None},
        {"merge.renames", "false", sequence, E::None},
        {"merge.directoryrenames", "false", merge, E::None},
        {"merge.conflictstyle", "diff3", rebase, E::None},
        {"merge.somethinglater", "true", sequence, E::Beyond},
        {"merge.mydriver.driver", "cat %A", merge, E::None},
        {"merge.mydriver.somethinglater", "x", merge, E::Beyond},
        {"pull.twohead", "ort", sequence, E::None},
        {"pull.twohead", "ort ort", merge, E::None},
        {"pull.twohead", "subtree", rebase, E::Beyond},
        {"pull.twohead", "subtree", fast_forward, E::None},
        {"pull.twohead", std::nullopt, merge, E::Beyond},
        {"pull.rebase", "merges", pull_either, E::RecreatesMerges},
        {"pull.rebase", "merges", pull_rebase, E::None},
        {"pull.rebase", "interactive", pull_either, E::Interactive},
        {"pull.rebase", "true", pull_either, E::None},
        {"pull.rebase", "bogus", pull_either, E::Beyond},
        {"pull.ff", "only", pull_merge, E::None},
        {"pull.somethinglater", "x", pull_merge, E::Beyond},
        {"pull.somethinglater", "x", merge, E::None},
        {"branch.main.mergeoptions", "-s ort -Xpatience --no-ff", merge, E::None},
        {"branch.main.mergeoptions", "--strategy-option patience --strategy ort", pull_either, E::None},
        {"branch.main.mergeoptions", "--autostash --log", merge, E::Stashes},
        {"branch.main.mergeoptions", "-Xtheirs", merge, E::Beyond},
        {"branch.main.mergeoptions", "-X subtree=vendor", merge, E::Beyond},
        {"branch.main.mergeoptions", "-Xfind-renames=30", merge, E::Beyond},
        {"branch.main.mergeoptions", "-s recursive", merge, E::Beyond},
        {"branch.main.mergeoptions", "-s", merge, E::Beyond},
        {"branch.main.mergeoptions", "--strat=ort", merge, E::Beyond},
        {"branch.main.mergeoptions", "'-Xpatience'", merge, E::Beyond},
        {"branch.main.mergeoptions", std::nullopt, merge, E::Beyond},
        {"branch.main.mergeoptions", "-Xtheirs", fast_forward, E::None},
        {"branch.main.mergeoptions", "-Xtheirs", sequence, E::None},
        {"branch.main.rebase", "merges", pull_either, E::RecreatesMerges},
        {"branch.main.rebase", "merges", merge, E::None},
        {"user.name", "me", merge, E::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.value_or("(none)"));
        const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(setting_effect(c.key, value, c.run), c.effect);
    }
}

}  // namespace
}  // namespace lb
