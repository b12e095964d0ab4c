// The fetch URL guard, the redirect rule, the failure texts and the connected-address check, as
// pure functions: nothing here opens a connection or resolves a name.
#include <gtest/gtest.h>

#include "src/http/fetch_guard.h"
#include "src/net/http_client.h"
#include "src/net/url.h"

namespace lb {
namespace {

TEST(FetchGuard, AdmitsNormalisesOrRefusesUrls) {
    struct Case {
        const char* in;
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
        // Judged by the IPv6 rules alone; the connected-address check catches it (below).
        {"http://[::ffff:169.254.169.254]/", "http://[::ffff:a9fe:a9fe]/"},
    };
    for (const auto& c : cases) {
        auto r = check_fetch_url(c.in);
        EXPECT_EQ(r ? r->href() : r.error(), c.href_or_error) << c.in;
    }
}

TEST(FetchGuard, RedirectRule) {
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
        EXPECT_EQ(refusal.value_or("followed"), c.refusal ? c.refusal : "followed") << c.next;
    }
}

TEST(FetchGuard, FailureTexts) {
    struct Case {
        HttpFailure kind;
        const char* description;
        const char* text;
    };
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
        HttpError e{c.kind, c.description, 0, std::nullopt};
        EXPECT_EQ(classify_fetch_error(e), c.text);
    }
}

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
        ASSERT_TRUE(cls) << c.ip;
        EXPECT_EQ(*cls, c.cls) << c.ip;
    }
}

TEST(FetchGuard, RedirectLocationsResolveAgainstTheCurrentUrl) {
    auto base = *parse_url("http://h:81/a/b?q");
    struct Case {
        const char* ref;
        const char* href;
    };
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
