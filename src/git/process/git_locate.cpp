// Locating the Git program.
#include "src/git/process/git_locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace lb {

namespace fs = std::filesystem;

namespace {

bool is_exec_file(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> program_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

std::vector<fs::path> app_git_candidates(const fs::path& root) {
    return {root / "bin" / "git"};
}

std::optional<fs::path> app_git_root(const fs::path& git) {
    if (git == "git") return std::nullopt;
    if (git.filename() != "git") return std::nullopt;
    const fs::path bin = git.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    fs::path root = bin.parent_path();
    if (root.empty()) return std::nullopt;
    return root;
}

std::vector<std::pair<std::string, std::string>> app_git_env(const fs::path& git, GitSource source,
                                                             const char* app_path) {
    if (source != GitSource::App) return {};
    const auto root = app_git_root(git);
    if (!root) return {};
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("GIT_EXEC_PATH", (*root / "libexec" / "git-core").string());
    env.emplace_back("GIT_TEMPLATE_DIR", (*root / "share" / "git-core" / "templates").string());
    env.emplace_back("PATH", git_first_path(git, app_path));
    return env;
}

std::string git_first_path(const fs::path& git, const char* app_path) {
    std::string path = git.parent_path().string();
    if (app_path) {
        std::string_view rest(app_path);
        for (;;) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (!entry.empty() && entry[0] == '/') {
                path += ':';
                path += entry;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return path;
}

GitExecutable resolve_git_executable() {
    std::error_code ec;
    if (const char* v = std::getenv("LARCHBOW_GIT_PATH")) {
        const std::string_view s(v);
        if (!s.empty() && s != "git" && s != "git.exe" && is_exec_file(v)) {
            auto abs = fs::absolute(v, ec);
            if (!ec) return {abs.lexically_normal(), GitSource::Env};
        }
    }
    std::vector<fs::path> candidates;
    if (const char* r = std::getenv("LARCHBOW_BUNDLED_GIT_ROOT"); r && *r) {
        for (auto& c : app_git_candidates(r)) candidates.push_back(std::move(c));
    }
    if (auto d = program_dir()) {
        for (const fs::path& root : {*d / "resources" / "git", *d / "git", *d / ".." / "Resources" / "git"})
            for (auto& c : app_git_candidates(root)) candidates.push_back(std::move(c));
    }
    for (const auto& c : candidates) {
        if (!is_exec_file(c)) continue;
        auto abs = fs::absolute(c, ec);
        if (!ec) return {abs.lexically_normal(), GitSource::App};
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            // Only absolute entries: an empty or relative one would be looked up in whatever
            // folder a run starts in, which is a repository.
            if (!entry.empty() && entry[0] == '/') {
                fs::path c = fs::path(entry) / "git";
                if (is_exec_file(c)) return {c.lexically_normal(), GitSource::Path};
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return {"git", GitSource::Path};
}

const GitExecutable& git_executable() {
    static const GitExecutable g = resolve_git_executable();
    return g;
}

}  // namespace lb
