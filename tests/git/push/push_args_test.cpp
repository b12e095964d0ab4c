// The network commands' argument lists, exactly, and the small rules they are built by.
#include <gtest/gtest.h>

#include "src/git/process/guard.h"
#include "src/git/push/push_commands.h"

namespace lb {
namespace {

using Argv = std::vector<std::string>;

CheckedName name(std::string_view s) {
    auto r = require_arg(s, "x");
    EXPECT_TRUE(r) << s;
    return std::move(*r);
}

TEST(NetworkArgs, FetchAndPull) {
    EXPECT_EQ(fetch_args({}).argv(), (Argv{"fetch", "--all"}));
    EXPECT_EQ(fetch_args({std::nullopt, true}).argv(), (Argv{"fetch", "--prune", "--all"}));
    EXPECT_EQ(fetch_args({name("origin"), false}).argv(), (Argv{"fetch", "origin"}));
    EXPECT_EQ(fetch_args({name("origin"), true}).argv(), (Argv{"fetch", "--prune", "origin"}));
    EXPECT_EQ(fetch_args({}).subcommand(), "fetch");

    EXPECT_EQ(pull_args({}).argv(), (Argv{"pull"}));
    EXPECT_EQ(pull_args({name("origin"), name("main"), PullMode::merge}).argv(),
              (Argv{"pull", "--no-rebase", "origin", "main"}));
    EXPECT_EQ(pull_args({std::nullopt, std::nullopt, PullMode::ff_only}).argv(), (Argv{"pull", "--ff-only"}));
    EXPECT_EQ(pull_args({name("origin"), std::nullopt, PullMode::rebase}).argv(),
              (Argv{"pull", "--rebase", "origin"}));
}

// How long a run may take, by the kind of run and whether its command holds the repository's
// queue: a fetch has 300 s either way (a remote that stops answering must not hold the queue for
// ever); other runs, pulls and pushes among them, 120 s, or no limit while an exclusive command
// holds the queue; a run's own fixed limit holds either way.
TEST(NetworkRunLimit, EachKindOfRunGetsItsLimit) {
    using std::chrono::milliseconds;
    using Limit = std::optional<milliseconds>;
    const NetworkRun network;
    GitCall fixed{"lfs", "ls-files"};
    fixed.time_limit = TimeLimit::Fixed;
    fixed.fixed_limit = milliseconds(7'000);
    GitCall unlimited{"clone"};
    unlimited.time_limit = TimeLimit::None;
    struct Case {
        const char* name;
        GitCall call;
        Limit free, queue_held;
    };
    const Case cases[] = {
        {"fetch", fetch_call(FetchArgs{}, network), milliseconds(300'000), milliseconds(300'000)},
        {"pull", network_call(pull_args(PullArgs{}), network), milliseconds(120'000), std::nullopt},
        {"push", network_call(push_args(std::nullopt, false, std::nullopt, std::nullopt), network),
         milliseconds(120'000), std::nullopt},
        {"a default run", GitCall{"status"}, milliseconds(120'000), std::nullopt},
        {"a fixed limit", fixed, milliseconds(7'000), milliseconds(7'000)},
        {"no limit", unlimited, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_time_limit(c.call, false), c.free);
        EXPECT_EQ(run_time_limit(c.call, true), c.queue_held);
    }
}

TEST(NetworkArgs, PushAndLeases) {
    const Lease any{Lease::AnyBranch, {}};
    const Lease absent{Lease::Absent, "main"};
    const Lease tracked{Lease::Tracked, "trunk"};
    EXPECT_EQ(push_args(std::nullopt, false, std::nullopt, std::nullopt).argv(), (Argv{"push"}));
    EXPECT_EQ(push_args(std::nullopt, true, name("origin"), name("feature")).argv(),
              (Argv{"push", "-u", "origin", "feature"}));
    EXPECT_EQ(push_args(tracked, false, std::nullopt, std::nullopt).argv(),
              (Argv{"push", "--force-with-lease=refs/heads/trunk", "--force-if-includes"}));
    EXPECT_EQ(push_args(absent, false, name("backup"), name("main")).argv(),
              (Argv{"push", "--force-with-lease=refs/heads/main:", "backup", "main"}));
    EXPECT_EQ(push_args(any, true, name("origin"), name("x")).argv(),
              (Argv{"push", "--force-with-lease", "--force-if-includes", "-u", "origin", "x"}));
    EXPECT_EQ(push_upstream_args(std::nullopt, name("origin"), std::nullopt).argv(),
              (Argv{"push", "-u", "origin", "HEAD"}));
    EXPECT_EQ(push_upstream_args(absent, name("origin"), name("main")).argv(),
              (Argv{"push", "-u", "--force-with-lease=refs/heads/main:", "origin", "main"}));
}

TEST(NetworkArgs, TagPushAndRemoteBranchDeletion) {
    EXPECT_EQ(tag_push_args({name("origin"), name("v1.0"), false}).argv(),
              (Argv{"push", "origin", "refs/tags/v1.0"}));
    EXPECT_EQ(tag_push_args({name("origin"), name("v1.0"), true}).argv(),
              (Argv{"push", "origin", "--delete", "refs/tags/v1.0"}));
    const auto tip = ObjectId::from_git("0123456789abcdef0123456789abcdef01234567\n");
    ASSERT_TRUE(tip);
    EXPECT_EQ(
        remote_branch_delete_args({name("origin"), name("feature/x")}, *tip).argv(),
        (Argv{"push", "--force-with-lease=refs/heads/feature/x:0123456789abcdef0123456789abcdef01234567",
              "origin", "--delete", "refs/heads/feature/x"}));
}

TEST(NetworkRules, BranchMatchingNamesAndErrors) {
    const std::vector<std::string> local{"feature", "Main", "main", "Topic"};
    EXPECT_EQ(match_local_branch(local, "main"), "main");
    EXPECT_EQ(match_local_branch(local, "Main"), "Main");
    EXPECT_EQ(match_local_branch(local, "FEATURE"), "feature");
    EXPECT_EQ(match_local_branch(local, "topic"), "Topic");
    EXPECT_EQ(match_local_branch(local, "main:other"), std::nullopt);
    EXPECT_EQ(match_local_branch(local, "ÄFEATURE"), std::nullopt);

    EXPECT_EQ(pushed_branch_name("main"), "main");
    EXPECT_EQ(pushed_branch_name("main:refs/heads/release"), "release");
    EXPECT_EQ(pushed_branch_name("HEAD:other"), "other");

    EXPECT_TRUE(is_no_upstream_error("fatal: The current branch feature has no upstream branch.\n"));
    EXPECT_TRUE(is_no_upstream_error("HAS NO UPSTREAM BRANCH"));
    EXPECT_FALSE(is_no_upstream_error("fatal: No configured push destination."));

    // What no reference's name holds; white space beyond ASCII is a name's own ("t\u00A0" is a tag
    // Git lists, pushes and deletes), and a blank at an end is never taken off to reach another.
    for (std::string_view bad : {"a:b", "a b", "a\tb", "w ", " w", "w\t", "w\n", "w\v", "w\f", "w\r"})
        EXPECT_TRUE(breaks_name_rule(bad)) << bad;
    for (std::string_view good :
         {"v1.0", "feature/x", "ä", "a..b", "t\u00A0", "\u3000t", "a\u00A0b", "a\u2028b", "a\u0085b"})
        EXPECT_FALSE(breaks_name_rule(good)) << good;
}

}  // namespace
}  // namespace lb
