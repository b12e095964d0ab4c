#include "src/providers/listing.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <locale.h>
#include <wctype.h>

#include "records/utf8.h"
#include "src/git/process/text.h"
#include "src/net/tls.h"
#include "src/providers/page_links.h"

namespace lb {

namespace {

constexpr std::string_view kUserAgent = "Larchbow/0.3.0";
constexpr std::string_view kGithubRoot = "https://api.github.com";
constexpr std::string_view kGitlabRoot = "https://gitlab.com/api/v4";
constexpr std::string_view kBitbucketRoot = "https://api.bitbucket.org/2.0";
// A page of a few hundred repositories is well under this; a larger answer is no listing page.
constexpr std::uint64_t kPageBodyLimit = 16u << 20;
// Error texts quote this much of a failed answer's body.
constexpr std::size_t kQuotedBodyLimit = 2048;
// Pages beyond what the limit needs, allowed for services that answer short or empty pages.
constexpr std::size_t kSparePages = 10;

struct Limits {
    std::uint32_t page_size;
    std::uint32_t max_repos;
    std::size_t max_pages() const { return max_repos / page_size + 1 + kSparePages; }
};

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool success(std::uint16_t s) {
    return s >= 200 && s <= 299;
}

std::string parse_failed(std::string_view service, std::string_view e) {
    return std::string(service) + " JSON parse failed: " + std::string(e);
}

// Cuts a text to at most `n` bytes without splitting a character.
std::string cut_utf8(std::string s, std::size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    s.resize(n);
    return s;
}

ProviderReposResponse with_partial_failure(ProviderReposResponse r, std::string_view e) {
    r.truncated = true;
    r.message = "Showing the first " + std::to_string(r.repos.size()) +
                " repositories — loading more failed: " + std::string(e);
    return r;
}

// One page of a list: its records and the answer's headers, or the failure text of the request,
// of a status that is no success, or of the body.
template <class Page>
struct PageAnswer {
    Page page;
    HttpHeaders headers;
};
template <class Page, class Decode>
Expected<PageAnswer<Page>, std::string> get_page(const std::string& url, const ProviderAuth& auth,
                                                 std::string_view service, Decode decode) {
    auto got = provider_get(url, auth, service);
    if (!got) return std::move(got).error();
    if (!success(got->response.status)) return provider_api_error(service, *got);
    if (got->body_error) return parse_failed(service, *got->body_error);
    auto page = decode(got->response.body);
    if (!page) return parse_failed(service, page.error());
    return PageAnswer<Page>{std::move(*page), std::move(got->response.headers)};
}

// The pages of one list: the first URL, then each next link that stays on its origin and was not
// requested before, up to a bound on the number of pages.
class PageWalk {
  public:
    PageWalk(std::string first, std::size_t max_pages)
        : first_(std::move(first)), next_(first_), max_(max_pages) {}

    // The next URL to request; none at the end of the list.
    std::optional<std::string> take() {
        auto url = std::move(next_);
        next_.reset();
        if (url) visited_.insert(*url);
        return url;
    }
    // Offers a page's next link. Another origin or a page already requested ends the list quietly;
    // false when the list ends only because the bound was reached, with more announced.
    bool offer(std::optional<std::string> link) {
        if (!link || !same_origin(*link, first_) || visited_.count(*link)) return true;
        if (visited_.size() >= max_) return false;
        next_ = std::move(link);
        return true;
    }

