/*
 * Judges configuration keys and clone URLs by their text alone, and splits a clone directory into
 * a parent folder and a name. The functions share no state. The URL check measures the leading run
 * of scheme characters, then decides by what directly follows that run.
 */
#include "src/git/repo/repo_rules.h"

#include <array>

namespace lb {

namespace {

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The characters Git accepts in a URL scheme or a remote-helper name: a letter first, then letters,
// digits, "+", "-" and ".".
std::size_t scheme_length(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const bool ok =
            i == 0 ? is_alpha(c) : (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
        if (!ok) break;
        ++i;
    }
    return i;
}

}  // namespace

// Prefixes keep their final dot, so "user.name" passes and "username" does not. The kExact
// settings must match whole.
bool is_readable_config_key(std::string_view key) {
    static constexpr std::array<std::string_view, 3> kPrefixes = {"larchbow.", "user.", "branch."};
    static constexpr std::array<std::string_view, 6> kExact = {
        "lfs.url", "merge.tool", "pull.rebase", "core.autocrlf", "commit.gpgsign", "init.defaultBranch"};
    for (auto p : kPrefixes) {
        if (starts_with(key, p)) return true;
    }
    for (auto k : kExact) {
        if (key == k) return true;
    }
    return false;
}

std::optional<GitCommandError> check_clone_transport(std::string_view url) {
    const auto n = scheme_length(url);
    // Text that does not begin with a letter, such as "/srv/repo", has no scheme to judge.
    if (n == 0) return std::nullopt;
    const auto rest = url.substr(n);
    // Tested before the scheme list, so "https::x" is refused as well. For "ext::cmd", n is 3 and
    // rest is "::cmd".
    if (starts_with(rest, "::")) {
        return invalid_argument_error("clone url transport is not allowed: " + std::string(url.substr(0, n)) +
                                      "::");
    }
    if (starts_with(rest, "://")) {
        static constexpr std::array<std::string_view, 9> kSchemes = {
            "https", "http", "ssh", "git", "file", "git+ssh", "ssh+git", "ftps", "ftp"};
        const auto scheme = url.substr(0, n);
        for (auto s : kSchemes) {
            if (scheme == s) return std::nullopt;
        }
        return invalid_argument_error("clone url transport is not allowed: " + std::string(scheme) + "://");
    }
    // A single colon ends up here: "host:path" leaves ":path", which matches neither form.
    return std::nullopt;
}

CloneTarget clone_target(std::string_view dir) {
    // Components as the path names them: separators repeated or trailing, and "." after the
    // first component, name nothing.
    std::string_view d = dir;
    // Repeats because removing "/." can uncover another slash: "a//./" becomes "a//.", then "a/",
    // then "a".
    auto strip_tail = [&] {
        for (;;) {
            while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
            if (d.size() >= 2 && d.substr(d.size() - 2) == "/.") {
                d.remove_suffix(2);
                if (d.empty()) d = "/";
                continue;
            }
            break;
        }
    };
    strip_tail();
    CloneTarget t;
    if (d == "/" || d.empty()) {
        t.name = "repo";
        return t;
    }
    const auto slash = d.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? d : d.substr(slash + 1);
    std::string_view parent = slash == std::string_view::npos ? std::string_view{} : d.substr(0, slash);
    // For "/x" the text before the slash is empty, which would read as a lone component, so the
    // root is put back. "a//b" leaves "a/", trimmed below to "a".
    if (slash == 0) parent = "/";
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    t.parent = std::filesystem::path(std::string(parent));
    // A path ending in ".." has no last component to name the clone after.
    t.name = (last == ".." || last == ".") ? std::string("repo") : std::string(last);
    return t;
}

}  // namespace lb
