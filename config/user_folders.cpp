/*
 * Works out the per-user folders from the environment and creates a folder that only its owner can
 * enter. The lookup is passed in, so the path rules run the same on the process environment or on
 * supplied values. Working out the paths touches no folder; creating one is a separate call.
 */
#include "config/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lb {
namespace {

// Unset, empty and relative values all count as absent, which lets the caller's fallback apply.
std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace

std::optional<UserFolders> user_folders(std::string_view identifier, const EnvLookup& env) {
    const auto home = absolute_var(env, "HOME");
    auto config = absolute_var(env, "XDG_CONFIG_HOME");
    auto data = absolute_var(env, "XDG_DATA_HOME");
    if (!config && home) config = *home / ".config";
    if (!data && home) data = *home / ".local" / "share";
    // A missing home matters only if one of the two variables is missing as well.
    if (!config || !data) return std::nullopt;
    UserFolders f;
    f.app_config = *config / std::string(identifier);
    f.app_data = f.app_config;
    f.app_local_data = *data / std::string(identifier);
    return f;
}

std::optional<UserFolders> user_folders(std::string_view identifier) {
    return user_folders(identifier, [](const char* name) -> std::optional<std::string> {
        // The password database is asked only when HOME is unset; a HOME that is set but empty or
        // relative is returned and then rejected by absolute_var.
        if (const char* v = std::getenv(name)) return std::string(v);
        if (std::strcmp(name, "HOME") == 0) {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
        }
        return std::nullopt;
    });
}

std::optional<std::string> ensure_private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        // A folder that already exists (made by hand, or by an older copy) holds tokens and state
        // just the same: it is made private too.
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return "cannot read " + dir.string() + ": " + std::strerror(errno);
        // Acts only if group or others have some access, and keeps the owner's bits: 0755 becomes
        // 0700, 0550 becomes 0500.
        if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
            return "cannot make " + dir.string() + " private: " + std::strerror(errno);
        return std::nullopt;
    }
    // Missing parents get the default permissions; just the last folder is made private.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return "cannot create " + dir.parent_path().string() + ": " + ec.message();
    }
    // The mode is given at creation, so the folder is at no moment open to others. EEXIST is let
    // through because the folder may have appeared since the first test.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + dir.string() + ": " + std::strerror(errno);
    // Catches a plain file of that name, for which mkdir also reports EEXIST.
    if (!std::filesystem::is_directory(dir, ec)) return dir.string() + " is not a folder";
    return std::nullopt;
}

}  // namespace lb
