// What every network run shares: the remotes, the per-run rewrites of HTTPS remotes to SSH, and an
// environment in which nothing can prompt.
#include <algorithm>
#include <cstdlib>

#include "records/utf8.h"
#include "src/git/process/remote_listing.h"
#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"
#include "src/git/push/push_commands.h"

namespace lb {

namespace {

// Turns the remote listing, the SSH configuration and the process environment into a NetworkRun,
// then runs Git with it. prepare_network_run comes first, or prepare_clone_run where there is no
// listing to read; network_call copies the result into a GitCall, and run_network executes that
// and turns a stall into a timeout. The HTTP limits, the ssh options and the timeout message all
// take their seconds from network_stall_time, so they agree. The functions here keep no state
// between runs.
constexpr std::string_view kHttps = "https://";
constexpr std::chrono::seconds kNetworkStall{60};

// The sizes are compared first because std::equal is given no end for b and would otherwise read
// past it. Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// "host:port" or "[v6]:port".
bool has_port(std::string_view host) {
    // The colons inside the brackets belong to the address, so only what follows "]" is searched:
    // "[::1]" has no port, "[::1]:8443" has one.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close != std::string_view::npos && host.substr(close + 1).find(':') != std::string_view::npos;
    }
    return host.find(':') != std::string_view::npos;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset, so an empty GIT_SSH or GIT_SSH_COMMAND doesn't
    // displace the next choice.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// No prompt, the stall limits, and OpenSSH in batch mode with its stall options after the ssh
// command the run would use. `outside` reads that command as a clone does, from the system's and
// the user's configuration only.
void add_transport_env(const RepoHandle& repo, NetworkRun& run, TimeLimit limit, bool outside) {
    run.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    const auto stall = network_stall_time();
    for (auto& setting : http_stall_env(stall)) run.env.push_back(std::move(setting));

    auto env_command = env_text("GIT_SSH_COMMAND");
    std::optional<std::string> config_command;
    if (!env_command) {
        GitCall get{"config", "--get", "core.sshCommand"};
        // "git config --get" exits with 1 when the key is absent. That is an ordinary answer here,
        // told apart from a found value by the exit code below; any other failure also leaves the
        // command unset.
        get.accept = {0, 1};
        get.time_limit = limit;
        if (outside) get.env.emplace_back("GIT_DIR", "/dev/null");
        if (auto got = run_git(repo, std::move(get)); got && got->exit_code == 0) {
            auto v = got->out;
            while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
            config_command = std::move(v);
        }
    }
    // The variable set here outranks both core.sshCommand and GIT_SSH in Git, which is why the
    // command has to be built from them. With no result nothing is set, and Git's own choice
    // stands.
    if (auto ssh = batch_ssh_command(env_command, config_command, env_text("GIT_SSH").has_value(),
                                     ssh_stall_options(stall)))
        run.env.emplace_back("GIT_SSH_COMMAND", std::move(*ssh));
}

}  // namespace

bool is_https_url(std::string_view text) {
    const auto t = trim_unicode(text);
    return t.size() >= kHttps.size() && equals_ascii_nocase(t.substr(0, kHttps.size()), kHttps);
}

std::optional<std::pair<std::string, std::string>> ssh_rewrite_for_url(std::string_view url, RewriteMode mode,
                                                                       const IdentityLookup& has_identity) {
    if (!is_https_url(url)) return std::nullopt;
    const auto rest = trim_unicode(url).substr(kHttps.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto authority = rest.substr(0, slash);
    const auto at = authority.rfind('@');
    const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty() || has_port(host)) return std::nullopt;
    const auto ssh_host = ssh_host_alias(host);
    if (!has_identity(host) && (ssh_host == host || !has_identity(ssh_host))) return std::nullopt;
    std::string key = "url.git@" + ssh_host + ":";
    key += mode == RewriteMode::Push ? ".pushInsteadOf" : ".insteadOf";
    std::string base(kHttps);
    base += authority;
    base += '/';
    return std::pair{std::move(key), std::move(base)};
}

GitEnv ssh_rewrites_from_listing(std::string_view remote_v, std::optional<std::string_view> remote,
                                 RewriteMode mode, const IdentityLookup& has_identity) {
    struct Line {
        std::string_view url;
        bool push;
    };
    // Collected before any rewrite is made, since the lines may be gone through twice.
    std::vector<Line> lines;
    for_each_remote_line(remote_v, [&](const RemoteLine& l) {
        if (l.url.empty()) return;
        if (remote && l.name != *remote) return;
        lines.push_back({l.url, l.kind == "push"});
    });
    GitEnv out;
    const auto add = [&](std::string_view url) {
        auto r = ssh_rewrite_for_url(url, mode, has_identity);
        // Key and base are compared together: two remotes under one authority share a rewrite,
        // while the same host with another user name needs its own.
        if (r && std::find(out.begin(), out.end(), *r) == out.end()) out.push_back(std::move(*r));
    };
    for (const auto& l : lines)
        if (l.push == (mode == RewriteMode::Push)) add(l.url);
    // A remote whose push URL is no HTTPS URL may still fetch over HTTPS from a configured host.
    if (out.empty())
        for (const auto& l : lines) add(l.url);
    return out;
}

std::optional<std::string> batch_ssh_command(std::optional<std::string_view> ssh_command_env,
                                             std::optional<std::string_view> ssh_command_config,
                                             bool git_ssh_set, std::string_view options) {
    // A command of white space alone counts as not given, and the next source is tried.
    const auto given = [](std::optional<std::string_view> v) { return v && !trim_unicode(*v).empty(); };
    std::string_view command;
    if (given(ssh_command_env)) {
        command = *ssh_command_env;
    } else if (given(ssh_command_config)) {
        command = *ssh_command_config;
    } else if (git_ssh_set) {
        return std::nullopt;
    } else {
        command = "ssh";
    }
    const auto start = command.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return std::nullopt;
    auto end = command.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = command.size();
    auto program = command.substr(start, end - start);
    // The quotes are removed only to judge the name; the output below copies the command with its
    // quotes and path intact.
    if (program.size() >= 2 && (program.front() == '\'' || program.front() == '"') &&
        program.back() == program.front())
        program = program.substr(1, program.size() - 2);
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    if (program != "ssh") return std::nullopt;
    // The options go directly after the program, before the command's own, because ssh keeps the
    // first value it gets for an option. "/usr/bin/ssh -i key" becomes "/usr/bin/ssh -o
    // BatchMode=yes -i key", with `options` before "-i" when there are some.
    std::string out(command.substr(0, end));
    out += " -o BatchMode=yes";
    if (!options.empty()) {
        out += ' ';
        out += options;
    }
    out += command.substr(end);
    return out;
}

Result<NetworkRun> prepare_network_run(const RepoHandle& repo, const std::optional<CheckedName>& remote,
                                       RewriteMode mode, TimeLimit limit) {
    GitCall list(remote_listing_args());
    list.time_limit = limit;
    auto listed = run_git(repo, std::move(list));
    if (!listed) return std::move(listed).error();
    NetworkRun run;
    run.remotes = remote_names_of_listing(listed->out);
    std::optional<std::string_view> filter;
    if (remote) {
        filter = remote->view();
        // Answered as Git's own failure to find the remote would be (the interface reads the code),
        // with a text that says what is wrong.
        if (std::find(run.remotes.begin(), run.remotes.end(), remote->view()) == run.remotes.end())
            return with_repo_id(
                git_error(ErrorCode::GitCommandFailed, "unknown remote: " + sanitize_utf8(remote->view())),
                repo.repo_id);
    }
    // One reading of the SSH configuration serves every host of the listing.
    const auto ssh_config = ssh_config_text();
    // Without a readable SSH configuration no host has an identity, so there are no rewrites and
    // the remotes keep their HTTPS URLs.
    run.rewrites = ssh_rewrites_from_listing(listed->out, filter, mode, [&](std::string_view host) {
        return ssh_config && identity_in_ssh_config(*ssh_config, host).has_value();
    });
    add_transport_env(repo, run, limit, false);
    return run;
}

NetworkRun prepare_clone_run(const RepoHandle& folder) {
    NetworkRun run;
    add_transport_env(folder, run, TimeLimit::Default, true);
    return run;
}

std::chrono::seconds network_stall_time() {
    const auto limit = git_wait_limit(kNetworkStall);
    // Rounded up and held at one or more, because zero would switch the low-speed check off: 1500
    // ms gives 2 s, and 0 ms gives 1 s.
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(limit));
}

