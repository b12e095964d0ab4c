#include "src/git/commit/commit_args.h"

#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"

namespace lb {

namespace {

// Decodes the code point at `i` and advances `i` past it. An invalid sequence yields one byte as
// U+FFFD, which is not white space.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || b > 0xF4 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

bool contains_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != s.npos;
}

}  // namespace

bool contains_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (is_unicode_space(next_code_point(s, i))) return true;
    }
    return false;
}

bool is_valid_co_author(std::string_view text) {
    auto split = text.find(" <");
    if (split == text.npos) return false;
    std::string_view name = text.substr(0, split);
    std::string_view rest = text.substr(split + 2);
    if (rest.empty() || text.back() != '>') return false;
    // The final ">" belongs to the text and lies inside `rest`, which is not empty.
    std::string_view address = rest.substr(0, rest.size() - 1);
    if (trim_unicode(name).empty() || contains_any(name, "<>\n\r")) return false;
    if (trim_unicode(name).size() != name.size()) return false;
    if (address.empty() || contains_any(address, "<>\n\r") || contains_unicode_space(address)) return false;
    return address.find('@') != address.npos;
}

Result<std::vector<std::string>> build_commit_args(std::string_view message, bool amend, bool no_verify,
                                                   const std::vector<std::string>& co_authors) {
    std::vector<std::string> args = {"commit", "-m", std::string(message)};
    if (amend) args.emplace_back("--amend");
    if (no_verify) args.emplace_back("--no-verify");
    for (const auto& raw : co_authors) {
        std::string_view co = trim_unicode(raw);
        if (!is_valid_co_author(co)) {
            return invalid_argument_error("co-author must be \"Name <email>\": " + std::string(co));
        }
        args.emplace_back("--trailer");
        args.push_back("Co-authored-by: " + std::string(co));
    }
    return args;
}

std::vector<std::string> commit_readback_args() {
    auto args = build_log_args(1, 0, false).argv();
    // "--" keeps a work-tree file named HEAD from making the revision ambiguous.
    args.emplace_back("HEAD");
    args.emplace_back("--");
    return args;
}

}  // namespace lb
