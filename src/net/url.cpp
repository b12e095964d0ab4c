/*
 * Turns URL text into a Url with canonical parts and writes such a Url back as text. parse_url
 * cuts its input from left to right into scheme, authority, path, query and fragment, hands the
 * host to parse_host and percent-encodes the remaining parts. resolve_url builds an absolute text
 * from a base and a reference and passes it through parse_url, so both give the same normal form.
 * Form data and IP address texts have converters of their own, of which parse_ipv6 also serves
 * bracketed hosts. No state is kept between calls, and malformed input is reported through the
 * return value.
 */
#include "src/net/url.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>

namespace lb {

namespace {

// Plain ASCII ranges, independent of the locale; a byte of 0x80 or more, negative where char is
// signed, is no letter.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Accepts both cases and gives 0 to 15, or -1 for other characters, which callers test before
// using the digit.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Compares exactly, so the scheme must already be in lower case. The answer decides in parse_url
// whether a backslash counts as a slash, whether the host is treated as a domain or IPv4 address,
// and whether dot segments are removed.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Takes an unsigned byte so that both halves index the table from 0 to 15; 0xE9 becomes "%E9".
void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// Copies `s`, percent-encoding controls, space, non-ASCII bytes and the bytes of `extra`.
std::string encode_set(std::string_view s, std::string_view extra) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        // A "%" is encoded only when `extra` names it, and no caller here does, so escapes already
        // in the input are not encoded twice: "a%20b" stays as it is.
        if (b <= 0x20 || b >= 0x7f || extra.find(c) != std::string_view::npos)
            percent_encode_byte(out, b);
        else
            out += c;
    }
    return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A "%" without two hex digits after
// it is copied unchanged instead of failing.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_value(s[i + 1]);
            int l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x); none on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" has no digits left and counts as zero. A lone "0" keeps its digit, since both
    // prefixes need two characters.
    if (s.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : s) {
        int d = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
        // An 8 or 9 after a leading 0 fails here: "010" is 8, but "08" is no number.
        if (d < 0 || d >= radix) return std::nullopt;
        n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // The cap also keeps the next multiplication, by at most 16, within 64 bits however many
        // digits follow.
        if (n > 0xffffffffull * 256) n = 0xffffffffull * 256;  // saturate; anything this large fails
    }
    return n;
}

// Whether the last label of a domain is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
    // One trailing dot does not start a new label, so "1.2.3.4." still counts as an address.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    // Digits are enough even when they are not valid octal: "x.09" goes to parse_ipv4_host and
    // fails there instead of passing as a domain.
    if (std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
    return false;
}

// Gives the value a type other than the std::string of the error, so a string returned from the
// host parsers means failure.
struct Host {
    std::string text;
};

// Accepts one to four parts, the last of which fills the bytes the others leave: "127.1" and
// "0x7f000001" both become 127.0.0.1.
Expected<Host, std::string> parse_ipv4_host(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Only one empty part at the end is dropped; an empty part elsewhere fails in ipv4_number.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::string("invalid IPv4 address");
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::string("invalid IPv4 address");
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return std::string("invalid IPv4 address");
    // With n parts the last may use 5 - n bytes: four parts give a limit of 256, two give 2^24 and
    // one gives 2^32.
    std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return std::string("invalid IPv4 address");
    std::uint64_t addr = nums.back();
    // The leading parts take the bytes from the top: for "127.1", 127 is shifted by 24 and added
    // to 1.
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
    return Host{std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
                std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255)};
}

