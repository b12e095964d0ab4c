#include "src/providers/listing.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <set>
#include <unordered_set>

#include <locale.h>
#include <wctype.h>

#include "records/utf8.h"
#include "src/git/process/text.h"
#include "src/net/tls.h"
#include "src/providers/page_links.h"

namespace lb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "Larchbow/0.3.0";
constexpr std::string_view kGithubRoot = "https://api.github.com";
constexpr std::string_view kGitlabRoot = "https://gitlab.com/api/v4";
constexpr std::string_view kBitbucketRoot = "https://api.bitbucket.org/2.0";
// What Azure DevOps puts before a default branch's name.
constexpr std::string_view kAzureBranchPrefix = "refs/heads/";
// A page of a few hundred repositories is well under this; a larger answer is no listing page.
constexpr std::uint64_t kPageBodyLimit = 16u << 20;
// Error texts quote this much of a failed answer's body.
constexpr std::size_t kQuotedBodyLimit = 2048;
// Pages beyond what the limit needs, allowed for services that answer short or empty pages.
constexpr std::size_t kSparePages = 10;
// The client's own words for a time-out, and why the listing gave one without asking.
constexpr std::string_view kListingTimedOut = "Timeout was reached: the listing's time limit passed";

struct Limits {
    std::uint32_t page_size;
    std::uint32_t max_repos;
    std::size_t max_pages() const { return max_repos / page_size + 1 + kSparePages; }
};

// What every request of one listing shares.
struct Listing {
    ProviderAuth auth;
    Limits limits;
    const ListingBounds& bounds;
    Clock::time_point deadline;
    bool expired() const { return bounds.now() >= deadline; }
    // Rounded up, so that a request cut by the deadline ends when the listing's time is up.
    std::chrono::milliseconds left() const {
        return std::chrono::ceil<std::chrono::milliseconds>(deadline - bounds.now());
    }
};

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool success(std::uint16_t s) {
    return s >= 200 && s <= 299;
}

std::string request_failed(std::string_view service, std::string_view e) {
    return std::string(service) + " request failed: " + std::string(e);
}

std::string parse_failed(std::string_view service, std::string_view e) {
    return std::string(service) + " JSON parse failed: " + std::string(e);
}

