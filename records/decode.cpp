// Decoding of requests and of the hosting services' answers: one engine driven by a field table per
// record.
//
// A request's argument object arrives as JSON text and is parsed by nlohmann::json, whose objects
// keep one value per key (the last of a repeated key) in ascending byte order of the keys. The
// object walk relies on that order there: of several faulty members the one whose key sorts first is
// reported, and only then the first missing required field in declared order. An answer is read
// straight from its text instead (TextValues below), in the order written: the first fault met is
// reported, and a known key given twice fails.
//
// Each record is described once, by a table of type-erased field descriptors (key, value kind,
// presence rule and a pointer to a small accessor for the member). Defaults are the members'
// initializers: a record is decoded into a fresh value, so a field that is not given keeps them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "records/decode.h"
#include "records/json_reader.h"
#include "records/provider_answers.h"
#include "records/requests.h"
#include "records/utf8.h"

namespace lb {

namespace {

using json = nlohmann::json;

// ---- Describing JSON values in error texts ------------------------------------------------------

// Characters that do not print: the control characters, the format characters and the two
// Unicode line and paragraph separators. They are written as \u{hex} so that an error text stays
// on one visible line.
bool is_nonprinting(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    if (c < 0xad) return false;
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
        {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
        {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
        {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (const auto& [lo, hi] : kRanges) {
        if (c < lo) return false;
        if (c <= hi) return true;
    }
    return false;
}

// Reads one code point of valid UTF-8 (the JSON reader only hands out valid UTF-8); a stray byte is
// taken as a code point of its own so that nothing is lost.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += len;
    return c;
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_nonprinting(c)) {
            char hex[16];
            auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
            out += "\\u{";
            out.append(hex, r.ptr);
            out += '}';
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out += '"';
}

// The shortest digits that read back as the same number; plain notation for decimal exponents from
// -5 to 15 (whole numbers with ".0"), otherwise exponent notation with a signed exponent.
void append_float(std::string& out, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    auto epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    int exp = 0;
    if (epos != std::string_view::npos) {
        auto es = sci.substr(epos + 1);
        if (!es.empty() && es[0] == '+') es.remove_prefix(1);
        std::from_chars(es.data(), es.data() + es.size(), exp);
    }
    std::string digits;
    for (char ch : mant)
        if (ch != '.') digits += ch;
    if (negative) out += '-';
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else if (static_cast<int>(digits.size()) <= exp + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1) - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exp + 1));
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        out += std::to_string(exp < 0 ? -exp : exp);
    }
}

std::string describe_json(const json& v) {
    std::string out;
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            out = "floating point `";
            append_float(out, v.get<double>());
            out += '`';
            return out;
        case json::value_t::string:
            out = "string ";
            append_quoted(out, v.get_ref<const std::string&>());
            return out;
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "map";  // binary and discarded values never come out of the reader
    }
}

std::string invalid_type(const std::string& found, std::string_view expected) {
    std::string s = "invalid type: " + found + ", expected ";
    s.append(expected);
    return s;
}

// ---- Field descriptors --------------------------------------------------------------------------

// The in-memory form of a field; a value kind together with whether the member is a std::optional.
enum class Slot : std::uint8_t {
    Text,
    OptText,
    Bool,
    OptBool,
    U16,
    OptU16,
    U32,
    OptU32,
    U64,
    OptU64,
    TextList,
    TextListList,
    OptTextMap,
    Record,
    OptRecord,
    RecordList,
    OptRecordList,
    Enum,
};

enum class Presence : std::uint8_t {
    Required,  // must be given; null is a type error
    Nullable,  // absent key or null gives none, but the array form needs the element
    Optional,  // absent key, missing element or null gives none
    Default,   // absent key or missing element keeps the member's initializer; null is a type error
};

struct EnumDesc {
    const std::string_view* names;
    std::uint8_t count;
};

struct RecordDesc;

struct FieldDesc {
    std::string_view key;
    Slot slot;
    Presence presence;
    TextKind kind;  // of a text, a list of texts or a map of texts: what a NUL in one does
    void* (*member)(void* record);
    const RecordDesc& (*record)();     // Record and RecordList
    const EnumDesc& (*enumeration)();  // Enum
    void* (*append)(void* vector);     // RecordList: appends a fresh element, gives its address
    void* (*emplace)(void* optional);  // OptRecord, OptRecordList: makes the value, gives its address
};

struct RecordDesc {
    std::string_view name;
    std::span<const FieldDesc> fields;
};

template <class R>
const RecordDesc& record_desc();

// An enumeration's variants, from its declaration (records/request_enum.h).
template <class E>
const EnumDesc& enum_desc() {
    static const EnumDesc d{EnumTexts<E>::texts, static_cast<std::uint8_t>(std::size(EnumTexts<E>::texts))};
    return d;
}

// An optional record, or an optional list of records (`list`).
template <class T>
struct is_optional_record {
    static constexpr bool value = false;
    static constexpr bool list = false;
};
template <class T>
struct is_optional_record<std::optional<T>> {
    static constexpr bool value = std::is_class_v<T>;
    static constexpr bool list = is_vector<T>::value;
};

template <class T>
constexpr Slot slot_of() {
    using S = std::string;
    if constexpr (std::is_same_v<T, S>)
        return Slot::Text;
    else if constexpr (std::is_same_v<T, std::optional<S>>)
        return Slot::OptText;
    else if constexpr (std::is_same_v<T, bool>)
        return Slot::Bool;
    else if constexpr (std::is_same_v<T, std::optional<bool>>)
        return Slot::OptBool;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return Slot::U16;
    else if constexpr (std::is_same_v<T, std::optional<std::uint16_t>>)
        return Slot::OptU16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return Slot::U32;
    else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
        return Slot::OptU32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return Slot::U64;
    else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
        return Slot::OptU64;
    else if constexpr (std::is_same_v<T, std::vector<S>>)
        return Slot::TextList;
    else if constexpr (std::is_same_v<T, std::vector<std::vector<S>>>)
        return Slot::TextListList;
    else if constexpr (std::is_same_v<T, std::optional<std::map<S, S>>>)
        return Slot::OptTextMap;
    else if constexpr (std::is_enum_v<T>) {
        static_assert(std::is_same_v<std::underlying_type_t<T>, std::uint8_t>);
        return Slot::Enum;
    } else if constexpr (is_vector<T>::value)
        return Slot::RecordList;
    else if constexpr (is_optional_record<T>::list)
        return Slot::OptRecordList;
    else if constexpr (is_optional_record<T>::value)
        return Slot::OptRecord;
    else if constexpr (std::is_class_v<T> && !is_optional<T>::value)
        return Slot::Record;
    else
        static_assert(!sizeof(T), "no decoding for this member type");
}

