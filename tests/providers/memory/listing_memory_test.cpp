// What a repository listing costs the program, whatever the pages hold: fake services on 127.0.0.1
// answer the real listing command with pages as large as a listing reads, made of the smallest
// records each service may send, and the memory the program holds is measured by counting every
// allocation it makes. This program replaces the allocation functions to count them, so it is a
// program of its own; the count is of bytes held, so it does not depend on the machine's load.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/app/headless_host.h"
#include "src/net/http_client.h"
#include "tests/http/fake_service.h"
#include "tests/support/host_helpers.h"

namespace {

std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};

void note_allocation(void* p) {
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = g_held.fetch_add(n, std::memory_order_relaxed) + n;
    auto peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* counted(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(p);
    return p;
}

void* counted(std::size_t n, std::align_val_t a) {
    void* p = nullptr;
    if (::posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(a)), n ? n : 1) != 0)
        throw std::bad_alloc();
    note_allocation(p);
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    g_held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

namespace lb {
namespace {

using json = nlohmann::json;
using http_test::FakeService;

// Just under the largest page a listing reads.
constexpr std::size_t kPageBytes = (std::size_t{16} << 20) - 4096;
constexpr std::int64_t kOneListing = 64'000'000;
constexpr std::int64_t kEightListings = 256'000'000;

// `head`, then `record` again and again with commas between, then `tail`: as many as fit the page.
std::string page_of(std::string_view head, std::string_view record, std::string_view tail) {
    std::string s(head);
    s.reserve(kPageBytes);
    while (s.size() + record.size() + 1 + tail.size() <= kPageBytes) {
        if (s.size() > head.size()) s += ',';
        s += record;
    }
    s += tail;
    return s;
}

// Serves `page` from where it lies: nothing of it is copied for an answer, so that the count
// is the listing's. With `chunked` the answer declares no length, and the client cannot know
// the body's size before it has it all.
void serve(httplib::Response& res, const std::string& page, bool chunked) {
    auto provide = [&page](std::size_t offset, httplib::DataSink& sink) {
        return sink.write(page.data() + offset, std::min<std::size_t>(page.size() - offset, 256 << 10));
    };
    if (chunked) {
        res.set_chunked_content_provider("application/json",
                                         [&page, provide](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset == page.size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return provide(offset, sink);
                                         });
    } else {
        res.set_content_provider(page.size(), "application/json",
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return provide(offset, sink);
                                 });
    }
}

struct Pages {
    std::string github = page_of(
        "[", R"({"id":0,"name":"","full_name":"","html_url":"","private":false,"owner":{"login":""}})", "]");
    std::string gitlab = page_of("[", R"({"id":0,"name":"","path_with_namespace":"","web_url":""})", "]");
    std::string workspaces = page_of(R"({"values":[)", "{}", "]}");
    std::string bitbucket =
        page_of(R"({"values":[)", R"({"uuid":"","name":"","full_name":"","is_private":false})", "]}");
    // One repository whose clone links fill the page; the one an answer shows comes last.
    std::string clone_links =
        page_of(R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":{"clone":[)",
                R"({"name":"","href":""})", R"(,{"name":"https","href":"c"}]}}]})");
    std::string azure = page_of(R"({"value":[)", R"({"id":"","name":"","project":{"name":""}})", "]}");
    // Records whose texts the answer writes larger than they are read: a control character is
    // one byte once read and six ("\u0001") in the answer.
    std::string github_controls = github_page(escaped_controls(16000));
    // A page as large as a listing reads of records of long texts of ordinary characters: the
    // answer is as large as what is kept, and all of it is kept while the page is still held.
    std::string github_long = page_of("[",
                                      R"({"id":0,"name":")" + std::string(16000, 'x') + R"(","full_name":")" +
                                          std::string(16000, 'x') + R"(","html_url":"","private":false,)" +
                                          R"("owner":{"login":")" + std::string(16000, 'x') + R"("}})",
                                      "]");
    // One repository whose name fills the page.
    std::string azure_long_name = azure_one_long_name();
    // One record whose field of the wrong type holds a value that fills the page: a text of U+0080,
    // which an error text would write as six bytes a character, or of digits.
    std::string github_long_owner = one_long_value(
        R"([{"id":0,"name":"","full_name":"","html_url":"","private":false,"owner":")", kC1, R"("}])");
    std::string github_text_id =
        one_long_value(R"([{"id":")", "1", R"(","name":"","full_name":"","html_url":"","private":false}])");
    std::string github_long_number_id =
        one_long_value(R"([{"id":1)", "1", R"(,"name":"","full_name":"","html_url":"","private":false}])");
    std::string gitlab_text_id = one_long_value(R"([{"id":")", kC1, R"(","name":""}])");
    std::string azure_text_project =
        one_long_value(R"({"value":[{"id":"","name":"","project":")", kC1, R"("}]})");

  private:
    static constexpr std::string_view kC1 = "\xc2\x80";  // U+0080, as UTF-8
    // `head`, `unit` again and again, `tail`: one value as long as the page allows.
    static std::string one_long_value(std::string_view head, std::string_view unit, std::string_view tail) {
        std::string s(head);
        s.reserve(kPageBytes);
        while (s.size() + unit.size() + tail.size() <= kPageBytes) s += unit;
        return s.append(tail);
    }
    static std::string escaped_controls(std::size_t n) {
        std::string s;
        s.reserve(6 * n);
        for (std::size_t i = 0; i < n; ++i) s += "\\u0001";
        return s;
    }
    // A page of 100 GitHub records named `name` (JSON text without the quotes).
    static std::string github_page(const std::string& name) {
        std::string s = "[";
        for (int i = 0; i < 100; ++i) {
            if (i) s += ',';
            s += R"({"id":)" + std::to_string(i) + R"(,"name":")" + name +
                 R"(","full_name":"","html_url":"","private":false,"owner":{"login":""}})";
        }
        return s + "]";
    }
    static std::string azure_one_long_name() {
        const std::string head = R"({"value":[{"id":"","project":{"name":"p"},"name":")";
        const std::string tail = R"("}]})";
        return head + std::string(kPageBytes - head.size() - tail.size(), 'n') + tail;
    }
};

