/*
 * Runs the browser sign-in from the checked input to the account details, and refreshes GitLab
 * tokens. The verifier and redirect address made early in a sign-in are needed again in the code
 * exchange, so one set lasts the whole flow. The request, JSON and GitHub account helpers also
 * serve the device flow. Inner steps hand failures up as ErrorText, and the two outer functions
 * turn them into a response with an error text.
 */
#include "src/accounts/oauth_sign_in.h"

#include <chrono>

#include "src/accounts/oauth_callback.h"
#include "src/accounts/oauth_cancel.h"
#include "src/git/process/text.h"
#include "src/platform/browser.h"

namespace lb {

namespace {

using nlohmann::json;

// Every sign-in request is bounded, so a silent provider cannot hold a flow, and its answer is
// capped: these are small JSON records.
constexpr std::chrono::seconds kRequestLimit{30};
// 1 << 20 is 1048576 bytes.
constexpr std::uint64_t kBodyCap = 1 << 20;

// A missing member, a null and a value of another type all read as nothing, so callers need not
// tell them apart. An empty string is kept, unlike in trimmed_nonempty.
std::optional<std::string> string_member(const json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// For tokens and error texts, where a blank value is as useless as none.
std::optional<std::string> trimmed_nonempty(const json& j, const char* key) {
    auto v = string_member(j, key);
    if (!v) return std::nullopt;
    auto t = std::string(trim_unicode(*v));
    if (t.empty()) return std::nullopt;
    return t;
}

std::string lower(std::string_view s) {
    // Platform names are ASCII; other letters cannot name a provider either way.
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

TextResult<Url> url_of(const std::string& text, std::string_view what) {
    auto u = parse_url(text);
    if (!u) return ErrorText{std::string(what) + ": " + u.error()};
    return std::move(*u);
}

}  // namespace

// Leaves `success` at its default; the flows set it to true only once the account is loaded.
OAuthSignInResponse sign_in_failed(std::string error) {
    OAuthSignInResponse r;
    r.error = std::move(error);
    return r;
}

bool status_ok(const HttpResponse& res) {
    return res.status >= 200 && res.status < 300;
}

// Sets the limits and the user agent over whatever the caller put there, so no request sent
// through here lacks them. The HTTP status is left to the caller, since error answers often carry
// a JSON record worth reading.
TextResult<HttpResponse> sign_in_request(HttpRequest req, std::string_view what) {
    req.timeout = kRequestLimit;
    req.body_limit = kBodyCap;
    req.user_agent = kSignInUserAgent;
    auto r = http_send(req);
    if (!r) return ErrorText{std::string(what) + ": " + r.error().description};
    return std::move(*r);
}

TextResult<json> sign_in_json(const HttpResponse& res, std::string_view what) {
    // The last argument turns exceptions off: a malformed body gives a discarded value, which the
    // next line turns into an error.
    auto j = json::parse(res.body, nullptr, false);
    if (j.is_discarded()) return ErrorText{std::string(what) + ": the answer is not JSON (HTTP " + std::to_string(res.status) + ")"};
    return j;
}

// Prefers the provider's sentence to its short code: an answer with both "invalid_grant" and a
// description of it shows the description. Blank texts are passed over.
std::string token_error_message(const json& answer, std::string_view fallback) {
    if (auto d = trimmed_nonempty(answer, "error_description")) return *d;
    if (auto e = trimmed_nonempty(answer, "error")) return *e;
    return std::string(fallback);
}

// Judges the body alone. Both callers test the HTTP status afterwards, because a token in a
// refused answer must not count.
TextResult<TokenResponse> parse_token_response(const json& answer, std::string_view fallback) {
    auto token = trimmed_nonempty(answer, "access_token");
    if (!token) return ErrorText{token_error_message(answer, fallback)};
    TokenResponse t{*token, trimmed_nonempty(answer, "refresh_token"), std::nullopt};
    if (answer.is_object()) {
        auto it = answer.find("expires_in");
        if (it != answer.end() && it->is_number_unsigned()) t.expires_in = it->get<std::uint64_t>();
        // The library counts unsigned numbers as integers too, so those are excluded here after
        // the line above has taken them. A negative or fractional lifetime is left unset and does
        // not fail the sign-in.
        if (it != answer.end() && it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0) {
            t.expires_in = static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return t;
}

// Trouble with the user record fails the lookup. Trouble with the mail list afterwards does not:
// the account is then returned without an address.
TextResult<AccountDetails> fetch_github_user(const std::string& token, const OAuthEndpoints& endpoints) {
    auto url = url_of(endpoints.user_url, "user fetch");
    if (!url) return std::move(url).error();
    HttpRequest req;
    req.url = std::move(*url);
    req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.github+json"}};
    auto res = sign_in_request(std::move(req), "user fetch");
    if (!res) return std::move(res).error();
    // Parsed before the status is checked, so a 502 with an HTML page is reported as not being
    // JSON, with the 502 in the text.
    auto body = sign_in_json(*res, "user JSON");
    if (!body) return std::move(body).error();
    // A refused token answers with an error record: that is no account.
    if (!status_ok(*res)) return ErrorText{"user fetch: HTTP " + std::to_string(res->status)};
    // A missing login does not fail the sign-in; a fixed name takes its place.
    AccountDetails a{string_member(*body, "login").value_or("github-user"), string_member(*body, "email"),
                     string_member(*body, "avatar_url")};
    // GitHub gives a null email for users who keep theirs private, and string_member reads that as
    // nothing; only then is the list of addresses requested.
    if (a.email || !endpoints.emails_url) return a;
    auto emails_url = parse_url(*endpoints.emails_url);
    if (!emails_url) return a;
    HttpRequest mail;
    mail.url = std::move(*emails_url);
    mail.headers = {{"Authorization", "Bearer " + token}};
    mail.default_accept = false;  // this request goes without an Accept header
    auto list = sign_in_request(std::move(mail), "emails");
    if (!list || !status_ok(*list)) return a;
    auto entries = json::parse(list->body, nullptr, false);
    if (!entries.is_array() || entries.empty()) return a;
    // The first entry serves when none is marked primary; the list is known not to be empty here.
    // The pointer looks into `entries`, which must stay unchanged until the address has been read.
    const json* chosen = &entries.front();
    for (const auto& e : entries) {
        // The entry is const, and indexing a const object requires the key to exist, so contains()
        // has to come first.
        if (e.is_object() && e.contains("primary") && e["primary"].is_boolean() && e["primary"].get<bool>()) {
            chosen = &e;
            break;
        }
    }
    a.email = string_member(*chosen, "email");
    return a;
}

namespace {

// Trades the code for a token. GitHub gets a JSON body, GitLab a form. The verifier and redirect
// address must be the ones behind the authorization URL, or the provider refuses the code.
TextResult<TokenResponse> exchange_code(bool github, const OAuthEndpoints& endpoints, const std::string& client_id,
                                        const std::string& secret, const std::string& code,
                                        const std::string& verifier, const std::string& redirect_uri) {
    auto url = url_of(endpoints.token_url, "token exchange");
    if (!url) return std::move(url).error();
    HttpRequest req;
    req.method = "POST";
    req.url = std::move(*url);
    if (github) {
        req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
        json body = json::object();
        body["client_id"] = client_id;
        body["client_secret"] = secret;
        body["code"] = code;
        body["code_verifier"] = verifier;
        body["redirect_uri"] = redirect_uri;
        req.body = body.dump();
    } else {
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        req.default_accept = false;  // GitLab's exchange goes without an Accept header
        std::vector<std::pair<std::string, std::string>> form = {
            {"client_id", client_id},
            {"code", code},
            {"grant_type", "authorization_code"},
            {"redirect_uri", redirect_uri},
            {"code_verifier", verifier},
        };
        // A GitLab application may be a public client without a secret; the field is then left out
        // instead of sent empty, and the verifier alone proves who asks.
        if (!secret.empty()) form.emplace_back("client_secret", secret);
        req.body = serialize_form(form);
    }
    auto res = sign_in_request(std::move(req), "token exchange");
    if (!res) return std::move(res).error();
    auto body = sign_in_json(*res, "token JSON");
    if (!body) return std::move(body).error();
    if (!github) {
        // Parsing first lets the provider's own error text through. A token that arrives with a
        // refusal status is still turned into an error.
        auto t = parse_token_response(*body, "GitLab token exchange failed");
        if (t && !status_ok(*res)) return ErrorText{token_error_message(*body, "GitLab token exchange failed")};
        return t;
    }
    auto token = string_member(*body, "access_token");
    // An empty token or a refusal status is no sign-in, whatever else the answer holds.
    if (!token || token->empty() || !status_ok(*res)) {
        for (const char* key : {"error_description", "error"}) {
            if (body->is_object() && body->contains(key)) {
                // The first key present decides: if error_description is there but null or empty,
                // the general text is returned and `error` is not consulted.
                auto v = string_member(*body, key);
                return ErrorText{v && !v->empty() ? *v : "token exchange failed"};
            }
        }
        return ErrorText{"token exchange failed"};
    }
    // A refresh token or lifetime in GitHub's answer is not passed on; refresh_oauth_token takes
    // GitLab alone.
    return TokenResponse{*token, std::nullopt, std::nullopt};
}

// The same steps as for GitHub's user record, but the name is under "username" and no second
// request is made for a missing address.
TextResult<AccountDetails> fetch_gitlab_user(const std::string& token, const OAuthEndpoints& endpoints) {
    auto url = url_of(endpoints.user_url, "user fetch");
    if (!url) return std::move(url).error();
    HttpRequest req;
    req.url = std::move(*url);
    req.headers = {{"Authorization", "Bearer " + token}};
    auto res = sign_in_request(std::move(req), "user fetch");
    if (!res) return std::move(res).error();
    auto body = sign_in_json(*res, "user JSON");
    if (!body) return std::move(body).error();
    if (!status_ok(*res)) return ErrorText{"user fetch: HTTP " + std::to_string(res->status)};
    return AccountDetails{string_member(*body, "username").value_or("gitlab-user"), string_member(*body, "email"),
                          string_member(*body, "avatar_url")};
}

}  // namespace

// Each step feeds the next: the listener's port goes into the redirect address, and that into the
// authorization URL. The listener has to be bound before the browser opens, or the callback could
// find nobody there.
OAuthSignInResponse run_browser_sign_in(const OAuthStartRequest& req) {
    const auto platform = lower(req.platform);
    const bool github = platform == "github";
    const auto client_id = std::string(trim_unicode(req.client_id));
    const auto secret = std::string(trim_unicode(req.client_secret));
    if (client_id.empty()) {
        return sign_in_failed(github ? "OAuth client_id and client_secret are required"
                                     : "OAuth client_id is required");
    }
    // GitHub's exchange always sends the secret, so a blank one stops here. GitLab may go without.
    if (github && secret.empty()) return sign_in_failed("OAuth client_id and client_secret are required");
    // Unknown platforms and bad base URLs end here, before the flag is registered, so a request
    // that cannot work does not cancel a sign-in that is still waiting.
    auto endpoints = oauth_provider_endpoints(platform, req.base_url);
    if (!endpoints) return sign_in_failed(endpoints.error().text);
    const auto verifier = pkce_verifier();
    // Registered before the listener is bound: the sign-in this one supersedes lets its port go,
    // and this one takes it.
    auto flag = register_oauth_flow();
    auto listener = bind_oauth_callback();
    if (!listener) return sign_in_failed(listener.error().text);
    const auto rs = oauth_redirect_and_state(listener->port(), req.relay);
    // Only the verifier's hash goes out through the browser; the verifier itself is held back for
    // the exchange.
    const auto url =
        build_authorize_url(*endpoints, client_id, rs.redirect_uri, rs.state, pkce_challenge_s256(verifier));
    if (auto opened = open_in_browser(url); !opened) return sign_in_failed(opened.error().text);
    // Takes over the listener, so it must not be used after this. The flag lets a cancel end the
    // wait, and the state is the one the authorization URL carried.
    auto code = wait_for_oauth_callback(std::move(*listener), flag, req.relay, rs.state);
    if (!code) return sign_in_failed(code.error().text);
    auto token = exchange_code(github, *endpoints, client_id, secret, *code, verifier, rs.redirect_uri);
    if (!token) return sign_in_failed(token.error().text);
    // The flow stays cancellable after the callback: a cancel while a request ran counts.
    if (flag->cancelled()) return sign_in_failed("OAuth cancelled");
    auto account = github ? fetch_github_user(token->access_token, *endpoints)
                          : fetch_gitlab_user(token->access_token, *endpoints);
    // Looked at before the account's result, so a cancel during the user request is reported as a
    // cancel even if that request failed as well.
    if (flag->cancelled()) return sign_in_failed("OAuth cancelled");
    OAuthSignInResponse r;
    // Set before the account is checked: when only the user lookup fails, the response carries
    // both the token and the error, with `success` not set.
    r.token = token->access_token;
    if (!account) {
        r.error = account.error().text;
        return r;
    }
    r.success = true;
    r.username = std::move(account->username);
    r.email = std::move(account->email);
    r.avatar_url = std::move(account->avatar_url);
    // Unset after a GitHub sign-in, since exchange_code returns only the access token there.
    r.refresh_token = std::move(token->refresh_token);
    r.expires_in = token->expires_in;
    return r;
}

// Trades a refresh token for a new access token without a browser, a listener or a cancel flag;
// the request limit is what bounds it. Blank input is refused before any traffic.
OAuthRefreshResponse refresh_oauth_token(const OAuthRefreshRequest& req) {
    auto fail = [](std::string text) {
        OAuthRefreshResponse r;
        r.error = std::move(text);
        return r;
    };
    const auto platform = lower(req.platform);
    if (platform != "gitlab") return fail("Token refresh not supported for platform: " + platform);
    const auto client_id = std::string(trim_unicode(req.client_id));
    const auto secret = std::string(trim_unicode(req.client_secret));
    const auto refresh = std::string(trim_unicode(req.refresh_token));
    if (client_id.empty()) return fail("OAuth client_id is required");
    if (refresh.empty()) return fail("refresh_token is required");
    auto endpoints = oauth_provider_endpoints("gitlab", req.base_url);
    if (!endpoints) return fail(endpoints.error().text);
    // The redirect address the sign-in registered: loopback sign-ins are registered on 9876.
    const auto redirect_uri = oauth_redirect_and_state(kCallbackPorts[0], req.relay).redirect_uri;
    auto url = url_of(endpoints->token_url, "token refresh");
    if (!url) return fail(url.error().text);
    HttpRequest http;
    http.method = "POST";
    http.url = std::move(*url);
    http.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    std::vector<std::pair<std::string, std::string>> form = {
        {"client_id", client_id},
        {"refresh_token", refresh},
        {"grant_type", "refresh_token"},
        {"redirect_uri", redirect_uri},
    };
    if (!secret.empty()) form.emplace_back("client_secret", secret);
    http.body = serialize_form(form);
    auto res = sign_in_request(std::move(http), "token refresh");
    if (!res) return fail(res.error().text);
    // Parsed here and not through sign_in_json, so that the error text can hold the status's
    // phrase as well, as in HTTP 502 Bad Gateway.
    auto body = json::parse(res->body, nullptr, false);
    if (body.is_discarded()) {
        std::string phrase(reason_phrase(res->status));
        return fail("token refresh JSON (HTTP " + std::to_string(res->status) + " " +
                    (phrase.empty() ? "<unknown status code>" : phrase) + "): the answer is not JSON");
    }
    auto token = parse_token_response(body, "GitLab token refresh failed");
    // The token is tested before the status, so an error record is reported in the provider's
    // words; a token under a status outside 200 to 299 fails on the next line.
    if (!token) return fail(token.error().text);
    if (!status_ok(*res)) return fail(token_error_message(body, "GitLab token refresh failed"));
    OAuthRefreshResponse r;
    r.success = true;
    r.access_token = std::move(token->access_token);
    // GitLab replaces the refresh token at each refresh and retires the old one, so the new one
    // has to reach the caller. It is unset if the answer holds none.
    r.refresh_token = std::move(token->refresh_token);
    r.expires_in = token->expires_in;
    return r;
}

}  // namespace lb