template <class>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};

template <auto M>
void* member_of(void* record) {
    using R = typename member_traits<decltype(M)>::record;
    return &(static_cast<R*>(record)->*M);
}

template <class R>
void* append_to(void* vector) {
    return &static_cast<std::vector<R>*>(vector)->emplace_back();
}

template <class O>
void* emplace_in(void* optional) {
    return &static_cast<O*>(optional)->emplace();
}

constexpr bool holds_text(Slot s) {
    return s == Slot::Text || s == Slot::OptText || s == Slot::TextList || s == Slot::TextListList ||
           s == Slot::OptTextMap;
}

template <auto M, Presence P, TextKind Kind = TextKind::Name>
constexpr FieldDesc field(std::string_view key) {
    using T = typename member_traits<decltype(M)>::type;
    // A field that may hold none is a std::optional, and only such a field.
    static_assert(is_optional<T>::value == (P == Presence::Nullable || P == Presence::Optional));
    constexpr Slot slot = slot_of<T>();
    // A kind is stated only on a field of texts.
    static_assert(Kind == TextKind::Name || holds_text(slot));
    FieldDesc f{key, slot, P, Kind, &member_of<M>, nullptr, nullptr, nullptr, nullptr};
    if constexpr (slot == Slot::Record) f.record = &record_desc<T>;
    if constexpr (slot == Slot::RecordList) {
        f.record = &record_desc<typename T::value_type>;
        f.append = &append_to<typename T::value_type>;
    }
    if constexpr (slot == Slot::OptRecord) {
        f.record = &record_desc<typename T::value_type>;
        f.emplace = &emplace_in<T>;
    }
    if constexpr (slot == Slot::OptRecordList) {
        using E = typename T::value_type::value_type;
        f.record = &record_desc<E>;
        f.append = &append_to<E>;
        f.emplace = &emplace_in<T>;
    }
    if constexpr (slot == Slot::Enum) f.enumeration = &enum_desc<T>;
    return f;
}

// A field of a hosting service's answer, whose texts are taken as the service wrote them.
template <auto M, Presence P>
constexpr FieldDesc answer_field(std::string_view key) {
    FieldDesc f = field<M, P>(key);
    f.kind = TextKind::Free;
    return f;
}

// ---- Where values come from ---------------------------------------------------------------------

// The field tables drive one walk over either of two sources of values. TreeValues walks the
// parsed tree of a command's argument: members in the tree's order (ascending keys, one value per
// key), arrays of known length, and a value nobody asks for is never looked at. TextValues reads a
// hosting service's answer in one pass as it goes: members in the order written, so a repeated key
// is met twice, and a skipped value is still read to its end (it must be JSON). A source stands at
// one value at a time; the walk asks what it is, takes it, or steps into it.

// A number as an unsigned field sees it.
struct Number {
    enum Kind { Unsigned, Negative, Other } kind = Other;
    std::uint64_t u = 0;
    std::int64_t i = 0;
};

// The value of the JSON number `num` as strtod reads it, read from a short text of the same value:
// a number may be as long as the page it stands in. Past the first 800 significant digits no
// digit can move the value but to break a tie, so the rest stands as one digit 1 when any of it
// is not 0; an exponent far past any double's is held where it still says infinity or zero, which
// no count of digits in a text can bring back.
double number_value(std::string_view num) {
    constexpr std::size_t kDigits = 800;
    constexpr std::int64_t kExponent = 1'000'000'000'000'000;
    std::size_t i = 0;
    const bool negative = i < num.size() && num[i] == '-';
    if (negative) ++i;
    std::string digits;      // the significant digits, the first one not 0
    bool more = false;       // a digit past them is not 0
    std::int64_t point = 0;  // the value is 0.{digits} times ten to the power point + exponent
    auto digit = [&](char c) {
        if (digits.size() < kDigits)
            digits += c;
        else if (c != '0')
            more = true;
    };
    for (; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i) {
        if (digits.empty() && num[i] == '0') continue;
        digit(num[i]);
        ++point;
    }
    if (i < num.size() && num[i] == '.') {
        for (++i; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i) {
            if (digits.empty() && num[i] == '0') {
                --point;
                continue;
            }
            digit(num[i]);
        }
    }
    std::int64_t exponent = 0;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        const bool down = i < num.size() && num[i] == '-';
        if (i < num.size() && (num[i] == '+' || num[i] == '-')) ++i;
        for (; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i)
            if (exponent < kExponent) exponent = exponent * 10 + (num[i] - '0');
        if (down) exponent = -exponent;
    }
    if (digits.empty()) return negative ? -0.0 : 0.0;
    std::string text = negative ? "-0." : "0.";
    text += digits;
    if (more) text += '1';
    text += 'e';
    text += std::to_string(std::clamp<std::int64_t>(point + exponent, -100000, 100000));
    return std::strtod(text.c_str(), nullptr);
}

class TreeValues {
  public:
    explicit TreeValues(json& root) : cur_(&root) {}

    std::string describe() const { return describe_json(*cur_); }
    bool is_null() const { return cur_->is_null(); }
    void take_null() {}
    bool is_string() const { return cur_->is_string(); }
    bool is_object() const { return cur_->is_object(); }
    bool take_text(std::string& out) {
        if (!cur_->is_string()) return false;
        out = std::move(cur_->get_ref<std::string&>());  // the argument tree is ours and read once
        return true;
    }
    bool take_bool(bool& out) {
        if (!cur_->is_boolean()) return false;
        out = cur_->get<bool>();
        return true;
    }
    Number take_number() const {
        if (cur_->is_number_unsigned()) return {Number::Unsigned, cur_->get<std::uint64_t>(), 0};
        if (cur_->is_number_integer()) {
            const auto v = cur_->get<std::int64_t>();
            if (v >= 0) return {Number::Unsigned, static_cast<std::uint64_t>(v), 0};
            return {Number::Negative, 0, v};
        }
        return {};
    }
    std::size_t object_size() const { return cur_->size(); }
    std::size_t size_hint() const { return cur_->is_array() ? cur_->size() : 0; }

