/*
 * Reads JSON straight from a text, one value at a time, without building a tree. The Reader keeps
 * a position that each read moves forward, and a depth count for skipped containers. Callers ask
 * for the type they expect; a mismatch goes through invalid_type, which describes the value found
 * and fails. Objects are walked with next_key and arrays with array_next, and end checks what
 * follows the outermost value. The code relies on fail never returning: many branches have no
 * return or break after it.
 */
#include "src/providers/strict_json.h"

#include <charconv>
#include <cmath>

#include "records/utf8.h"
#include "src/net/http_client.h"

namespace lb::strict_json {

namespace {

// skip_value calls itself for each nested container, so this limits how much stack a deeply nested
// body can use.
constexpr int kMaxDepth = 128;

// Gives the shortest text that reads back as the same double. A whole number gets ".0" so that it
// still looks like a floating point: 7 becomes `7.0`, while 1e+30 has its "e" and stays. Infinity
// has neither sign and is left alone by the isfinite test.
std::string float_text(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos && std::isfinite(v)) s += ".0";
    return s;
}

// For error texts only: it escapes quotes, backslashes and newlines and copies other bytes
// unchanged, so it is not a general JSON writer.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

void Reader::ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
}

// Skips blanks but leaves the character itself unread, so repeated calls give the same answer. At
// the end of the text it returns 0.
char Reader::peek() {
    ws();
    return i_ < s_.size() ? s_[i_] : 0;
}

// An empty reason gives the standard "expected" text. The end of the text is reported as such
// whatever reason was passed.
void Reader::expect(char c, std::string_view reason) {
    if (peek() != c) {
        if (i_ >= s_.size()) fail("EOF while parsing a value");
        fail(reason.empty() ? std::string("expected `") + c + "`" : std::string(reason));
    }
    ++i_;
}

std::string Reader::read_string() {
    if (peek() != '"') invalid_type("a string");
    ++i_;
    std::string out;
    for (;;) {
        if (i_ >= s_.size()) fail("EOF while parsing a string");
        char c = s_[i_];
        if (c == '"') {
            ++i_;
            return out;
        }
        // The cast matters where char is signed: bytes of 0x80 and up would be negative and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            // Moves by whole code points, so malformed UTF-8 is refused and never copied into the
            // result.
            const Utf8Step step = utf8_step(s_, i_);
            if (!step.valid) fail("invalid unicode code point");
            const std::size_t len = step.length;
            out.append(s_.substr(i_, len));
            i_ += len;
            continue;
        }
        if (++i_ >= s_.size()) fail("EOF while parsing a string");
        // i_ now stands after the escape letter, which is where hex4 expects its first digit.
        char e = s_[i_++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto hex4 = [&]() -> std::uint32_t {
                    if (i_ + 4 > s_.size()) fail("EOF while parsing a string");
                    std::uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        char h = s_[i_++];
                        int d = (h >= '0' && h <= '9')   ? h - '0'
                                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                         : -1;
                        if (d < 0) fail("invalid escape");
                        v = v * 16 + static_cast<std::uint32_t>(d);
                    }
                    return v;
                };
                std::uint32_t cp = hex4();
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                        fail("unexpected end of hex escape");
                    i_ += 2;
                    std::uint32_t lo = hex4();
                    if (lo < 0xdc00 || lo > 0xdfff) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                    fail("lone leading surrogate in hex escape");
                }
                append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                fail("invalid escape");
        }
    }
}

bool Reader::read_bool(std::string_view expected) {
    char c = peek();
    if (c == 't' && s_.substr(i_, 4) == "true") {
        i_ += 4;
        return true;
    }
    if (c == 'f' && s_.substr(i_, 5) == "false") {
        i_ += 5;
        return false;
    }
    invalid_type(expected);
}

// Moves on only when it finds `null`; otherwise the value is still there for the next read.
bool Reader::read_null() {
    if (peek() == 'n' && s_.substr(i_, 4) == "null") {
        i_ += 4;
        return true;
    }
    return false;
}

void Reader::skip_number() {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
        std::size_t d = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ - d;
    };
    // A leading zero stands alone: for `01` only the `0` is taken, and the `1` is left for
    // whatever reads next to refuse.
    if (i_ < s_.size() && s_[i_] == '0') {
        ++i_;
    } else if (digits() == 0) {
        // Back at the start, a lone `-` that ends the text counts as cut off, while `-x` is an
        // invalid number.
        i_ = start;
        fail(i_ + 1 >= s_.size() ? "EOF while parsing a value" : "invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        if (digits() == 0) fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        if (digits() == 0) fail("invalid number");
    }
}

