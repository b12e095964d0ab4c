/*
 * Checks request text before it becomes a Git argument or touches the disk. A path goes through
 * guard_path: the text is first reduced to plain components without looking at the disk, those
 * components are then walked below the real work tree to see where links lead, and only after both
 * does PathGuard wrap the joined text. A name goes through a blank check, then a leading-dash
 * check, and a branch name through Git's naming rules as well. Later steps lean on earlier ones,
 * so their order matters. No state is kept between calls.
 */
#include "src/git/process/guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/utf8.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

// The one maker of RepoPath (args.h names it its friend): defined here and nowhere else, so only
// the guards below can make one.
class PathGuard {
  public:
    // Checks nothing itself: guard_path calls it as its last step, with the components already
    // normalized and walked.
    static RepoPath make(std::string rel) { return RepoPath(std::move(rel)); }
};

// A name Git would take for ".git": any letter case, with trailing dots or blanks (which some
// file systems drop).
bool is_dot_git(std::string_view c) {
    while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
    // ".GIT. ." has shrunk to ".GIT" by now and goes on to the comparison; "..." has shrunk to
    // nothing and ".gitignore" is too long, so both are ordinary names here.
    if (c.size() != 4) return false;
    static constexpr std::string_view kGit = ".git";
    for (std::size_t i = 0; i < 4; ++i) {
        char ch = c[i];
        // Folds ASCII letters by hand, so the answer doesn't depend on the locale.
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != kGit[i]) return false;
    }
    return true;
}

// `p` is `root` or lies below it, compared by whole components; `rest` gets the part below.
bool within(std::string_view p, std::string_view root, std::string_view& rest) {
    // This root ends in its own separator, so the general test below would look one character too
    // far: for "/etc" it would expect a slash where the "e" is.
    if (root == "/") {
        rest = p.substr(1);
        return !p.empty() && p[0] == '/';
    }
    if (p.substr(0, root.size()) != root) return false;
    if (p.size() == root.size()) {
        rest = {};
        return true;
    }
    // A shared prefix is not enough: "/work/repo2" starts with "/work/repo", but its next
    // character is "2". For "/work/repo/a/b" the rest is "a/b".
    if (p[root.size()] != '/') return false;
    rest = p.substr(root.size() + 1);
    return true;
}

bool has_dot_git_component(std::string_view rel) {
    std::size_t start = 0;
    // The bound includes size() so that an empty text or a trailing slash gives one last empty
    // component; start then becomes size() + 1 and ends the loop.
    while (start <= rel.size()) {
        auto end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        if (is_dot_git(rel.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// The path may hold any bytes, so only a sanitized copy goes into the message.
GitCommandError path_error(ErrorCode code, std::string_view msg, std::string_view shown) {
    std::string m(msg);
    m += sanitize_utf8(shown);
    return git_error(code, m);
}

// Resolves every link and needs the whole path to exist. On failure errno holds the reason for the
// caller.
std::optional<std::string> real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// The components of `t` with "." dropped and ".." applied, each checked against ".git".
Result<std::vector<std::string_view>> lexical_components(std::string_view t) {
    // These are views into `t`, so the text behind it must outlive the result.
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= t.size()) {
        auto end = t.find('/', start);
        if (end == std::string_view::npos) end = t.size();
        const auto c = t.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Counted from the work tree's root: "a/../../b" fails at its second "..", even though
            // a name follows.
            if (kept.empty()) return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", t);
            kept.pop_back();
            continue;
        }
        // Checked as each component is met, so ".git/../a" is refused although it would reduce to
        // "a".
        if (is_dot_git(c)) return path_error(ErrorCode::PathOutsideRepo, "path inside .git is rejected: ", t);
        kept.push_back(c);
    }
    // Reached by texts such as "." or "a/..", where nothing is left to name.
    if (kept.empty()) return git_error(ErrorCode::InvalidPath, "path must not resolve to repo root");
    return kept;
}

// How check_containment treats a symbolic link; each public path guard picks one.
enum class LinkRule : bool {
    Git,      // Git acts on the last component itself; no link above it
    Content,  // the last component's link target is read or written too
};

// Walks the existing components from the canonical work tree down.
Result<void> check_containment(const fs::path& repo, const std::vector<std::string_view>& kept,
                               std::string_view shown, LinkRule rule) {
    const auto root = real_path(repo.string());
    if (!root) {
        // Copied at once, because building the message makes calls that may change errno.
        const int err = errno;
        return git_error(ErrorCode::InvalidPath, "failed to canonicalize path " +
                                                     sanitize_utf8(repo.string()) + ": " +
                                                     std::generic_category().message(err));
    }
    // At the top of each turn `cur` is a canonical path at or below the root, so only the next
    // component can be a link.
    std::string cur = *root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool last = i + 1 == kept.size();
        // Avoids a double slash when the work tree is "/" itself.
        std::string next = cur == "/" ? "/" : cur + "/";
        next += kept[i];
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            // Not there yet: the rest is new below an ancestor already checked.
            if (errno == ENOENT || errno == ENOTDIR) return {};
            // Any other failure, such as a folder that may not be searched, refuses the path:
            // where it leads can't be shown.
            return git_error(ErrorCode::InvalidPath, os_error_text(errno));
        }
        // A canonical folder plus a name that is no link is canonical again, so no realpath is
        // needed. This relies on "." and ".." being gone already.
        if (!S_ISLNK(st.st_mode)) {
            cur = std::move(next);
            continue;
        }
        // The link's target is not looked at, so a dangling link or one that points outside passes
        // and Git can still act on the link itself.
        if (last && rule == LinkRule::Git) return {};
        const auto target = real_path(next);
        std::string_view below;
        if (!target || !within(*target, *root, below))
            return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", shown);
        // The lexical check saw only the link's own name: a link "x" to ".git/hooks" is caught
        // here, by its target.
        if (has_dot_git_component(below))
            return path_error(ErrorCode::PathOutsideRepo, "path inside .git is rejected: ", shown);
        // Git stops at a link in the middle of a path: what lies behind it is no tracked file.
        if (rule == LinkRule::Git)
            return path_error(ErrorCode::InvalidPath, "path is beyond a symbolic link: ", shown);
        // Only LinkRule::Content gets here. The walk goes on from the target: with "a" linking to
        // "/r/b", the path "a/c" is next looked up as "/r/b/c".
        cur = *target;
    }
    return {};
}