    // Steps into an array or an object; false, staying put, when the value is none.
    bool enter_array() { return enter(cur_->is_array()); }
    bool enter_object() { return enter(cur_->is_object()); }
    // Stands at the next element; false (and back at the array) after the last.
    bool next_element() {
        Frame& f = frames_.back();
        if (f.index < f.node->size()) {
            cur_ = &(*f.node)[f.index++];
            return true;
        }
        return leave();
    }
    // Stands at the next member's value, its key in `key`; false (and back at the object) after
    // the last.
    bool next_member(std::string_view& key) {
        Frame& f = frames_.back();
        if (f.it != f.node->end()) {
            key = f.it.key();
            cur_ = &f.it.value();
            ++f.it;
            return true;
        }
        return leave();
    }
    void skip() {}
    // Why an array standing at an element past the record's fields fails.
    std::string too_long() const {
        return "invalid length " + std::to_string(frames_.back().node->size()) + ", expected fewer elements in array";
    }

  private:
    struct Frame {
        json* node;
        std::size_t index;
        json::iterator it;
    };
    bool enter(bool ok) {
        if (ok) frames_.push_back({cur_, 0, cur_->begin()});
        return ok;
    }
    bool leave() {
        cur_ = frames_.back().node;
        frames_.pop_back();
        return false;
    }
    json* cur_;
    std::vector<Frame> frames_;
};

// Malformed text ends the reading of an answer wherever it stands.
struct TextFault {
    std::string reason;
};

class TextValues;

// Where the elements of the lists of one record go while an answer is read: each is read into a
// fresh record and handed to `take` with the list it stands in, which keeps it there, hands it on
// or drops it. A page of many small records then never needs to be held whole.
struct ElementSink {
    const RecordDesc* record;
    // Reads the element standing at `v` and hands it to `take`.
    bool (*read)(TextValues& v, void* list, const void* take, std::string& err);
    const void* take;
};

class TextValues {
  public:
    // A text longer than `text_limit` is read and checked to its end but kept only in part (more
    // than `text_limit` bytes of its start): enough to see that it is longer. So is a key, though
    // never cut below the length of any key a record names.
    TextValues(std::string_view text, std::span<const ElementSink> sinks, std::size_t text_limit)
        : s_(text),
          sinks_(sinks),
          text_limit_(text_limit),
          key_limit_(std::max<std::size_t>(text_limit, 256)) {}

    std::string describe();
    bool is_null() { return peek() == 'n' && s_.substr(i_, 4) == "null"; }
    void take_null() { i_ += 4; }
    bool is_string() { return peek() == '"'; }
    bool is_object() { return peek() == '{'; }
    bool take_text(std::string& out) {
        if (peek() != '"') return false;
        out = read_string(text_limit_);
        return true;
    }
    bool take_bool(bool& out) {
        const char c = peek();
        if (c == 't' && s_.substr(i_, 4) == "true") {
            i_ += 4;
            out = true;
            return true;
        }
        if (c == 'f' && s_.substr(i_, 5) == "false") {
            i_ += 5;
            out = false;
            return true;
        }
        return false;
    }
    Number take_number();
    std::size_t object_size();
    std::size_t size_hint() const { return 0; }

    bool enter_array() { return enter('['); }
    bool enter_object() { return enter('{'); }
    bool next_element();
    bool next_member(std::string_view& key);
    void skip() { skip_value(); }
    std::string too_long() const { return "trailing characters"; }
    // Where the elements of a list of `d` go; null when they stay in the list.
    const ElementSink* sink_for(const RecordDesc& d) const {
        for (const auto& s : sinks_)
            if (s.record == &d) return &s;
        return nullptr;
    }
    // After the value: only blanks may follow.
    void end() {
        if (peek() != 0) fail("trailing characters");
    }

  private:
    [[noreturn]] static void fail(std::string reason) { throw TextFault{std::move(reason)}; }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // The next non-blank character, or 0 at the end.
    char peek() {
        ws();
        return i_ < s_.size() ? s_[i_] : 0;
    }
    bool enter(char open) {
        if (peek() != open) return false;
        ++i_;
        first_.push_back(true);
        return true;
    }
    std::string read_string(std::size_t keep = std::string::npos) {
        std::string out;
        scan_string(&out, keep);
        return out;
    }
    // Reads a string to its end, its text into `out` unless that is null: a string nobody asks for
    // is checked, not kept. Past `keep` bytes of text nothing more is kept.
    void scan_string(std::string* out, std::size_t keep = std::string::npos);
    void skip_number();
    void skip_value();
    // Inside an object after "{" (`first`) or a value: the next key with its ":" read, or none at
    // "}" (consumed).
    std::optional<std::string> member_key(bool first);
    // Inside an array after "[" (`first`) or an element: true when an element follows, false at
    // "]" (consumed).
    bool array_more(bool first);

    static constexpr int kMaxDepth = 128;
    std::string_view s_;
    std::span<const ElementSink> sinks_;
    std::size_t text_limit_;
    std::size_t key_limit_;
    std::size_t i_ = 0;
    int depth_ = 0;
    std::vector<bool> first_;  // per array or object entered: nothing read in it yet
    std::string key_;
};

void TextValues::scan_string(std::string* out, std::size_t keep) {
    ++i_;  // the opening quote
    for (;;) {
        if (out && out->size() > keep) out = nullptr;
        if (i_ >= s_.size()) fail("EOF while parsing a string");
        const char c = s_[i_];
        if (c == '"') {
            ++i_;
            return;
        }
        if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            // A run of plain characters at once; UTF-8 checked on the way.
            const std::size_t start = i_;
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) {
                if (static_cast<unsigned char>(s_[i_]) < 0x80) {
                    ++i_;
                    continue;
                }
                const Utf8Step step = utf8_step(s_, i_);
                if (!step.valid) fail("invalid unicode code point");
                i_ += step.length;
            }
            if (out) {
                // Past what is kept, one byte more than `keep` says that the text is longer.
                const std::size_t room = keep - out->size();
                const std::size_t n = i_ - start;
                out->append(s_.substr(start, n > room ? room + 1 : n));
            }
            continue;
        }
        if (++i_ >= s_.size()) fail("EOF while parsing a string");
        const char e = s_[i_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                auto hex4 = [&]() -> std::uint32_t {
                    if (i_ + 4 > s_.size()) fail("EOF while parsing a string");
                    std::uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s_[i_++];
                        const int d = (h >= '0' && h <= '9')   ? h - '0'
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
                    if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') fail("unexpected end of hex escape");
                    i_ += 2;
                    const std::uint32_t lo = hex4();
                    if (lo < 0xdc00 || lo > 0xdfff) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                    fail("lone leading surrogate in hex escape");
                }
                if (out) append_code_point(*out, cp);
                continue;
            }
            default:
                fail("invalid escape");
        }
        if (out) *out += plain;
    }
}