GitEnv http_stall_env(std::chrono::seconds stall) {
    return {{"GIT_HTTP_LOW_SPEED_LIMIT", "1"}, {"GIT_HTTP_LOW_SPEED_TIME", std::to_string(stall.count())}};
}

std::string ssh_stall_options(std::chrono::seconds stall) {
    // Four unanswered keep-alives end the connection, so a quarter of the stall time each adds up
    // to about the whole: 60 gives 15. For 3 the division gives 0, which would turn keep-alives
    // off, hence the floor of 1.
    const auto interval = std::max<std::chrono::seconds::rep>(1, stall.count() / 4);
    return "-o ConnectTimeout=" + std::to_string(stall.count()) +
           " -o ServerAliveInterval=" + std::to_string(interval) + " -o ServerAliveCountMax=4";
}

bool is_stall_failure(std::string_view stderr_text) {
    // curl's low-speed limit; ssh's handshake time-out, its time-out while connecting, and its
    // unanswered keep-alives.
    constexpr std::string_view kSigns[] = {
        "Operation too slow",
        "Connection timed out during banner exchange",
        "Connection timed out",
        "not responding.",
    };
    return std::any_of(std::begin(kSigns), std::end(kSigns), [&](std::string_view sign) {
        return stderr_text.find(sign) != std::string_view::npos;
    });
}

Result<GitOutput> run_network(const RepoHandle& repo, GitCall call) {
    auto r = run_git(repo, std::move(call));
    // Success, a timeout already reported as such, and a failure without a recognised stall
    // message go back unchanged.
    if (r || r.error().code == ErrorCode::Timeout || !r.error().git_stderr ||
        !is_stall_failure(*r.error().git_stderr))
        return r;
    // Only the code and the message are replaced; the error's other fields, Git's standard error
    // among them, stay for the caller.
    GitCommandError e = std::move(r).error();
    e.code = ErrorCode::Timeout;
    e.message = "git timed out after " + std::to_string(network_stall_time().count()) + "s without progress";
    return e;
}

GitCall network_call(GitArgs args, const NetworkRun& run, TimeLimit limit) {
    GitCall call{std::move(args)};
    // Copied rather than moved, so one prepared run can serve several calls.
    call.config = run.rewrites;
    call.env = run.env;
    call.time_limit = limit;
    return call;
}

}  // namespace lb
