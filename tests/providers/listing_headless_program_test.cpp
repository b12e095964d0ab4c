// provider_list_repos end to end through the larchbow-headless program, each hosting service faked
// on 127.0.0.1 and reached through the request's api_url.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/http/fake_service.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using json = nlohmann::json;
using http_test::FakeService;

// Members are built in order of declaration, so the loopback variable is set before the program
// starts, and it is undone after the program is gone. Swapping the two would start the program
// without it.
struct ListingApp {
    test::ScopedEnv loopback{"LARCHBOW_HTTP_LOOPBACK_ONLY", "1"};
    test::HeadlessProgram app;
    // Takes the request by value because it may add to it: a request that names no per_page gets
    // 100, one that names its own keeps it, as the GitLab test does with 2.
    json list(json req) {
        if (!req.contains("per_page")) req["per_page"] = 100;
        return app.call_req("provider_list_repos", req);
    }
    // Expects success. A failure is recorded without stopping the test, and the empty object
    // returned makes later lookups such as a["repos"].size() give 0, so the checks after it fail
    // rather than throw.
    json ok(const json& req) {
        auto a = list(req);
        // The answer is cut to 500 characters so that a failure with a long listing does not flood
        // the log.
        EXPECT_TRUE(a.contains("ok")) << a.dump().substr(0, 500);
        return a.contains("ok") ? a["ok"] : json::object();
    }
    // The counterpart of ok for requests that must fail. An unexpected success is recorded here
    // and gives "", which then also differs from the text the caller expects.
    std::string err(const json& req) {
        auto a = list(req);
        EXPECT_TRUE(a.contains("err")) << a.dump().substr(0, 500);
        return a.contains("err") ? a["err"].get<std::string>() : "";
    }
};

// A record as GitHub sends it, with a numeric id and even ids private. It leaves out clone_url,
// ssh_url and default_branch, so tests can see that the answer carries null for them.
json gh_repo(int id) {
    return {{"id", id},
            {"name", "r" + std::to_string(id)},
            {"full_name", "me/r" + std::to_string(id)},
            {"html_url", "h"},
            {"private", id % 2 == 0},
            {"owner", {{"login", "me"}}},
            {"language", "C++"},
            {"stargazers_count", 3}};
}

// GitHub pages of `total` repositories, `per` a page, linked by "link" headers.
void github_pages(FakeService& svc, int total, int per, std::function<bool(int)> fail = {}) {
    // The handler keeps a reference to svc and builds each link when a request arrives, so the
    // service must outlive the requests. A test registers this before it calls start.
    svc.srv().Get("/user/repos",
                  [&svc, total, per, fail](const httplib::Request& req, httplib::Response& res) {
                      // The first request of a listing names no page, which counts as page 1;
                      // later pages come from the links sent below.
                      int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
                      // A failing page answers before any record or link is made. Its body "boom"
                      // is what the partial listing's message quotes.
                      if (fail && fail(page)) {
                          res.status = 500;
                          return res.set_content("boom", "text/plain");
                      }
                      json arr = json::array();
                      // Ids run on across pages and the last page is short: with 250 in all and
                      // 100 a page, page 3 covers i from 200 to 249, which are ids 201 to 250.
                      for (int i = (page - 1) * per; i < std::min(total, page * per); ++i)
                          arr.push_back(gh_repo(i + 1));
                      // A link is sent while more remains: page 2 ends at 200, below 250, so it
                      // names page 3; page 3 would end at 300, so it names none and the listing
                      // stops there.
                      if (page * per < total)
                          res.set_header("Link", "<" +
                                                     svc.url("/user/repos?per_page=" + std::to_string(per) +
                                                             "&page=" + std::to_string(page + 1)) +
                                                     ">; rel=\"next\"");
                      res.set_content(arr.dump(), "application/json");
                  });
}