void TextValues::skip_number() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
        const std::size_t d = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ - d;
    };
    if (i_ < s_.size() && s_[i_] == '0') {
        ++i_;
    } else if (digits() == 0) {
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

// An integer in range is taken; anything else stays for describe(), as the tree's reader would
// see it: a fraction, an exponent or a whole number out of range is a floating point number.
Number TextValues::take_number() {
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return {};
    const std::size_t start = i_;
    skip_number();
    const std::string_view num = s_.substr(start, i_ - start);
    if (num.find_first_of(".eE") == std::string_view::npos) {
        const char* end = num.data() + num.size();
        if (num[0] != '-') {
            std::uint64_t v = 0;
            auto r = std::from_chars(num.data(), end, v);
            if (r.ec == std::errc() && r.ptr == end) return {Number::Unsigned, v, 0};
        } else {
            std::int64_t v = 0;
            auto r = std::from_chars(num.data(), end, v);
            if (r.ec == std::errc() && r.ptr == end)
                return v == 0 ? Number{Number::Unsigned, 0, 0} : Number{Number::Negative, 0, v};
        }
    }
    i_ = start;
    return {};
}

std::string TextValues::describe() {
    switch (peek()) {
        case 0:
            fail("EOF while parsing a value");
        case 'n':
            if (is_null()) return "null";
            fail("expected value");
        case 't':
            if (s_.substr(i_, 4) == "true") return "boolean `true`";
            fail("expected ident");
        case 'f':
            if (s_.substr(i_, 5) == "false") return "boolean `false`";
            fail("expected ident");
        case '"': {
            // A start is all a reason shows, and all that is kept of a text that may fill the page.
            std::string text;
            scan_string(&text, kShownStartBytes);
            const std::size_t shown = utf8_start_length(text, kShownStartBytes);
            std::string out = "string ";
            append_quoted(out, std::string_view(text).substr(0, shown));
            if (shown < text.size()) out.append(kShownCut);
            return out;
        }
        case '[':
            return "sequence";
        case '{':
            return "map";
        default:
            break;
    }
    const Number n = take_number();
    if (n.kind == Number::Unsigned) return "integer `" + std::to_string(n.u) + "`";
    if (n.kind == Number::Negative) return "integer `" + std::to_string(n.i) + "`";
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) fail("expected value");
    const std::size_t start = i_;
    skip_number();
    std::string out = "floating point `";
    append_float(out, number_value(s_.substr(start, i_ - start)));
    out += '`';
    return out;
}

void TextValues::skip_value() {
    const char c = peek();
    if (c == '{' || c == '[') {
        if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
        ++i_;
        if (c == '{') {
            for (bool first = true; member_key(first); first = false) skip_value();
        } else {
            for (bool first = true; array_more(first); first = false) skip_value();
        }
        --depth_;
        return;
    }
    if (c == '"') {
        scan_string(nullptr);
        return;
    }
    if (c == 0) fail("EOF while parsing a value");
    bool b = false;
    if (is_null()) {
        take_null();
        return;
    }
    if (take_bool(b)) return;
    if (c == '-' || (c >= '0' && c <= '9')) {
        skip_number();
        return;
    }
    fail("expected value");
}

bool TextValues::array_more(bool first) {
    const char c = peek();
    if (c == ']') {
        ++i_;
        return false;
    }
    if (first) return true;  // the element says what is wrong with it, the end of the text included
    if (c == ',') {
        ++i_;
        if (peek() == ']') fail("trailing comma");
        return true;
    }
    if (c == 0) fail("EOF while parsing a list");
    fail("expected `,` or `]`");
}

std::optional<std::string> TextValues::member_key(bool first) {
    char c = peek();
    if (c == '}') {
        ++i_;
        return std::nullopt;
    }
    if (!first) {
        if (c == 0) fail("EOF while parsing an object");
        if (c != ',') fail("expected `,` or `}`");
        ++i_;
        c = peek();
        if (c == '}') fail("trailing comma");
    }
    if (c == 0) fail("EOF while parsing an object");
    if (c != '"') fail("key must be a string");
    std::string key = read_string(key_limit_);
    if (peek() != ':') fail(i_ >= s_.size() ? "EOF while parsing an object" : "expected `:`");
    ++i_;
    return key;
}

bool TextValues::next_element() {
    const bool first = first_.back();
    first_.back() = false;
    if (array_more(first)) return true;
    first_.pop_back();
    return false;
}

bool TextValues::next_member(std::string_view& key) {
    const bool first = first_.back();
    first_.back() = false;
    auto k = member_key(first);
    if (!k) {
        first_.pop_back();
        return false;
    }
    key_ = std::move(*k);
    key = key_;
    return true;
}

// Only the enumerations ask, and no answer holds one: counted on a copy of the reader.
std::size_t TextValues::object_size() {
    TextValues look = *this;
    std::size_t n = 0;
    if (!look.enter_object()) return 0;
    for (std::string_view k; look.next_member(k); ++n) look.skip();
    return n;
}

// ---- Decoding values ----------------------------------------------------------------------------

using Error = std::string;  // empty while decoding succeeds

// A text of `kind` that holds a NUL fails with the refusal's text.
bool refuse_nul(std::string_view text, TextKind kind, Error& err) {
    if (kind == TextKind::Free || text.find('\0') == std::string_view::npos) return true;
    err = kind == TextKind::Path ? kNulInPath : kind == TextKind::Message ? kNulInMessage : kNulInArgument;
    return false;
}

template <class V>
bool decode_text(V& v, std::string& out, Error& err, TextKind kind = TextKind::Free) {
    if (v.take_text(out)) return refuse_nul(out, kind, err);
    err = invalid_type(v.describe(), "a string");
    return false;
}

