// HTTPS remotes over SSH, as pure functions: which URLs are rewritten and into what, the two passes
// over `git remote -v`, the remote names, and the batch-mode ssh command.
#include <gtest/gtest.h>

#include <set>

#include "src/git/process/guard.h"
#include "src/git/process/remote_listing.h"
#include "src/git/push/push_commands.h"
#include "tests/git/push/push_support.h"

namespace lb {
namespace {

using Pair = std::pair<std::string, std::string>;
using push_test::TempRepo;
using push_test::trim_nl;

// Hosts the "configuration" names an identity for.
IdentityLookup configured(std::set<std::string, std::less<>> hosts) {
    return [hosts = std::move(hosts)](std::string_view h) { return hosts.count(h) > 0; };
}

TEST(HttpsOverSsh, IsHttpsUrl) {
    EXPECT_TRUE(is_https_url("https://h/x"));
    EXPECT_TRUE(is_https_url("  HTTPS://h/x "));
    EXPECT_TRUE(is_https_url("https://"));
    EXPECT_FALSE(is_https_url("https:/"));
    EXPECT_FALSE(is_https_url("http://h/x"));
    EXPECT_FALSE(is_https_url("/srv/ä/repo"));
    EXPECT_FALSE(is_https_url("https:\xC3\xA4//"));  // a multi-byte character across the eighth byte
}

TEST(HttpsOverSsh, RewriteOfOneUrl) {
    const auto has = configured({"gitbox", "ssh.bitbucket.org", "hostport:8443"});
    const struct {
        std::string_view url;
        RewriteMode mode;
        std::optional<Pair> want;
    } cases[] = {
        {"https://gitbox/team/repo.git", RewriteMode::Fetch,
         Pair{"url.git@gitbox:.insteadOf", "https://gitbox/"}},
        {"https://gitbox/team/repo.git", RewriteMode::Push,
         Pair{"url.git@gitbox:.pushInsteadOf", "https://gitbox/"}},
        // The user part stays in the base the URL must begin with; SSH always logs in as git.
        {"https://me@gitbox/team/repo.git", RewriteMode::Fetch,
         Pair{"url.git@gitbox:.insteadOf", "https://me@gitbox/"}},
        {"HTTPS://gitbox/x", RewriteMode::Fetch, Pair{"url.git@gitbox:.insteadOf", "https://gitbox/"}},
        {" https://gitbox/x\t", RewriteMode::Fetch, Pair{"url.git@gitbox:.insteadOf", "https://gitbox/"}},
        // Bitbucket's web host goes to its SSH host, configured under either name.
        {"https://BitBucket.org/team/repo.git", RewriteMode::Fetch,
         Pair{"url.git@ssh.bitbucket.org:.insteadOf", "https://BitBucket.org/"}},
        {"https://gitbox", RewriteMode::Fetch, std::nullopt},  // no path
        {"https://other/x", RewriteMode::Fetch, std::nullopt},
        {"https:///x", RewriteMode::Fetch, std::nullopt},
        {"https://me@/x", RewriteMode::Fetch, std::nullopt},
        {"git@gitbox:x", RewriteMode::Fetch, std::nullopt},
        {"ssh://gitbox/x", RewriteMode::Fetch, std::nullopt},
        // A port: where SSH listens is not the HTTPS port, and "git@host:8443:" would read "8443:x"
        // as the path. Such a URL stays HTTPS, even for a configuration naming host:port.
        {"https://hostport:8443/x", RewriteMode::Fetch, std::nullopt},
        {"https://gitbox:443/x", RewriteMode::Fetch, std::nullopt},
        {"https://[::1]:8443/x", RewriteMode::Fetch, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ssh_rewrite_for_url(c.url, c.mode, has), c.want) << c.url;
    // "Host *" with an identity sends every HTTPS URL with a path over SSH.
    const auto star = [](std::string_view) { return true; };
    EXPECT_EQ(ssh_rewrite_for_url("https://any.example/x", RewriteMode::Fetch, star),
              (Pair{"url.git@any.example:.insteadOf", "https://any.example/"}));
}

TEST(HttpsOverSsh, PassesOverTheRemoteListing) {
    const auto has = configured({"gitbox", "other"});
    const std::string listing =
        "origin\thttps://gitbox/a.git (fetch)\n"
        "origin\tgit@gitbox:a.git (push)\n"
        "mirror\thttps://gitbox/b.git (fetch)\n"
        "mirror\thttps://gitbox/b.git (push)\n"
        "named\thttps://me@gitbox/c.git (fetch)\n"
        "named\thttps://me@gitbox/c.git (push)\n"
        "plain\t/srv/with space/repo (fetch)\n"
        "plain\t/srv/with space/repo (push)\n"
        "nourl\t\n"
        "two\u00A0\thttps://other/d.git\n"
        "partial\thttps://other/e.git (fetch) [blob:none]\n"
        "partial\tgit@other:e.git (push)\n";
    const Pair gitbox_fetch{"url.git@gitbox:.insteadOf", "https://gitbox/"};
    const Pair me_fetch{"url.git@gitbox:.insteadOf", "https://me@gitbox/"};
    const Pair other_fetch{"url.git@other:.insteadOf", "https://other/"};
    // Same authority once; with and without a user part: two bases under one key; a line without a
    // kind counts as a fetch line, and a partial clone's filter follows the kind of its fetch line.
    EXPECT_EQ(ssh_rewrites_from_listing(listing, std::nullopt, RewriteMode::Fetch, has),
              (GitEnv{gitbox_fetch, me_fetch, other_fetch}));
    EXPECT_EQ(ssh_rewrites_from_listing(listing, std::nullopt, RewriteMode::Push, has),
              (GitEnv{{"url.git@gitbox:.pushInsteadOf", "https://gitbox/"},
                      {"url.git@gitbox:.pushInsteadOf", "https://me@gitbox/"}}));
    // Only the named remote's lines; a push over SSH from a remote fetched over HTTPS falls back
    // to the fetch line.
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "origin", RewriteMode::Push, has),
              (GitEnv{{"url.git@gitbox:.pushInsteadOf", "https://gitbox/"}}));
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "origin", RewriteMode::Fetch, has), (GitEnv{gitbox_fetch}));
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "plain", RewriteMode::Fetch, has), GitEnv{});
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "missing", RewriteMode::Fetch, has), GitEnv{});
    EXPECT_EQ(ssh_rewrites_from_listing("", std::nullopt, RewriteMode::Fetch, has), GitEnv{});

    EXPECT_EQ(
        remote_names_of_listing(listing),
        (std::vector<std::string>{"origin", "mirror", "named", "plain", "nourl", "two\u00A0", "partial"}));
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "two\u00A0", RewriteMode::Fetch, has),
              (GitEnv{other_fetch}));
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "two", RewriteMode::Fetch, has), GitEnv{});
    EXPECT_EQ(ssh_rewrites_from_listing(listing, "partial", RewriteMode::Push, has),
              (GitEnv{{"url.git@other:.pushInsteadOf", "https://other/"}}));
}