// Covers a listing read to its end, one whose limit falls on a page's edge and one whose limit
// falls inside a page. The request count runs on through the test, so the order of the calls
// matters to the numbers expected.
TEST(ListingProgram, GitHubPagesLimitsAndFailures) {
    FakeService svc;
    // 250 repositories fill three pages, so page 9 is not asked for and no request in this test
    // fails.
    github_pages(svc, 250, 100, [](int page) { return page == 9; });
    svc.start();
    ListingApp p;
    // The platform in mixed case, spaces round the token and extra slashes after the address must
    // all be put right by the program; the path the service matches and the header checked below
    // depend on it.
    auto all = p.ok({{"platform", "GitHub"}, {"token", "  tok  "}, {"api_url", svc.origin() + "//"}});
    EXPECT_EQ(all["repos"].size(), 250u);
    EXPECT_EQ(all["truncated"], false);
    EXPECT_EQ(all["message"], nullptr);
    EXPECT_EQ(svc.requests(), 3);
    // The numeric id comes back as text, owner is the login taken out of its object, html_url
    // becomes url, and what the record lacked is null rather than left out.
    EXPECT_EQ(all["repos"][1], (json{{"id", "2"},
                                     {"name", "r2"},
                                     {"full_name", "me/r2"},
                                     {"owner", "me"},
                                     {"url", "h"},
                                     {"clone_url", nullptr},
                                     {"ssh_url", nullptr},
                                     {"default_branch", nullptr},
                                     {"language", "C++"},
                                     {"is_private", true}}));
    auto seen = svc.last_headers();
    EXPECT_EQ(seen.find("Authorization")->second, "Bearer tok");
    EXPECT_EQ(seen.find("User-Agent")->second, "Larchbow/0.3.0");

    // The first page alone reaches the limit of 100. Its link still announces more, so the listing
    // is truncated, and the count goes from 3 to 4 because page 2 is not fetched.
    auto limited =
        p.ok({{"platform", "github"}, {"token", "tok"}, {"api_url", svc.origin()}, {"max_repos", 100}});
    EXPECT_EQ(limited["repos"].size(), 100u);
    EXPECT_EQ(limited["truncated"], true);
    EXPECT_EQ(svc.requests(), 4);
    // A limit of 30 falls inside the page of 100: the rest of the page is dropped and the listing
    // says so.
    auto cut = p.ok({{"platform", "github"}, {"token", "tok"}, {"api_url", svc.origin()}, {"max_repos", 30}});
    EXPECT_EQ(cut["repos"].size(), 30u);
    EXPECT_EQ(cut["truncated"], true);
}

// The same kind of failure has two outcomes: after a good page the listing succeeds with what it
// has and a message, while on the first page there is nothing to show and the call fails.
TEST(ListingProgram, GitHubLaterPageFailureIsPartialFirstIsFatal) {
    FakeService svc;
    github_pages(svc, 250, 100, [](int page) { return page == 2; });
    svc.start();
    FakeService denied;
    // The body is longer than what an error quotes, so that the cut can be checked below: 5000
    // bytes sent, 2048 expected.
    denied.srv().Get("/user/repos", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content(std::string(5000, 'x'), "application/json");
    });
    denied.start();
    ListingApp p;
    auto partial = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.origin()}});
    EXPECT_EQ(partial["repos"].size(), 100u);
    EXPECT_EQ(partial["truncated"], true);
    EXPECT_EQ(partial["message"],
              "Showing the first 100 repositories — loading more failed: GitHub API 500 Internal Server "
              "Error: boom");
    // The body is quoted, cut to 2 KB.
    EXPECT_EQ(p.err({{"platform", "github"}, {"token", "t"}, {"api_url", denied.origin()}}),
              "GitHub API 401 Unauthorized: " + std::string(2048, 'x'));
}

