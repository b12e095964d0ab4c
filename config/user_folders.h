#pragma once
// The application's per-user folders, named by the identifier. The data folder and the
// configuration folder are one folder (as on the system the program comes from), under
// $XDG_CONFIG_HOME; local data lives under $XDG_DATA_HOME.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

struct UserFolders {
    std::filesystem::path app_data;  // == app_config
    std::filesystem::path app_config;
    std::filesystem::path app_local_data;
};

// Reads an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// XDG base directories: a variable counts only when it holds an absolute path; otherwise
// $HOME/.config and $HOME/.local/share. Nothing when no home folder is known either.
std::optional<UserFolders> user_folders(std::string_view identifier, const EnvLookup& env);
// The same from the process environment (falling back to the password database for the home).
std::optional<UserFolders> user_folders(std::string_view identifier);

// Creates `dir` (and missing parents) with the new folder readable by the user only (0700); an
// existing folder loses every access of group and others. An error text on failure.
std::optional<std::string> ensure_private_folder(const std::filesystem::path& dir);

}  // namespace lb
