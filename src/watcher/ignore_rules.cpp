#include "src/watcher/ignore_rules.h"

#include <string_view>
#include <unordered_set>

#include "records/json_writer.h"

namespace lb {

namespace {

const std::unordered_set<std::string_view>& ignored_dir_names() {
    static const std::unordered_set<std::string_view> names = {
        "node_modules",  "dist",        "out",        "build",       "release",
        ".next",         ".nuxt",       ".cache",     "coverage",    ".turbo",
        ".parcel-cache", ".vite",       ".npm",       ".pnpm-store", "playwright-report",
        "test-results",  "target",      ".venv",      "venv",        "__pycache__",
        ".gradle",       "DerivedData", ".dart_tool",
    };
    return names;
}

const std::unordered_set<std::string_view>& ignored_git_subdirs() {
    static const std::unordered_set<std::string_view> names = {"objects", "lfs", "modules"};
    return names;
}

}  // namespace

std::vector<std::string> collect_path_components(const std::filesystem::path& relative_path) {
    std::vector<std::string> out;
    for (const auto& part : relative_path.relative_path()) {
        const std::string& name = part.native();
        if (name.empty() || name == "." || name == "..") continue;
        out.push_back(is_valid_utf8(name) ? name : sanitize_utf8(name));
    }
    return out;
}

bool is_ignored_path(const std::filesystem::path& relative_path) {
    const auto components = collect_path_components(relative_path);
    const auto& dirs = ignored_dir_names();
    for (const auto& c : components)
        if (dirs.count(c)) return true;
    return components.size() >= 2 && components[0] == ".git" && ignored_git_subdirs().count(components[1]);
}

}  // namespace lb
