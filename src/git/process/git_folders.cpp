#include "src/git/process/git_folders.h"

#include <fstream>
#include <string>
#include <system_error>

namespace lb {

namespace fs = std::filesystem;

namespace {

enum class Kind { Missing, File, Folder, Unknown };

Kind kind_of(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (st.type() == fs::file_type::not_found) return Kind::Missing;
    if (ec) return Kind::Unknown;
    if (st.type() == fs::file_type::regular) return Kind::File;
    if (st.type() == fs::file_type::directory) return Kind::Folder;
    return Kind::Unknown;
}

// The first line of a small file, without its line ending; nothing when it can't be read.
std::optional<std::string> first_line(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A path read from a pointer file, relative to the folder that holds the file.
fs::path resolve_from(const fs::path& base, const std::string& text) {
    fs::path p(text);
    return p.is_absolute() ? p : base / p;
}

std::optional<fs::path> git_dir_of(const fs::path& repo) {
    const auto dot_git = repo / ".git";
    switch (kind_of(dot_git)) {
        case Kind::Folder:
            return dot_git;
        case Kind::File: {
            // A linked work tree or a submodule: "gitdir: <path>".
            constexpr std::string_view kPrefix = "gitdir: ";
            auto line = first_line(dot_git);
            if (!line || !line->starts_with(kPrefix) || line->size() == kPrefix.size()) return std::nullopt;
            return resolve_from(repo, line->substr(kPrefix.size()));
        }
        case Kind::Missing:
            // A bare repository opened as itself.
            if (kind_of(repo / "HEAD") == Kind::File && kind_of(repo / "objects") == Kind::Folder)
                return repo;
            return std::nullopt;
        case Kind::Unknown:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<GitFolders> git_folders_of(const fs::path& repo) {
    auto git_dir = git_dir_of(repo);
    if (!git_dir || kind_of(*git_dir / "HEAD") != Kind::File) return std::nullopt;
    fs::path common = *git_dir;
    switch (kind_of(*git_dir / "commondir")) {
        case Kind::Missing:
            break;
        case Kind::File: {
            auto line = first_line(*git_dir / "commondir");
            if (!line || line->empty()) return std::nullopt;
            common = resolve_from(*git_dir, *line);
            break;
        }
        default:
            return std::nullopt;
    }
    if (kind_of(common / "objects") != Kind::Folder || kind_of(common / "refs") != Kind::Folder)
        return std::nullopt;
    return GitFolders{std::move(*git_dir), std::move(common)};
}

}  // namespace lb