TEST(ListingProgram, NextLinksStayOnTheFirstOriginAndAreNeverRepeated) {
    FakeService elsewhere;
    // Answers whatever path it is asked for, so a link followed here by mistake would succeed and
    // show in requests() instead of passing as a failed page.
    elsewhere.srv().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[]", "application/json");
    });
    elsewhere.start();
    FakeService svc;
    svc.srv().Get("/away/user/repos", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Link", "<" + elsewhere.url("/user/repos?page=2") + ">; rel=\"next\"");
        res.set_content(json::array({gh_repo(1)}).dump(), "application/json");
    });
    // req.target is the path and query just asked for, so the link names the very request being
    // answered. Following it would go round for ever.
    svc.srv().Get("/self/user/repos", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Link", "<" + svc.url(req.target) + ">; rel=\"next\"");
        res.set_content(json::array({gh_repo(1)}).dump(), "application/json");
    });
    // Each page's link differs from the last, so remembering the links already seen does not end
    // this listing, and with no records the repository limit does not either.
    svc.srv().Get("/empty/user/repos", [&](const httplib::Request& req, httplib::Response& res) {
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        res.set_header(
            "Link", "<" + svc.url("/empty/user/repos?page=" + std::to_string(page + 1)) + ">; rel=\"next\"");
        res.set_content("[]", "application/json");
    });
    svc.start();
    ListingApp p;
    auto away = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/away")}});
    EXPECT_EQ(away["repos"].size(), 1u);
    // A link to another origin counts as the end of the listing, not as a cut, so truncated stays
    // false.
    EXPECT_EQ(away["truncated"], false);
    EXPECT_EQ(elsewhere.requests(), 0);
    auto self = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/self")}});
    EXPECT_EQ(self["repos"].size(), 1u);
    // One request for /away and one for /self: the repeated link was not asked for a second time.
    EXPECT_EQ(svc.requests(), 2);
    // Empty pages announcing one more page forever end at the page bound.
    auto empty = p.ok({{"platform", "github"},
                       {"token", "t"},
                       {"api_url", svc.url("/empty")},
                       {"per_page", 10},
                       {"max_repos", 10}});
    EXPECT_EQ(empty["repos"].size(), 0u);
    EXPECT_EQ(empty["truncated"], true);
    // Two requests from before, then twelve pages, although ten repositories at ten a page would
    // fit in one. Empty pages are allowed for, up to the bound.
    EXPECT_EQ(svc.requests(), 2 + 12);
}

// GitHub's next link repeats the listing's own query, whose commas stand as they are: the link is
// read whole and the second page is asked for as named. One to another origin is not followed,
// commas or not.
TEST(ListingProgram, ANextLinkHoldingCommasIsFollowed) {
    FakeService elsewhere;
    elsewhere.srv().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[]", "application/json");
    });
    elsewhere.start();
    FakeService svc;
    std::mutex mu;
    std::vector<std::string> asked;
    // One handler serves both cases: the part of the path caught by the group decides whether the
    // link stays on this service or leads elsewhere.
    svc.srv().Get("/(own|away)/user/repos", [&](const httplib::Request& req, httplib::Response& res) {
        {
            // The service answers on threads of its own while the test's thread reads the list
            // later, so both sides take the lock.
            std::lock_guard lock(mu);
            asked.push_back(req.target);
        }
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        const std::string query =
            "?per_page=100&sort=updated&affiliation=owner,collaborator,organization_member&page=";
        const FakeService& next_at = req.matches[1] == "own" ? svc : elsewhere;
        // The header holds two links parted by a comma, each with commas in its own query.
        // Splitting at every comma would break the address. Page 2 sends no link, which ends the
        // listing.
        if (page == 1)
            res.set_header("Link", "<" + next_at.url(std::string(req.path) + query + "2") +
                                       ">; rel=\"next\", <" +
                                       next_at.url(std::string(req.path) + query + "2") + ">; rel=\"last\"");
        // The record's id is the page number, so id "2" in the answer shows that the second page
        // itself was read.
        res.set_content(json::array({gh_repo(page)}).dump(), "application/json");
    });
    svc.start();
    ListingApp p;
    auto own = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/own")}});
    // Stops the test here if the second page is missing, as the next check reads entry 1.
    ASSERT_EQ(own["repos"].size(), 2u);
    EXPECT_EQ(own["repos"][1]["id"], "2");
    EXPECT_EQ(own["truncated"], false);
    // Copies the list while the lock is held; the comparisons then work on the copy without it.
    const auto requested = [&] {
        std::lock_guard lock(mu);
        return asked;
    }();
    ASSERT_EQ(requested.size(), 2u);
    // Compares the raw request line: the commas must arrive as they were sent, not
    // percent-encoded.
    EXPECT_EQ(requested[1],
              "/own/user/repos?per_page=100&sort=updated&affiliation=owner,collaborator,"
              "organization_member&page=2");

    auto away = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/away")}});
    EXPECT_EQ(away["repos"].size(), 1u);
    EXPECT_EQ(away["truncated"], false);
    EXPECT_EQ(elsewhere.requests(), 0);
}

