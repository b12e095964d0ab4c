#include "src/providers/page_links.h"

#include <algorithm>
#include <vector>

#include "src/git/process/text.h"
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

bool ows(char c) {
    return c == ' ' || c == '\t';
}

// The link-values of a "link" header (RFC 8288): it is split at each comma that stands neither in
// a quoted string nor in a target's "<...>", where a URL may hold commas of its own. A "<" opens a
// target only at the start of a link-value, after white space at most.
std::vector<std::string_view> link_values(std::string_view v) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    bool at_start = true;
    // The first ">" at or after `i` once looked for: found again only when passed, so that a
    // header of many "<" and no ">" is read once, not once for each.
    std::size_t close = 0;
    while (i < v.size()) {
        const char c = v[i];
        if (at_start && ows(c)) {
            ++i;
            continue;
        }
        if (at_start && c == '<') {
            at_start = false;
            if (close != std::string_view::npos && close <= i) close = v.find('>', i + 1);
            i = close == std::string_view::npos ? i + 1 : close + 1;
            continue;
        }
        at_start = false;
        if (c == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c == ',') {
            out.push_back(v.substr(start, i - start));
            start = i + 1;
            at_start = true;
        }
        ++i;
    }
    out.push_back(v.substr(std::min(start, v.size())));
    return out;
}

// The target between "<" and ">" at the start of a link-value, taken unchanged; the link-value is
// left at what follows the ">". None when the link-value does not start with a target.
std::optional<std::string_view> link_target(std::string_view& link) {
    while (!link.empty() && ows(link.front())) link.remove_prefix(1);
    if (link.empty() || link.front() != '<') return std::nullopt;
    const auto close = link.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view target = link.substr(1, close - 1);
    link.remove_prefix(close + 1);
    return target;
}

// A quoted string at the start of `in` (which starts with its quote), its escapes undone; `in` is
// left after its closing quote. One that never closes ends with the text.
std::string quoted_string(std::string_view& in) {
    std::string out;
    std::size_t i = 1;
    for (; i < in.size() && in[i] != '"'; ++i) {
        if (in[i] == '\\') {
            if (++i == in.size()) break;
        }
        out += in[i];
    }
    in.remove_prefix(std::min(i + 1, in.size()));
    return out;
}

// The value of the first "rel" parameter of a link-value's parameters (`params`, what follows its
// target): parameters are ";"-separated, names without regard to case, values a token or a quoted
// string that may hold ";" and ",". Empty when there is none; a later "rel" does not count.
std::string first_rel(std::string_view params) {
    auto skip_ows = [&] {
        while (!params.empty() && ows(params.front())) params.remove_prefix(1);
    };
    for (;;) {
        skip_ows();
        if (params.empty() || params.front() != ';') return {};
        params.remove_prefix(1);
        skip_ows();
        const auto name_end = std::min(params.find_first_of(" \t=;,"), params.size());
        const std::string_view name = params.substr(0, name_end);
        params.remove_prefix(name_end);
        skip_ows();
        std::string value;
        if (!params.empty() && params.front() == '=') {
            params.remove_prefix(1);
            skip_ows();
            if (!params.empty() && params.front() == '"') {
                value = quoted_string(params);
            } else {
                const auto end = std::min(params.find_first_of(";,"), params.size());
                value = std::string(params.substr(0, end));
                params.remove_prefix(end);
            }
        }
        if (ascii_lowercase(name) == "rel") return value;
        skip_ows();
        if (params.empty() || params.front() == ',') return {};
    }
}

}  // namespace

std::optional<std::string> next_page_from_link(const HttpHeaders& headers) {
    const std::string* value = find_header(headers, "link");
    if (!value || !plain_header_value(*value)) return std::nullopt;
    for (std::string_view link : link_values(*value)) {
        auto target = link_target(link);
        if (!target) continue;
        const std::string rel = first_rel(link);
        std::string_view types = rel;
        // The relation types, separated by blanks, compared without regard to case.
        while (!types.empty()) {
            const auto start = types.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            types.remove_prefix(start);
            const auto end = std::min(types.find_first_of(" \t"), types.size());
            if (ascii_lowercase(types.substr(0, end)) == "next") return std::string(*target);
            types.remove_prefix(end);
        }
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
