#pragma once
// provider_list_repos: the repositories a token reaches on GitHub, GitLab, Bitbucket or Azure DevOps.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/answers_http.h"
#include "records/provider_answers.h"
#include "records/requests_providers.h"
#include "records/result.h"
#include "src/net/http_client.h"

namespace lb {

// Blocks until the listing ends: run it on a network thread.
TextResult<ProviderReposResponse> list_provider_repos(const ProviderListReposRequest& req);

// What one listing may take, whatever the services answer: its time, and what it keeps across its
// pages. A listing that meets a bound ends there with `truncated` and a message that names the
// bound; one that runs out of time fails (or, after a first page of GitHub or GitLab, ends) with
// its request's time-out text.
struct ListingBounds {
    std::chrono::milliseconds time{std::chrono::minutes(5)};
    // Repositories (each counted as its record and as the answer writes it), workspace names and
    // page links kept. With a page as large as a listing reads (16 MiB) beside it, a listing stays
    // within some 32 MB; 2,000 repositories as the services name them take about 2 MB of it.
    std::uint64_t kept_bytes = 8u << 20;
    // One kept text, as read; a longer one is not even held whole while its page is read.
    std::size_t text_bytes = 16u << 10;
    std::size_t workspaces = 1000;  // Bitbucket workspaces listed
    // The clock the listing's time is read from; tests move it on to end a listing's time where
    // they want it to end, whatever the machine's load.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// A failed listing: the answer's text, and behind a "JSON parse failed" text the decoder's reason.
struct ProviderFailure {
    std::string text;
    std::string cause;
};

Expected<ProviderReposResponse, ProviderFailure> run_provider_listing(const ProviderListReposRequest& req,
                                                                      const ListingBounds& bounds);

// The credentials of every request of one listing.
struct ProviderAuth {
    enum class Kind { Bearer, Basic } kind = Kind::Bearer;
    std::string user;    // Basic
    std::string secret;  // the token, or the Basic password
};

// One answer of a hosting service: its head, and its body or why the body could not be read.
struct ProviderAnswer {
    HttpResponse response;
    std::optional<std::string> body_error;
};

// One request, cut when the listing's time `left` ends if that comes before the client's own time
// limit; none left fails at once with the client's words for a time-out.
Expected<ProviderAnswer, std::string> provider_get(std::string_view url, const ProviderAuth& auth,
                                                   std::string_view service, std::chrono::milliseconds left);
std::string provider_api_error(std::string_view service, const ProviderAnswer& a);
std::string provider_api_base(const std::optional<std::string>& api_url, std::string_view default_root);

ProviderRepo from_github_repo(GhRepo r);
ProviderRepo from_gitlab_project(GlProject p);
ProviderRepo from_bitbucket_repo(BbRepo r);
ProviderRepo from_azure_repo(AzRepo r);

}  // namespace lb
