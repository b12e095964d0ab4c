#include "src/providers/page_links.h"

#include <algorithm>

#include "src/net/url.h"

namespace lb {

namespace {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> next_page_from_link(const HttpHeaders& headers) {
    const std::string* value = find_header(headers, "link");
    if (!value || !plain_header_value(*value)) return std::nullopt;
    std::string_view rest = *value;
    for (;;) {
        auto comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        auto semi = entry.find(';');
        if (semi != std::string_view::npos) {
            std::string_view target = entry.substr(0, semi);
            std::string_view params = entry.substr(semi + 1);
            for (;;) {
                auto next = params.find(';');
                std::string param(trim(params.substr(0, next)));
                std::erase(param, ' ');
                if (param == "rel=\"next\"") {
                    std::string_view t = trim(target);
                    if (t.size() >= 2 && t.front() == '<' && t.back() == '>')
                        return std::string(t.substr(1, t.size() - 2));
                    break;
                }
                if (next == std::string_view::npos) break;
                params.remove_prefix(next + 1);
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::optional<std::string> next_page_from_header(const HttpHeaders& headers, std::string_view request_url) {
    const std::string* value = find_header(headers, "x-next-page");
    if (!value || !plain_header_value(*value)) return std::nullopt;
    std::string_view page = trim(*value);
    if (page.empty()) return std::nullopt;
    auto url = parse_url(request_url);
    if (!url) return std::nullopt;
    auto pairs = url->query ? parse_form(*url->query) : std::vector<std::pair<std::string, std::string>>{};
    std::erase_if(pairs, [](const auto& p) { return p.first == "page"; });
    pairs.emplace_back("page", std::string(page));
    url->query = serialize_form(pairs);
    return url->href();
}

bool same_origin(std::string_view a, std::string_view b) {
    auto ua = parse_url(a);
    auto ub = parse_url(b);
    return ua && ub && same_origin(*ua, *ub);
}

}  // namespace lb