TEST(ListingProgram, GitLabFollowsTheNextPageHeader) {
    FakeService svc;
    svc.srv().Get("/api/projects", [](const httplib::Request& req, httplib::Response& res) {
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        EXPECT_EQ(req.get_param_value("membership"), "true");
        json arr = json::array();
        // Ids carry the page, giving 10, 11, 20, 21, 30, 31, so entry 5 being "31" shows all three
        // pages arrived in order. Each page holds one internal and one private project.
        for (int i = 0; i < 2; ++i)
            arr.push_back({{"id", page * 10 + i},
                           {"name", "p"},
                           {"path_with_namespace", "g/p"},
                           {"web_url", "w"},
                           {"visibility", i ? "private" : "internal"},
                           {"namespace", {{"path", "g"}}}});
        // The last page sends the header with an empty value rather than leaving it out, and the
        // listing must take that as the end.
        res.set_header("X-Next-Page", page < 3 ? std::to_string(page + 1) : "");
        res.set_content(arr.dump(), "application/json");
    });
    svc.start();
    ListingApp p;
    auto a = p.ok({{"platform", "gitlab"}, {"token", "t"}, {"api_url", svc.url("/api")}, {"per_page", 2}});
    ASSERT_EQ(a["repos"].size(), 6u);
    EXPECT_EQ(a["repos"][5]["id"], "31");
    // "internal" is reported as not private; the second project, marked "private", is.
    EXPECT_EQ(a["repos"][0]["is_private"], false);
    EXPECT_EQ(a["repos"][1]["is_private"], true);
    EXPECT_EQ(a["repos"][0]["owner"], "g");
    EXPECT_EQ(a["repos"][0]["language"], nullptr);
    EXPECT_EQ(svc.requests(), 3);
}

// The listing takes two steps: it pages through the workspaces, then asks for the repositories of
// each. One workspace refused with 403 must not lose those of the others.
TEST(ListingProgram, Bitbucket) {
    FakeService svc;
    std::vector<std::string> paths;
    std::mutex mu;
    svc.srv().Get("/user/workspaces", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_param_value("pagelen"), "100");
        // Here the next page is named in the body, under "next", and not in a header.
        if (!req.has_param("page")) {
            res.set_content(
                json{{"values", {{{"workspace", {{"slug", "a"}}}}, {{"workspace", {{"slug", "b"}}}}}},
                     {"next", svc.url("/user/workspaces?pagelen=100&page=2")}}
                    .dump(),
                "application/json");
        } else {
            // The second page holds what must be passed over or handled with care: a slug already
            // seen, a record without a workspace, an empty slug, and one with a space and a slash.
            // With a and b from page 1, three workspaces remain.
            res.set_content(json{{"values",
                                  {{{"workspace", {{"slug", "a"}}}},
                                   json::object(),
                                   {{"workspace", {{"slug", ""}}}},
                                   {{"workspace", {{"slug", "we ird/.."}}}}}}}
                                .dump(),
                            "application/json");
        }
    });
    // The group takes slashes too, since the path is matched after decoding and the last slug
    // holds one. The raw target is kept beside it to check the encoding.
    svc.srv().Get(R"(/repositories/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mu);
            paths.push_back(req.target);
        }
        const std::string slug = req.matches[1];
        if (slug == "b") {
            res.status = 403;
            return res.set_content("no", "text/plain");
        }
        // Two clone links differ in case alone. The answer must show "c" from "https" and not "x"
        // from "HTTPS", so the name is compared exactly.
        json repo = {{"uuid", "{" + slug + "}"},
                     {"name", "app"},
                     {"full_name", slug + "/app"},
                     {"is_private", true},
                     {"links",
                      {{"html", {{"href", "w"}}},
                       {"clone",
                        {{{"name", "HTTPS"}, {"href", "x"}},
                         {{"name", "https"}, {"href", "c"}},
                         {{"name", "ssh"}, {"href", "s"}}}}}},
                     {"mainbranch", {{"name", "main"}}}};
        res.set_content(json{{"values", {repo}}}.dump(), "application/json");
    });
    svc.start();
    ListingApp p;
    EXPECT_EQ(
        p.err({{"platform", "bitbucket"}, {"token", "t"}, {"api_url", svc.origin()}, {"username", "  "}}),
        "Bitbucket username or Atlassian email is required");
    // The spaces round the token and the username are there to be trimmed. Workspaces a and "we
    // ird/.." give a repository each, and b gives none.
    auto a =
        p.ok({{"platform", "bitbucket"}, {"token", " t "}, {"api_url", svc.origin()}, {"username", " me "}});
    ASSERT_EQ(a["repos"].size(), 2u) << a.dump();
    EXPECT_EQ(a["repos"][0], (json{{"id", "{a}"},
                                   {"name", "app"},
                                   {"full_name", "a/app"},
                                   {"owner", "a"},
                                   {"url", "w"},
                                   {"clone_url", "c"},
                                   {"ssh_url", "s"},
                                   {"default_branch", "main"},
                                   {"language", nullptr},
                                   {"is_private", true}}));
    // A workspace that could not be listed makes the whole listing truncated, and the message
    // names it.
    EXPECT_EQ(a["truncated"], true);
    EXPECT_EQ(a["message"], "Couldn't list repositories in: b");
    EXPECT_EQ(svc.last_headers().find("Authorization")->second, "Basic bWU6dA==");
    const auto requested = [&] {
        std::lock_guard lock(mu);
        return paths;
    }();
    ASSERT_EQ(requested.size(), 3u);
    // The slug's space and slash are percent-encoded, so the slug stays one segment of the path
    // and its dots cannot climb out of /repositories.
    EXPECT_EQ(requested[2], "/repositories/we%20ird%2F..?role=member&pagelen=100&sort=-updated_on");

    // This username, once trimmed, switches the header from Basic to Bearer with the token alone.
    // ok still checks that the listing succeeds.
    p.ok({{"platform", "BITBUCKET"},
          {"token", "t"},
          {"api_url", svc.origin()},
          {"username", " x-token-auth "}});
    EXPECT_EQ(svc.last_headers().find("Authorization")->second, "Bearer t");
}

