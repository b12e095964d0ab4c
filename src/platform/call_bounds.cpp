/*
 * Checks the raw text of a call before it is dispatched and finds its top-level members without
 * building a JSON value. read_call_members is the main road: size first, then one bounded pass of
 * the reader, whose members become views into the caller's text, so that text must outlive the
 * CallMembers. When the pass fails, call_bounds_error scans the text again for depth alone,
 * not_json_reason words the fault left in the CallMembers, and salvage_call_id can still look for
 * an id to answer under.
 */
#include "src/platform/call_bounds.h"

#include "records/json_reader.h"

namespace lb {

namespace {

// The end of the string token starting at `i` (the opening quote), or npos.
std::size_t string_end(std::string_view t, std::size_t i) {
    // A backslash skips whatever follows it, so an escaped quote does not end the token: for
    // "a\"b" the end is one past the last quote. A backslash as the last character runs off the
    // text and gives npos.
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string too_large(std::size_t size) {
    return "call refused: " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxCallBytes) +
           " a call may have";
}

// The escape at `at` when it is \uXXXX of half of a surrogate pair (which the reader refuses alone:
// it stands for no character), else nothing. JSON.stringify writes such an escape for a string
// that holds half of a pair.
std::optional<std::string_view> surrogate_escape(std::string_view text, std::size_t at) {
    // The length test makes sure that all six characters are there before four of them are read as
    // hex digits.
    if (at >= text.size() || text.substr(at, 2) != "\\u" || text.size() - at < 6) return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at + 2, 4)) {
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<unsigned>(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            unit |= static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    if (unit < 0xd800 || unit > 0xdfff) return std::nullopt;
    return text.substr(at, 6);
}

std::string too_deep() {
    return "call refused: nested more than " + std::to_string(kMaxCallDepth) + " levels deep";
}

}  // namespace

std::optional<std::string> read_call_members(std::string_view text, CallMembers& out) {
    out = CallMembers{};
    if (text.size() > kMaxCallBytes) return too_large(text.size());
    const auto r = read_json(text, kMaxCallDepth, nullptr, true);
    if (r.too_deep) return too_deep();
    // Not JSON: nesting past the bound further on is still refused as such.
    if (!r.ok) {
        // The fault is kept even when the bounds check below returns a refusal; with nothing
        // returned, `json` stays false and the caller learns from `fault` why.
        out.fault = r.fault;
        out.fault_at = r.fault_at;
        return call_bounds_error(text);
    }
    out.json = true;
    out.object = r.object;
    for (const auto& [key, value] : r.members) {
        // A JSON value has at least one character, so front() has something to read, and a leading
        // quote is enough to know a string.
        const bool text_value = value.front() == '"';
        if (key == "id") {
            out.id = value;
        } else if (key == "cmd") {
            // A later "cmd" that is no string clears an earlier one: {"cmd":"a","cmd":5} leaves
            // `cmd` empty rather than "a".
            out.cmd = text_value ? value : std::string_view();
        } else if (key == "args") {
            out.args = value;
        } else if (key == "window") {
            out.window = text_value ? value : std::string_view();
            out.window_given = true;
        }
    }
    return std::nullopt;
}

std::string not_json_reason(std::string_view text, const CallMembers& m, std::string_view unit) {
    const std::string at = " at byte offset " + std::to_string(m.fault_at);
    switch (m.fault) {
        case JsonFault::utf8:
            return "not valid UTF-8" + at;
        case JsonFault::number_range:
            return "number out of range" + at;
        case JsonFault::end:
            return "not valid JSON: the " + std::string(unit) + " ends before its value does";
        default:
            // The escape is named only when the fault offset points at its backslash; any other
            // fault at that place gets the general words.
            if (const auto escape = surrogate_escape(text, m.fault_at))
                return "a lone surrogate escape \"" + std::string(*escape) + "\"" + at + " is not valid text";
            return "not valid JSON: unexpected character" + at;
    }
}

std::optional<std::string> call_bounds_error(std::string_view text) {
    if (text.size() > kMaxCallBytes) return too_large(text.size());
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const auto end = string_end(text, i);
            // Whatever follows an unclosed quote belongs to the string, so no later bracket can
            // add depth.
            if (end == std::string_view::npos) return std::nullopt;  // left to the reader to refuse
            i = end - 1;
        } else if (c == '[' || c == '{') {
            // With the bound at 128, the 128th open bracket passes and the 129th is refused.
            if (++depth > kMaxCallDepth) return too_deep();
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored, since the unsigned depth would wrap
            // to a huge number and the next bracket would bring it back to 0.
            --depth;
        }
    }
    return std::nullopt;
}

// Walks the text tolerantly, so a call cut off later on still gives its id:
// {"cmd":"x","id":7,"args":[ gives 7. The first "id" key with a colon after it decides the result.
std::optional<std::string> salvage_call_id(std::string_view t) {
    std::size_t depth = 0;
    bool expect_key = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            ++depth;
            // Only the outermost object's keys count; an "id" inside the arguments sits at depth 2
            // or more.
            expect_key = c == '{' && depth == 1;
            continue;
        }
        if (c == '}' || c == ']') {
            if (depth > 0) --depth;
            continue;
        }
        if (c == ',') {
            expect_key = depth == 1;
            continue;
        }
        if (c != '"') continue;
        const auto end = string_end(t, i);
        if (end == std::string_view::npos) return std::nullopt;
        // The raw token is compared, quotes included, so a key spelled with escapes is not
        // recognised.
        const bool key = expect_key && t.substr(i, end - i) == "\"id\"";
        // Cleared after each string, so in {"cmd":"id"} the value is not taken for a key; the next
        // comma at depth 1 sets it again.
        expect_key = false;
        i = end - 1;
        if (!key) continue;
        std::size_t j = end;
        while (j < t.size() && is_space(t[j])) ++j;
        if (j >= t.size() || t[j] != ':') continue;
        ++j;
        while (j < t.size() && is_space(t[j])) ++j;
        if (j >= t.size()) return std::nullopt;
        if (t[j] == '"') {
            const auto e = string_end(t, j);
            if (e == std::string_view::npos) return std::nullopt;
            // Returned with its quotes and escapes, as JSON text that can go into an answer
            // unchanged.
            return std::string(t.substr(j, e - j));
        }
        std::size_t k = j;
        while (k < t.size() && (t[k] == '-' || t[k] == '+' || t[k] == '.' || (t[k] >= '0' && t[k] <= '9') ||
                                (t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z')))
            ++k;
        const auto token = t.substr(j, k - j);
        if (token == "true" || token == "false" || token == "null") return std::string(token);
        // An id that is an object or an array stops the scan at its bracket and leaves the token
        // empty.
        if (token.empty()) return std::nullopt;
        for (char d : token)
            if (!((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E'))
                return std::nullopt;
        return std::string(token);
    }
    return std::nullopt;
}

}  // namespace lb
