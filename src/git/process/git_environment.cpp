#include "src/git/process/git_environment.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace lb {

namespace {

// The user's own settings among Git's variables.
constexpr std::string_view kInherited[] = {
    // How Git reaches a remote, and how it asks for a secret.
    "GIT_SSH",
    "GIT_SSH_COMMAND",
    "GIT_SSH_VARIANT",
    "GIT_ASKPASS",
    "GIT_PROXY_COMMAND",
    "GIT_PROXY_SSL_CERT",
    "GIT_PROXY_SSL_KEY",
    "GIT_PROXY_SSL_CERT_PASSWORD_PROTECTED",
    "GIT_PROXY_SSL_CAINFO",
    "GIT_SSL_NO_VERIFY",
    "GIT_SSL_CERT",
    "GIT_SSL_CERT_TYPE",
    "GIT_SSL_KEY",
    "GIT_SSL_KEY_TYPE",
    "GIT_SSL_CERT_PASSWORD_PROTECTED",
    "GIT_SSL_CAINFO",
    "GIT_SSL_CAPATH",
    "GIT_SSL_VERSION",
    "GIT_SSL_CIPHER_LIST",
    "GIT_HTTP_PROXY_AUTHMETHOD",
    "GIT_HTTP_USER_AGENT",
    "GIT_HTTP_LOW_SPEED_LIMIT",
    "GIT_HTTP_LOW_SPEED_TIME",
    "GIT_HTTP_MAX_REQUESTS",
    "GIT_SMART_HTTP",
    "GIT_ALLOW_PROTOCOL",
    "GIT_PROTOCOL_FROM_USER",
    // What Git reports of itself.
    "GIT_CURL_VERBOSE",
    "GIT_REDACT_COOKIES",
    // The configuration files every run reads, a trial's included.
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM",
    // Who the commits Git writes are by, as "user.name" and "user.email" say it.
    "GIT_AUTHOR_NAME",
    "GIT_AUTHOR_EMAIL",
    "GIT_COMMITTER_NAME",
    "GIT_COMMITTER_EMAIL",
};

// Tracing, every kind of it ("GIT_TRACE", "GIT_TRACE_PACKET", "GIT_TRACE2_EVENT", ...).
constexpr std::string_view kTracePrefix = "GIT_TRACE";

// The trace2 targets, which the user's configuration can name as well.
constexpr const char* kTrace2Targets[] = {"GIT_TRACE2", "GIT_TRACE2_PERF", "GIT_TRACE2_EVENT"};

// Links followed before a path is taken for a loop (the system's own bound).
constexpr int kMaxLinks = 40;

bool on_process_files(const std::string& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

void push_front_components(std::deque<std::string>& rest, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

}  // namespace

bool trace_reaches_standard_output(std::string_view value) {
    if (value.empty() || value.front() != '/') return false;
    // The path is followed one name at a time as the system would follow it, links included,
    // up to the first name that is not there (Git would make that file: a file of its own).
    // Inside the folder of process files a name means what it means to the process that opens
    // it, so the walk stops there.
    std::deque<std::string> rest;
    push_front_components(rest, value);
    std::string at = "/";
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            const auto slash = at.find_last_of('/');
            at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
            continue;
        }
        std::string next = at == "/" ? "/" + name : at + "/" + name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return false;
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(next, ec).string();
            if (ec || target.empty()) return false;
            if (target.front() == '/') at = "/";
            push_front_components(rest, target);
            continue;
        }
        at = std::move(next);
        if (on_process_files(at)) return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> git_trace_settings() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || !entry.substr(0, eq).starts_with(kTracePrefix)) continue;
        if (trace_reaches_standard_output(entry.substr(eq + 1))) out.emplace_back(entry.substr(0, eq), "2");
    }
    // Git reads an empty variable as unset, and "0" as no trace at all.
    for (const char* name : kTrace2Targets)
        if (const char* v = std::getenv(name); !v || !*v) out.emplace_back(name, "0");
    return out;
}

bool inherited_by_git(std::string_view name) {
    if (!name.starts_with("GIT_")) return true;
    if (name.starts_with(kTracePrefix)) return true;
    return std::find(std::begin(kInherited), std::end(kInherited), name) != std::end(kInherited);
}

std::vector<std::string> withheld_from_git() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = entry.substr(0, eq);
        if (!inherited_by_git(name)) out.emplace_back(name);
    }
    return out;
}

}  // namespace lb