std::string serialize_ipv6(const std::array<std::uint8_t, 16>& a) {
    std::uint16_t pieces[8];
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    // The longest run of two or more zero pieces (the first of equal ones) is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // An earlier piece has already written its own ":", so one more completes the "::";
            // only a run at the start needs both. The pieces 1,0,0,0,0,0,0,1 come out as "[1::1]".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::string piece;
        std::uint16_t v = pieces[i];
        // The body runs at least once, so a zero piece outside the compressed run still prints
        // "0".
        do {
            piece.insert(piece.begin(), kHex[v & 15]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// The length is explicit because the literal begins with a NUL, at which a view built from the
// bare pointer would end.
constexpr std::string_view kForbiddenDomain = std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 19);

// Expects the host without its port. Brackets mean IPv6, a host of a non-special scheme is only
// percent-encoded, and the rest is handled as a domain that may prove to be an IPv4 address.
Expected<Host, std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here too, so the substr below has two brackets to drop.
        if (input.back() != ']') return std::string("invalid IPv6 address");
        auto a = parse_ipv6(input.substr(1, input.size() - 2));
        if (!a) return std::string("invalid IPv6 address");
        return Host{serialize_ipv6(*a)};
    }
    if (!special) return Host{encode_set(input, "")};  // an opaque host, compared as written
    // Decoding comes before the domain checks, so "%2F" meets the forbidden-character test as "/"
    // and "%31" meets the IPv4 test as "1".
    std::string domain = percent_decode(input);
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    if (ascii) {
        out = domain;
        std::transform(out.begin(), out.end(), out.begin(), lower);
        bool punycode = out.rfind("xn--", 0) == 0 || out.find(".xn--") != std::string::npos;
        if (punycode) {
            char* back = nullptr;
            // Serves only to validate the punycode labels: the decoded text is freed and `out`
            // keeps its ASCII form.
            if (idn2_to_unicode_8z8z(out.c_str(), &back, 0) != IDN2_OK)
                return std::string("invalid international domain name");
            idn2_free(back);
        }
    } else {
        char* converted = nullptr;
        // Non-transitional processing keeps "ß" as a character of its own instead of mapping it to
        // "ss". The library allocates the result, so it is copied and then released with
        // idn2_free.
        int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || !converted) return std::string("invalid international domain name");
        out = converted;
        idn2_free(converted);
        std::transform(out.begin(), out.end(), out.begin(), lower);
    }
    if (out.empty()) return std::string("invalid international domain name");
    for (char c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || kForbiddenDomain.find(c) != std::string_view::npos)
            return std::string("invalid domain character");
    }
    // Tested on the finished text, because decoding and IDNA mapping can both produce digits. Once
    // the last label is numeric, the host either parses as IPv4 or fails; it is not kept as a
    // domain.
    if (ends_in_number(out)) return parse_ipv4_host(out);
    return Host{out};
}

// Removes "." and ".." segments of an absolute path ("/a/./b/../c" gives "/a/c").
std::string normalize_path(std::string_view path) {
    std::vector<std::string> segs;
    std::size_t i = 1;  // past the leading "/"
    bool trailing = false;
    // The bound includes the size so that the empty segment after a final "/" is seen: "/a/"
    // yields "a" and "", which join to "/a/" again.
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        std::string_view seg =
            path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        std::string lowered(seg);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
        bool last = slash == std::string_view::npos;
        // Encoded dots count as dots, with "e" in either case; the lowered copy is used only for
        // comparing, and the segment is stored as written. A ".." at the root has nothing to
        // remove.
        if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
            if (!segs.empty()) segs.pop_back();
            trailing = true;
        } else if (lowered == "." || lowered == "%2e") {
            trailing = true;
        } else {
            segs.emplace_back(seg);
            trailing = false;
        }
        if (last) break;
        i = slash + 1;
    }
    std::string out;
    for (const auto& s : segs) out += "/" + s;
    // A path ending in a dot segment keeps a final slash: "/a/b/.." gives "/a/", and "/a/.." gives
    // "/".
    if (trailing || out.empty()) out += "/";
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<std::uint16_t> Url::effective_port() const {
    return port ? port : default_port(scheme);
}

std::string Url::without_fragment() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    // A path starting "//" without a host would read back as an authority.
    if (!host && path.starts_with("//")) out += "/.";
    out += path;
    if (query) out += "?" + *query;
    return out;
}

std::string Url::href() const {
    std::string out = without_fragment();
    if (fragment) out += "#" + *fragment;
    return out;
}