// Each line as Git writes it: the name up to the tab, the URL up to its kind, nothing taken off
// either (a remote's name may end in white space other than a blank, a URL that is a path in any).
TEST(RemoteListing, LinesAsWritten) {
    struct Case {
        std::string_view line, name, url, kind;
    };
    const Case cases[] = {
        {"origin\thttps://h/a.git (fetch)", "origin", "https://h/a.git", "fetch"},
        {"n\u00A0\t /x y  (push)", "n\u00A0", " /x y ", "push"},
        {"\u3000n\t/x (fetch) (fetch)", "\u3000n", "/x (fetch)", "fetch"},
        {"o\thttps://h/a (fetch) [blob:none]", "o", "https://h/a", "fetch"},
        {"o\t/x (fetch) [", "o", "/x (fetch) [", ""},
        {"o\t/x (pushed)", "o", "/x", "pushed"},
        {"nourl\t", "nourl", "", ""},
        {"bare", "bare", "", ""},
    };
    for (const auto& c : cases) {
        const auto l = read_remote_line(c.line);
        ASSERT_TRUE(l) << c.line;
        EXPECT_EQ(l->name, c.name) << c.line;
        EXPECT_EQ(l->url, c.url) << c.line;
        EXPECT_EQ(l->kind, c.kind) << c.line;
    }
    EXPECT_FALSE(read_remote_line(""));
}