// Accepts an integer literal from 0 to 2^64-1. The rest of the method only picks the error text:
// `-5` is an invalid value, while `7.0`, `7e0` and integers that do not fit are called floating
// point.
std::uint64_t Reader::read_u64() {
    char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) invalid_type("u64");
    std::size_t start = i_;
    skip_number();
    std::string_view num = s_.substr(start, i_ - start);
    bool integral = num.find_first_of(".eE") == std::string_view::npos;
    if (integral && num[0] != '-') {
        std::uint64_t v = 0;
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return v;
    }
    if (integral && num[0] == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        if (r.ec == std::errc() && r.ptr == num.data() + num.size())
            fail("invalid value: integer `" + std::string(num) + "`, expected u64");
    }
    // The copy is needed because strtod wants a terminated string and num is a view into the body.
    double d = std::strtod(std::string(num).c_str(), nullptr);
    fail("invalid type: floating point `" + float_text(d) + "`, expected u64");
}

// Names the value at the current position for an error text. It can read past a string, number or
// null, so it suits only a path that is about to fail. A malformed value fails here with its own
// syntax error in place of a type mismatch.
std::string Reader::describe_here() {
    char c = peek();
    switch (c) {
        case 0:
            fail("EOF while parsing a value");
        case 'n':
            if (read_null()) return "null";
            break;
        case 't':
            if (s_.substr(i_, 4) == "true") return "boolean `true`";
            fail("expected ident");
        case 'f':
            if (s_.substr(i_, 5) == "false") return "boolean `false`";
            fail("expected ident");
        case '"':
            return "string " + quoted(read_string());
        case '[':
            return "sequence";
        case '{':
            return "map";
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t start = i_;
                skip_number();
                std::string_view num = s_.substr(start, i_ - start);
                if (num.find_first_of(".eE") == std::string_view::npos) {
                    if (num[0] == '-') {
                        std::int64_t v = 0;
                        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
                        // skip_number has already checked the shape, so the remaining failure is a
                        // number out of range, which falls through to the floating point text.
                        if (r.ec == std::errc()) return "integer `" + std::string(num) + "`";
                    } else {
                        std::uint64_t v = 0;
                        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
                        if (r.ec == std::errc()) return "integer `" + std::string(num) + "`";
                    }
                }
                return "floating point `" + float_text(std::strtod(std::string(num).c_str(), nullptr)) + "`";
            }
    }
    fail("expected value");
}

void Reader::invalid_type(std::string_view expected) {
    std::string found = describe_here();
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Passes over one value of whatever type, still checking its syntax: a bad escape or a trailing
// comma in an ignored key fails the body too.
void Reader::skip_value() {
    char c = peek();
    if (c == '{' || c == '[') {
        // Counted before the test, so a depth of 128 passes and 129 fails.
        if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
        if (c == '{') {
            ++i_;
            bool first = true;
            // The loop tests whether a key is present, not its text, so an empty key "" does not
            // end the object.
            while (next_key(first)) {
                first = false;
                skip_value();
            }
        } else {
            ++i_;
            // The empty array is handled here because array_next expects to stand after an
            // element.
            if (peek() == ']') {
                ++i_;
            } else {
                do {
                    skip_value();
                } while (array_next());
            }
        }
        --depth_;
        return;
    }
    if (c == '"') {
        (void)read_string();
        return;
    }
    if (c == 0) fail("EOF while parsing a value");
    if (read_null()) return;
    if ((c == 't' && s_.substr(i_, 4) == "true") || (c == 'f' && s_.substr(i_, 5) == "false")) {
        (void)read_bool();
        return;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        skip_number();
        return;
    }
    fail("expected value");
}

// Call it after an element: true leaves the position at the next element, false means the closing
// bracket has been consumed.
bool Reader::array_next() {
    char c = peek();
    if (c == ']') {
        ++i_;
        return false;
    }
    if (c == ',') {
        ++i_;
        if (peek() == ']') fail("trailing comma");
        return true;
    }
    if (c == 0) fail("EOF while parsing a list");
    fail("expected `,` or `]`");
}

// Returns the next key with its colon consumed, so the caller must read or skip the value before
// calling again. None means the closing brace has been consumed, which also covers `{}`.
std::optional<std::string> Reader::next_key(bool first) {
    char c = peek();
    if (c == '}') {
        ++i_;
        return std::nullopt;
    }
    // Only later keys need a comma before them. The brace is looked for again after it, so
    // `{"a":1,}` is refused.
    if (!first) {
        if (c == 0) fail("EOF while parsing an object");
        if (c != ',') fail("expected `,` or `}`");
        ++i_;
        c = peek();
        if (c == '}') fail("trailing comma");
    }
    if (c == 0) fail("EOF while parsing an object");
    if (c != '"') fail("key must be a string");
    std::string key = read_string();
    if (peek() != ':') fail(i_ >= s_.size() ? "EOF while parsing an object" : "expected `:`");
    ++i_;
    return key;
}

// Call it once the outermost value has been read; blanks after that value are allowed.
void Reader::end() {
    if (peek() != 0) fail("trailing characters");
}

}  // namespace lb::strict_json