TEST(ListingProgram, AzureDevOps) {
    FakeService svc;
    // The organization in the path picks the answer, so one service covers the sign-in failures, a
    // plain error and a good listing.
    svc.srv().Get(
        R"(/(\w+)/_apis/git/repositories)", [](const httplib::Request& req, httplib::Response& res) {
            const std::string org = req.matches[1];
            EXPECT_EQ(req.get_param_value("api-version"), "7.1");
            // A 203 counts as a failed sign-in even though its body is JSON.
            if (org == "nonauth") {
                res.status = 203;
                return res.set_content("{}", "application/json");
            }
            // Status 200 is not enough: an HTML body means a sign-in page. The next case shows
            // that the content type is compared with its case, while the good answer below may add
            // a charset.
            if (org == "html") return res.set_content("<html/>", "text/html");
            if (org == "caps") return res.set_content("{}", "Application/JSON");
            if (org == "gone") {
                res.status = 404;
                return res.set_content("nope", "text/plain");
            }
            json v = json::array();
            // The disabled repository comes first so that the test sees it skipped without using
            // up the limit: with max_repos 2 the answer holds B and C, and D, left over, makes it
            // truncated.
            v.push_back({{"id", "A"}, {"name", "A"}, {"project", {{"name", "P"}}}, {"isDisabled", true}});
            for (const char* n : {"B", "C", "D"})
                v.push_back({{"id", n},
                             {"name", n},
                             {"project", {{"name", "P"}, {"visibility", "public"}}},
                             {"defaultBranch", "refs/heads/main"},
                             {"remoteUrl", "r"}});
            res.set_content(json{{"value", v}, {"count", 4}}.dump(), "application/json; charset=utf-8");
        });
    svc.start();
    ListingApp p;
    const std::string signin =
        "Azure DevOps sign-in failed — check the personal access token and the organization URL";
    auto azure = [&](const std::string& org) {
        return json{{"platform", "azure"}, {"token", "pat"}, {"api_url", svc.url("/" + org + "/")}};
    };
    EXPECT_EQ(p.err(azure("nonauth")), signin);
    EXPECT_EQ(p.err(azure("html")), signin);
    EXPECT_EQ(p.err(azure("caps")), signin);
    EXPECT_EQ(p.err(azure("gone")), "Azure DevOps API 404 Not Found: nope");
    // A blank address is refused with a hint, as there is no default organization to fall back on.
    EXPECT_EQ(
        p.err({{"platform", "azure"}, {"token", "pat"}, {"api_url", " "}}),
        "Azure DevOps needs the organization URL (https://dev.azure.com/<org>) in the account settings");
    auto req = azure("org");
    req["max_repos"] = 2;
    auto a = p.ok(req);
    ASSERT_EQ(a["repos"].size(), 2u);
    EXPECT_EQ(a["truncated"], true);
    // The branch loses its "refs/heads/" and the owner is the project's name. A missing web
    // address gives an empty text here, while a missing ssh address gives null.
    EXPECT_EQ(a["repos"][0], (json{{"id", "B"},
                                   {"name", "B"},
                                   {"full_name", "P/B"},
                                   {"owner", "P"},
                                   {"url", ""},
                                   {"clone_url", "r"},
                                   {"ssh_url", nullptr},
                                   {"default_branch", "main"},
                                   {"language", nullptr},
                                   {"is_private", false}}));
    EXPECT_EQ(svc.last_headers().find("Authorization")->second, "Basic OnBhdA==");
}

