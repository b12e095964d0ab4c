#pragma once
// Answers of the outbound HTTP commands: the fetch proxy and the hosting-provider listing. None
// carries a repo_id; their failures are plain texts.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

// http_fetch: the final answer, whatever its status.
struct HttpFetchResponse {
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// One repository of provider_list_repos, the same shape for every hosting service.
struct ProviderRepo {
    std::string id;
    std::string name;
    std::string full_name;
    std::string owner;
    std::string url;
    std::optional<std::string> clone_url;
    std::optional<std::string> ssh_url;
    std::optional<std::string> default_branch;
    std::optional<std::string> language;
    std::optional<bool> is_private;
};

// provider_list_repos.
struct ProviderReposResponse {
    std::vector<ProviderRepo> repos;
    std::optional<std::string> message;
    bool truncated = false;
};

void write_json(JsonWriter& w, const ProviderRepo& r);
// The size of what write_json writes for `r`: what a repository kept for an answer will cost in it.
std::size_t json_size(const ProviderRepo& r);

std::string encode(const HttpFetchResponse& r);
std::string encode(const ProviderReposResponse& r);

}  // namespace lb
