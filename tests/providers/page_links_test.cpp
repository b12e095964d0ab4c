// Next-page pointers of the hosting services and the origin check they pass.
#include <gtest/gtest.h>

#include "src/providers/page_links.h"

namespace lb {
namespace {

// The header is read by its grammar (RFC 8288): commas split links only outside a target's "<...>"
// and outside quoted strings, parameter names and relation types go without regard to case, and
// only a link's first "rel" counts.
TEST(PageLinks, LinkHeader) {
    struct Case {
        const char* value;
        const char* next;  // null: none
    };
    const Case cases[] = {
        {R"(<https://a/p1>; rel="prev", <https://a/p0>; rel="first", <https://a/p3>; rel="next", <https://a/p9>; rel="last")",
         "https://a/p3"},
        {R"(<https://a/p3>; rel = "next")", "https://a/p3"},
        {R"(<https://a/p3>;rel=next)", "https://a/p3"},
        {R"(<https://a/p3>; REL="NEXT")", "https://a/p3"},
        {"<https://a/p3>\t;\trel=\"next\"\t", "https://a/p3"},
        {R"(https://a/p3; rel="next")", nullptr},
        {R"(<https://a/p3>)", nullptr},
        {R"(<https://a/p3>; rel)", nullptr},
        {R"(<https://a/p3>; rel="nextpage")", nullptr},
        {R"(<https://a/p3>; title="next")", nullptr},
        // Commas inside the target.
        {R"(<https://a/p?x=1,2>; rel="next")", "https://a/p?x=1,2"},
        {R"(<https://a/p?x=1%2C2>; rel="next")", "https://a/p?x=1%2C2"},
        {R"(<https://a/u?per_page=100&sort=updated&affiliation=owner,collaborator,organization_member&page=2>; rel="next", <https://a/u?per_page=100&sort=updated&affiliation=owner,collaborator,organization_member&page=7>; rel="last")",
         "https://a/u?per_page=100&sort=updated&affiliation=owner,collaborator,organization_member&page=2"},
        {R"(<https://a/p?a=1,2>; rel="prev", <https://a/p?b=3,4>; rel="next")", "https://a/p?b=3,4"},
        // Quoted parameters holding commas, semicolons, a target and escaped quotes.
        {R"(<https://a/p1>; title="a, b"; rel="next")", "https://a/p1"},
        {R"(<https://a/p1>; title="x, <https://a/p2>; rel=next"; rel="prev")", nullptr},
        {R"(<https://a/p1>; title="say \"hi, there\"; ok"; rel="next")", "https://a/p1"},
        {R"(<https://a/p1>; title="a, b", <https://a/p2>; rel="next")", "https://a/p2"},
        // Several relation types; only the first "rel" of a link.
        {R"(<https://a/p2>; rel="next last")", "https://a/p2"},
        {R"(<https://a/p2>; rel="prev  Next")", "https://a/p2"},
        {R"(<https://a/p2>; rel="prev"; rel="next")", nullptr},
        {R"(<https://a/p2>; rel="next"; rel="prev")", "https://a/p2"},
        {R"(<https://a/p2>; type="text/html"; rel="next")", "https://a/p2"},
        // Malformed links are passed over, the others still read.
        {R"(<https://a/p1; rel="next")", nullptr},
        {R"(<https://a/p1> junk; rel="next")", nullptr},
        {R"(; rel="next")", nullptr},
        {R"(junk, <https://a/p2>; rel="next")", "https://a/p2"},
        {R"(, , <https://a/p2>; rel="next",)", "https://a/p2"},
        {R"(<https://a/p2>; rel="next)", "https://a/p2"},
        {R"(<https://a/p1>; title="open, <https://a/p2>; rel="next")", nullptr},
        {"", nullptr},
        {"<https://a/\xc3\xa9>; rel=\"next\"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = next_page_from_link({{"Link", c.value}});
        EXPECT_EQ(r.value_or("none"), c.next ? c.next : "none") << c.value;
    }
    EXPECT_FALSE(next_page_from_link({}));
    // Only the first "link" header is read.
    EXPECT_EQ(next_page_from_link(
                  {{"Link", R"(<https://a/p1>; rel="prev")"}, {"Link", R"(<https://a/p2>; rel="next")"}}),
              std::nullopt);
}

TEST(PageLinks, NextPageHeader) {
    struct Case {
        const char* value;
        const char* url;
        const char* next;
    };
    const Case cases[] = {
        {"3", "https://g/api/projects?membership=true&page=2&per_page=5",
         "https://g/api/projects?membership=true&per_page=5&page=3"},
        {"3", "https://g/p?a=1", "https://g/p?a=1&page=3"},
        {"3", "https://g/p", "https://g/p?page=3"},
        {" 2 ", "https://g/p?q=a+b&c=x%2Cy", "https://g/p?q=a+b&c=x%2Cy&page=2"},
        {"", "https://g/p", nullptr},
        {"  ", "https://g/p", nullptr},
        {"2", "/relative", nullptr},
    };
    for (const auto& c : cases) {
        auto r = next_page_from_header({{"X-Next-Page", c.value}}, c.url);
        EXPECT_EQ(r.value_or("none"), c.next ? c.next : "none") << c.value << " " << c.url;
    }
}

TEST(PageLinks, SameOrigin) {
    EXPECT_TRUE(same_origin("https://a/x", "https://a:443/y"));
    EXPECT_TRUE(same_origin("https://A/x", "https://a/"));
    EXPECT_FALSE(same_origin("http://a/", "https://a/"));
    EXPECT_FALSE(same_origin("https://a/", "https://b/"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:1/", "http://127.0.0.1:2/"));
    EXPECT_FALSE(same_origin("/x", "https://a/"));
    EXPECT_FALSE(same_origin("", ""));
}

}  // namespace
}  // namespace lb