  private:
    std::string first_;
    std::optional<std::string> next_;
    std::size_t max_;
    std::set<std::string> visited_;
};

// GitHub and GitLab: one paged loop.
template <class Record, class Decode, class Map>
TextResult<ProviderReposResponse> fetch_all_pages(const std::string& first_url, const ProviderAuth& auth,
                                                  std::string_view service, Limits limits, Decode decode,
                                                  Map map) {
    ProviderReposResponse out;
    bool first_page = true;
    PageWalk walk(first_url, limits.max_pages());
    auto page_failure = [&](std::string e) -> TextResult<ProviderReposResponse> {
        if (first_page) return ErrorText{std::move(e)};
        return with_partial_failure(std::move(out), e);
    };
    while (auto url = walk.take()) {
        auto got = get_page<std::vector<Record>>(*url, auth, service, decode);
        if (!got) return page_failure(std::move(got).error());
        auto candidate = next_page_from_link(got->headers);
        if (!candidate) candidate = next_page_from_header(got->headers, *url);
        first_page = false;
        for (auto& record : got->page) {
            if (out.repos.size() >= limits.max_repos) {
                out.truncated = true;
                return out;
            }
            out.repos.push_back(map(std::move(record)));
        }
        if (candidate && !same_origin(*candidate, first_url)) candidate.reset();
        if (out.repos.size() >= limits.max_repos) {
            out.truncated = candidate.has_value();
            return out;
        }
        if (!walk.offer(std::move(candidate))) out.truncated = true;
    }
    return out;
}

std::string percent_encode_segment(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

TextResult<std::vector<std::string>> list_bitbucket_workspaces(const ProviderAuth& auth,
                                                               const std::string& root) {
    const std::string first = root + "/user/workspaces?pagelen=100";
    std::vector<std::string> slugs;
    // Workspaces are few; a service that keeps announcing pages is cut off after this many.
    PageWalk walk(first, 100);
    while (auto url = walk.take()) {
        auto got =
            get_page<BbPaginated<BbWorkspaceAccess>>(*url, auth, "Bitbucket", decode_bitbucket_workspaces);
        if (!got) return ErrorText{std::move(got).error()};
        auto& page = got->page;
        for (auto& access : page.values) {
            if (!access.workspace || access.workspace->slug.empty()) continue;
            if (std::find(slugs.begin(), slugs.end(), access.workspace->slug) != slugs.end()) continue;
            slugs.push_back(std::move(access.workspace->slug));
        }
        (void)walk.offer(std::move(page.next));
    }
    return slugs;
}

ProviderReposResponse list_bitbucket_repos(const ProviderAuth& auth, const std::string& root,
                                           const std::vector<std::string>& slugs, Limits limits) {
    ProviderReposResponse out;
    std::vector<std::string> failed;
    auto close = [&]() {
        if (!failed.empty()) {
            std::string list;
            for (std::size_t i = 0; i < failed.size(); ++i) list += (i ? ", " : "") + failed[i];
            out.message = "Couldn't list repositories in: " + list;
        }
        return std::move(out);
    };
    for (const auto& slug : slugs) {
        const std::string first = root + "/repositories/" + percent_encode_segment(slug) +
                                  "?role=member&pagelen=" + std::to_string(limits.page_size) +
                                  "&sort=-updated_on";
        PageWalk walk(first, limits.max_pages());
        while (auto url = walk.take()) {
            // A workspace that cannot be listed is named in the message; its reason is dropped.
            auto got = get_page<BbPaginated<BbRepo>>(*url, auth, "Bitbucket", decode_bitbucket_repos);
            if (!got) {
                failed.push_back(slug);
                out.truncated = true;
                break;
            }
            for (auto& repo : got->page.values) {
                if (out.repos.size() >= limits.max_repos) {
                    out.truncated = true;
                    return close();
                }
                out.repos.push_back(from_bitbucket_repo(std::move(repo)));
            }
            if (!walk.offer(std::move(got->page.next))) out.truncated = true;
        }
    }
    return close();
}

TextResult<ProviderReposResponse> list_bitbucket(const ProviderListReposRequest& req,
                                                 const std::string& token, Limits limits) {
    std::string user(trim_unicode(req.username.value_or("")));
    if (user.empty()) return ErrorText{"Bitbucket username or Atlassian email is required"};
    ProviderAuth auth = user == "x-token-auth" ? ProviderAuth{ProviderAuth::Kind::Bearer, "", token}
                                               : ProviderAuth{ProviderAuth::Kind::Basic, user, token};
    std::string root = strip_trailing_slashes(provider_api_base(req.api_url, kBitbucketRoot));
    auto slugs = list_bitbucket_workspaces(auth, root);
    if (!slugs) return std::move(slugs).error();
    return list_bitbucket_repos(auth, root, *slugs, limits);
}

// The answer says it is JSON: its first content type, plain ASCII, holds "json" (in that case).
bool json_answer(const HttpHeaders& headers) {
    const std::string* type = find_header(headers, "content-type");
    return type && plain_header_value(*type) && type->find("json") != std::string::npos;
}

TextResult<ProviderReposResponse> list_azure_repos(const ProviderListReposRequest& req,
                                                   const std::string& token, Limits limits) {
    if (!req.api_url || trim_unicode(*req.api_url).empty())
        return ErrorText{
            "Azure DevOps needs the organization URL (https://dev.azure.com/<org>) in the account settings"};
    std::string url = strip_trailing_slashes(*req.api_url) + "/_apis/git/repositories?api-version=7.1";
    auto got = provider_get(url, ProviderAuth{ProviderAuth::Kind::Basic, "", token}, "Azure DevOps");
    if (!got) return ErrorText{std::move(got).error()};
    std::uint16_t status = got->response.status;
    if (status == 401 || status == 203 || (success(status) && !json_answer(got->response.headers)))
        return ErrorText{
            "Azure DevOps sign-in failed — check the personal access token and the organization URL"};
    if (!success(status)) return ErrorText{provider_api_error("Azure DevOps", *got)};
    if (got->body_error) return ErrorText{parse_failed("Azure DevOps", *got->body_error)};
    auto list = decode_azure_list(got->response.body);
    if (!list) return ErrorText{parse_failed("Azure DevOps", list.error())};
    ProviderReposResponse out;
    for (auto& repo : list->value) {
        if (repo.is_disabled) continue;
        if (out.repos.size() >= limits.max_repos) {
            out.truncated = true;
            break;
        }
        out.repos.push_back(from_azure_repo(std::move(repo)));
    }
    return out;
}

// Lower case by the Unicode case mapping of each character (a key like "bitbuc\u212Aet", with the
// Kelvin sign, is "bitbucket").
std::string lower_unicode(std::string_view s) {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        char32_t low = cp;
        if (cp < 0x80)
            low = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        else if (loc && n > 1)
            low = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
        if (low == cp || (n == 1 && cp >= 0x80))
            out.append(s.substr(i, n));
        else
            append_utf8(out, low);
        i += n;
    }
    return out;
}

}  // namespace

Expected<ProviderAnswer, std::string> provider_get(std::string_view url_text, const ProviderAuth& auth,
                                                   std::string_view service) {
    const std::string failed = std::string(service) + " request failed: ";
    auto url = parse_url(url_text);
    if (!url) return failed + "invalid URL: " + url.error();
    if (url->scheme != "http" && url->scheme != "https")
        return failed + "unsupported URL scheme: " + url->scheme;
    HttpRequest hr;
    hr.url = std::move(*url);
    hr.user_agent = std::string(kUserAgent);
    hr.timeout = std::chrono::seconds(15);
    hr.body_limit = kPageBodyLimit;
    hr.headers.emplace_back("Authorization", auth.kind == ProviderAuth::Kind::Basic
                                                 ? basic_authorization(auth.user, auth.secret)
                                                 : "Bearer " + auth.secret);
    // The token goes to the origin it was meant for and nowhere else, whatever a redirect says.
    hr.redirect = [](const std::vector<Url>& chain, const Url& next) -> std::optional<std::string> {
        if (chain.size() >= 5) return "too many redirects";
        if (!same_origin(chain.front(), next)) return "cross-origin redirect refused";
        return std::nullopt;
    };
    auto r = http_send(hr);
    if (r) return ProviderAnswer{std::move(*r), std::nullopt};
    HttpError& e = r.error();
    if ((e.kind == HttpFailure::Body || e.kind == HttpFailure::TooLarge) && e.response) {
        std::string why = e.kind == HttpFailure::TooLarge
                              ? "response body too large (" + std::to_string(e.size) + " bytes; max " +
                                    std::to_string(kPageBodyLimit) + ")"
                              : e.description;
        return ProviderAnswer{std::move(*e.response), std::move(why)};
    }
    return failed + e.description;
}

std::string provider_api_error(std::string_view service, const ProviderAnswer& a) {
    std::uint16_t s = a.response.status;
    std::string_view phrase = reason_phrase(s);
    std::string status = std::to_string(s) + " " +
                         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
    std::string body = a.body_error ? std::string() : cut_utf8(sanitize_utf8(a.response.body), kQuotedBodyLimit);
    return std::string(service) + " API " + status + ": " + body;
}

std::string provider_api_base(const std::optional<std::string>& api_url, std::string_view default_root) {
    if (api_url && !trim_unicode(*api_url).empty()) return *api_url;
    return std::string(default_root);
}

ProviderRepo from_github_repo(GhRepo r) {
    return ProviderRepo{std::to_string(r.id),   std::move(r.name),
                        std::move(r.full_name), std::move(r.owner.login),
                        std::move(r.html_url),  std::move(r.clone_url),
                        std::move(r.ssh_url),   std::move(r.default_branch),
                        std::move(r.language),  r.is_private};
}

ProviderRepo from_gitlab_project(GlProject p) {
    bool is_private = p.visibility && *p.visibility == "private";
    return ProviderRepo{std::to_string(p.id),
                        std::move(p.name),
                        std::move(p.path_with_namespace),
                        p.namespace_ ? std::move(p.namespace_->path) : std::string(),
                        std::move(p.web_url),
                        std::move(p.http_url_to_repo),
                        std::move(p.ssh_url_to_repo),
                        std::move(p.default_branch),
                        std::nullopt,
                        is_private};
}

ProviderRepo from_bitbucket_repo(BbRepo r) {
    ProviderRepo out;
    out.id = std::move(r.uuid);
    out.owner = r.full_name.substr(0, r.full_name.find('/'));
    out.name = std::move(r.name);
    out.full_name = std::move(r.full_name);
    if (r.links) {
        if (r.links->html) out.url = std::move(r.links->html->href);
        if (r.links->clone) {
            for (auto& link : *r.links->clone) {
                if (link.name == "https" && !out.clone_url) out.clone_url = link.href;
                if (link.name == "ssh" && !out.ssh_url) out.ssh_url = link.href;
            }
        }
    }
    if (r.mainbranch) out.default_branch = std::move(r.mainbranch->name);
    out.is_private = r.is_private;
    return out;
}

ProviderRepo from_azure_repo(AzRepo r) {
    ProviderRepo out;
    out.id = std::move(r.id);
    out.full_name = r.project.name + "/" + r.name;
    out.name = std::move(r.name);
    out.owner = r.project.name;
    out.url = r.web_url.value_or("");
    out.clone_url = std::move(r.remote_url);
    out.ssh_url = std::move(r.ssh_url);
    if (r.default_branch) {
        std::string_view b = *r.default_branch;
        if (b.rfind("refs/heads/", 0) == 0) b.remove_prefix(11);
        out.default_branch = std::string(b);
    }
    out.is_private = !(r.project.visibility && *r.project.visibility == "public");
    return out;
}

TextResult<ProviderReposResponse> list_provider_repos(const ProviderListReposRequest& req) {
    const std::string key = lower_unicode(req.platform);
    const std::string token(trim_unicode(req.token));
    if (token.empty()) return ErrorText{"token is required — connect a provider account first"};
    Limits limits{std::clamp<std::uint32_t>(req.per_page, 1, 100),
                  std::clamp<std::uint32_t>(req.max_repos.value_or(1000), 1, 2000)};
    ensure_tls_provider();
    const ProviderAuth bearer{ProviderAuth::Kind::Bearer, "", token};
    const std::string n = std::to_string(limits.page_size);
    if (key == "github") {
        std::string first = strip_trailing_slashes(provider_api_base(req.api_url, kGithubRoot)) +
                            "/user/repos?per_page=" + n +
                            "&sort=updated&affiliation=owner,collaborator,organization_member";
        return fetch_all_pages<GhRepo>(first, bearer, "GitHub", limits, decode_github_page, from_github_repo);
    }
    if (key == "gitlab") {
        std::string first = strip_trailing_slashes(provider_api_base(req.api_url, kGitlabRoot)) +
                            "/projects?membership=true&per_page=" + n + "&order_by=last_activity_at";
        return fetch_all_pages<GlProject>(first, bearer, "GitLab", limits, decode_gitlab_page,
                                          from_gitlab_project);
    }
    if (key == "bitbucket") return list_bitbucket(req, token, limits);
    if (key == "azure") return list_azure_repos(req, token, limits);
    return ErrorText{"unsupported platform: " + key};
}

}  // namespace lb