const Pages& pages() {
    static const Pages p;
    return p;
}

// A listing that ends at what it keeps, the number of its repositories left to the listing.
constexpr std::size_t kSome = static_cast<std::size_t>(-1);

struct Case {
    const char* what;
    json request;
    std::size_t repos;  // or kSome: at least one, fewer than were offered
    bool truncated;
    const char* error = nullptr;  // the listing fails with this text instead
    const char* cut = nullptr;    // the end of the message of a listing its own bound ended
};

class ListingMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        set_loopback_only(true);
        const Pages& p = pages();
        svc_.srv().Get("/gh/user/repos",
                       [&p](const httplib::Request&, httplib::Response& res) { serve(res, p.github, true); });
        svc_.srv().Get("/gl/projects", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.gitlab, false);
        });
        svc_.srv().Get("/bbw/user/workspaces", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.workspaces, true);
        });
        for (const char* root : {"/bb", "/bbc"}) {
            svc_.srv().Get(
                std::string(root) + "/user/workspaces", [](const httplib::Request&, httplib::Response& res) {
                    res.set_content(R"({"values":[{"workspace":{"slug":"w"}}]})", "application/json");
                });
        }
        svc_.srv().Get("/bb/repositories/w", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.bitbucket, true);
        });
        svc_.srv().Get("/bbc/repositories/w", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.clone_links, false);
        });
        svc_.srv().Get("/az/_apis/git/repositories",
                       [&p](const httplib::Request&, httplib::Response& res) { serve(res, p.azure, false); });
        serve_pages("/ghc/user/repos", p.github_controls);
        serve_pages("/ghl/user/repos", p.github_long);
        svc_.srv().Get("/azl/_apis/git/repositories", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.azure_long_name, false);
        });
        for (const auto& [path, page] : {std::pair{"/gho", &p.github_long_owner},
                                         {"/ghi", &p.github_text_id},
                                         {"/ghn", &p.github_long_number_id}}) {
            svc_.srv().Get(
                std::string(path) + "/user/repos",
                [page](const httplib::Request&, httplib::Response& res) { serve(res, *page, false); });
        }
        svc_.srv().Get("/gli/projects", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.gitlab_text_id, true);
        });
        svc_.srv().Get("/azp/_apis/git/repositories", [&p](const httplib::Request&, httplib::Response& res) {
            serve(res, p.azure_text_project, false);
        });
        svc_.start();
    }
    void TearDown() override { set_loopback_only(false); }

    // `page` at `path`, then again and again as the pages that each page's link announces, as
    // many as a listing of the most repositories may ask for.
    void serve_pages(const std::string& path, const std::string& page) {
        svc_.srv().Get(path, [this, path, &page](const httplib::Request& req, httplib::Response& res) {
            const int n = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
            if (n < 20)
                res.set_header("Link",
                               "<" + svc_.url(path + "?page=" + std::to_string(n + 1)) + ">; rel=\"next\"");
            serve(res, page, n % 2 == 0);
        });
    }

    json request(const char* platform, const char* root) const {
        return {{"platform", platform},      {"token", "t"},    {"username", "me"},
                {"api_url", svc_.url(root)}, {"per_page", 100}, {"max_repos", 2000}};
    }

    // Runs `n` listings at once through the dispatcher; the most the program held at once while
    // they ran, above what it held before.
    std::int64_t growth(const Case& c, int n) {
        const std::string args = json{{"req", c.request}}.dump();
        std::vector<CallResult> answers;
        const std::int64_t before = g_held.load();
        g_peak.store(before);
        for (int i = 0; i < n; ++i)
            host_.submit("provider_list_repos", args, "main",
                         [&answers](CallResult r) { answers.push_back(std::move(r)); });
        EXPECT_TRUE(test::pump_until(host_, [&] { return host_.outstanding() == 0; })) << c.what;
        const std::int64_t grown = g_peak.load() - before;
        for (const auto& a : answers) {
            if (c.error) {
                EXPECT_FALSE(a.ok) << c.what;
                EXPECT_EQ(a.value, c.error) << c.what;
                continue;
            }
            EXPECT_TRUE(a.ok) << c.what << ": " << a.value.substr(0, 300);
            if (!a.ok) continue;
            const json answer = json::parse(a.value);
            if (c.repos == kSome) {
                EXPECT_GT(answer["repos"].size(), 0u) << c.what;
                EXPECT_LT(answer["repos"].size(), 2000u) << c.what;
            } else {
                EXPECT_EQ(answer["repos"].size(), c.repos) << c.what;
            }
            EXPECT_EQ(answer["truncated"], c.truncated) << c.what;
            if (c.cut)
                EXPECT_TRUE(answer["message"].is_string() &&
                            answer["message"].get<std::string>().ends_with(
                                std::string(" — loading more failed: ") + c.cut))
                    << c.what << ": " << answer["message"];
            else
                EXPECT_EQ(answer["message"], nullptr) << c.what;
        }
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(n)) << c.what;
        return grown;
    }

    // One listing, then eight at once, each within its bound.
    void within_bounds(const Case& c) {
        const std::int64_t one = growth(c, 1);
        std::cout << c.what << ": one listing grew the program by " << one / 1'000'000 << " MB" << std::endl;
        EXPECT_LE(one, kOneListing) << c.what;
        // Eight at once only once one stays within its bound: a listing that does not would need
        // gigabytes here.
        if (one > kOneListing) return;
        const std::int64_t eight = growth(c, 8);
        std::cout << c.what << ": eight at once grew it by " << eight / 1'000'000 << " MB" << std::endl;
        EXPECT_LE(eight, kEightListings) << c.what;
    }

    FakeService svc_;
    HeadlessHost host_;
};

