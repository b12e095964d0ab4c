#pragma once
// Request records: Hosting providers: repository listing and the HTTP fetch.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lb {

// provider_list_repos
struct ProviderListReposRequest {
    std::string platform;
    std::string token;  // secret
    std::optional<std::string> api_url;
    std::uint32_t per_page = 30;
    std::optional<std::uint32_t> max_repos;
    std::optional<std::string> username;
};

// http_fetch
struct HttpFetchRequest {
    std::string url;
    std::optional<std::string> method;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_ms;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_PROVIDERS_REQUESTS(X)                                                                       \
    X(ProviderListReposRequest, F(platform, Required), F(token, Required, Free), F(api_url, Optional), \
      F(per_page, Default), F(max_repos, Optional), F(username, Optional))                             \
    X(HttpFetchRequest, F(url, Required), F(method, Nullable), F(headers, Nullable),                   \
      F(body, Nullable, Free), F(timeout_ms, Nullable))

}  // namespace lb