// The blank test comes first because t[0] is read below, and the NUL test comes before any system
// call, which would stop at the NUL.
Result<RepoPath> guard_path(const fs::path& repo, std::string_view t, LinkRule rule) {
    // White space belongs to a file name, so a path is taken as sent; but white space alone names
    // no file the interface can mean.
    if (is_blank(t)) return git_error(ErrorCode::InvalidPath, "path must not be empty");
    if (auto r = refuse_nul_in_path(t); !r) return std::move(r).error();
    // Only "/" separates: a backslash or "C:" is part of a Linux file name.
    if (t[0] == '/') return path_error(ErrorCode::PathOutsideRepo, "absolute path rejected: ", t);
    auto kept = lexical_components(t);
    if (!kept) return std::move(kept).error();
    std::string r;
    // Joins what was kept, so "a//b/./c" becomes "a/b/c" and no ".." ever reaches Git.
    for (std::size_t i = 0; i < kept->size(); ++i) {
        if (i) r += '/';
        r += (*kept)[i];
    }
    // Walks the same components that `r` was joined from, so the path checked is the path
    // returned; messages show the text as sent.
    if (auto c = check_containment(repo, *kept, t, rule); !c) return std::move(c).error();
    return PathGuard::make(std::move(r));
}

}  // namespace

// Git would read such a value as an option. Emptiness is left to the caller's own check.
Result<void> reject_dash_prefixed(std::string_view value, std::string_view label) {
    if (!value.empty() && value[0] == '-') {
        std::string m(label);
        m += " must not start with \"-\"";
        return invalid_argument_error(m);
    }
    return {};
}

bool is_blank(std::string_view value) {
    return trim_unicode(value).empty();
}

// Trimming serves the test alone: " x " comes back with both its blanks.
Result<std::string> require_non_empty(std::string_view value, std::string_view label) {
    if (is_blank(value)) {
        std::string m(label);
        m += " must not be empty";
        return invalid_argument_error(m);
    }
    return std::string(value);
}

// Blank is tested before the dash, so each failure is reported under its own label.
Result<CheckedName> require_arg(std::string_view value, std::string_view empty_label,
                                std::string_view dash_label) {
    auto v = require_non_empty(value, empty_label);
    if (!v) return std::move(v).error();
    if (auto r = reject_dash_prefixed(*v, dash_label); !r) return std::move(r).error();
    return CheckedName(std::move(*v));
}

Result<CheckedName> require_arg(std::string_view value, std::string_view label) {
    return require_arg(value, label, label);
}

// Tests for empty and not for blank, so a listed name made of white space alone passes here but
// fails in require_arg.
Result<CheckedName> require_listed_name(std::string_view value, std::string_view label) {
    if (value.empty()) return invalid_argument_error(std::string(label) + " must not be empty");
    if (auto r = reject_dash_prefixed(value, label); !r) return std::move(r).error();
    return CheckedName(std::string(value));
}