// A body that does not decode is named in the client's words; the decoder's reason stays out of
// the text (it is the failure's cause, tests/providers/listing_bounds_test.cpp). A page is checked
// whole: one bad record fails it, also after as many good ones as the listing takes.
TEST(ListingProgram, UndecodableBodiesSayOnlyThatTheyDoNotDecode) {
    FakeService svc;
    json bad_gh = gh_repo(3);
    // A negative id does not decode, which makes this otherwise good record the bad one.
    bad_gh["id"] = -1;
    svc.srv().Get("/gh/user/repos", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(json::array({gh_repo(1), gh_repo(2), bad_gh}).dump(), "application/json");
    });
    svc.srv().Get("/gl/projects", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"message":"401 Unauthorized"})", "application/json");
    });
    // The third record has a workspace without a slug and fails the page, unlike a record with no
    // workspace at all, which the Bitbucket test sees skipped.
    svc.srv().Get("/bb/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"values":[{"workspace":{"slug":"a"}},{"workspace":{"slug":"b"}},{"workspace":{}}]})",
            "application/json");
    });
    svc.srv().Get("/az/_apis/git/repositories", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"value":[{"id":"1","name":"a","project":{"name":"p"}},{"id":"2","name":"b","project":{}}]})",
            "application/json");
    });
    // A later page with a bad record: none of its records is kept.
    svc.srv().Get("/gh2/user/repos", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("page"))
            return res.set_content(json::array({gh_repo(2), bad_gh}).dump(), "application/json");
        res.set_header("Link", "<" + svc.url("/gh2/user/repos?page=2") + ">; rel=\"next\"");
        res.set_content(json::array({gh_repo(1)}).dump(), "application/json");
    });
    svc.srv().Get("/bb2/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"values":[{"workspace":{"slug":"a"}},{"workspace":{"slug":"b"}}]})",
                        "application/json");
    });
    svc.srv().Get(R"(/bb2/repositories/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string slug = req.matches[1];
        json values = {{{"uuid", "u"}, {"name", "n"}, {"full_name", slug + "/n"}, {"is_private", true}}};
        // Workspace a gets a good record and then one with nothing but a uuid. Its page is dropped
        // whole, so a/n is missing from the answer and b/n is the one repository left.
        if (slug == "a") values.push_back({{"uuid", "v"}});
        res.set_content(json{{"values", values}}.dump(), "application/json");
    });
    svc.start();
    ListingApp p;
    const struct {
        const char* platform;
        const char* path;
        const char* text;
    } cases[] = {
        {"github", "/gh", "GitHub JSON parse failed: error decoding response body"},
        {"gitlab", "/gl", "GitLab JSON parse failed: error decoding response body"},
        {"bitbucket", "/bb", "Bitbucket JSON parse failed: error decoding response body"},
        {"azure", "/az", "Azure DevOps JSON parse failed: error decoding response body"},
    };
    // With max_repos 1 the first good record would already fill the listing, yet the bad one after
    // it must still fail the call.
    for (const auto& c : cases)
        EXPECT_EQ(p.err({{"platform", c.platform},
                         {"token", "t"},
                         {"username", "me"},
                         {"api_url", svc.url(c.path)},
                         {"max_repos", 1}}),
                  c.text);

    auto partial = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/gh2")}});
    ASSERT_EQ(partial["repos"].size(), 1u);
    EXPECT_EQ(partial["repos"][0]["id"], "1");
    EXPECT_EQ(partial["truncated"], true);
    EXPECT_EQ(
        partial["message"],
        "Showing the first 1 repositories — loading more failed: GitHub JSON parse failed: error decoding "
        "response body");
    auto skipped =
        p.ok({{"platform", "bitbucket"}, {"token", "t"}, {"username", "me"}, {"api_url", svc.url("/bb2")}});
    ASSERT_EQ(skipped["repos"].size(), 1u);
    EXPECT_EQ(skipped["repos"][0]["full_name"], "b/n");
    EXPECT_EQ(skipped["truncated"], true);
    EXPECT_EQ(skipped["message"], "Couldn't list repositories in: a");
}

