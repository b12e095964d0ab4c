// The listing's own bounds against servers that never stop answering: what it keeps across pages,
// its overall time, and the decoder's reason kept behind a "JSON parse failed" text. Called in
// process with small bounds, so that each bound is met in a few pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "records/answers_http.h"
#include "src/net/http_client.h"
#include "src/providers/listing.h"
#include "tests/http/fake_service.h"

namespace lb {
namespace {

using json = nlohmann::json;
using http_test::FakeService;
using namespace std::chrono_literals;

class ListingBounds_ : public ::testing::Test {
  protected:
    void SetUp() override { set_loopback_only(true); }
    void TearDown() override { set_loopback_only(false); }
};

ProviderListReposRequest listing_request(const std::string& platform, const std::string& api_url) {
    ProviderListReposRequest r;
    r.platform = platform;
    r.token = "t";
    r.api_url = api_url;
    r.username = "me";
    r.per_page = 1;
    r.max_repos = 2000;
    return r;
}

json repo_with_texts(int id, std::size_t text) {
    const std::string t(text, 'x');
    return {{"id", id},     {"name", t},   {"full_name", t},           {"html_url", t},
            {"private", false}, {"clone_url", t}, {"owner", {{"login", "me"}}}};
}

// Endless same-origin pages of one repository each, every page a new link; `at_page` runs before
// each page is answered.
void endless_github(FakeService& svc, std::size_t text, std::function<void(int page)> at_page = {}) {
    svc.srv().Get("/user/repos", [&svc, text, at_page](const httplib::Request& req, httplib::Response& res) {
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        if (at_page) at_page(page);
        res.set_header("Link", "<" + svc.url("/user/repos?page=" + std::to_string(page + 1)) + ">; rel=\"next\"");
        res.set_content(json::array({repo_with_texts(page, text)}).dump(), "application/json");
    });
}

TEST_F(ListingBounds_, KeptBytesEndTheListingTruncated) {
    FakeService svc;
    endless_github(svc, 10000);
    // Bitbucket pages whose next links are long: the links kept to refuse repeats count as well.
    svc.srv().Get("/bb/user/workspaces", [&svc](const httplib::Request& req, httplib::Response& res) {
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        const std::string next = "/bb/user/workspaces?page=" + std::to_string(page + 1) + "&" + std::string(6000, 'p');
        res.set_content(json{{"values", json::array()}, {"next", svc.url(next)}}.dump(), "application/json");
    });
    svc.start();
    ListingBounds bounds;
    bounds.kept_bytes = 200000;
    auto gh = run_provider_listing(listing_request("github", svc.origin()), bounds);
    ASSERT_TRUE(gh) << gh.error().text;
    // Four texts of 10,000 bytes a repository, and its link: four repositories fit, not five.
    EXPECT_EQ(gh->repos.size(), 4u);
    EXPECT_EQ(gh->truncated, true);
    EXPECT_EQ(
        gh->message,
        "Showing the first 4 repositories — loading more failed: the listing reached its limit of 200000 "
        "bytes kept");
    EXPECT_EQ(svc.requests(), 5);

    auto bb = run_provider_listing(listing_request("bitbucket", svc.url("/bb")), bounds);
    ASSERT_TRUE(bb) << bb.error().text;
    EXPECT_EQ(bb->repos.size(), 0u);
    EXPECT_EQ(bb->truncated, true);
    EXPECT_EQ(
        bb->message,
        "Showing the first 0 repositories — loading more failed: the listing reached its limit of 200000 "
        "bytes kept");
    // About 6 KB a link: some thirty pages, where the bound on workspace pages alone allows 100.
    EXPECT_GT(svc.requests(), 5 + 25);
    EXPECT_LT(svc.requests(), 5 + 40);

    bounds.text_bytes = 5000;
    auto short_texts = run_provider_listing(listing_request("github", svc.origin()), bounds);
    ASSERT_TRUE(short_texts);
    EXPECT_EQ(short_texts->repos.size(), 0u);
    EXPECT_EQ(short_texts->truncated, true);
    EXPECT_EQ(
        short_texts->message,
        "Showing the first 0 repositories — loading more failed: the service sent a text longer than 5000 "
        "bytes");
}

// A listing that one of its own bounds ends, while the service announced more, says so in its
// message, as of a page that failed; the repository limit the request sets ends it without a word.
TEST_F(ListingBounds_, EveryBoundThatEndsAListingSaysSo) {
    FakeService svc;
    // 300 repositories on one page, the first or the 200th of them with a name past what a
    // listing keeps of one text.
    svc.srv().Get(R"(/long(\d+)/user/repos)", [](const httplib::Request& req, httplib::Response& res) {
        const int at = std::stoi(req.matches[1]);
        json page = json::array();
        for (int i = 1; i <= 300; ++i) page.push_back(repo_with_texts(i, 1));
        page[at - 1]["name"] = std::string(ListingBounds{}.text_bytes + 1, 'n');
        res.set_content(page.dump(), "application/json");
    });
    // Empty pages without end, each linking the next.
    svc.srv().Get("/empty/projects", [&svc](const httplib::Request& req, httplib::Response& res) {
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        res.set_header("Link",
                       "<" + svc.url("/empty/projects?page=" + std::to_string(page + 1)) + ">; rel=\"next\"");
        res.set_content("[]", "application/json");
    });
    svc.srv().Get("/az/_apis/git/repositories", [](const httplib::Request&, httplib::Response& res) {
        json value = json::array();
        for (const char* name : {"a", "b"})
            value.push_back({{"id", name}, {"name", name}, {"project", {{"name", "p"}}}});
        value[1]["remoteUrl"] = std::string(ListingBounds{}.text_bytes + 1, 'u');
        res.set_content(json{{"value", value}}.dump(), "application/json");
    });
    svc.srv().Get("/bb/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            json{{"values", {{{"workspace", {{"slug", "a"}}}}, {{"workspace", {{"slug", "b"}}}}}}}.dump(),
            "application/json");
    });
    svc.srv().Get(R"(/bb/repositories/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] == "a") return res.set_content("{}", "application/json");  // fails
        json repo = {{"uuid", "u"},
                     {"name", "n"},
                     {"full_name", "b/" + std::string(20000, 'n')},
                     {"is_private", true}};
        res.set_content(json{{"values", {repo}}}.dump(), "application/json");
    });
    svc.start();
    const std::string long_text = "the service sent a text longer than 16384 bytes";
    struct Case {
        std::string platform, root;
        std::uint32_t per_page, max_repos;
        std::size_t repos;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"github", "/long1", 100, 2000, 0,
         "Showing the first 0 repositories — loading more failed: " + long_text},
        {"github", "/long200", 100, 2000, 199,
         "Showing the first 199 repositories — loading more failed: " + long_text},
        // The repository limit comes first: nothing was left out that the request wanted.
        {"github", "/long200", 100, 150, 150, std::nullopt},
        {"gitlab", "/empty", 1, 5, 0,
         "Showing the first 0 repositories — loading more failed: the listing reached its limit of 16 pages"},
        {"azure", "/az", 100, 2000, 1,
         "Showing the first 1 repositories — loading more failed: " + long_text},
        {"bitbucket", "/bb", 100, 2000, 0,
         "Couldn't list repositories in: a. Showing the first 0 repositories — loading more failed: " +
             long_text},
    };
    for (const auto& c : cases) {
        auto req = listing_request(c.platform, svc.url(c.root));
        req.per_page = c.per_page;
        req.max_repos = c.max_repos;
        auto r = run_provider_listing(req, ListingBounds{});
        ASSERT_TRUE(r) << c.platform << c.root << ": " << r.error().text;
        EXPECT_EQ(r->repos.size(), c.repos) << c.platform << c.root;
        EXPECT_EQ(r->truncated, true) << c.platform << c.root;
        EXPECT_EQ(r->message, c.message) << c.platform << c.root;
    }
}

