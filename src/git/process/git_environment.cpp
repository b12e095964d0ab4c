#include "src/git/process/git_environment.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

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

}  // namespace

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
