// Git LFS in a repository: whether it works and how it is set up, its files, and the patterns it
// tracks. The work is Git LFS's own (its program, git-lfs); only .gitattributes is read here.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/process/confined.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/settings/settings.h"
#include "src/git/settings/text_file.h"

namespace lb {

namespace {

constexpr std::string_view kVersionPrefix = "git-lfs/";
constexpr std::string_view kLfsFilter = "filter=lfs";
// What Git LFS writes after a tracked pattern, and the longest line Git reads in .gitattributes (a
// longer one it skips with a warning).
constexpr std::string_view kTrackedLineTail = " filter=lfs diff=lfs merge=lfs -text";
constexpr std::size_t kGitAttributesLineMax = 2047;

// One run whose every exit code comes back for the caller to judge; only a run that could not be
// made or finished (Git missing, the time limit, the output cap) fails, with its reason as text.
// With `git_lfs`, Git LFS's own program runs with Git LFS's arguments; without it, Git.
Expected<GitOutput, std::string> lfs_run(const RepoHandle& repo, GitArgs args,
                                         std::optional<std::filesystem::path> git_lfs = std::nullopt) {
    GitCall call = any_exit_call(std::move(args));
    // A command that changes the repository holds its queue, which lifts the usual limit.
    call.time_limit = TimeLimit::Fixed;
    // Git LFS runs Git itself with pathspecs of its own: they keep Git's usual meaning.
    call.env.emplace_back("GIT_LITERAL_PATHSPECS", "0");
    if (git_lfs) call.extension = std::move(*git_lfs);
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error().message;
    return std::move(*r);
}

// Git LFS's program where it is installed. Never "git lfs": without the program, Git would run the
// repository's alias "lfs" in its place.
std::optional<std::filesystem::path> git_lfs_program() {
    return find_git_extension("git-lfs");
}

// `git config --get`'s quiet "not set".
constexpr int kNotSet = 1;

// A run's failure told in its own words: standard error only (what was printed on standard output
// is no reason), or `fallback` when it said nothing.
ErrorText run_failure(const GitOutput& r, std::string fallback) {
    const auto err = trim_unicode(r.err);
    if (!err.empty()) return ErrorText{std::string(err)};
    return ErrorText{std::move(fallback)};
}

// A setting's value as `git config --get` printed it; none when it is not set. Every other failure
// of the run (a configuration Git can't read, a repository it refuses) is no answer at all.
TextResult<std::optional<std::string>> lfs_setting(const RepoHandle& repo, Lit key) {
    GitArgs a{"config", "--get"};
    auto r = lfs_run(repo, std::move(a.add(key)));
    if (!r) return ErrorText{"Failed to run git config: " + r.error()};
    if (r->exit_code == kNotSet) return std::optional<std::string>();
    if (r->exit_code != 0) return run_failure(*r, "git config failed");
    return std::optional<std::string>(std::move(r->out));
}

// The top-level .gitattributes as Git reads it: a link in its place is not followed, and a file of
// 100 MiB or more Git ignores (with a warning).
std::vector<std::string> tracked_patterns(const RepoHandle& repo) {
    constexpr std::size_t kGitAttributesMax = (std::size_t{100} << 20) - 1;
    const auto file = repo.path / ".gitattributes";
    auto text = take_utf8_text(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                               kGitAttributesMax);
    if (!text) return {};
    return collect_lfs_patterns(*text);
}

// Why Git would not read `p` as the pattern asked for once Git LFS has written it into
// .gitattributes, or nothing. Git LFS writes a backslash as "/" (a path separator elsewhere), a
// space as "[[:space:]]" and "#" as "\#"; Git ignores a negative pattern (warning on every
// attribute check) and reads a pattern that begins with a quotation mark as a quoted one.
std::optional<std::string_view> track_refusal(std::string_view p) {
    if (p.front() == '!') return "Pattern must not start with \"!\"";
    if (p.front() == '"') return "Pattern must not start with a quotation mark";
    if (p.find('\\') != std::string_view::npos) return "Pattern must not contain a backslash";
    std::size_t written = p.size() + kTrackedLineTail.size();
    for (char c : p) written += c == ' ' ? std::string_view("[[:space:]]").size() - 1 : c == '#' ? 1 : 0;
    if (written > kGitAttributesLineMax) return "Pattern is too long for .gitattributes";
    return std::nullopt;
}

std::string with_action(std::string_view before, Lit action, std::string_view after) {
    std::string s(before);
    s += action.view();
    s += after;
    return s;
}

}  // namespace

Expected<GitArgs, ErrorText> validate_lfs_pattern(Lit action, std::string_view pattern) {
    // As sent: white space at an end belongs to the pattern (Git LFS writes a space as
    // "[[:space:]]" and any other as it is), and the files it names are not its neighbour's.
    const auto p = pattern;
    if (is_blank(p)) return ErrorText{"Pattern must not be empty"};
    if (auto d = reject_dash_prefixed(p, "Pattern"); !d)
        return ErrorText{error_json_text(std::move(d).error())};
    // Git LFS writes the pattern into .gitattributes as it is: a line break would leave a stray
    // line there that no untrack removes.
    const bool control = std::any_of(p.begin(), p.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (control) return ErrorText{"Pattern must not contain control characters"};
    if (action.view() == "track") {
        if (auto refused = track_refusal(p)) return ErrorText{std::string(*refused)};
    }
    GitArgs a{action};
    a.operand(p);
    return a;
}

std::optional<std::string> first_token(std::string_view line) {
    // Git splits an attributes line at its own blanks alone: white space beyond ASCII belongs to
    // the pattern ("x" followed by a no-break space names other files than "x").
    const auto words = split_words(line);
    if (words.empty()) return std::nullopt;
    return std::string(words.front());
}

std::string lfs_version_text(std::string_view out) {
    const auto t = trim_unicode(out);
    if (t.substr(0, kVersionPrefix.size()) != kVersionPrefix) return std::string(t);
    // Git LFS's own words after its version: the version is the first of them.
    const auto rest = trim_unicode(t.substr(kVersionPrefix.size()));
    std::size_t pos = 0, len = 0;
    return std::string(find_unicode_space(rest, pos, len) ? rest.substr(0, pos) : rest);
}

std::vector<std::string> collect_lfs_patterns(std::string_view gitattributes) {
    std::vector<std::string> patterns;
    for_each_line(gitattributes, [&](std::string_view line) {
        if (line.find(kLfsFilter) == std::string_view::npos) return;
        if (auto t = first_token(line)) patterns.push_back(std::move(*t));
    });
    return patterns;
}

std::optional<LfsFile> parse_lfs_file_line(std::string_view line) {
    // "<oid> <mark> <path>": the path is everything after the second space.
    const auto s1 = line.find(' ');
    if (s1 == 0 || s1 == std::string_view::npos) return std::nullopt;
    const auto s2 = line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return std::nullopt;
    // As Git LFS prints it: white space at either end belongs to the file's name.
    const auto path = line.substr(s2 + 1);
    if (path.empty()) return std::nullopt;
    return LfsFile{std::string(line.substr(0, s1)), std::string(path), std::nullopt};
}

std::vector<LfsFile> parse_lfs_files(std::string_view out) {
    std::vector<LfsFile> files;
    for_each_line(out, [&](std::string_view line) {
        if (auto f = parse_lfs_file_line(line)) files.push_back(std::move(*f));
    });
    return files;
}

TextResult<LfsEnvResponse> lfs_env(const RepoHandle& repo) {
    LfsEnvResponse answer;
    // No Git LFS: nothing else is asked, whatever the repository holds.
    auto git_lfs = git_lfs_program();
    if (!git_lfs) return answer;
    auto version = lfs_run(repo, {"version"}, std::move(git_lfs));
    if (!version) return ErrorText{"Failed to run git lfs: " + version.error()};
    if (version->exit_code != 0) return run_failure(*version, "git lfs version failed");
    answer.version = lfs_version_text(version->out);
    auto process = lfs_setting(repo, "filter.lfs.process");
    if (!process) return std::move(process).error();
    answer.installed = *process && !trim_unicode(**process).empty();
    answer.tracked_patterns = tracked_patterns(repo);
    auto url = lfs_setting(repo, "lfs.url");
    if (!url) return std::move(url).error();
    if (*url) {
        // The value as written, its line's end aside: white space at its ends is the URL's own.
        const auto u = without_line_end(**url);
        if (!is_blank(u)) answer.endpoint = std::string(u);
    }
    return answer;
}

TextResult<std::vector<LfsFile>> lfs_ls_files(const RepoHandle& repo) {
    auto git_lfs = git_lfs_program();
    if (!git_lfs) return std::vector<LfsFile>{};
    auto r = lfs_run(repo, {"ls-files"}, std::move(git_lfs));
    if (!r) return ErrorText{"Failed to run git lfs ls-files: " + r.error()};
    if (r->exit_code != 0) return run_failure(*r, "git lfs ls-files failed");
    return parse_lfs_files(r->out);
}

TextResult<void> lfs_action(const RepoHandle& repo, GitArgs args, Lit action) {
    // Git LFS writes the top-level .gitattributes itself, following whatever stands there: it gets
    // the confinement of any other file write first (a link there, even one a clone brought,
    // would have it write outside the work tree).
    if (action.view() == "track" || action.view() == "untrack")
        if (auto refused = write_refusal(repo.path, ".gitattributes")) return ErrorText{std::move(*refused)};
    auto git_lfs = git_lfs_program();
    if (!git_lfs) return ErrorText{with_action("Failed to run git lfs ", action, ": ") + os_error_text(ENOENT)};
    auto r = lfs_run(repo, std::move(args), std::move(git_lfs));
    if (!r) return ErrorText{with_action("Failed to run git lfs ", action, ": ") + r.error()};
    if (r->exit_code == 0) return {};
    return run_failure(*r, with_action("git lfs ", action, " failed"));
}

TextResult<void> lfs_install(const RepoHandle& repo) {
    return lfs_action(repo, GitArgs{"install", "--local"}, "install");
}

}  // namespace lb
