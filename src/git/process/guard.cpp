#include "src/git/process/guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/json_writer.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

GitCommandError path_error(ErrorCode code, std::string_view msg, std::string_view shown) {
    std::string m(msg);
    m += sanitize_utf8(shown);
    return git_error(code, m);
}

// A name Git would take for ".git": any letter case, with trailing dots or blanks (which some
// file systems drop).
bool is_dot_git(std::string_view c) {
    while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
    if (c.size() != 4) return false;
    static constexpr std::string_view kGit = ".git";
    for (std::size_t i = 0; i < 4; ++i) {
        char ch = c[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != kGit[i]) return false;
    }
    return true;
}

std::optional<std::string> real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// `p` is `root` or lies below it, compared by whole components; `rest` gets the part below.
bool within(std::string_view p, std::string_view root, std::string_view& rest) {
    if (root == "/") {
        rest = p.substr(1);
        return !p.empty() && p[0] == '/';
    }
    if (p.substr(0, root.size()) != root) return false;
    if (p.size() == root.size()) {
        rest = {};
        return true;
    }
    if (p[root.size()] != '/') return false;
    rest = p.substr(root.size() + 1);
    return true;
}

bool has_dot_git_component(std::string_view rel) {
    std::size_t start = 0;
    while (start <= rel.size()) {
        auto end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        if (is_dot_git(rel.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Result<void> reject_dash_prefixed(std::string_view value, std::string_view label) {
    if (!value.empty() && value[0] == '-') {
        std::string m(label);
        m += " must not start with \"-\"";
        return invalid_argument_error(m);
    }
    return {};
}

Result<std::string> require_non_empty(std::string_view value, std::string_view label) {
    const auto t = trim_unicode(value);
    if (t.empty()) {
        std::string m(label);
        m += " must not be empty";
        return invalid_argument_error(m);
    }
    return std::string(t);
}

Result<std::string> require_arg(std::string_view value, std::string_view label) {
    auto v = require_non_empty(value, label);
    if (!v) return v;
    if (auto r = reject_dash_prefixed(*v, label); !r) return std::move(r).error();
    return v;
}

Result<void> check_repo_path(const fs::path& p) {
    struct stat st;
    const std::string shown = sanitize_utf8(p.string());
    if (::stat(p.c_str(), &st) != 0)
        return git_error(ErrorCode::InvalidPath, "path does not exist: " + shown);
    if (::stat((p / ".git").c_str(), &st) != 0)
        return git_error(ErrorCode::NotAGitRepo, "not a git repository: " + shown);
    return {};
}

std::optional<fs::path> canonical_existing_ancestor(const fs::path& p) {
    fs::path cur = p;
    while (!cur.empty()) {
        struct stat st;
        if (::stat(cur.c_str(), &st) == 0) return cur;
        fs::path parent = cur.parent_path();
        if (parent == cur) break;
        cur = std::move(parent);
    }
    return std::nullopt;
}

Result<std::string> validate_repo_path(const fs::path& repo, std::string_view rel) {
    const std::string_view t = trim_unicode(rel);
    if (t.empty()) return git_error(ErrorCode::InvalidPath, "path must not be empty");
    if (t.find('\0') != std::string_view::npos)
        return git_error(ErrorCode::InvalidPath, "path must not contain NUL");
    // Only "/" separates: a backslash or "C:" is part of a Linux file name.
    if (t[0] == '/') return path_error(ErrorCode::PathOutsideRepo, "absolute path rejected: ", t);

    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= t.size()) {
        auto end = t.find('/', start);
        if (end == std::string_view::npos) end = t.size();
        const auto c = t.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (kept.empty()) return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", t);
            kept.pop_back();
            continue;
        }
        if (is_dot_git(c)) return path_error(ErrorCode::PathOutsideRepo, "path inside .git is rejected: ", t);
        kept.push_back(c);
    }
    if (kept.empty()) return git_error(ErrorCode::InvalidPath, "path must not resolve to repo root");
    std::string r;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) r += '/';
        r += kept[i];
    }

    // Containment through symbolic links, failing closed: every existing prefix of the path is
    // resolved, and each must stay inside the work tree and out of any ".git" folder. A link that
    // can't be resolved (dangling, a loop) is refused, since a later write would follow it.
    const auto root = real_path(repo.string());
    if (!root) {
        const int err = errno;
        return git_error(ErrorCode::InvalidPath, "failed to canonicalize path " +
                                                     sanitize_utf8(repo.string()) + ": " +
                                                     std::generic_category().message(err));
    }
    std::string cur = *root;
    for (const auto c : kept) {
        std::string next = cur == "/" ? "/" : cur + "/";
        next += c;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            // Not there yet: the rest is new below an ancestor already checked.
            if (errno == ENOENT || errno == ENOTDIR) break;
            return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", t);
        }
        if (S_ISLNK(st.st_mode)) {
            const auto target = real_path(next);
            if (!target) return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", t);
            std::string_view below;
            if (!within(*target, *root, below))
                return path_error(ErrorCode::PathOutsideRepo, "path escapes repo root: ", t);
            if (has_dot_git_component(below))
                return path_error(ErrorCode::PathOutsideRepo, "path inside .git is rejected: ", t);
            cur = *target;
        } else {
            cur = std::move(next);
        }
    }
    return r;
}

Result<std::vector<std::string>> validate_repo_paths(const fs::path& repo,
                                                     const std::vector<std::string>& rels) {
    if (rels.empty()) return git_error(ErrorCode::InvalidPath, "paths must not be empty");
    std::vector<std::string> out;
    out.reserve(rels.size());
    for (const auto& p : rels) {
        auto r = validate_repo_path(repo, p);
        if (!r) return std::move(r).error();
        out.push_back(std::move(*r));
    }
    return out;
}

std::string nul_separated(const std::vector<std::string>& paths) {
    std::size_t n = 0;
    for (const auto& p : paths) n += p.size() + 1;
    std::string s;
    s.reserve(n);
    for (const auto& p : paths) {
        s += p;
        s += '\0';
    }
    return s;
}

void pathspec_from_stdin(std::vector<std::string>& args, GitRunOptions& opts,
                         const std::vector<std::string>& paths) {
    args.emplace_back("--pathspec-from-file=-");
    args.emplace_back("--pathspec-file-nul");
    opts.stdin_data = nul_separated(paths);
}

}  // namespace lb