// What a listing keeps is bounded whatever a server sends: a text longer than any repository's
// ends the listing there, and so does a workspace past the number one listing takes.
TEST(ListingProgram, HostileAnswersEndTheListingTruncated) {
    FakeService svc;
    // The 1 MiB name sits between two good records: the one before it is kept, and the one after
    // it is not, because the listing ends at the long text.
    svc.srv().Get("/long/user/repos", [](const httplib::Request&, httplib::Response& res) {
        json long_name = gh_repo(2);
        long_name["name"] = std::string(1 << 20, 'n');
        res.set_content(json::array({gh_repo(1), long_name, gh_repo(3)}).dump(), "application/json");
    });
    // Atomic because the service's threads count while the test's thread reads.
    std::atomic<int> repo_requests{0};
    svc.srv().Get("/many/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
        json values = json::array();
        // Every new slug is followed by w0 again. If repeats counted towards the limit of 1000,
        // about half as many workspaces would be asked for; the 1000 requests expected below show
        // that they do not.
        for (int i = 0; i < 1500; ++i) {
            values.push_back({{"workspace", {{"slug", "w" + std::to_string(i)}}}});
            values.push_back({{"workspace", {{"slug", "w0"}}}});
        }
        res.set_content(json{{"values", values}}.dump(), "application/json");
    });
    svc.srv().Get(R"(/many/repositories/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        ++repo_requests;
        res.set_content(R"({"values":[]})", "application/json");
    });
    svc.start();
    ListingApp p;
    auto cut = p.ok({{"platform", "github"}, {"token", "t"}, {"api_url", svc.url("/long")}});
    ASSERT_EQ(cut["repos"].size(), 1u);
    EXPECT_EQ(cut["repos"][0]["name"], "r1");
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["message"],
              "Showing the first 1 repositories — loading more failed: the service sent a text longer than "
              "16384 bytes");

    // Every workspace is empty, so no repositories come back; what cuts this listing is the number
    // of workspaces alone.
    auto many = p.ok({{"platform", "bitbucket"}, {"token", "t"}, {"username", "me"}, {"api_url", svc.url("/many")}});
    EXPECT_EQ(many["repos"].size(), 0u);
    EXPECT_EQ(many["truncated"], true);
    EXPECT_EQ(many["message"],
              "Showing the first 0 repositories — loading more failed: the listing reached its limit of 1000 "
              "workspaces");
    EXPECT_EQ(repo_requests.load(), 1000);
}

TEST(ListingProgram, RefusedRequests) {
    // No service is started: each of these requests is to be turned down from its own fields.
    ListingApp p;
    // Both the token and the platform are wrong, and the error is about the token, which fixes the
    // order of the checks. A token of spaces counts as none.
    EXPECT_EQ(p.err({{"platform", "nowhere"}, {"token", "  "}}),
              "token is required — connect a provider account first");
    // Unlike the token, the platform is not trimmed: its leading space makes it unknown and shows
    // in the message as a second space.
    EXPECT_EQ(p.err({{"platform", " github"}, {"token", "t"}}), "unsupported platform:  github");
    // The platform is lowercased before it is looked up, so the message names it in lower case.
    EXPECT_EQ(p.err({{"platform", "GITEA"}, {"token", "t"}}), "unsupported platform: gitea");
}

}  // namespace
}  // namespace lb