namespace {

// Git's reference-name rules for refs/heads/<name>, and "HEAD", which Git refuses as a branch.
bool is_valid_branch_name(std::string_view n) {
    // Refusing empty text and slashes at the ends or doubled also ensures that each component
    // below has a first character to read.
    if (n.empty() || n == "HEAD" || n.front() == '/' || n.back() == '/' || n.back() == '.') return false;
    if (n.find("..") != std::string_view::npos || n.find("@{") != std::string_view::npos ||
        n.find("//") != std::string_view::npos)
        return false;
    for (char ch : n) {
        // Without the cast, bytes above 0x7F could be negative where char is signed, and the
        // control character test would refuse every UTF-8 name.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case ' ':
            case '~':
            case '^':
            case ':':
            case '?':
            case '*':
            case '[':
            case '\\':
                return false;
            default:
                break;
        }
    }
    std::size_t start = 0;
    while (start <= n.size()) {
        auto end = n.find('/', start);
        if (end == std::string_view::npos) end = n.size();
        const auto c = n.substr(start, end - start);
        // Applies to each component, not just the last: "x.lock/y" and "a/.b" are both refused.
        if (c.front() == '.' || (c.size() >= 5 && c.substr(c.size() - 5) == ".lock")) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// Blank text is a success that holds no name; a value such as "-x" is still an error.
Result<std::optional<CheckedName>> optional_arg(const std::optional<std::string>& value,
                                                std::string_view label) {
    if (!value || is_blank(*value)) return std::optional<CheckedName>{};
    auto name = require_arg(*value, label);
    if (!name) return std::move(name).error();
    return std::optional<CheckedName>{std::move(*name)};
}

Result<CheckedName> require_branch_name(std::string_view value, std::string_view empty_label,
                                        std::string_view dash_label) {
    // is_valid_branch_name doesn't look for a leading dash, so this call has to come first.
    auto v = require_arg(value, empty_label, dash_label);
    if (!v) return v;
    if (!is_valid_branch_name(v->view())) {
        std::string m(empty_label);
        m += " is not a valid branch name: ";
        m += sanitize_utf8(v->view());
        return invalid_argument_error(m);
    }
    return v;
}

// The view carries its length, so a NUL in the middle is found.
Result<void> refuse_nul_in_path(std::string_view p) {
    if (p.find('\0') != std::string_view::npos)
        return git_error(ErrorCode::InvalidPath, "path must not contain NUL");
    return {};
}

Result<void> check_repo_path(const fs::path& p) {
    struct stat st;
    const std::string& raw = p.native();
    // Has to come before stat, which gets a C string and would see only the part before the NUL.
    if (auto r = refuse_nul_in_path(raw); !r) return r;
    if (is_blank(raw)) return git_error(ErrorCode::InvalidPath, "path must not be empty");
    const std::string shown = sanitize_utf8(raw);
    if (::stat(p.c_str(), &st) != 0)
        return git_error(ErrorCode::InvalidPath, "path does not exist: " + shown);
    // Linked work trees and submodules have a ".git" file instead of a folder, so the kind is not
    // tested.
    if (::stat((p / ".git").c_str(), &st) != 0)
        return git_error(ErrorCode::NotAGitRepo, "not a git repository: " + shown);
    return {};
}

// Gives back a leading part of `p` as spelled, with no link resolved: for "/a/b/c" where only "/a"
// exists, "/a". A relative path with no existing part runs down to empty and gives nothing.
std::optional<fs::path> canonical_existing_ancestor(const fs::path& p) {
    fs::path cur = p;
    while (!cur.empty()) {
        struct stat st;
        if (::stat(cur.c_str(), &st) == 0) return cur;
        fs::path parent = cur.parent_path();
        // The parent of "/" is "/" again, which would loop forever.
        if (parent == cur) break;
        cur = std::move(parent);
    }
    return std::nullopt;
}

Result<RepoPath> validate_repo_path(const fs::path& repo, std::string_view rel) {
    return guard_path(repo, rel, LinkRule::Git);
}

Result<RepoPath> validate_content_path(const fs::path& repo, std::string_view rel) {
    return guard_path(repo, rel, LinkRule::Content);
}

// Order and duplicates are kept, and a failure returns none of the paths already checked.
Result<std::vector<RepoPath>> validate_repo_paths(const fs::path& repo,
                                                  const std::vector<std::string>& rels) {
    if (rels.empty()) return git_error(ErrorCode::InvalidPath, "paths must not be empty");
    std::vector<RepoPath> out;
    out.reserve(rels.size());
    for (const auto& p : rels) {
        auto r = validate_repo_path(repo, p);
        if (!r) return std::move(r).error();
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace lb
