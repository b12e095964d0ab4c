/*
 * Decodes, checks, mends, cuts and writes UTF-8. Validation and mending both walk the text with
 * utf8_step, whose length is at least 1 even for a bad byte, so their loops always advance. The
 * cutting and writing functions look only at bit patterns and do not validate what they are given.
 */
#include "records/utf8.h"

namespace lb {

Utf8Step utf8_step(std::string_view s, std::size_t i) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // take them for ASCII.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1, true, false};
    std::size_t n;
    char32_t cp;
    // The second byte's range is narrower after some lead bytes: that is what rules out overlong
    // forms, surrogates and code points past U+10FFFF, a byte early.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        // E0 9F BF would give U+07FF, which fits in two bytes; ED A0 80 would give U+D800, a
        // surrogate.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return {0xFFFD, k, false, true};
        const auto c = static_cast<unsigned char>(s[i + k]);
        // The offending byte is not counted, so the next step starts on it: E2 41 yields length 1,
        // and 41 is then read as "A".
        if (c < lo || c > hi) return {0xFFFD, k, false, false};
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, n, true, false};
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto step = utf8_step(s, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto step = utf8_step(s, i);
        if (step.valid) {
            out.append(s.substr(i, step.length));
        } else {
            out.append(kUtf8Replacement);
        }
        i += step.length;
    }
    return out;
}

std::size_t utf8_start_length(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s.size();
    // Back over the continuation bytes of a character cut at `n`; at most three belong to one.
    std::size_t k = n;
    while (k > 0 && n - k < 3 && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80) --k;
    // With 61 E2 82 AC and n = 3, k backs up to the lead byte E2 and the result is 1. If k still
    // rests on a continuation byte, no character start was found and the cut stays at n.
    return (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80 ? n : k;
}

std::string shown_start(std::string_view s) {
    std::string out(s.substr(0, utf8_start_length(s, kShownStartBytes)));
    if (out.size() < s.size()) out.append(kShownCut);
    return out;
}

std::size_t put_code_point(char* out, char32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xc0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (cp & 0x3f));
    return 4;
}

void append_code_point(std::string& out, char32_t cp) {
    char bytes[4];
    // The array is filled while the arguments are evaluated, before append reads it.
    out.append(bytes, put_code_point(bytes, cp));
}

}  // namespace lb
