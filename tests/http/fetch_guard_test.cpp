// The fetch URL guard, the redirect rule, the failure texts and the connected-address check, as
// pure functions: nothing here opens a connection or resolves a name.
#include <gtest/gtest.h>

#include "src/http/fetch_guard.h"
#include "src/net/http_client.h"
#include "src/net/url.h"

namespace lb {
namespace {

// Each row goes through check_fetch_url, which yields either a URL or an error text. Both outcomes
// are compared as exact strings, so a change to the normalised form or to the wording of a refusal
// fails here just as a changed decision does.
TEST(FetchGuard, AdmitsNormalisesOrRefusesUrls) {
    struct Case {
        const char* in;
        // One column serves both outcomes: the admitted rows hold an href beginning with http, the
        // refused ones a message, so the two cannot be mistaken for each other.
        const char* href_or_error;
    };
    const Case cases[] = {
        {"HTTP://Example.COM/a/./b/../c?q=1#f", "http://example.com/a/c?q=1#f"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://bücher.example/a b", "http://xn--bcher-kva.example/a%20b"},
        {"http://localhost/", "http://localhost/"},
        {"http://10.0.0.5/", "http://10.0.0.5/"},
        {"http://192.168.1.2/", "http://192.168.1.2/"},
        {"ftp://example.com/", "Unsupported URL scheme: ftp"},
        {"localhost:8080/x", "Unsupported URL scheme: localhost"},
        {"/p", "Invalid URL: relative URL without a base"},
        {"http://", "Invalid URL: empty host"},
        {"http://example.com:99999/", "Invalid URL: invalid port number"},
        {"http://example.com:8a/", "Invalid URL: invalid port number"},
        {"http://1.2.3.256/", "Invalid URL: invalid IPv4 address"},
        {"http://[1::2::3]/", "Invalid URL: invalid IPv6 address"},
        {"http://exa<mple.com/", "Invalid URL: invalid domain character"},
        {"http://\xef\xbf\xbd.example/", "Invalid URL: invalid international domain name"},
        // Blocked hosts, whatever form they are written in.
        {"http://0.0.0.0/", "Blocked URL host"},
        {"http://0/", "Blocked URL host"},
        {"http://169.254.169.254/latest", "Blocked URL host"},
        {"http://2852039166/", "Blocked URL host"},
        {"http://0xA9.0xFE.0xA9.0xFE/", "Blocked URL host"},
        {"http://[::]/", "Blocked URL host"},
        {"http://[fe80::1]/", "Blocked URL host"},
        {"http://[FD00:0EC2:0000:0000:0000:0000:0000:0254]/", "Blocked URL host"},
        {"http://METADATA.GOOGLE.INTERNAL/", "Blocked URL host"},
        {"http://a.metadata.google.internal/", "Blocked URL host"},
        {"http://metadata.goog/", "Blocked URL host"},
        {"http://metadata.google.internal.example.com/", "http://metadata.google.internal.example.com/"},
        // A final dot names the same host to the resolver.
        {"http://metadata.google.internal./", "Blocked URL host"},
        {"http://Metadata.Google.Internal../", "Blocked URL host"},
        {"http://a.metadata.google.internal./x", "Blocked URL host"},
        {"http://metadata.goog./", "Blocked URL host"},
        {"http://169.254.169.254./", "Blocked URL host"},
        {"http://metadata.google.internal.example.com./", "http://metadata.google.internal.example.com./"},
        {"http://metadata.goog.le./", "http://metadata.goog.le./"},
        // Judged by the IPv6 rules alone; the connected-address check catches it (below).
        {"http://[::ffff:169.254.169.254]/", "http://[::ffff:a9fe:a9fe]/"},
    };
    for (const auto& c : cases) {
        auto r = check_fetch_url(c.in);
        // The error is read only when no URL came back. EXPECT lets the remaining rows run after a
        // mismatch, and the input is printed to tell which row failed.
        EXPECT_EQ(r ? r->href() : r.error(), c.href_or_error) << c.in;
    }
}

// The policy is built from one flag, whether the request carries credentials, and is then asked
// about the URLs so far and the next one. It answers with a refusal text, or with nothing when the
// redirect may be followed.
TEST(FetchGuard, RedirectRule) {
    // The parse result is dereferenced unchecked, so each literal in the table below must be a
    // valid URL. The Url is returned by value and outlives the temporary result.
    auto u = [](const char* s) { return *parse_url(s); };
    struct Case {
        bool credentials;
        std::vector<const char*> chain;
        const char* next;
        const char* refusal;  // null: followed
    };
    const Case cases[] = {
        {false, {"http://a/", "http://a/1", "http://a/2", "http://a/3"}, "http://a/4", nullptr},
        {false,
         {"http://a/", "http://a/1", "http://a/2", "http://a/3", "http://a/4"},
         "http://a/5",
         "too many redirects"},
        {false, {"http://a/"}, "http://169.254.169.254/", "blocked redirect target"},
        {true, {"http://a/"}, "http://[fe80::2]/", "blocked redirect target"},
        {false, {"http://a/"}, "http://metadata.google.internal./", "blocked redirect target"},
        {false, {"https://a/"}, "http://a/", "insecure redirect downgrade"},
        {false, {"http://a/"}, "https://a/", nullptr},
        {true, {"http://a/"}, "https://a/", "cross-origin redirect blocked with auth headers"},
        {true, {"https://a/"}, "https://a:443/x", nullptr},
        {true, {"https://a/"}, "https://b/", "cross-origin redirect blocked with auth headers"},
        {true,
         {"https://a/", "https://a/other"},
         "https://b/",
         "cross-origin redirect blocked with auth headers"},
        {true, {"http://a:1/"}, "http://a:2/", "cross-origin redirect blocked with auth headers"},
        {false, {"http://a/"}, "http://b/", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<Url> chain;
        for (auto* s : c.chain) chain.push_back(u(s));
        auto refusal = fetch_redirect_policy(c.credentials)(chain, u(c.next));
        // A missing refusal is turned into the word "followed" on both sides, so that one
        // comparison covers both outcomes and a null pointer never reaches it.
        EXPECT_EQ(refusal.value_or("followed"), c.refusal ? c.refusal : "followed") << c.next;
    }
}

// Callers see these texts, so the prefix and the unchanged description after it are both compared
// in full.
TEST(FetchGuard, FailureTexts) {
    struct Case {
        HttpFailure kind;
        const char* description;
        const char* text;
    };
    // The kind alone does not always settle the prefix. A Send failure gets ENOTFOUND when its
    // description is the DNS cache one, but keeps its bare text for a certificate problem. The
    // reverse holds for Body: its description starts with "Timeout was reached", yet no timeout
    // prefix is added, since the kind is not Timeout.
    const Case cases[] = {
        {HttpFailure::Timeout, "Timeout was reached", "timeout: Timeout was reached"},
        {HttpFailure::Connect, "Couldn't connect to server", "ECONNREFUSED: Couldn't connect to server"},
        {HttpFailure::Resolve, "Couldn't resolve host name: Could not resolve host: nowhere.invalid",
         "ENOTFOUND: Couldn't resolve host name: Could not resolve host: nowhere.invalid"},
        {HttpFailure::Send, "DNS cache failure", "ENOTFOUND: DNS cache failure"},
        {HttpFailure::Send, "SSL peer certificate was not OK", "SSL peer certificate was not OK"},
        {HttpFailure::Redirect, "too many redirects", "too many redirects"},
        {HttpFailure::Invalid, "invalid HTTP header value for X", "invalid HTTP header value for X"},
        {HttpFailure::Body, "Timeout was reached: slow body", "Timeout was reached: slow body"},
    };
    for (const auto& c : cases) {
        // The last two values are the same for every row, so the expected text can differ only
        // through the kind and the description.
        HttpError e{c.kind, c.description, 0, std::nullopt};
        EXPECT_EQ(classify_fetch_error(e), c.text);
    }
}

// An IPv6 address that carries an IPv4 address takes the class of the inner one, otherwise a
// blocked or loopback target could be reached through its translated spelling.
TEST(FetchGuard, ConnectedAddressClasses) {
    struct Case {
        const char* ip;
        AddressClass cls;
    };
    const Case cases[] = {
        {"169.254.169.254", AddressClass::Blocked},
        {"0.0.0.0", AddressClass::Blocked},
        {"::", AddressClass::Blocked},
        {"fe80::1", AddressClass::Blocked},
        {"fd00:ec2::254", AddressClass::Blocked},
        {"::ffff:169.254.169.254", AddressClass::Blocked},
        {"64:ff9b::a9fe:a9fe", AddressClass::Blocked},
        {"2002:a9fe:a9fe::1", AddressClass::Blocked},
        // SIIT (::ffff:0:0/96) and local-use NAT64 (64:ff9b:1::/48, the IPv4 address where a
        // translator prefix of 48, 56, 64 or 96 bits puts it) carry an IPv4 address too.
        {"::ffff:0:169.254.169.254", AddressClass::Blocked},
        {"::ffff:0:0.0.0.0", AddressClass::Blocked},
        {"::ffff:0:127.0.0.1", AddressClass::Loopback},
        {"::ffff:0:10.0.0.1", AddressClass::Private},
        {"::ffff:0:93.184.216.34", AddressClass::Public},
        {"64:ff9b:1::a9fe:a9fe", AddressClass::Blocked},
        {"64:ff9b:1:a9fe:a9:fe00::", AddressClass::Blocked},
        {"64:ff9b:1:a9:fe:a9fe::", AddressClass::Blocked},
        {"64:ff9b:1:0:a9:fea9:fe00:0", AddressClass::Blocked},
        {"64:ff9b:1:ab00::a9fe:a9fe", AddressClass::Blocked},
        {"64:ff9b:1::7f00:1", AddressClass::Loopback},
        {"64:ff9b:1:7f:0:1::", AddressClass::Loopback},
        {"64:ff9b:1::c0a8:1", AddressClass::Private},
        {"64:ff9b:1::5db8:d822", AddressClass::Public},
        {"64:ff9b:1:5d:b8:d822::", AddressClass::Public},
        {"64:ff9b:1::", AddressClass::Blocked},
        {"64:ff9b:2::a9fe:a9fe", AddressClass::Public},
        {"127.0.0.1", AddressClass::Loopback},
        {"::1", AddressClass::Loopback},
        {"::ffff:127.0.0.1", AddressClass::Loopback},
        {"10.1.2.3", AddressClass::Private},
        {"172.16.0.1", AddressClass::Private},
        {"192.168.0.1", AddressClass::Private},
        {"fd12::1", AddressClass::Private},
        {"93.184.216.34", AddressClass::Public},
        {"2606:4700::1111", AddressClass::Public},
    };
    for (const auto& c : cases) {
        auto cls = classify_address(c.ip);
        // An address that cannot be classified gives an empty result, so this must stop the test
        // before the next line dereferences it.
        ASSERT_TRUE(cls) << c.ip;
        EXPECT_EQ(*cls, c.cls) << c.ip;
    }
}

// Every range the check knows, at its edges: the last address before it, its first and last, and
// the first after it (or, for the forms that carry an IPv4 address, an address that tells whether
// the form was recognised).
TEST(FetchGuard, ConnectedAddressRangeEdges) {
    constexpr auto B = AddressClass::Blocked, L = AddressClass::Loopback, P = AddressClass::Private,
                   U = AddressClass::Public;
    struct Case {
        const char* ip;
        AddressClass cls;
    };
    const Case cases[] = {
        // 0.0.0.0/8
        {"0.0.0.0", B},
        {"0.255.255.255", B},
        {"1.0.0.0", U},
        // 10.0.0.0/8
        {"9.255.255.255", U},
        {"10.0.0.0", P},
        {"10.255.255.255", P},
        {"11.0.0.0", U},
        // 100.64.0.0/10, the shared address space
        {"100.63.255.255", U},
        {"100.64.0.0", P},
        {"100.127.255.255", P},
        {"100.128.0.0", U},
        // 127.0.0.0/8
        {"126.255.255.255", U},
        {"127.0.0.0", L},
        {"127.255.255.255", L},
        {"128.0.0.0", U},
        // 169.254.0.0/16
        {"169.253.255.255", U},
        {"169.254.0.0", B},
        {"169.254.255.255", B},
        {"169.255.0.0", U},
        // 172.16.0.0/12
        {"172.15.255.255", U},
        {"172.16.0.0", P},
        {"172.31.255.255", P},
        {"172.32.0.0", U},
        // 192.168.0.0/16
        {"192.167.255.255", U},
        {"192.168.0.0", P},
        {"192.168.255.255", P},
        {"192.169.0.0", U},
        // :: and ::1, then the IPv4-compatible ::/96
        {"::", B},
        {"::1", L},
        {"::2", B},
        {"::7f00:1", L},
        {"::ffff:ffff", U},
        {"::1:7f00:1", U},
        // IPv4-mapped ::ffff:0:0/96 and SIIT ::ffff:0:0:0/96
        {"::fffe:7f00:1", U},
        {"::ffff:0:0", B},
        {"::ffff:7fff:ffff", L},
        {"::1:ffff:7f00:1", U},
        {"::fffe:0:7f00:1", U},
        {"::ffff:0:0:0", B},
        {"::ffff:0:7fff:ffff", L},
        {"::1:ffff:0:7f00:1", U},
        // NAT64 64:ff9b::/96 and local-use NAT64 64:ff9b:1::/48
        {"64:ff9a:ffff:ffff:ffff:ffff:7f00:1", U},
        {"64:ff9b::", B},
        {"64:ff9b::7fff:ffff", L},
        {"64:ff9b::1:7f00:1", U},
        {"64:ff9b:1::7f00:1", L},
        {"64:ff9b:1:ffff::7f00:1", L},
        {"64:ff9b:2::7f00:1", U},
        // 6to4 2002::/16
        {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", U},
        {"2002::", B},
        {"2002:7fff:ffff:ffff:ffff:ffff:ffff:ffff", L},
        {"2003:7f00:1::", U},
        // unique local fc00::/7
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", U},
        {"fc00::", P},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", P},
        {"fe00::", U},
        // link-local fe80::/10
        {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", U},
        {"fe80::", B},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", B},
        {"fec0::", U},
        // the AWS metadata service fd00:ec2::254 among its unique local neighbours
        {"fd00:ec2::253", P},
        {"fd00:ec2::254", B},
        {"fd00:ec2::255", P},
    };
    for (const auto& c : cases) {
        auto cls = classify_address(c.ip);
        // Checked per row because the class is dereferenced next; the address in the message
        // identifies the failing edge.
        ASSERT_TRUE(cls) << c.ip;
        EXPECT_EQ(*cls, c.cls) << c.ip;
    }
}

// A Location header may be relative, so it has to become a full URL before the redirect rule can
// judge its host and origin.
TEST(FetchGuard, RedirectLocationsResolveAgainstTheCurrentUrl) {
    // The unusual port, the two-segment path and the query are there so that a part wrongly kept
    // or lost shows up in the result.
    auto base = *parse_url("http://h:81/a/b?q");
    struct Case {
        const char* ref;
        const char* href;
    };
    // A relative path replaces the last segment, so c gives /a/c and ../c climbs to /c. ?x keeps
    // /a/b and replaces only the query. //o:82/p keeps nothing but the scheme, and a full URL
    // ignores the base. The base's own query q survives in none of them.
    const Case cases[] = {
        {"c", "http://h:81/a/c"},    {"/c", "http://h:81/c"},       {"../c", "http://h:81/c"},
        {"?x", "http://h:81/a/b?x"}, {"//o:82/p", "http://o:82/p"}, {"https://x/", "https://x/"},
    };
    for (const auto& c : cases) {
        auto r = resolve_url(base, c.ref);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->href(), c.href) << c.ref;
    }
}

}  // namespace
}  // namespace lb