TEST_F(ListingMemory, APageOfTinyRecordsCostsLittleMoreThanItsText) {
    const Case cases[] = {
        {"GitHub", request("github", "/gh"), 2000, true},
        {"GitLab", request("gitlab", "/gl"), 2000, true},
        {"Bitbucket workspaces", request("bitbucket", "/bbw"), 0, false},
        {"Bitbucket repositories", request("bitbucket", "/bb"), 2000, true},
        {"Bitbucket clone links", request("bitbucket", "/bbc"), 1, false},
        {"Azure DevOps", request("azure", "/az"), 2000, true},
    };
    for (const auto& c : cases) within_bounds(c);
    // The answers are the listing's usual ones: the clone address found at the end of the links.
    const std::string args = json{{"req", request("bitbucket", "/bbc")}}.dump();
    auto links = host_.call("provider_list_repos", args);
    ASSERT_TRUE(links.ok) << links.value.substr(0, 300);
    const json repo = json::parse(links.value)["repos"][0];
    EXPECT_EQ(repo["clone_url"], "c");
    EXPECT_EQ(repo["ssh_url"], nullptr);
    EXPECT_EQ(repo["full_name"], "t/n");
}

// What a listing keeps is counted as its answer writes it: a control character read as one byte
// is written as six, and a text too long to keep is not copied on its way to being refused.
TEST_F(ListingMemory, AnAnswerCostsWhatItWritesNotWhatItRead) {
    const Case cases[] = {
        {"GitHub names of control characters", request("github", "/ghc"), kSome, true, nullptr,
         "the listing reached its limit of 8388608 bytes kept"},
        {"GitHub long names", request("github", "/ghl"), kSome, true, nullptr,
         "the listing reached its limit of 8388608 bytes kept"},
        {"Azure DevOps one long name", request("azure", "/azl"), 0, true, nullptr,
         "the service sent a text longer than 16384 bytes"},
    };
    for (const auto& c : cases) within_bounds(c);
}

// A page that does not decode fails the listing with the same short text whatever it holds, and
// what the decoder says of the offending value costs what it shows, not what the value holds.
TEST_F(ListingMemory, AValueOfTheWrongTypeCostsWhatItsErrorShows) {
    const Case cases[] = {
        {"GitHub owner, a long text", request("github", "/gho"), 0, false,
         "GitHub JSON parse failed: error decoding response body"},
        {"GitHub id, a long text", request("github", "/ghi"), 0, false,
         "GitHub JSON parse failed: error decoding response body"},
        {"GitHub id, a long number", request("github", "/ghn"), 0, false,
         "GitHub JSON parse failed: error decoding response body"},
        {"GitLab id, a long text", request("gitlab", "/gli"), 0, false,
         "GitLab JSON parse failed: error decoding response body"},
        {"Azure DevOps project, a long text", request("azure", "/azp"), 0, false,
         "Azure DevOps JSON parse failed: error decoding response body"},
    };
    for (const auto& c : cases) within_bounds(c);
}

}  // namespace
}  // namespace lb
