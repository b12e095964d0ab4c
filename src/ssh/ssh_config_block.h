#pragma once
// The managed block of the user's SSH configuration: one block of Host entries, between
// "# BEGIN larchbow-active" and "# END larchbow-active", that carries the hosts of the active
// profile. Everything outside the block stays byte for byte as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_ssh.h"
#include "records/requests_ssh.h"
#include "records/result.h"

namespace lb {

// The profile's id as the block names it: its first 32 characters, every one that is not a letter,
// a digit or "-" replaced by "_".
std::string slugify_for_ssh_config(std::string_view profile_id);

// "Invalid SSH config value" for the first entry that breaks the rules (a host or user of ASCII
// letters, digits, "-", "." and "_" not beginning with "-"; an identity file without a double quote
// or control character), nothing when all are valid.
std::optional<std::string> validate_ssh_host_entries(const std::vector<SSHHostConfigEntry>& hosts);

// The block's lines, each ended by "\n". The entries must have passed validate_ssh_host_entries.
std::string render_managed_block(std::string_view slug, const std::vector<SSHHostConfigEntry>& hosts);

// `existing` with `block` in place of its first managed block (later ones removed), or added at its
// end after one empty line; the error when a block is never closed.
TextResult<std::string> merge_managed_block(std::string_view existing, std::string_view block);

// The whole command against the SSH folder `ssh_dir`: the configuration file's path, or a message.
TextResult<std::filesystem::path> write_ssh_config_block(const std::filesystem::path& ssh_dir,
                                                         const SSHWriteConfigRequest& req);

TextResult<SshWriteResponse> ssh_write_config(const SSHWriteConfigRequest& req);

}  // namespace lb
