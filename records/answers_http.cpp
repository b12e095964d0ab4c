#include "records/answers_http.h"

#include "records/json_writer.h"

#include <iterator>

namespace lb {

namespace {

// The keys of a repository, in the order written.
constexpr std::string_view kRepoKeys[] = {"id",        "name",    "full_name",      "owner",    "url",
                                          "clone_url", "ssh_url", "default_branch", "language", "is_private"};

std::size_t optional_size(const std::optional<std::string>& t) {
    return t ? json_string_size(*t) : 4;  // null
}

}  // namespace

void write_json(JsonWriter& w, const ProviderRepo& r) {
    w.begin_object()
        .field(kRepoKeys[0], r.id)
        .field(kRepoKeys[1], r.name)
        .field(kRepoKeys[2], r.full_name)
        .field(kRepoKeys[3], r.owner)
        .field(kRepoKeys[4], r.url)
        .field(kRepoKeys[5], r.clone_url)
        .field(kRepoKeys[6], r.ssh_url)
        .field(kRepoKeys[7], r.default_branch)
        .field(kRepoKeys[8], r.language)
        .field(kRepoKeys[9], r.is_private)
        .end_object();
}

std::size_t json_size(const ProviderRepo& r) {
    // The braces, a comma between each two members, each key with its colon.
    static const std::size_t frame = [] {
        std::size_t n = 2 + std::size(kRepoKeys) - 1;
        for (auto k : kRepoKeys) n += json_string_size(k) + 1;
        return n;
    }();
    return frame + json_string_size(r.id) + json_string_size(r.name) + json_string_size(r.full_name) +
           json_string_size(r.owner) + json_string_size(r.url) + optional_size(r.clone_url) +
           optional_size(r.ssh_url) + optional_size(r.default_branch) + optional_size(r.language) +
           (r.is_private == false ? 5 : 4);  // "false"; "true" or "null"
}

std::string encode(const HttpFetchResponse& r) {
    JsonWriter w(64 + r.body.size() + r.headers.size() * 64);
    w.begin_object().field("status", static_cast<std::uint64_t>(r.status)).key("headers").begin_object();
    for (const auto& [k, v] : r.headers) w.field(k, v);
    w.end_object().field("body", r.body).end_object();
    return w.take();
}

std::string encode(const ProviderReposResponse& r) {
    // Room for the whole answer at once: a listing may keep megabytes, and a buffer grown by copying
    // would hold its old and new storage together.
    std::size_t size = 64 + (r.message ? json_string_size(*r.message) : 0);
    for (const auto& repo : r.repos) size += json_size(repo) + 1;
    JsonWriter w(size);
    w.begin_object().key("repos").begin_array();
    for (const auto& repo : r.repos) write_json(w, repo);
    w.end_array().field("message", r.message).field("truncated", r.truncated).end_object();
    return w.take();
}

}  // namespace lb