TEST(HttpsOverSsh, BatchModeSshCommand) {
    using O = std::optional<std::string_view>;
    const struct {
        O env, config;
        bool git_ssh;
        std::optional<std::string> want;
    } cases[] = {
        {O{}, O{}, false, "ssh -o BatchMode=yes"},
        {"ssh -F '/t/c' -l me", O{}, false, "ssh -o BatchMode=yes -F '/t/c' -l me"},
        {O{}, "/usr/bin/ssh -i ~/.ssh/work", false, "/usr/bin/ssh -o BatchMode=yes -i ~/.ssh/work"},
        {"  '/opt/bin/ssh'", O{}, false, "  '/opt/bin/ssh' -o BatchMode=yes"},
        {"ssh -i a", "ssh -i b", false, "ssh -o BatchMode=yes -i a"},  // the environment wins
        {"", "ssh -i b", false, "ssh -o BatchMode=yes -i b"},
        {O{}, O{}, true, std::nullopt},              // GIT_SSH names its program
        {O{}, "ssh", true, "ssh -o BatchMode=yes"},  // core.sshCommand before GIT_SSH
        {"plink -batch", O{}, false, std::nullopt},  // not OpenSSH: left alone
        {"sshpass -p x ssh", O{}, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(batch_ssh_command(c.env, c.config, c.git_ssh), c.want)
            << (c.env ? *c.env : "-") << " | " << (c.config ? *c.config : "-");
}

// The rewrites reach Git as configuration of the run: neither they nor a password in a URL are
// among the process's arguments, and the repository's configuration is untouched.
TEST(HttpsOverSsh, RewritesAreConfigurationOfTheRunNotArguments) {
    push_test::TempHome home;
    home.write_ssh_config("Host gitbox\n  IdentityFile /k/id\n");
    push_test::ScopedEnv no_ssh_command("GIT_SSH_COMMAND", "");
    TempRepo repo;
    repo.git({"remote", "add", "origin", "https://me:s3cret@gitbox/team/repo.git"});
    repo.git({"remote", "add", "plain", "https://elsewhere/x.git"});
    repo.git({"config", "core.sshCommand", "ssh -i /k/other"});
    const std::string before = repo.read(".git/config");
    const RepoHandle h{repo.path(), nullptr, "rid"};

    auto run = prepare_network_run(h, std::nullopt, RewriteMode::Fetch);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->rewrites, (GitEnv{{"url.git@gitbox:.insteadOf", "https://me:s3cret@gitbox/"}}));
    EXPECT_EQ(run->env, (GitEnv{{"GIT_TERMINAL_PROMPT", "0"},
                                {"GIT_HTTP_LOW_SPEED_LIMIT", "1"},
                                {"GIT_HTTP_LOW_SPEED_TIME", "60"},
                                {"GIT_SSH_COMMAND",
                                 "ssh -o BatchMode=yes -o ConnectTimeout=60 -o ServerAliveInterval=15 "
                                 "-o ServerAliveCountMax=4 -i /k/other"}}));
    EXPECT_EQ(run->remotes, (std::vector<std::string>{"origin", "plain"}));
    const auto call = network_call(fetch_args({}), *run, TimeLimit::Network);
    EXPECT_EQ(call.args.argv(), (std::vector<std::string>{"fetch", "--all"}));
    EXPECT_EQ(call.config, run->rewrites);
    EXPECT_EQ(call.time_limit, TimeLimit::Network);
    EXPECT_EQ(repo.read(".git/config"), before);

    // What Git makes of it: the URL it would fetch from.
    GitCall ls{"ls-remote", "--get-url", "origin"};
    ls.config = run->rewrites;
    auto url = run_git(h, std::move(ls));
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(trim_nl(url->out), "git@gitbox:team/repo.git");

    // A remote that is not configured is refused; so is a URL in its place.
    for (const char* name : {"nothere", "https://elsewhere/x.git"}) {
        auto r = require_arg(name, "Remote");
        auto refused = prepare_network_run(h, *r, RewriteMode::Fetch);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::GitCommandFailed);
        EXPECT_EQ(refused.error().message, std::string("unknown remote: ") + name);
        EXPECT_EQ(refused.error().git_stderr, std::nullopt);
        EXPECT_EQ(refused.error().repo_id, "rid");
    }
}

}  // namespace
}  // namespace lb