Expected<Url, std::string> parse_url(std::string_view text) {
    if (text.size() >= (std::size_t{1} << 32)) return std::string("URLs more than 4 GB are not supported");
    // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    // Tabs and line breaks go before anything is split, so a scheme or host broken across two
    // lines is read as one word.
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    std::size_t i = 0;
    if (input.empty() || !is_alpha(input[0])) return std::string("relative URL without a base");
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return std::string("relative URL without a base");
    url.scheme = input.substr(0, i);
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
    ++i;
    const bool special = is_special(url.scheme);
    std::string_view rest(input);
    rest.remove_prefix(i);

    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special && url.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }
    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            url.userinfo = encode_set(authority.substr(0, at), "\"#<>?`{}/;=@[\\]^|");
            // The first ":" separates the password, which stays unencoded as a separator.
            authority.remove_prefix(at + 1);
        }
        std::string_view hostport = authority;
        std::string_view port_text;
        bool has_port = false;
        // Colons inside the brackets belong to the address, so a port is looked for only after the
        // "]".
        if (!hostport.empty() && hostport.front() == '[') {
            auto close = hostport.find(']');
            if (close == std::string_view::npos) return std::string("invalid IPv6 address");
            if (close + 1 < hostport.size()) {
                if (hostport[close + 1] != ':') return std::string("invalid IPv6 address");
                port_text = hostport.substr(close + 2);
                has_port = true;
            }
            hostport = hostport.substr(0, close + 1);
        } else {
            auto colon = hostport.find(':');
            if (colon != std::string_view::npos) {
                port_text = hostport.substr(colon + 1);
                hostport = hostport.substr(0, colon);
                has_port = true;
            }
        }
        if (hostport.empty()) {
            if (special && url.scheme != "file") return std::string("empty host");
            url.host = "";
        } else {
            auto h = parse_host(hostport, special);
            if (!h) return std::move(h).error();
            url.host = std::move(h->text);
        }
        // A colon with nothing after it counts as no port.
        if (has_port && !port_text.empty()) {
            std::uint32_t p = 0;
            for (char c : port_text) {
                if (!is_digit(c)) return std::string("invalid port number");
                p = p * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so a long run of digits cannot overflow `p`.
                if (p > 65535) return std::string("invalid port number");
            }
            if (default_port(url.scheme) != p) url.port = static_cast<std::uint16_t>(p);
        }
    }
    std::size_t qpos = rest.find('?');
    std::size_t hpos = rest.find('#');
    // A "?" after the "#" is part of the fragment and starts no query.
    if (qpos != std::string_view::npos && hpos != std::string_view::npos && hpos < qpos)
        qpos = std::string_view::npos;
    // npos is the largest value, so the minimum is the nearer mark, or the whole rest when there
    // is neither.
    std::size_t path_end = std::min(qpos, hpos);
    std::string path(rest.substr(0, path_end));
    if (special) {
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
        url.path = normalize_path(encode_set(path, "\"<>`{}"));
    } else {
        // Dot segments stay in a non-special path. Without an authority only controls, spaces and
        // non-ASCII bytes are encoded.
        url.path = encode_set(path, has_authority ? "\"<>`{}" : "");
    }
    if (qpos != std::string_view::npos) {
        std::size_t qend = hpos == std::string_view::npos ? rest.size() : hpos;
        url.query = encode_set(rest.substr(qpos + 1, qend - qpos - 1), special ? "\"#<>'" : "\"#<>");
    }
    if (hpos != std::string_view::npos) url.fragment = encode_set(rest.substr(hpos + 1), "\"<>`");
    return url;
}

// Each branch ends in parse_url, which checks the host again and, for special schemes, removes dot
// segments. The fragment of the base is not carried over.
Expected<Url, std::string> resolve_url(const Url& base, std::string_view ref) {
    while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= 0x20) ref.remove_prefix(1);
    while (!ref.empty() && static_cast<unsigned char>(ref.back()) <= 0x20) ref.remove_suffix(1);
    // An absolute reference has a scheme of its own.
    std::size_t i = 0;
    if (!ref.empty() && is_alpha(ref[0])) {
        while (i < ref.size() &&
               (is_alpha(ref[i]) || is_digit(ref[i]) || ref[i] == '+' || ref[i] == '-' || ref[i] == '.'))
            ++i;
        // A run of scheme characters without a colon, such as "page.html", falls through and is
        // resolved as a relative path.
        if (i < ref.size() && ref[i] == ':') return parse_url(ref);
    }
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    std::string origin = base.scheme + "://";
    if (!base.userinfo.empty()) origin += base.userinfo + "@";
    origin += base.host.value_or("");
    if (base.port) origin += ":" + std::to_string(*base.port);
    // Two slashes bring a new authority, and only the scheme of the base is kept. This has to come
    // before the single-slash test, which would keep the host of the base.
    if (ref.size() >= 2 && slash(ref[0]) && slash(ref[1]))
        return parse_url(base.scheme + ":" + std::string(ref));
    if (!ref.empty() && slash(ref[0])) return parse_url(origin + std::string(ref));
    std::string base_path = base.path;
    if (ref.empty()) return parse_url(origin + base_path + (base.query ? "?" + *base.query : ""));
    if (ref[0] == '?') return parse_url(origin + base_path + std::string(ref));
    if (ref[0] == '#')
        return parse_url(origin + base_path + (base.query ? "?" + *base.query : "") + std::string(ref));
    auto last = base_path.rfind('/');
    // What follows the last slash of the base gives way: "/a/b" with "c" gives "/a/c", and with
    // "../c" gives "/a/../c", which becomes "/c" for special schemes.
    std::string dir = last == std::string::npos ? "/" : base_path.substr(0, last + 1);
    return parse_url(origin + dir + std::string(ref));
}