template <class V>
bool decode_bool(V& v, bool& out, Error& err) {
    if (v.take_bool(out)) return true;
    err = invalid_type(v.describe(), "a boolean");
    return false;
}

// An unsigned integer of at most `max`; `name` is "u8", "u16", "u32" or "u64".
template <class V>
bool decode_unsigned(V& v, std::uint64_t max, std::string_view name, std::uint64_t& out, Error& err) {
    const Number n = v.take_number();
    if (n.kind == Number::Unsigned) {
        if (n.u > max) {
            err = "invalid value: integer `" + std::to_string(n.u) + "`, expected ";
            err.append(name);
            return false;
        }
        out = n.u;
        return true;
    }
    if (n.kind == Number::Negative) {
        err = "invalid value: integer `" + std::to_string(n.i) + "`, expected ";
        err.append(name);
        return false;
    }
    err = invalid_type(v.describe(), name);
    return false;
}

// The names of the unsigned widths in error texts.
template <class N>
constexpr std::string_view kUnsignedName = sizeof(N) == 1   ? "u8"
                                           : sizeof(N) == 2 ? "u16"
                                           : sizeof(N) == 4 ? "u32"
                                                            : "u64";

// An unsigned integer of N's width into `out` (an N or a std::optional<N>).
template <class N, class V, class Out>
bool decode_width(V& v, Out& out, Error& err) {
    std::uint64_t n = 0;
    if (!decode_unsigned(v, std::numeric_limits<N>::max(), kUnsignedName<N>, n, err)) return false;
    out = static_cast<N>(n);
    return true;
}

template <class V>
bool decode_text_list(V& v, std::vector<std::string>& out, Error& err, TextKind kind = TextKind::Free) {
    if (!v.enter_array()) {
        err = invalid_type(v.describe(), "a sequence");
        return false;
    }
    out.clear();
    out.reserve(v.size_hint());
    while (v.next_element()) {
        if (!decode_text(v, out.emplace_back(), err, kind)) return false;
    }
    return true;
}

// The kind covers the names as well as the texts.
template <class V>
bool decode_text_map(V& v, std::map<std::string, std::string>& out, Error& err, TextKind kind) {
    if (!v.enter_object()) {
        err = invalid_type(v.describe(), "a map");
        return false;
    }
    out.clear();
    std::string_view key;
    while (v.next_member(key)) {
        std::string k(key);
        std::string s;
        if (!decode_text(v, s, err, kind) || !refuse_nul(k, kind, err)) return false;
        out.emplace(std::move(k), std::move(s));
    }
    return true;
}

void append_variant_list(std::string& out, const EnumDesc& d) {
    if (d.count == 2) {
        out.append("`").append(d.names[0]).append("` or `").append(d.names[1]).append("`");
        return;
    }
    out += "one of ";
    for (std::uint8_t i = 0; i < d.count; ++i) {
        if (i) out += ", ";
        out.append("`").append(d.names[i]).append("`");
    }
}

bool match_variant(const EnumDesc& d, std::string_view text, std::uint8_t& out, Error& err) {
    for (std::uint8_t i = 0; i < d.count; ++i) {
        if (d.names[i] == text) {
            out = i;
            return true;
        }
    }
    err = "unknown variant `";
    err.append(text).append("`, expected ");
    append_variant_list(err, d);
    return false;
}

template <class V>
bool decode_enum(V& v, const EnumDesc& d, std::uint8_t& out, Error& err) {
    if (v.is_string()) {
        std::string text;
        v.take_text(text);
        return match_variant(d, text, out, err);
    }
    if (v.is_object()) {
        if (v.object_size() != 1) {
            err = "invalid value: map, expected map with a single key";
            return false;
        }
        v.enter_object();
        std::string_view key;
        v.next_member(key);
        if (!match_variant(d, key, out, err)) return false;
        if (!v.is_null()) {
            err = invalid_type(v.describe(), "unit");
            return false;
        }
        v.take_null();
        v.next_member(key);  // the closing brace
        return true;
    }
    err = invalid_type(v.describe(), "string or map");
    return false;
}

template <class V>
bool decode_record(V& v, const RecordDesc& d, void* out, Error& err);

template <class V>
bool decode_record_list(V& v, const FieldDesc& f, void* vector, Error& err) {
    if (!v.enter_array()) {
        err = invalid_type(v.describe(), "a sequence");
        return false;
    }
    if constexpr (std::is_same_v<V, TextValues>) {
        if (const ElementSink* sink = v.sink_for(f.record())) {
            while (v.next_element()) {
                if (!sink->read(v, vector, sink->take, err)) return false;
            }
            return true;
        }
    }
    while (v.next_element()) {
        if (!decode_record(v, f.record(), f.append(vector), err)) return false;
    }
    return true;
}

template <class V>
bool decode_value(V& v, const FieldDesc& f, void* p, Error& err) {
    switch (f.slot) {
        case Slot::Text:
            return decode_text(v, *static_cast<std::string*>(p), err, f.kind);
        case Slot::OptText:
            return decode_text(v, static_cast<std::optional<std::string>*>(p)->emplace(), err, f.kind);
        case Slot::Bool:
            return decode_bool(v, *static_cast<bool*>(p), err);
        case Slot::OptBool:
            return decode_bool(v, static_cast<std::optional<bool>*>(p)->emplace(), err);
        case Slot::U16:
            return decode_width<std::uint16_t>(v, *static_cast<std::uint16_t*>(p), err);
        case Slot::OptU16:
            return decode_width<std::uint16_t>(v, *static_cast<std::optional<std::uint16_t>*>(p), err);
        case Slot::U32:
            return decode_width<std::uint32_t>(v, *static_cast<std::uint32_t*>(p), err);
        case Slot::OptU32:
            return decode_width<std::uint32_t>(v, *static_cast<std::optional<std::uint32_t>*>(p), err);
        case Slot::U64:
            return decode_width<std::uint64_t>(v, *static_cast<std::uint64_t*>(p), err);
        case Slot::OptU64:
            return decode_width<std::uint64_t>(v, *static_cast<std::optional<std::uint64_t>*>(p), err);
        case Slot::TextList:
            return decode_text_list(v, *static_cast<std::vector<std::string>*>(p), err, f.kind);
        case Slot::TextListList: {
            auto& out = *static_cast<std::vector<std::vector<std::string>>*>(p);
            if (!v.enter_array()) {
                err = invalid_type(v.describe(), "a sequence");
                return false;
            }
            out.clear();
            out.reserve(v.size_hint());
            while (v.next_element()) {
                if (!decode_text_list(v, out.emplace_back(), err, f.kind)) return false;
            }
            return true;
        }
        case Slot::OptTextMap:
            return decode_text_map(
                v, static_cast<std::optional<std::map<std::string, std::string>>*>(p)->emplace(), err,
                f.kind);
        case Slot::Record:
            return decode_record(v, f.record(), p, err);
        case Slot::OptRecord:
            return decode_record(v, f.record(), f.emplace(p), err);
        case Slot::RecordList:
            return decode_record_list(v, f, p, err);
        case Slot::OptRecordList:
            return decode_record_list(v, f, f.emplace(p), err);
        case Slot::Enum: {
            std::uint8_t pos = 0;
            if (!decode_enum(v, f.enumeration(), pos, err)) return false;
            std::memcpy(p, &pos, 1);  // every request enumeration has std::uint8_t as its underlying type
            return true;
        }
    }
    return false;
}

