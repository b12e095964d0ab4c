#pragma once
// Looking hosts up the way the rest of the program reaches SSH: which host SSH must contact for a
// Git hosting host, which identity file the user's own SSH configuration names for a host, and the
// host of an SSH remote URL. Pure functions of their input (and, for the identity, of the
// configuration file at the moment of the call); nothing is cached, nothing is written.
//
// The identity lookup is deliberately not ssh's own matching: it answers the one question "has the
// user set a key up for this host?" by the rules below, so that its answer never depends on the
// version of ssh installed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

// The most of any file of the SSH folder that is read.
inline constexpr std::size_t kMaxSshFileBytes = 1 << 20;

// The user's SSH folder: $HOME/.ssh when HOME is set, valid UTF-8 and not empty, else the account's home folder
// from the password database joined with ".ssh". None when neither is known: a folder relative to
// the program's working folder is never taken for it.
std::optional<std::filesystem::path> ssh_directory();

// Bitbucket's web host (any ASCII letter case, nothing around it) gives its SSH host; any other
// text comes back unchanged.
std::string ssh_host_alias(std::string_view host);

// The IdentityFile value of the first Host section of `config_text` that matches `host`, as
// written (quotes and "~" kept). Lines are trimmed of Unicode white space; empty ones and comments
// are skipped. "Host " (any letter case, then one space) starts a section that matches when one of
// its words equals the host, is "*", or is "*" followed by a suffix the host ends with; case
// matters, and "?", "!" and inner "*" are plain characters. Inside a matching section the first
// "IdentityFile " line with a value answers. Lines before the first Host line never answer.
std::optional<std::string> identity_in_ssh_config(std::string_view config_text, std::string_view host);

// The text of the file "config" of ssh_directory(), read afresh; none when it is missing,
// unreadable, not a regular file, larger than 1 MiB or not valid UTF-8.
std::optional<std::string> ssh_config_text();

// identity_in_ssh_config over ssh_config_text(); none when there is no such text.
std::optional<std::string> ssh_config_identity_for_host(std::string_view host);

// The host of an SSH remote: "git@<host>:..." (the host may be empty) or "ssh://[user@]<host>[/...]"
// (the text after the last "@"; a ":port" stays). None for any other form.
std::optional<std::string> ssh_host_from_remote_url(std::string_view url);

}  // namespace lb
