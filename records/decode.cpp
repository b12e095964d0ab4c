// Request decoding: one engine driven by a field table per record.
//
// The argument object arrives as JSON text and is parsed by nlohmann::json, whose objects keep one
// value per key (the last of a repeated key) in ascending byte order of the keys. The object walk
// below relies on that order: of several faulty members the one whose key sorts first is reported,
// and only then the first missing required field in declared order.
//
// Each record is described once, by a table of type-erased field descriptors (key, value kind,
// presence rule and a pointer to a small accessor for the member). Defaults are the members'
// initializers: a record is decoded into a fresh value, so a field that is not given keeps them.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdint>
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
#include "records/requests.h"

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

std::string describe(const json& v) {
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

std::string invalid_type(const json& v, std::string_view expected) {
    std::string s = "invalid type: " + describe(v) + ", expected ";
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
    RecordList,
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
    void* (*member)(void* record);
    const RecordDesc& (*record)();     // Record and RecordList
    const EnumDesc& (*enumeration)();  // Enum
    void* (*append)(void* vector);     // RecordList: appends a fresh element, gives its address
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

template <auto M, Presence P>
constexpr FieldDesc field(std::string_view key) {
    using T = typename member_traits<decltype(M)>::type;
    // A field that may hold none is a std::optional, and only such a field.
    static_assert(is_optional<T>::value == (P == Presence::Nullable || P == Presence::Optional));
    constexpr Slot slot = slot_of<T>();
    FieldDesc f{key, slot, P, &member_of<M>, nullptr, nullptr, nullptr};
    if constexpr (slot == Slot::Record) f.record = &record_desc<T>;
    if constexpr (slot == Slot::RecordList) {
        f.record = &record_desc<typename T::value_type>;
        f.append = &append_to<typename T::value_type>;
    }
    if constexpr (slot == Slot::Enum) f.enumeration = &enum_desc<T>;
    return f;
}

// ---- Decoding values ----------------------------------------------------------------------------

using Error = std::string;  // empty while decoding succeeds

bool decode_text(json& v, std::string& out, Error& err) {
    if (!v.is_string()) {
        err = invalid_type(v, "a string");
        return false;
    }
    out = std::move(v.get_ref<std::string&>());  // the argument tree is ours and read once
    return true;
}

bool decode_bool(const json& v, bool& out, Error& err) {
    if (!v.is_boolean()) {
        err = invalid_type(v, "a boolean");
        return false;
    }
    out = v.get<bool>();
    return true;
}

// An unsigned integer of at most `max`; `name` is "u8", "u16", "u32" or "u64".
bool decode_unsigned(const json& v, std::uint64_t max, std::string_view name, std::uint64_t& out,
                     Error& err) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        std::uint64_t n = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                                 : static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (n > max) {
            err = "invalid value: integer `" + std::to_string(n) + "`, expected ";
            err.append(name);
            return false;
        }
        out = n;
        return true;
    }
    if (v.is_number_integer()) {
        err = "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected ";
        err.append(name);
        return false;
    }
    err = invalid_type(v, name);
    return false;
}

// The names of the unsigned widths in error texts.
template <class N>
constexpr std::string_view kUnsignedName = sizeof(N) == 1   ? "u8"
                                           : sizeof(N) == 2 ? "u16"
                                           : sizeof(N) == 4 ? "u32"
                                                            : "u64";

// An unsigned integer of N's width into `out` (an N or a std::optional<N>).
template <class N, class Out>
bool decode_width(const json& v, Out& out, Error& err) {
    std::uint64_t n = 0;
    if (!decode_unsigned(v, std::numeric_limits<N>::max(), kUnsignedName<N>, n, err)) return false;
    out = static_cast<N>(n);
    return true;
}

bool decode_text_list(json& v, std::vector<std::string>& out, Error& err) {
    if (!v.is_array()) {
        err = invalid_type(v, "a sequence");
        return false;
    }
    out.clear();
    out.reserve(v.size());
    for (auto& e : v) {
        if (!decode_text(e, out.emplace_back(), err)) return false;
    }
    return true;
}

