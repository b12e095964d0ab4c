/*
 * Encodes the list of SSH keys and the results of generating, adding, testing and writing them.
 * The list is a bare array built from write_json, and the other answers are flat objects that
 * carry a success flag. The flag does not change which members are written here, so a reader
 * should test it before using the rest.
 */
#include "records/answers_ssh.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const SshKeyInfo& k) {
    w.begin_object()
        .field("name", k.name)
        .field("path", k.path)
        .field("key_type", k.key_type)
        .field("has_public_key", k.has_public_key)
        .field_omit("public_key", k.public_key)
        .end_object();
}

std::string encode(const std::vector<SshKeyInfo>& keys) {
    // 256 bytes a key is an estimate, not a limit; long public keys make the buffer grow.
    JsonWriter w(2 + keys.size() * 256);
    w.begin_array();
    for (const auto& k : keys) write_json(w, k);
    w.end_array();
    return w.take();
}

std::string encode(const SshKeygenResponse& r) {
    JsonWriter w;
    // This answer spells its key publicKey, while the key list writes public_key. Readers look the
    // names up as written, so neither can be changed to match the other on this side alone.
    w.begin_object()
        .field("success", r.success)
        .field("path", r.path)
        .field("publicKey", r.public_key)
        .field("error", r.error)
        .end_object();
    return w.take();
}

std::string encode(const SshAgentAddResponse& r) {
    JsonWriter w;
    w.begin_object().field("success", r.success).field("message", r.message).end_object();
    return w.take();
}

std::string encode(const SshTestResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("success", r.success)
        .field("message", r.message)
        .field("host", r.host)
        .field_omit("key_path", r.key_path)
        .field("applicable", r.applicable)
        .end_object();
    return w.take();
}

std::string encode(const SshWriteResponse& r) {
    JsonWriter w;
    w.begin_object().field("success", r.success).field("path", r.path).field("error", r.error).end_object();
    return w.take();
}

}  // namespace lb