bool accepts_null(Presence p) {
    return p == Presence::Nullable || p == Presence::Optional;
}

// A field's value as found in the object or the array.
template <class V>
bool decode_field(V& v, const FieldDesc& f, void* record, Error& err) {
    if (accepts_null(f.presence) && v.is_null()) {
        v.take_null();
        return true;  // the member stays none
    }
    return decode_value(v, f, f.member(record), err);
}

template <class V>
bool from_object(V& v, const RecordDesc& d, void* out, Error& err) {
    std::uint32_t met = 0;
    std::string_view key;
    while (v.next_member(key)) {
        std::size_t i = 0;
        while (i < d.fields.size() && d.fields[i].key != key) ++i;
        if (i == d.fields.size()) {  // not a field of this record
            v.skip();
            continue;
        }
        if (met & (1u << i)) {
            err = "duplicate field `";
            err.append(key).append("`");
            return false;
        }
        met |= 1u << i;
        if (!decode_field(v, d.fields[i], out, err)) return false;
    }
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        if (!(met & (1u << i)) && d.fields[i].presence == Presence::Required) {
            err = "missing field `";
            err.append(d.fields[i].key).append("`");
            return false;
        }
    }
    return true;
}

void append_struct_with(std::string& out, const RecordDesc& d) {
    out.append("struct ").append(d.name).append(" with ").append(std::to_string(d.fields.size()));
    out += d.fields.size() == 1 ? " element" : " elements";
}

template <class V>
bool from_array(V& v, const RecordDesc& d, void* out, Error& err) {
    for (std::size_t k = 0; k < d.fields.size(); ++k) {
        if (v.next_element()) {
            if (!decode_field(v, d.fields[k], out, err)) return false;
            continue;
        }
        // The array ended: the fields left keep their defaults, unless one of them must be given.
        for (std::size_t j = k; j < d.fields.size(); ++j) {
            const Presence p = d.fields[j].presence;
            if (p == Presence::Required || p == Presence::Nullable) {
                err = "invalid length " + std::to_string(j) + ", expected ";
                append_struct_with(err, d);
                return false;
            }
        }
        return true;
    }
    if (v.next_element()) {
        err = v.too_long();
        return false;
    }
    return true;
}

template <class V>
bool decode_record(V& v, const RecordDesc& d, void* out, Error& err) {
    if (v.enter_object()) return from_object(v, d, out, err);
    if (v.enter_array()) return from_array(v, d, out, err);
    err = invalid_type(v.describe(), "struct ");
    err.append(d.name);
    return false;
}

// ---- The records ----------------------------------------------------------------------------------