bool decode_text_map(json& v, std::map<std::string, std::string>& out, Error& err) {
    if (!v.is_object()) {
        err = invalid_type(v, "a map");
        return false;
    }
    out.clear();
    for (auto& [k, e] : v.items()) {
        std::string s;
        if (!decode_text(e, s, err)) return false;
        out.emplace(k, std::move(s));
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

bool decode_enum(const json& v, const EnumDesc& d, std::uint8_t& out, Error& err) {
    if (v.is_string()) return match_variant(d, v.get_ref<const std::string&>(), out, err);
    if (v.is_object()) {
        if (v.size() != 1) {
            err = "invalid value: map, expected map with a single key";
            return false;
        }
        auto it = v.begin();
        if (!match_variant(d, it.key(), out, err)) return false;
        if (!it.value().is_null()) {
            err = invalid_type(it.value(), "unit");
            return false;
        }
        return true;
    }
    err = invalid_type(v, "string or map");
    return false;
}

bool decode_record(json& v, const RecordDesc& d, void* out, Error& err);

bool decode_value(json& v, const FieldDesc& f, void* p, Error& err) {
    switch (f.slot) {
        case Slot::Text:
            return decode_text(v, *static_cast<std::string*>(p), err);
        case Slot::OptText:
            return decode_text(v, static_cast<std::optional<std::string>*>(p)->emplace(), err);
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
            return decode_text_list(v, *static_cast<std::vector<std::string>*>(p), err);
        case Slot::TextListList: {
            auto& out = *static_cast<std::vector<std::vector<std::string>>*>(p);
            if (!v.is_array()) {
                err = invalid_type(v, "a sequence");
                return false;
            }
            out.clear();
            out.reserve(v.size());
            for (auto& e : v) {
                if (!decode_text_list(e, out.emplace_back(), err)) return false;
            }
            return true;
        }
        case Slot::OptTextMap:
            return decode_text_map(
                v, static_cast<std::optional<std::map<std::string, std::string>>*>(p)->emplace(), err);
        case Slot::Record:
            return decode_record(v, f.record(), p, err);
        case Slot::RecordList:
            if (!v.is_array()) {
                err = invalid_type(v, "a sequence");
                return false;
            }
            for (auto& e : v) {
                if (!decode_record(e, f.record(), f.append(p), err)) return false;
            }
            return true;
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
bool decode_field(json& v, const FieldDesc& f, void* record, Error& err) {
    if (v.is_null() && accepts_null(f.presence)) return true;  // the member stays none
    return decode_value(v, f, f.member(record), err);
}

bool from_object(json& obj, const RecordDesc& d, void* out, Error& err) {
    std::uint32_t met = 0;
    for (auto& [key, value] : obj.items()) {
        std::size_t i = 0;
        while (i < d.fields.size() && d.fields[i].key != key) ++i;
        if (i == d.fields.size()) continue;  // not a field of this record: its value is not looked at
        if (met & (1u << i)) {
            err = "duplicate field `" + key + "`";
            return false;
        }
        met |= 1u << i;
        if (!decode_field(value, d.fields[i], out, err)) return false;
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

bool from_array(json& arr, const RecordDesc& d, void* out, Error& err) {
    const std::size_t len = arr.size();
    for (std::size_t k = 0; k < d.fields.size(); ++k) {
        const auto& f = d.fields[k];
        if (k < len) {
            if (!decode_field(arr[k], f, out, err)) return false;
        } else if (f.presence == Presence::Required || f.presence == Presence::Nullable) {
            err = "invalid length " + std::to_string(k) + ", expected ";
            append_struct_with(err, d);
            return false;
        }
    }
    if (len > d.fields.size()) {
        err = "invalid length " + std::to_string(len) + ", expected fewer elements in array";
        return false;
    }
    return true;
}

bool decode_record(json& v, const RecordDesc& d, void* out, Error& err) {
    if (v.is_object()) return from_object(v, d, out, err);
    if (v.is_array()) return from_array(v, d, out, err);
    err = invalid_type(v, "struct ");
    err.append(d.name);
    return false;
}

// ---- The records ----------------------------------------------------------------------------------

// Each entry of the record lists (records/requests.h) defines record_desc<Name>(); inside it
// F(member, Presence) declares a field whose JSON key is the member's name and K(key, member,
// Presence) one whose key differs.
#define LB_RECORD(Name, ...)                                 \
    template <>                                              \
    const RecordDesc& record_desc<Name>() {                  \
        using R = Name;                                      \
        static constexpr FieldDesc fields[] = {__VA_ARGS__}; \
        static constexpr RecordDesc d{#Name, fields};        \
        return d;                                            \
    }
#define F(member, presence) field<&R::member, Presence::presence>(#member)
#define K(key, member, presence) field<&R::member, Presence::presence>(key)

LB_REQUEST_RECORDS(LB_RECORD)

#undef F
#undef K
#undef LB_RECORD

// ---- Argument lookup ----------------------------------------------------------------------------

std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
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
std::optional<std::string> decode_plain(json& v, R& out) {
    Error err;
    bool ok = false;
    if constexpr (std::is_same_v<R, std::string>) {
        ok = decode_text(v, out, err);
    } else if constexpr (std::is_same_v<R, bool>) {
        ok = decode_bool(v, out, err);
    } else if constexpr (std::is_same_v<R, std::uint8_t> || std::is_same_v<R, std::uint32_t> ||
                         std::is_same_v<R, std::uint64_t>) {
        ok = decode_width<R>(v, out, err);
    } else if constexpr (std::is_same_v<R, std::vector<std::string>>) {
        ok = decode_text_list(v, out, err);
    } else if constexpr (std::is_same_v<R, RawJson>) {
        out.json = v.dump();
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
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, RawJson>;

// The part of decoding a record argument that does not depend on the record's type.
std::optional<std::string> decode_record_argument(ArgsText args_json, bool bytes_payload,
                                                  std::string_view command, std::string_view key,
                                                  const RecordDesc& d, void* out) {
    json args;
    json* value = nullptr;
    if (auto e = find_argument(args_json, bytes_payload, command, key, args, value)) return e;
    if (value == nullptr) return wrap(key, command, missing_key(command, key));
    Error err;
    if (!decode_record(*value, d, out, err)) return wrap(key, command, err);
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

}  // namespace lb
