/*
 * Declares the argument records of the SSH commands as plain structs, then names them again in an
 * X-macro that pairs each field with how it is decoded. The structs and LB_SSH_REQUESTS must
 * change together, since code that expands the list sees only the fields named in it.
 */
#pragma once
// Request records: SSH keys, configuration and connection tests.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

// ssh_test_connection
struct SSHTestRequest {
    // All three are Optional in the list, so the record states no rule between them: a request
    // with none, or with both a host and a remote URL, still fits it.
    std::optional<std::string> host;
    std::optional<std::string> key_path;
    std::optional<std::string> remote_url;
};

// ssh_write_text_file
struct SSHWriteTextFileRequest {
    std::string path;
    std::string contents;
    // Empty when no mode was sent, which stays distinct from a sent 0.
    std::optional<std::uint32_t> mode;
};

// ssh_keygen
struct SSHKeygenRequest {
    std::string key_type;
    std::string email;
    std::optional<std::string> passphrase;  // secret
    std::optional<std::string> filename;
};

// One element of SSHWriteConfigRequest::hosts.
struct SSHHostConfigEntry {
    std::string host;
    std::string identity_file;
    // Default in the list, not Required: a request that leaves it out keeps false.
    bool identities_only = false;
    std::optional<std::string> user;
};

// ssh_write_config
struct SSHWriteConfigRequest {
    std::string profile_id;
    // SSHHostConfigEntry has its own row in the list because these elements are records too,
    // though no command takes one by itself.
    std::vector<SSHHostConfigEntry> hosts;
};

// ssh_agent_add
struct SSHAgentAddRequest {
    std::string key_path;
    std::optional<std::string> passphrase;  // secret
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_SSH_REQUESTS(X)                                                                                  \
    X(SSHTestRequest, F(host, Optional), F(key_path, Optional, Path), F(remote_url, Optional))              \
    X(SSHWriteTextFileRequest, F(path, Required, Path), F(contents, Required, Free), F(mode, Optional))     \
    X(SSHKeygenRequest, F(key_type, Required), F(email, Required, Free), F(passphrase, Optional, Free),     \
      F(filename, Optional, Path))                                                                          \
    X(SSHHostConfigEntry, F(host, Required), F(identity_file, Required, Path), F(identities_only, Default), \
      F(user, Optional))                                                                                    \
    X(SSHWriteConfigRequest, F(profile_id, Required), F(hosts, Required))                                   \
    X(SSHAgentAddRequest, F(key_path, Required, Path), F(passphrase, Optional, Free))

}  // namespace lb