// Each entry of the record lists (records/requests.h) defines record_desc<Name>(); inside it
// F(member, Presence) declares a field whose JSON key is the member's name and K(key, member,
// Presence) one whose key differs; a field of texts may add its kind (F(path, Required, Path)).
#define LB_RECORD(Name, ...)                                 \
    template <>                                              \
    const RecordDesc& record_desc<Name>() {                  \
        using R = Name;                                      \
        static constexpr FieldDesc fields[] = {__VA_ARGS__}; \
        static constexpr RecordDesc d{#Name, fields};        \
        return d;                                            \
    }
#define F(member, presence, ...) \
    field<&R::member, Presence::presence __VA_OPT__(, TextKind::__VA_ARGS__)>(#member)
#define K(key, member, presence, ...) \
    field<&R::member, Presence::presence __VA_OPT__(, TextKind::__VA_ARGS__)>(key)

LB_REQUEST_RECORDS(LB_RECORD)

#undef F
#undef K

// The hosting services' answers (records/provider_answers.h), each under the name its reasons use.
// Their texts are taken as the service wrote them: a request that one of them reaches later is
// decoded as every request is.
#define F(member, presence) answer_field<&R::member, Presence::presence>(#member)
#define K(key, member, presence) answer_field<&R::member, Presence::presence>(key)
#define LB_ANSWER_RECORD(Type, Name, ...)                    \
    template <>                                              \
    const RecordDesc& record_desc<Type>() {                  \
        using R = Type;                                      \
        static constexpr FieldDesc fields[] = {__VA_ARGS__}; \
        static constexpr RecordDesc d{Name, fields};         \
        return d;                                            \
    }
LB_PROVIDER_ANSWERS(LB_ANSWER_RECORD)

#undef F
#undef K
#undef LB_RECORD
#undef LB_ANSWER_RECORD

// Reads one element of a list of E into a fresh record and hands it to a Take, called with the
// list and the record.
template <class E, class Take>
bool read_element(TextValues& v, void* list, const void* take, Error& err) {
    E e{};
    if (!decode_record(v, record_desc<E>(), &e, err)) return false;
    (*static_cast<const Take*>(take))(*static_cast<std::vector<E>*>(list), std::move(e));
    return true;
}

template <class E, class Take>
ElementSink sink_of(const Take& take) {
    return ElementSink{&record_desc<E>(), &read_element<E, Take>, &take};
}

// Each element kept in its list, or handed to `each` and the list left empty.
template <class E>
auto keep_or_hand_on(const EachRecord<E>* each) {
    return [each](std::vector<E>& list, E&& e) {
        if (each)
            (*each)(std::move(e));
        else
            list.push_back(std::move(e));
    };
}

// Of a repository's clone links only those a listing reads are kept: the first named "https" and
// the first named "ssh". The others are read and checked like every element, then dropped, so
// that one repository with a great many links costs no more than its text.
void keep_read_clone_link(std::vector<BbCloneLink>& list, BbCloneLink&& link) {
    if (link.name != "https" && link.name != "ssh") return;
    for (const auto& kept : list)
        if (kept.name == link.name) return;
    list.push_back(std::move(link));
}

// A whole answer body read by `read`; the reason of the first failure on failure.
template <class T, class Read>
Expected<T, std::string> read_answer(std::string_view body, std::span<const ElementSink> sinks,
                                     std::size_t text_limit, Read read) {
    Error err;
    T out{};
    try {
        TextValues v(body, sinks, text_limit);
        if (!read(v, out, err)) return err;
        v.end();
    } catch (const TextFault& f) {
        return f.reason;
    }
    return out;
}

// A record whose list of E is read element by element.
template <class T, class E>
Expected<T, std::string> record_answer(std::string_view body, const EachRecord<E>* each,
                                       std::size_t text_limit = kWholeTexts) {
    const auto take = keep_or_hand_on<E>(each);
    const auto clone_link = [](std::vector<BbCloneLink>& list, BbCloneLink&& link) {
        keep_read_clone_link(list, std::move(link));
    };
    const ElementSink sinks[] = {sink_of<E>(take), sink_of<BbCloneLink>(clone_link)};
    return read_answer<T>(body, sinks, text_limit, [](TextValues& v, T& out, Error& err) {
        return decode_record(v, record_desc<T>(), &out, err);
    });
}

// A JSON array of records.
template <class T>
Expected<std::vector<T>, std::string> list_answer(std::string_view body, const EachRecord<T>* each,
                                                  std::size_t text_limit = kWholeTexts) {
    const auto take = keep_or_hand_on<T>(each);
    const ElementSink sinks[] = {sink_of<T>(take)};
    const auto read = [](TextValues& v, std::vector<T>& out, Error& err) {
        if (!v.enter_array()) {
            err = invalid_type(v.describe(), "a sequence");
            return false;
        }
        const ElementSink& sink = *v.sink_for(record_desc<T>());
        while (v.next_element()) {
            if (!sink.read(v, &out, sink.take, err)) return false;
        }
        return true;
    };
    return read_answer<std::vector<T>>(body, sinks, text_limit, read);
}

// ---- Argument lookup ----------------------------------------------------------------------------

// A NUL refusal stays bare: the command answers it as its area answers a refused value.
std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
    if (nul_refusal(reason)) return std::string(reason);
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}

std::string missing_key(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s.append(command).append(" missing required key ").append(key);
    return s;
}

// The argument object's text: read where it lies, or given up to the reading (`taken`, whose longest
// string then keeps the text's memory).
struct ArgsText {
    std::string_view view;
    std::string* taken = nullptr;
};

// Finds the value under `key`: `value` is null when the arguments are not an object or have no such
// member. A bytes payload gives its error text.
std::optional<std::string> find_argument(ArgsText args_json, bool bytes_payload, std::string_view command,
                                         std::string_view key, json& args, json*& value) {
    value = nullptr;
    if (bytes_payload) {
        std::string s = "command ";
        s.append(command).append(" expected a value for key ").append(key);
        s += " but the IPC call used a bytes payload";
        return wrap(key, command, s);
    }
    // Read once, strings in runs: an argument may be a file of many megabytes. The carriers bound
    // the nesting far below this.
    const bool read = args_json.taken ? read_json(std::move(*args_json.taken), 1024, args).ok
                                      : read_json(args_json.view, 1024, &args, false).ok;
    if (!read) args = json();
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    return std::nullopt;
}

template <class R>
std::optional<std::string> decode_plain(json& value, R& out) {
    TreeValues v(value);
    Error err;
    bool ok = false;
    if constexpr (std::is_same_v<R, std::string>) {
        ok = decode_text(v, out, err, TextKind::Name);
    } else if constexpr (std::is_same_v<R, PathText>) {
        ok = decode_text(v, out.text, err, TextKind::Path);
    } else if constexpr (std::is_same_v<R, FreeText>) {
        ok = decode_text(v, out.text, err, TextKind::Free);
    } else if constexpr (std::is_same_v<R, bool>) {
        ok = decode_bool(v, out, err);
    } else if constexpr (std::is_same_v<R, std::uint8_t> || std::is_same_v<R, std::uint32_t> ||
                         std::is_same_v<R, std::uint64_t>) {
        ok = decode_width<R>(v, out, err);
    } else if constexpr (std::is_same_v<R, std::vector<std::string>>) {
        ok = decode_text_list(v, out, err, TextKind::Name);
    } else if constexpr (std::is_same_v<R, PathList>) {
        ok = decode_text_list(v, out.paths, err, TextKind::Path);
    } else if constexpr (std::is_same_v<R, RawJson>) {
        out.json = value.dump();
        ok = true;
    } else {
        static_assert(!sizeof(R), "not a plain argument type");
    }
    if (ok) return std::nullopt;
    return err;
}

template <class T>
constexpr bool kPlain =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, RawJson> ||
    std::is_same_v<T, PathText> || std::is_same_v<T, PathList> || std::is_same_v<T, FreeText>;

// The part of decoding a record argument that does not depend on the record's type.
std::optional<std::string> decode_record_argument(ArgsText args_json, bool bytes_payload,
                                                  std::string_view command, std::string_view key,
                                                  const RecordDesc& d, void* out) {
    json args;
    json* value = nullptr;
    if (auto e = find_argument(args_json, bytes_payload, command, key, args, value)) return e;
    if (value == nullptr) return wrap(key, command, missing_key(command, key));
    Error err;
    TreeValues v(*value);
    if (!decode_record(v, d, out, err)) return wrap(key, command, err);
    return std::nullopt;
}

template <class R>
std::optional<std::string> decode_from(ArgsText args_json, bool bytes_payload, std::string_view command,
                                       std::string_view key, R& out) {
    if constexpr (is_optional<R>::value || kPlain<R>) {
        json args;
        json* value = nullptr;
        if (auto e = find_argument(args_json, bytes_payload, command, key, args, value)) return e;
        if constexpr (is_optional<R>::value) {
            // An optional plain argument: an absent key and null both give none.
            if (value == nullptr || value->is_null()) {
                out.reset();
                return std::nullopt;
            }
            typename R::value_type v{};
            if (auto e = decode_plain(*value, v)) return wrap(key, command, *e);
            out = std::move(v);
        } else {
            if (value == nullptr) return wrap(key, command, missing_key(command, key));
            R v{};
            if (auto e = decode_plain(*value, v)) return wrap(key, command, *e);
            out = std::move(v);
        }
        return std::nullopt;
    } else {
        R v{};
        if (auto e = decode_record_argument(args_json, bytes_payload, command, key, record_desc<R>(), &v))
            return e;
        out = std::move(v);
        return std::nullopt;
    }
}

}  // namespace

