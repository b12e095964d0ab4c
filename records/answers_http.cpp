#include "records/answers_http.h"

#include "records/json_writer.h"

namespace lb {

void write_json(JsonWriter& w, const ProviderRepo& r) {
    w.begin_object()
        .field("id", r.id)
        .field("name", r.name)
        .field("full_name", r.full_name)
        .field("owner", r.owner)
        .field("url", r.url)
        .field("clone_url", r.clone_url)
        .field("ssh_url", r.ssh_url)
        .field("default_branch", r.default_branch)
        .field("language", r.language)
        .field("is_private", r.is_private)
        .end_object();
}

std::string encode(const HttpFetchResponse& r) {
    JsonWriter w(64 + r.body.size() + r.headers.size() * 64);
    w.begin_object().field("status", static_cast<std::uint64_t>(r.status)).key("headers").begin_object();
    for (const auto& [k, v] : r.headers) w.field(k, v);
    w.end_object().field("body", r.body).end_object();
    return w.take();
}

std::string encode(const ProviderReposResponse& r) {
    JsonWriter w(64 + r.repos.size() * 384);
    w.begin_object().key("repos").begin_array();
    for (const auto& repo : r.repos) write_json(w, repo);
    w.end_array().field("message", r.message).field("truncated", r.truncated).end_object();
    return w.take();
}

}  // namespace lb