// What a listing keeps is counted as its answer will write it: a name read as 5,000 bytes is
// written as 5,002 of plain letters, 10,002 of quotes and 30,002 of control characters ("\u0001"),
// and the answer stays within what the listing may keep whichever it is.
TEST_F(ListingBounds_, KeptBytesCountWhatTheAnswerWrites) {
    FakeService svc;
    svc.srv().Get(R"(/(\w+)/user/repos)", [&svc](const httplib::Request& req, httplib::Response& res) {
        const std::string kind = req.matches[1];
        const char c = kind == "plain" ? 'x' : kind == "quotes" ? '"' : '\x01';
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        json repo = repo_with_texts(page, 1);
        repo["name"] = std::string(5000, c);
        res.set_header("Link", "<" + svc.url("/" + kind + "/user/repos?page=" + std::to_string(page + 1)) +
                                   ">; rel=\"next\"");
        res.set_content(json::array({repo}).dump(), "application/json");
    });
    svc.start();
    ListingBounds bounds;
    bounds.kept_bytes = 200000;
    std::size_t kept[3] = {};
    int i = 0;
    for (const char* kind : {"plain", "quotes", "controls"}) {
        auto r = run_provider_listing(listing_request("github", svc.url(std::string("/") + kind)), bounds);
        ASSERT_TRUE(r) << kind << ": " << r.error().text;
        EXPECT_EQ(r->truncated, true) << kind;
        EXPECT_GT(r->repos.size(), 0u) << kind;
        EXPECT_LE(encode(*r).size(), bounds.kept_bytes) << kind << ": " << r->repos.size() << " repositories";
        kept[i++] = r->repos.size();
    }
    // The larger a name's answer, the fewer fit.
    EXPECT_GT(kept[0], kept[1]);
    EXPECT_GT(kept[1], kept[2]);
}

