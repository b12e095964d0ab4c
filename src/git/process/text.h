#pragma once
// The text and number rules of Git's machine output that every area reads by: Unicode white space,
// strict decimals, Git's seconds, NUL-separated fields and lines. Pure functions; nothing fails:
// an unreadable number is absent (or 0 where a field defaults to it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lb {

// ---- White space ----

bool is_unicode_space(char32_t c);
bool is_ascii_space(char c);
// The white space Git itself skips around what it reads: space, tab, CR and LF (never VT or FF).
bool is_git_space(char c);
// Removes Unicode white space at both ends of UTF-8 text: the padding around what Git or a tool
// prints (a whole output, a line of its own). Never a request's value, which reaches Git as sent,
// nor a name or value Git lists, which is taken as written.
std::string_view trim_unicode(std::string_view s);
// Removes ASCII white space (is_ascii_space) at both ends: what a reference's name never holds, so
// that a listing's padding goes and the name stays whole (white space outside ASCII may end one).
std::string_view trim_ascii_space(std::string_view s);
// Removes, at both ends, the white space Git's own cleanup of a text takes off (a space, a tab, a
// line feed, a carriage return; not a vertical tab or a form feed): where Git trims a value itself,
// the value reaches the same with or without it.
std::string_view trim_git_space(std::string_view s);
// Whether `s` holds a Unicode white-space character; `pos`/`len` give the first one's bytes.
bool find_unicode_space(std::string_view s, std::size_t& pos, std::size_t& len);

// ---- Numbers ----

// A signed 64-bit decimal: an optional "+" or "-", then one or more ASCII digits and nothing else.
std::optional<std::int64_t> parse_i64(std::string_view s);
// An unsigned 32-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s);
// parse_i64, reading anything unreadable as 0.
inline std::int64_t parse_decimal(std::string_view s) {
    return parse_i64(s).value_or(0);
}
// Git's seconds as milliseconds; a value whose product would overflow reads as 0.
std::int64_t seconds_to_millis(std::int64_t seconds);
// The ASCII digits that directly follow the first `label` in `text`, as an unsigned 32-bit number;
// 0 when the label is missing, no digit follows or the number does not fit.
std::uint32_t count_after(std::string_view text, std::string_view label);
bool is_hex(std::string_view s);
// Object ids are 40 hexadecimal digits, or 64 in a repository of SHA-256 objects.
inline constexpr std::size_t kLongestObjectId = 64;
// A whole object id of either kind.
bool is_full_object_id(std::string_view s);
// An object id or an abbreviation of one: `shortest` to `longest` hexadecimal digits, `longest`
// the repository's own id length where it is known.
bool is_object_id_prefix(std::string_view s, std::size_t shortest, std::size_t longest = kLongestObjectId);
// `s` with the ASCII letters A-Z lower-cased and every other byte as it is.
std::string ascii_lowercase(std::string_view s);
// Whether `a` and `b` are equal once their ASCII letters are lower-cased.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- Fields and lines ----

// Every field between separators, empty ones included; the empty text is one empty field.
std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep);
inline std::vector<std::string_view> split_fields(std::string_view text, char sep) {
    return split_fields(text, std::string_view(&sep, 1));
}
// The piece of `line` before the next `sep`, advancing `line` past it; the rest when there is no
// separator. `more` turns false once the line is used up.
inline std::string_view next_field(std::string_view& line, char sep, bool& more) {
    auto p = line.find(sep);
    if (p == std::string_view::npos) {
        auto f = line;
        line = {};
        more = false;
        return f;
    }
    auto f = line.substr(0, p);
    line.remove_prefix(p + 1);
    return f;
}

// One setting of `git config -z` output, whose records are "key\nvalue": the key, and the value
// unless the setting is a key alone (a "true" written without "=").
struct ConfigSetting {
    std::string_view key;
    std::optional<std::string_view> value;
};
ConfigSetting config_setting(std::string_view record);
// Every setting of a `git config -z` listing, in Git's order (every scope's, the last of a key the
// one Git takes); views into `out`.
std::vector<ConfigSetting> config_settings(std::string_view out);
// A setting's value as Git reads a boolean ("true", "yes", "on", "false", "no", "off" in any case,
// the empty value as false, a decimal number as whether it is 0); nothing for a value Git refuses,
// or writes as a number otherwise ("0x10", "1k"): each caller decides what such a value counts as.
std::optional<bool> git_bool(std::string_view value);

// Reads the NUL-separated fields of Git's -z output one at a time; empty fields are returned too.
class NulFields {
  public:
    explicit NulFields(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        auto nul = text_.find('\0', pos_);
        if (nul == std::string_view::npos) nul = text_.size();
        auto field = text_.substr(pos_, nul - pos_);
        pos_ = nul + 1;
        return field;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Records of output handed over in pieces as Git writes it (GitCall::on_stdout), each ended by
// `Sep`: each record goes to `fn` once its separator has come, and only a record cut between two
// pieces is copied. `finish` hands on a last record that no separator ended.
template <char Sep>
class SeparatedStream {
  public:
    template <class Fn>
    void feed(std::string_view piece, Fn&& fn) {
        while (!piece.empty()) {
            const auto end = piece.find(Sep);
            if (end == std::string_view::npos) {
                partial_.append(piece);
                return;
            }
            if (partial_.empty()) {
                fn(piece.substr(0, end));
            } else {
                partial_.append(piece.substr(0, end));
                fn(std::string_view(partial_));
                partial_.clear();
            }
            piece.remove_prefix(end + 1);
        }
    }
    template <class Fn>
    void finish(Fn&& fn) {
        if (!partial_.empty()) fn(std::string_view(partial_));
        partial_.clear();
    }
    // What `finish` would hand on, for a reader to whom an empty last record is a record too.
    std::string take_tail() {
        std::string t;
        t.swap(partial_);
        return t;
    }

  private:
    std::string partial_;
};

// The fields of -z output (empty fields are handed on too), and the lines of text output (a CR
// before the LF is the reader's to drop).
using NulFieldStream = SeparatedStream<'\0'>;
using LineStream = SeparatedStream<'\n'>;

// Calls `fn(line)` for each line of `text` split at LF, a CR directly before the LF dropped; a last
// line without LF is a line too.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}
// The words of `text` as Git's own white space parts them (space, tab, line feed, carriage return:
// what Git's isspace takes), in order.
std::vector<std::string_view> split_words(std::string_view text);
// Lines (a CR before the LF dropped), trimmed, empty ones dropped, copied in order: for listings
// of words and ids, never of names.
std::vector<std::string> collect_trimmed_lines(std::string_view text);
// `text` less the one LF that ends it: a name or value Git prints on a line of its own, as written.
std::string_view without_line_end(std::string_view text);
// Calls `fn(line)` for each line of a listing of names: split at LF and nothing else taken off, since
// white space and a carriage return at either end belong to a name; a last line without LF is a
// line too.
template <class Fn>
void for_each_name_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        fn(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}
// The lines of a listing of names as for_each_name_line gives them, empty ones left out (no name
// is empty), copied in order.
std::vector<std::string> collect_name_lines(std::string_view text);
// Git's C-style quoted name ("..." with backslash escapes and octal bytes) at the start of `s`:
// the name and the number of bytes the quoted form takes, or nothing when it is not well formed.
std::optional<std::pair<std::string, std::size_t>> unquote_c_style(std::string_view s);

// ---- Status letters ----

// One-letter status of a status code: A C D R U ? ! by its first character, else "M".
std::string_view status_letter(std::string_view code);

}  // namespace lb
