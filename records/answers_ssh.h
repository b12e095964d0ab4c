#pragma once
// Answers of the SSH commands. None carries a repo_id; refusals are answers with `success` false.
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

// One file of ssh_detect_keys (which answers a bare array of them).
struct SshKeyInfo {
    std::string name;
    std::string path;
    std::string key_type;  // "ed25519", "rsa", "ecdsa", "dsa" or "unknown"
    bool has_public_key = false;
    std::optional<std::string> public_key;  // left out when absent
};

// ssh_keygen; its third key is the interface's one camelCase key.
struct SshKeygenResponse {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> public_key;  // written as "publicKey"
    std::optional<std::string> error;
};

// ssh_agent_add.
struct SshAgentAddResponse {
    bool success = false;
    std::string message;
};

// ssh_test_connection.
struct SshTestResponse {
    bool success = false;
    std::string message;
    std::string host;
    std::optional<std::string> key_path;  // left out when no key was offered
    bool applicable = true;
};

// ssh_write_config.
struct SshWriteResponse {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> error;
};

void write_json(JsonWriter& w, const SshKeyInfo& k);

std::string encode(const std::vector<SshKeyInfo>& keys);
std::string encode(const SshKeygenResponse& r);
std::string encode(const SshAgentAddResponse& r);
std::string encode(const SshTestResponse& r);
std::string encode(const SshWriteResponse& r);

}  // namespace lb