// Azure names a default branch with its "refs/heads/" prefix, which the answer leaves out: a name
// at the kept-text limit once that prefix is gone is answered whole, and one past it ends the
// listing, never answered cut.
TEST_F(ListingBounds_, AnAzureDefaultBranchIsJudgedWithoutItsPrefix) {
    FakeService svc;
    svc.srv().Get(R"(/(\w+)/_apis/git/repositories)", [](const httplib::Request& req, httplib::Response& res) {
        const std::size_t length = std::stoul(req.matches[1].str().substr(1));
        json repo = {{"id", "r"},
                     {"name", "r"},
                     {"project", {{"name", "p"}, {"visibility", "public"}}},
                     {"defaultBranch", "refs/heads/" + std::string(length, 'b')},
                     {"remoteUrl", "u"}};
        res.set_content(json{{"value", {repo}}, {"count", 1}}.dump(), "application/json; charset=utf-8");
    });
    svc.start();
    const ListingBounds bounds;
    for (const std::size_t length : {bounds.text_bytes - 4, bounds.text_bytes, bounds.text_bytes + 1}) {
        auto req = listing_request("azure", svc.url("/n" + std::to_string(length) + "/"));
        auto r = run_provider_listing(req, bounds);
        ASSERT_TRUE(r) << length << ": " << r.error().text;
        if (length <= bounds.text_bytes) {
            ASSERT_EQ(r->repos.size(), 1u) << length;
            EXPECT_EQ(r->repos[0].default_branch, std::string(length, 'b')) << length;
        } else {
            EXPECT_TRUE(r->repos.empty()) << length;
            EXPECT_TRUE(r->truncated) << length;
            EXPECT_EQ(
                r->message,
                "Showing the first 0 repositories — loading more failed: the service sent a text longer than "
                "16384 bytes")
                << length;
        }
    }
}

// The listing's clock, ahead of the machine's by what a fake service sets: a listing's time ends at
// the page a test chooses, however long the machine takes to get there.
class ListingClock {
  public:
    explicit ListingClock(ListingBounds& b) : bounds_(b) {
        b.now = [this] {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms_.load());
        };
    }
    // The listing's time is up.
    void pass_deadline() {
        ahead_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(bounds_.time + 1min).count();
    }
    // At most `left` of it remains.
    void leave(std::chrono::milliseconds left) {
        ahead_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(bounds_.time - left).count();
    }

  private:
    ListingBounds& bounds_;
    std::atomic<std::int64_t> ahead_ms_{0};
};

// Bitbucket with the workspaces a and b, their repository pages without end; `at_page` runs before
// each of them is answered.
void endless_bitbucket(FakeService& svc, std::function<void(const std::string& slug, int page)> at_page) {
    svc.srv().Get("/bb/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(json{{"values", {{{"workspace", {{"slug", "a"}}}}, {{"workspace", {{"slug", "b"}}}}}}}.dump(),
                        "application/json");
    });
    svc.srv().Get(R"(/bb/repositories/(\w+))", [&svc, at_page](const httplib::Request& req,
                                                               httplib::Response& res) {
        const std::string slug = req.matches[1];
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        at_page(slug, page);
        const std::string next = "/bb/repositories/" + slug + "?page=" + std::to_string(page + 1);
        res.set_content(json{{"values", json::array()}, {"next", svc.url(next)}}.dump(), "application/json");
    });
}