template <class R>
std::optional<std::string> decode_argument(std::string_view args_json, bool bytes_payload,
                                           std::string_view command, std::string_view key, R& out) {
    return decode_from(ArgsText{args_json}, bytes_payload, command, key, out);
}

template <class R>
std::optional<std::string> take_argument(std::string&& args_json, bool bytes_payload,
                                         std::string_view command, std::string_view key, R& out) {
    return decode_from(ArgsText{args_json, &args_json}, bytes_payload, command, key, out);
}

#define LB_DECODE_INSTANCE(R)                                                                        \
    template std::optional<std::string> decode_argument<R>(std::string_view, bool, std::string_view, \
                                                           std::string_view, R&);                    \
    template std::optional<std::string> take_argument<R>(std::string&&, bool, std::string_view,      \
                                                         std::string_view, R&);

// Plain argument types.
LB_DECODE_INSTANCE(std::string)
LB_DECODE_INSTANCE(bool)
LB_DECODE_INSTANCE(std::uint8_t)
LB_DECODE_INSTANCE(std::uint32_t)
LB_DECODE_INSTANCE(std::uint64_t)
LB_DECODE_INSTANCE(std::vector<std::string>)
LB_DECODE_INSTANCE(RawJson)
LB_DECODE_INSTANCE(PathText)
LB_DECODE_INSTANCE(PathList)
LB_DECODE_INSTANCE(FreeText)
LB_DECODE_INSTANCE(std::optional<std::string>)
LB_DECODE_INSTANCE(std::optional<bool>)

namespace {

// Follows the keys down to the second level and stops at the first repository id.
class RepoIdFinder final : public nlohmann::json_sax<json> {
  public:
    explicit RepoIdFinder(std::string_view key) : key_(key) {}
    std::optional<std::string> found;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool string(string_t& v) override {
        const bool top = path_.size() == 1 && path_[0] == "repoId";
        const bool in_arg = path_.size() == 2 && path_[0] == key_ && path_[1] == "repo_id";
        if (!top && !in_arg) return true;
        found = std::move(v);
        return false;
    }
    bool start_object(std::size_t) override {
        path_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        path_.back() = k;
        return true;
    }
    bool end_object() override {
        path_.pop_back();
        return true;
    }
    // An array's members have no key: a mark no key equals stands for them.
    bool start_array(std::size_t) override {
        path_.emplace_back(std::string_view("\0[]", 3));
        return true;
    }
    bool end_array() override {
        path_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    std::string_view key_;
    std::vector<std::string> path_;
};

}  // namespace

std::optional<TextKind> nul_refusal(std::string_view error_text) {
    if (error_text == kNulInPath) return TextKind::Path;
    if (error_text == kNulInArgument) return TextKind::Name;
    if (error_text == kNulInMessage) return TextKind::Message;
    return std::nullopt;
}

std::optional<std::string> find_repo_id(std::string_view args_json, std::string_view key) {
    RepoIdFinder finder(key);
    json::sax_parse(args_json, &finder);
    return std::move(finder.found);
}

// Request records (the three records that occur only inside others are decoded as part of them, but
// can be decoded on their own as well).
#define LB_DECODE_RECORD(R, ...) LB_DECODE_INSTANCE(R)
LB_REQUEST_RECORDS(LB_DECODE_RECORD)
#undef LB_DECODE_RECORD
#undef LB_DECODE_INSTANCE

Expected<std::vector<GhRepo>, std::string> decode_github_page(std::string_view body) {
    return list_answer<GhRepo>(body, nullptr);
}
Expected<std::vector<GlProject>, std::string> decode_gitlab_page(std::string_view body) {
    return list_answer<GlProject>(body, nullptr);
}
Expected<BbWorkspacePage, std::string> decode_bitbucket_workspaces(std::string_view body) {
    return record_answer<BbWorkspacePage, BbWorkspaceAccess>(body, nullptr);
}
Expected<BbRepoPage, std::string> decode_bitbucket_repos(std::string_view body) {
    return record_answer<BbRepoPage, BbRepo>(body, nullptr);
}
Expected<AzList, std::string> decode_azure_list(std::string_view body) {
    return record_answer<AzList, AzRepo>(body, nullptr);
}

Expected<void, std::string> decode_github_page(std::string_view body, const EachRecord<GhRepo>& each,
                                               std::size_t text_limit) {
    auto r = list_answer<GhRepo>(body, &each, text_limit);
    if (!r) return std::move(r).error();
    return {};
}
Expected<void, std::string> decode_gitlab_page(std::string_view body, const EachRecord<GlProject>& each,
                                               std::size_t text_limit) {
    auto r = list_answer<GlProject>(body, &each, text_limit);
    if (!r) return std::move(r).error();
    return {};
}
Expected<BbWorkspacePage, std::string> decode_bitbucket_workspaces(std::string_view body,
                                                                   const EachRecord<BbWorkspaceAccess>& each,
                                                                   std::size_t text_limit) {
    return record_answer<BbWorkspacePage, BbWorkspaceAccess>(body, &each, text_limit);
}
Expected<BbRepoPage, std::string> decode_bitbucket_repos(std::string_view body,
                                                         const EachRecord<BbRepo>& each,
                                                         std::size_t text_limit) {
    return record_answer<BbRepoPage, BbRepo>(body, &each, text_limit);
}
Expected<AzList, std::string> decode_azure_list(std::string_view body, const EachRecord<AzRepo>& each,
                                                std::size_t text_limit) {
    return record_answer<AzList, AzRepo>(body, &each, text_limit);
}

}  // namespace lb
