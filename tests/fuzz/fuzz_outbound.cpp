// What the outbound HTTP code reads from outside: URLs the interface and servers hand over
// (request URLs, redirect locations, next-page links), the "link" and "x-next-page" headers, and
// the hosting services' answer bodies.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/provider_answers.h"
#include "src/http/fetch_guard.h"
#include "src/net/url.h"
#include "src/providers/page_links.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto text = as_text(data, size);

    if (auto url = lb::parse_url(text)) {
        const std::string href = url->href();
        auto again = lb::parse_url(href);
        check(again.has_value(), "a serialized URL parses again", href);
        check(again->host == url->host, "a serialized URL keeps its host", href);
        if (url->host && (url->scheme == "http" || url->scheme == "https")) {
            for (char c : *url->host)
                check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
                          c != '/' && c != '@' && c != '?' && c != '#',
                      "a host is plain ASCII without delimiters", *url->host);
        }
        auto rel = lb::resolve_url(*url, "../x?y#z");
        (void)rel;
    }
    (void)lb::check_fetch_url(text);

    const lb::HttpHeaders headers = {{"Link", std::string(text)}, {"X-Next-Page", std::string(text)}};
    if (auto next = lb::next_page_from_link(headers))
        check(contains(text, *next), "a next link is a piece of the header", *next);
    (void)lb::next_page_from_header(headers, "https://example.com/api/projects?membership=true&page=1");
    (void)lb::same_origin(text, "https://example.com/");

    (void)lb::decode_github_page(text);
    // A text past a limit is kept only in part, and changes nothing else: the page decodes, or
    // fails with its reason, as when read whole, and each text kept is the whole one or, past the
    // limit, a longer start of it.
    std::vector<lb::GhRepo> whole, cut;
    auto read_whole = lb::decode_github_page(text, [&](lb::GhRepo&& r) { whole.push_back(std::move(r)); });
    auto read_cut = lb::decode_github_page(
        text, [&](lb::GhRepo&& r) { cut.push_back(std::move(r)); }, 4);
    check(read_whole.has_value() == read_cut.has_value() &&
              (read_whole || read_whole.error() == read_cut.error()),
          "a text limit changes no page's outcome", text);
    check(whole.size() == cut.size(), "a text limit hands over every record", text);
    for (std::size_t i = 0; i < whole.size() && i < cut.size(); ++i) {
        for (auto [w, c] :
             {std::pair(&whole[i].name, &cut[i].name), std::pair(&whole[i].full_name, &cut[i].full_name),
              std::pair(&whole[i].owner.login, &cut[i].owner.login)}) {
            check(w->size() <= 4 ? *c == *w : c->size() > 4 && w->starts_with(*c),
                  "a text past the limit is a longer start of it", *w);
        }
    }
    (void)lb::decode_gitlab_page(text);
    (void)lb::decode_bitbucket_workspaces(text);
    (void)lb::decode_bitbucket_repos(text);
    (void)lb::decode_azure_list(text);
    return 0;
}