TEST_F(ListingBounds_, OneDeadlineForTheWholeListing) {
    const std::string listing_timed_out = "Timeout was reached: the listing's time limit passed";
    // The time ends between pages: the next page is not asked for.
    {
        ListingBounds bounds;
        ListingClock clock(bounds);
        FakeService svc;
        endless_github(svc, 10, [&](int page) {
            if (page == 3) clock.pass_deadline();
        });
        svc.start();
        auto gh = run_provider_listing(listing_request("github", svc.origin()), bounds);
        ASSERT_TRUE(gh) << gh.error().text;
        EXPECT_EQ(gh->repos.size(), 3u);
        EXPECT_EQ(gh->truncated, true);
        EXPECT_EQ(gh->message,
                  "Showing the first 3 repositories — loading more failed: GitHub request failed: " +
                      listing_timed_out);
        EXPECT_EQ(svc.requests(), 3);
    }
    {
        ListingBounds bounds;
        ListingClock clock(bounds);
        FakeService svc;
        endless_bitbucket(svc, [&](const std::string&, int page) {
            if (page == 2) clock.pass_deadline();
        });
        svc.start();
        auto bb = run_provider_listing(listing_request("bitbucket", svc.url("/bb")), bounds);
        ASSERT_FALSE(bb);
        EXPECT_EQ(bb.error().text, "Bitbucket request failed: " + listing_timed_out);
        EXPECT_EQ(svc.requests(), 1 + 2);
    }
    // The time ends while a page is awaited: the request is cut there.
    {
        ListingBounds bounds;
        ListingClock clock(bounds);
        FakeService svc;
        endless_github(svc, 10, [&](int page) {
            if (page == 1) clock.leave(200ms);
            if (page == 2) svc.hold();
        });
        svc.start();
        auto gh = run_provider_listing(listing_request("github", svc.origin()), bounds);
        svc.release();
        ASSERT_TRUE(gh) << gh.error().text;
        EXPECT_EQ(gh->repos.size(), 1u);
        EXPECT_EQ(gh->truncated, true);
        const std::string said =
            "Showing the first 1 repositories — loading more failed: GitHub request failed: Timeout was "
            "reached";
        EXPECT_EQ(gh->message.value_or("").rfind(said, 0), 0u) << gh->message.value_or("");
    }
    {
        ListingBounds bounds;
        ListingClock clock(bounds);
        FakeService svc;
        endless_bitbucket(svc, [&](const std::string& slug, int page) {
            if (slug == "a" && page == 1) clock.leave(200ms);
            if (page == 2) svc.hold();
        });
        svc.start();
        auto bb = run_provider_listing(listing_request("bitbucket", svc.url("/bb")), bounds);
        svc.release();
        ASSERT_FALSE(bb);
        EXPECT_EQ(bb.error().text, "Bitbucket request failed: " + listing_timed_out);
    }
    // A first page that does not come in time fails the listing with the client's time-out.
    {
        FakeService svc;
        svc.srv().Get("/held/user/repos", [&svc](const httplib::Request&, httplib::Response& res) {
            svc.hold();
            res.set_content("[]", "application/json");
        });
        svc.start();
        ListingBounds bounds;
        bounds.time = 400ms;
        auto held = run_provider_listing(listing_request("github", svc.url("/held")), bounds);
        svc.release();
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().text.rfind("GitHub request failed: Timeout was reached", 0), 0u)
            << held.error().text;
    }
}

TEST_F(ListingBounds_, TheDecodersReasonIsTheCauseOfAParseFailure) {
    FakeService svc;
    svc.srv().Get("/user/repos", [](const httplib::Request&, httplib::Response& res) {
        json bad = repo_with_texts(1, 1);
        bad["id"] = -1;
        res.set_content(json::array({bad}).dump(), "application/json");
    });
    svc.start();
    auto r = run_provider_listing(listing_request("github", svc.origin()), ListingBounds{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "GitHub JSON parse failed: error decoding response body");
    EXPECT_EQ(r.error().cause, "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace lb
