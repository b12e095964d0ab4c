// Pull-request and merge-request templates kept in the usual places of the hosting services.
//
// Only files of the working tree are read, and a template is taken only where its file really
// lies inside the work tree and outside its Git directory: a cloned repository's link named like
// a template (to a key in the user's home, say) reads nothing.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "records/utf8.h"
#include "src/git/files/files.h"
#include "src/git/process/confined.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kTemplateFiles[] = {
    ".github/pull_request_template.md", "pull_request_template.md",
    "docs/pull_request_template.md",    ".azuredevops/pull_request_template.md",
    ".vsts/pull_request_template.md",
};
constexpr std::string_view kTemplateFolders[] = {
    ".github/pull_request_template",
    ".gitlab/merge_request_templates",
    ".azuredevops/pull_request_template/branches",
    "docs/pull_request_template",
};

std::string join(const std::string& root, const std::string& rel) {
    if (rel.empty()) return root;
    return (root == "/" ? "" : root) + "/" + rel;
}

// The entry names of a folder of the tree in listing order; nothing when it cannot be listed or
// lies outside the tree.
std::optional<std::vector<std::string>> list_names(const WorkTree& tree, const std::string& rel) {
    auto path = open_confined_path(tree, AT_FDCWD, join(tree.root(), rel));
    if (!path) return std::nullopt;
    // A FIFO named like a folder must not hang the listing.
    const int fd = ::openat(path->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

// The location's path as the names are spelled on disk, each component matched ignoring ASCII
// letter case, the first match in listing order winning.
std::optional<std::string> lookup(const WorkTree& tree, std::string_view location) {
    std::string rel;
    while (!location.empty()) {
        const auto slash = location.find('/');
        const auto component = location.substr(0, slash);
        location = slash == std::string_view::npos ? std::string_view{} : location.substr(slash + 1);
        const auto names = list_names(tree, rel);
        if (!names) return std::nullopt;
        const auto it = std::find_if(names->begin(), names->end(), [&](const std::string& n) {
            return equal_ignoring_ascii_case(n, component);
        });
        if (it == names->end()) return std::nullopt;
        rel = rel.empty() ? *it : rel + "/" + *it;
    }
    return rel;
}

std::optional<PrTemplate> read_template(const WorkTree& tree, const std::string& rel) {
    auto bytes = read_confined(tree, AT_FDCWD, join(tree.root(), rel), kMaxTemplateSize);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    auto name = template_name(last_component(rel));
    if (!name) return std::nullopt;
    return PrTemplate{std::move(*name), sanitize_utf8(rel), std::move(*bytes)};
}

}  // namespace

std::optional<std::string> template_name(std::string_view file_name) {
    if (file_name.empty()) return std::nullopt;
    const auto dot = file_name.rfind('.');
    const auto stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    if (equal_ignoring_ascii_case(stem, "pull_request_template")) return std::string("Default");
    return sanitize_utf8(stem);
}

bool has_md_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return equal_ignoring_ascii_case(file_name.substr(dot + 1), "md");
}

std::vector<PrTemplate> find_pull_request_templates(const std::filesystem::path& root) {
    std::vector<PrTemplate> found;
    auto tree = WorkTree::open(root);
    if (!tree) return found;
    for (const auto location : kTemplateFiles) {
        const auto rel = lookup(*tree, location);
        if (!rel) continue;
        if (auto t = read_template(*tree, *rel)) found.push_back(std::move(*t));
    }
    for (const auto location : kTemplateFolders) {
        const auto rel = lookup(*tree, location);
        if (!rel) continue;
        auto names = list_names(*tree, *rel);
        if (!names) continue;
        std::erase_if(*names, [](const std::string& n) { return !has_md_extension(n); });
        std::sort(names->begin(), names->end());
        for (const auto& n : *names)
            if (auto t = read_template(*tree, *rel + "/" + n)) found.push_back(std::move(*t));
    }
    std::vector<PrTemplate> kept;
    kept.reserve(found.size());
    for (auto& t : found) {
        if (!kept.empty() && equal_ignoring_ascii_case(kept.back().path, t.path)) continue;
        kept.push_back(std::move(t));
    }
    return kept;
}

Result<std::vector<PrTemplate>> pr_templates(const RepoHandle& repo, const RepoRequest&) {
    return find_pull_request_templates(repo.path);
}

}  // namespace lb