// Hosts are compared as text, which relies on the canonical form from parse_url. Two URLs without
// a known port also match on that point.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view s) {
        std::string t(s);
        // Has to precede the decoding, so that an encoded plus, "%2B", survives as "+" instead of
        // turning into a space.
        std::replace(t.begin(), t.end(), '+', ' ');
        return percent_decode(t);
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        std::string_view part =
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // Empty parts are skipped: "a=1&&b" gives two pairs, the second with an empty value.
        if (!part.empty()) {
            // Only the first "=" separates, so "a=b=c" gives the value "b=c".
            auto eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(decode(part), "");
            else
                out.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

// Writes the "=" even for an empty value and encodes "&", "=", "+" and "%" inside names and
// values, so parse_form reads the same pairs back.
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto enc = [](std::string& out, std::string_view s) {
        for (char c : s) {
            auto b = static_cast<unsigned char>(c);
            if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_')
                out += c;
            else if (c == ' ')
                out += '+';
            else
                percent_encode_byte(out, b);
        }
    };
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += '&';
        enc(out, pairs[i].first);
        out += '=';
        enc(out, pairs[i].second);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    for (int part = 0; part < 4; ++part) {
        if (part) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        // Up to four digits are read so that a fourth is noticed and rejected, which also keeps
        // `v` small. Leading zeros stay decimal: "010" is 10 here but 8 in ipv4_number.
        std::size_t n = 0;
        unsigned v = 0;
        while (n < s.size() && n < 4 && is_digit(s[n])) v = v * 10 + static_cast<unsigned>(s[n++] - '0');
        if (n == 0 || n > 3 || v > 255) return std::nullopt;
        out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(v);
        s.remove_prefix(n);
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

// Fills `pieces` from the left. `compress` holds the index just past the zero piece that "::"
// stands for, or -1 while none was seen; the pieces after it move to the end once the text is
// read.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view s) {
    std::uint16_t pieces[8] = {};
    int index = 0;
    int compress = -1;
    std::size_t p = 0;
    if (p < s.size() && s[p] == ':') {
        if (s.size() < 2 || s[1] != ':') return std::nullopt;
        p += 2;
        compress = ++index;
    }
    while (p < s.size()) {
        if (index == 8) return std::nullopt;
        if (s[p] == ':') {
            // A second "::" would leave the length of both runs open, so it fails.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        std::size_t len = 0;
        while (len < 4 && p < s.size() && hex_value(s[p]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
            ++p;
            ++len;
        }
        if (p < s.size() && s[p] == '.') {
            // An embedded IPv4 address takes the last two pieces.
            if (len == 0 || index > 6) return std::nullopt;
            // The digits just read as hexadecimal are the first decimal part, so they are read
            // again with the rest of the text, which must be the IPv4 address and nothing more.
            p -= len;
            auto v4 = parse_dotted_ipv4(s.substr(p));
            if (!v4) return std::nullopt;
            pieces[index++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            pieces[index++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            p = s.size();
            break;
        }
        // A piece must be followed by the end or by a colon with more text, so a fifth hex digit
        // and a single trailing colon both fail.
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (p >= s.size()) return std::nullopt;
        } else if (p < s.size()) {
            return std::nullopt;
        }
        if (len == 0) return std::nullopt;
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // For "::1" the 1 sits in piece 1 with `compress` 1 and `index` 2, so one swap puts it in
        // piece 7. Going from the back, each swap leaves a zero behind, and those zeros form the
        // run.
        int swaps = index - compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> out{};
    for (int k = 0; k < 8; ++k) {
        // High byte first, the network order that serialize_ipv6 expects.
        out[static_cast<std::size_t>(2 * k)] = static_cast<std::uint8_t>(pieces[k] >> 8);
        out[static_cast<std::size_t>(2 * k + 1)] = static_cast<std::uint8_t>(pieces[k] & 255);
    }
    return out;
}

}  // namespace lb