// A body that does not decode: the client's words in the text, the decoder's reason behind it.
ProviderFailure undecodable(std::string_view service, std::string reason) {
    return ProviderFailure{parse_failed(service, "error decoding response body"), std::move(reason)};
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

// Why one of the listing's own bounds ended it, or a list in it, while more was announced: the
// user is told as of a page that failed, since either way what the answer shows is a start.
using Cut = std::optional<std::string>;

std::string bound_reached(std::size_t n, std::string_view what) {
    return "the listing reached its limit of " + std::to_string(n) + " " + std::string(what);
}

// What one listing keeps across its pages, in bytes: a server that answers page after page of
// long texts ends the listing here instead of growing the program without end.
class Kept {
  public:
    explicit Kept(const ListingBounds& b) : all_(b.kept_bytes), left_(b.kept_bytes), text_(b.text_bytes) {}

    // Why the last refusal was made.
    std::string refusal() const {
        if (long_text_) return "the service sent a text longer than " + std::to_string(text_) + " bytes";
        return bound_reached(all_, "bytes kept");
    }

    // Takes room for `fixed` bytes and the texts; false, taking nothing, when one text is longer
    // than a kept text may be or they do not fit.
    bool take(std::size_t fixed, std::initializer_list<std::string_view> texts) {
        std::uint64_t need = fixed;
        for (auto t : texts) {
            if (t.size() > text_) return refuse_long_text();
            need += t.size();
        }
        return take(need);
    }
    // A repository costs its record while the listing runs and then its text in the answer, which
    // may write a character as six ("\u0001"): it is counted as the answer will write it.
    bool take(const ProviderRepo& r) {
        auto opt = [](const std::optional<std::string>& t) { return t ? std::string_view(*t) : ""; };
        for (auto t : {std::string_view(r.id), std::string_view(r.name), std::string_view(r.full_name),
                       std::string_view(r.owner), std::string_view(r.url), opt(r.clone_url), opt(r.ssh_url),
                       opt(r.default_branch), opt(r.language)}) {
            if (t.size() > text_) return refuse_long_text();
        }
        return take(sizeof r + json_size(r));
    }

  private:
    bool take(std::uint64_t need) {
        long_text_ = false;
        if (need > left_) return false;
        left_ -= need;
        return true;
    }
    bool refuse_long_text() {
        long_text_ = true;
        return false;
    }

    std::uint64_t all_;
    std::uint64_t left_;
    std::size_t text_;
    bool long_text_ = false;
};

// One page of a list, its body still to be decoded; or the failure of the request, of a status
// that is no success, or of reading the body.
Expected<HttpResponse, ProviderFailure> get_page(const std::string& url, const Listing& l,
                                                 std::string_view service) {
    auto got = provider_get(url, l.auth, service, l.left());
    if (!got) return ProviderFailure{std::move(got).error(), {}};
    if (!success(got->response.status)) return ProviderFailure{provider_api_error(service, *got), {}};
    if (got->body_error) return ProviderFailure{parse_failed(service, *got->body_error), {}};
    return std::move(got->response);
}

// The repositories of one page as its records are decoded: mapped and kept until the listing is
// full. A page is read to its end all the same, since one bad record fails the whole page; so what
// one page takes is held apart until the page has proved whole, and a page of many small records
// costs no more than the repositories the listing keeps.
class PageRepos {
  public:
    PageRepos(const ProviderReposResponse& listed, std::uint32_t max_repos, Kept& kept)
        : listed_(listed.repos.size()), max_(max_repos), kept_(kept) {}

    // Whether the page had one record more than the listing takes.
    bool full() const { return full_; }
    // Why, when it was not the repository limit, which a listing may reach without a word.
    const Cut& cut() const { return cut_; }
    void offer(ProviderRepo repo) {
        if (full_) return;
        if (listed_ + taken_.size() >= max_) {
            full_ = true;
            return;
        }
        if (!kept_.take(repo)) {
            full_ = true;
            cut_ = kept_.refusal();
            return;
        }
        taken_.push_back(std::move(repo));
    }
    void move_to(ProviderReposResponse& out) {
        for (auto& r : taken_) out.repos.push_back(std::move(r));
        taken_.clear();
    }

  private:
    std::size_t listed_;
    std::uint32_t max_;
    Kept& kept_;
    bool full_ = false;
    Cut cut_;
    std::vector<ProviderRepo> taken_;
};

// The pages of one list: the first URL, then each next link that stays on its origin and was not
// requested before, up to a bound on the number of pages.
class PageWalk {
  public:
    PageWalk(std::string first, std::size_t max_pages, Kept& kept)
        : first_(std::move(first)), next_(first_), max_(max_pages), kept_(kept) {}

    // The next URL to request; none at the end of the list.
    std::optional<std::string> take() {
        auto url = std::move(next_);
        next_.reset();
        if (url) visited_.insert(*url);
        return url;
    }
    // Offers a page's next link. Another origin or a page already requested ends the list quietly;
    // a bound reached, with more announced, ends it with the bound's words.
    Cut offer(std::optional<std::string> link) {
        if (!link || !same_origin(*link, first_) || visited_.count(*link)) return {};
        if (visited_.size() >= max_) return bound_reached(max_, "pages");
        if (!kept_.take(sizeof(std::string) * 2, {*link})) return kept_.refusal();
        next_ = std::move(link);
        return {};
    }

  private:
    std::string first_;
    std::optional<std::string> next_;
    std::size_t max_;
    Kept& kept_;
    std::set<std::string> visited_;
};

// GitHub and GitLab: one paged loop.
template <class Record, class Decode, class Map>
Expected<ProviderReposResponse, ProviderFailure> fetch_all_pages(const std::string& first_url, const Listing& l,
                                                                 std::string_view service, Decode decode,
                                                                 Map map) {
    ProviderReposResponse out;
    Kept kept(l.bounds);
    bool first_page = true;
    PageWalk walk(first_url, l.limits.max_pages(), kept);
    auto page_failure = [&](ProviderFailure e) -> Expected<ProviderReposResponse, ProviderFailure> {
        if (first_page) return e;
        return with_partial_failure(std::move(out), e.text);
    };
    while (auto url = walk.take()) {
        auto got = get_page(*url, l, service);
        if (!got) return page_failure(std::move(got).error());
        auto candidate = next_page_from_link(got->headers);
        if (!candidate) candidate = next_page_from_header(got->headers, *url);
        PageRepos page(out, l.limits.max_repos, kept);
        auto read = decode(got->body, [&](Record&& record) {
            if (!page.full()) page.offer(map(std::move(record)));
        });
        std::string().swap(got->body);
        if (!read) return page_failure(undecodable(service, std::move(read).error()));
        first_page = false;
        page.move_to(out);
        if (page.full()) {
            out.truncated = true;
            if (page.cut()) return with_partial_failure(std::move(out), *page.cut());
            return out;
        }
        if (candidate && !same_origin(*candidate, first_url)) candidate.reset();
        if (out.repos.size() >= l.limits.max_repos) {
            out.truncated = candidate.has_value();
            return out;
        }
        if (auto cut = walk.offer(std::move(candidate))) return with_partial_failure(std::move(out), *cut);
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

// The workspaces to list, in the order first met; a deque, so that the set of names already met
// can point into it.
struct Workspaces {
    std::deque<std::string> slugs;
    Cut cut;  // more were announced than one listing takes
};

Expected<Workspaces, ProviderFailure> list_bitbucket_workspaces(const Listing& l, const std::string& root,
                                                                Kept& kept) {
    const std::string first = root + "/user/workspaces?pagelen=100";
    Workspaces out;
    std::unordered_set<std::string_view> met;
    // Workspaces are few; a service that keeps announcing pages is cut off after this many.
    PageWalk walk(first, 100, kept);
    while (auto url = walk.take()) {
        auto got = get_page(*url, l, "Bitbucket");
        if (!got) return std::move(got).error();
        // Slugs are taken as the page is decoded: a page that fails fails the listing, so none of
        // them is ever used then.
        Cut full;
        auto page = decode_bitbucket_workspaces(
            got->body,
            [&](BbWorkspaceAccess&& access) {
                if (full || !access.workspace || access.workspace->slug.empty()) return;
                std::string& slug = access.workspace->slug;
                if (met.count(slug)) return;
                if (out.slugs.size() >= l.bounds.workspaces) {
                    full = bound_reached(l.bounds.workspaces, "workspaces");
                    return;
                }
                if (!kept.take(sizeof(std::string) * 3, {slug})) {
                    full = kept.refusal();
                    return;
                }
                met.insert(out.slugs.emplace_back(std::move(slug)));
            },
            l.bounds.text_bytes);
        std::string().swap(got->body);
        if (!page) return undecodable("Bitbucket", std::move(page).error());
        if (full) {
            out.cut = std::move(full);
            return out;
        }
        out.cut = walk.offer(std::move(page->next));
    }
    return out;
}

Expected<ProviderReposResponse, ProviderFailure> list_bitbucket_repos(const Listing& l, const std::string& root,
                                                                      const Workspaces& workspaces, Kept& kept) {
    ProviderReposResponse out;
    Cut cut = workspaces.cut;
    std::vector<std::string_view> failed;
    auto close = [&]() {
        if (cut) out = with_partial_failure(std::move(out), *cut);
        if (!failed.empty()) {
            std::string list;
            for (std::size_t i = 0; i < failed.size(); ++i) list.append(i ? ", " : "").append(failed[i]);
            std::string said = "Couldn't list repositories in: " + list;
            out.truncated = true;
            out.message = out.message ? said + ". " + *out.message : said;
        }
        return std::move(out);
    };
    for (const auto& slug : workspaces.slugs) {
        const std::string first = root + "/repositories/" + percent_encode_segment(slug) +
                                  "?role=member&pagelen=" + std::to_string(l.limits.page_size) +
                                  "&sort=-updated_on";
        PageWalk walk(first, l.limits.max_pages(), kept);
        while (auto url = walk.take()) {
            // A workspace that cannot be listed is named in the message; its reason is dropped. Once
            // the listing's time is up no workspace can be, and the listing fails with the time-out.
            if (l.expired()) return ProviderFailure{request_failed("Bitbucket", kListingTimedOut), {}};
            auto got = get_page(*url, l, "Bitbucket");
            PageRepos page(out, l.limits.max_repos, kept);
            std::optional<std::string> next;
            bool read = false;
            if (got) {
                auto decoded = decode_bitbucket_repos(
                    got->body,
                    [&](BbRepo&& record) {
                        if (!page.full()) page.offer(from_bitbucket_repo(std::move(record)));
                    },
                    l.bounds.text_bytes);
                std::string().swap(got->body);
                read = decoded.has_value();
                if (read) next = std::move(decoded->next);
            }
            if (!read) {
                if (l.expired()) return ProviderFailure{request_failed("Bitbucket", kListingTimedOut), {}};
                failed.push_back(slug);
                out.truncated = true;
                break;
            }
            page.move_to(out);
            if (page.full()) {
                out.truncated = true;
                if (!cut) cut = page.cut();
                return close();
            }
            if (auto ended = walk.offer(std::move(next)); ended && !cut) cut = std::move(ended);
        }
    }
    return close();
}

Expected<ProviderReposResponse, ProviderFailure> list_bitbucket(const ProviderListReposRequest& req,
                                                                const std::string& token, Limits limits,
                                                                const ListingBounds& bounds,
                                                                Clock::time_point deadline) {
    std::string user(trim_unicode(req.username.value_or("")));
    if (user.empty()) return ProviderFailure{"Bitbucket username or Atlassian email is required", {}};
    ProviderAuth auth = user == "x-token-auth" ? ProviderAuth{ProviderAuth::Kind::Bearer, "", token}
                                               : ProviderAuth{ProviderAuth::Kind::Basic, user, token};
    const Listing l{std::move(auth), limits, bounds, deadline};
    std::string root = strip_trailing_slashes(provider_api_base(req.api_url, kBitbucketRoot));
    Kept kept(bounds);
    auto workspaces = list_bitbucket_workspaces(l, root, kept);
    if (!workspaces) return std::move(workspaces).error();
    return list_bitbucket_repos(l, root, *workspaces, kept);
}

// The answer says it is JSON: its first content type, plain ASCII, holds "json" (in that case).
bool json_answer(const HttpHeaders& headers) {
    const std::string* type = find_header(headers, "content-type");
    return type && plain_header_value(*type) && type->find("json") != std::string::npos;
}

Expected<ProviderReposResponse, ProviderFailure> list_azure_repos(const ProviderListReposRequest& req,
                                                                  const std::string& token, Limits limits,
                                                                  const ListingBounds& bounds,
                                                                  Clock::time_point deadline) {
    auto fail = [](std::string text) { return ProviderFailure{std::move(text), {}}; };
    if (!req.api_url || trim_unicode(*req.api_url).empty())
        return fail("Azure DevOps needs the organization URL (https://dev.azure.com/<org>) in the account settings");
    std::string url = strip_trailing_slashes(*req.api_url) + "/_apis/git/repositories?api-version=7.1";
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - bounds.now());
    auto got = provider_get(url, ProviderAuth{ProviderAuth::Kind::Basic, "", token}, "Azure DevOps", left);
    if (!got) return fail(std::move(got).error());
    std::uint16_t status = got->response.status;
    if (status == 401 || status == 203 || (success(status) && !json_answer(got->response.headers)))
        return fail("Azure DevOps sign-in failed — check the personal access token and the organization URL");
    if (!success(status)) return fail(provider_api_error("Azure DevOps", *got));
    if (got->body_error) return fail(parse_failed("Azure DevOps", *got->body_error));
    ProviderReposResponse out;
    Kept kept(bounds);
    PageRepos page(out, limits.max_repos, kept);
    auto list = decode_azure_list(
        got->response.body,
        [&](AzRepo&& record) {
            if (!record.is_disabled && !page.full()) page.offer(from_azure_repo(std::move(record)));
        },
        // The default branch loses its prefix before its length is judged: a text is kept whole up
        // to where that length still decides, so that one cut short never passes for whole.
        bounds.text_bytes + kAzureBranchPrefix.size());
    std::string().swap(got->response.body);
    if (!list) return undecodable("Azure DevOps", std::move(list).error());
    page.move_to(out);
    out.truncated = page.full();
    if (page.cut()) return with_partial_failure(std::move(out), *page.cut());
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
                                                   std::string_view service, std::chrono::milliseconds left) {
    const std::string failed = std::string(service) + " request failed: ";
    if (left.count() <= 0) return failed + std::string(kListingTimedOut);
    auto url = parse_url(url_text);
    if (!url) return failed + "invalid URL: " + url.error();
    if (url->scheme != "http" && url->scheme != "https")
        return failed + "unsupported URL scheme: " + url->scheme;
    HttpRequest hr;
    hr.url = std::move(*url);
    hr.user_agent = std::string(kUserAgent);
    hr.timeout = std::min<std::chrono::milliseconds>(std::chrono::seconds(15), left);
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
        if (b.starts_with(kAzureBranchPrefix)) b.remove_prefix(kAzureBranchPrefix.size());
        out.default_branch = std::string(b);
    }
    out.is_private = !(r.project.visibility && *r.project.visibility == "public");
    return out;
}

Expected<ProviderReposResponse, ProviderFailure> run_provider_listing(const ProviderListReposRequest& req,
                                                                      const ListingBounds& bounds) {
    const auto deadline = bounds.now() + bounds.time;
    const std::string key = lower_unicode(req.platform);
    const std::string token(trim_unicode(req.token));
    if (token.empty()) return ProviderFailure{"token is required — connect a provider account first", {}};
    Limits limits{std::clamp<std::uint32_t>(req.per_page, 1, 100),
                  std::clamp<std::uint32_t>(req.max_repos.value_or(1000), 1, 2000)};
    ensure_tls_provider();
    const Listing bearer{ProviderAuth{ProviderAuth::Kind::Bearer, "", token}, limits, bounds, deadline};
    const std::string n = std::to_string(limits.page_size);
    if (key == "github") {
        std::string first = strip_trailing_slashes(provider_api_base(req.api_url, kGithubRoot)) +
                            "/user/repos?per_page=" + n +
                            "&sort=updated&affiliation=owner,collaborator,organization_member";
        auto decode = [&bounds](std::string_view body, const EachRecord<GhRepo>& each) {
            return decode_github_page(body, each, bounds.text_bytes);
        };
        return fetch_all_pages<GhRepo>(first, bearer, "GitHub", decode, from_github_repo);
    }
    if (key == "gitlab") {
        std::string first = strip_trailing_slashes(provider_api_base(req.api_url, kGitlabRoot)) +
                            "/projects?membership=true&per_page=" + n + "&order_by=last_activity_at";
        auto decode = [&bounds](std::string_view body, const EachRecord<GlProject>& each) {
            return decode_gitlab_page(body, each, bounds.text_bytes);
        };
        return fetch_all_pages<GlProject>(first, bearer, "GitLab", decode, from_gitlab_project);
    }
    if (key == "bitbucket") return list_bitbucket(req, token, limits, bounds, deadline);
    if (key == "azure") return list_azure_repos(req, token, limits, bounds, deadline);
    return ProviderFailure{"unsupported platform: " + key, {}};
}

TextResult<ProviderReposResponse> list_provider_repos(const ProviderListReposRequest& req) {
    auto r = run_provider_listing(req, ListingBounds{});
    if (!r) return ErrorText{std::move(r).error().text};
    return std::move(*r);
}

}  // namespace lb
