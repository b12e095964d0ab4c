#pragma once
// SSH keys: the key files of the SSH folder, new key pairs made by ssh-keygen, and keys loaded into
// the user's running agent by ssh-add.
//
// The SSH programs run through the project's runner: found on PATH (absolute entries only), stdin
// /dev/null, no descriptor of ours, in a process group of their own that a time-out kills. None of
// them can prompt: a passphrase reaches ssh-keygen only through a private askpass helper and the
// environment, and ssh-add is told never to ask.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers_ssh.h"
#include "records/requests_ssh.h"
#include "records/result.h"

namespace lb {

inline constexpr std::chrono::seconds kKeygenTimeLimit{120};
inline constexpr std::chrono::seconds kAgentTimeLimit{30};

// The key type of a file by its name, then by its armour line ("-----BEGIN RSA PRIVATE KEY-----").
std::string_view guess_key_type(std::string_view name, std::string_view contents);

// ssh_detect_keys: every regular file of the SSH folder (not its subfolders) but ".pub" files and
// names beginning with known_hosts, config or authorized_keys, in listing order.
std::vector<SshKeyInfo> detect_ssh_keys();
TextResult<std::vector<SshKeyInfo>> ssh_detect_keys();

// "Invalid key filename: {name}" for "", ".", "..", a name holding "/", "\" or ":", or a protected
// name; nothing otherwise.
std::optional<std::string> validate_key_filename(std::string_view name);

// The arguments of ssh-keygen after its name.
std::vector<std::string> keygen_args(std::string_view key_type, std::string_view comment, bool with_passphrase,
                                     std::string_view key_path);

TextResult<SshKeygenResponse> ssh_keygen(SSHKeygenRequest req);
TextResult<SshAgentAddResponse> ssh_agent_add(SSHAgentAddRequest req);

// The output of an SSH program shown to the user: lossy UTF-8, trimmed of Unicode white space.
std::string shown_output(std::string_view bytes);

}  // namespace lb
