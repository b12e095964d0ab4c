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

template <class E>
const EnumDesc& enum_desc();

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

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
    std::uint64_t n = 0;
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
        case Slot::OptU16:
            if (!decode_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16", n, err)) return false;
            if (f.slot == Slot::U16)
                *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(n);
            else
                *static_cast<std::optional<std::uint16_t>*>(p) = static_cast<std::uint16_t>(n);
            return true;
        case Slot::U32:
        case Slot::OptU32:
            if (!decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", n, err)) return false;
            if (f.slot == Slot::U32)
                *static_cast<std::uint32_t*>(p) = static_cast<std::uint32_t>(n);
            else
                *static_cast<std::optional<std::uint32_t>*>(p) = static_cast<std::uint32_t>(n);
            return true;
        case Slot::U64:
        case Slot::OptU64:
            if (!decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", n, err)) return false;
            if (f.slot == Slot::U64)
                *static_cast<std::uint64_t*>(p) = n;
            else
                *static_cast<std::optional<std::uint64_t>*>(p) = n;
            return true;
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

// ---- Enumerations -------------------------------------------------------------------------------

template <class E, std::size_t N>
const EnumDesc& make_enum(const std::array<std::string_view, N>& names) {
    static const EnumDesc d{names.data(), static_cast<std::uint8_t>(N)};
    return d;
}

constexpr std::array<std::string_view, 2> kMergeToolModeNames = {"git_mergetool", "custom"};
constexpr std::array<std::string_view, 3> kResetModeNames = {"soft", "mixed", "hard"};
constexpr std::array<std::string_view, 3> kFlowKindNames = {"feature", "release", "hotfix"};
constexpr std::array<std::string_view, 4> kPullModeNames = {"config", "merge", "rebase", "ff-only"};
constexpr std::array<std::string_view, 3> kRefKindNames = {"branch", "tag", "commit"};
constexpr std::array<std::string_view, 3> kDiffSourceNames = {"unstaged", "staged", "commit"};
constexpr std::array<std::string_view, 2> kDiffToolModeNames = {"git_difftool", "custom"};

template <>
const EnumDesc& enum_desc<MergeToolMode>() {
    return make_enum<MergeToolMode>(kMergeToolModeNames);
}
template <>
const EnumDesc& enum_desc<ResetMode>() {
    return make_enum<ResetMode>(kResetModeNames);
}
template <>
const EnumDesc& enum_desc<FlowKind>() {
    return make_enum<FlowKind>(kFlowKindNames);
}
template <>
const EnumDesc& enum_desc<PullMode>() {
    return make_enum<PullMode>(kPullModeNames);
}
template <>
const EnumDesc& enum_desc<RefKind>() {
    return make_enum<RefKind>(kRefKindNames);
}
template <>
const EnumDesc& enum_desc<DiffSource>() {
    return make_enum<DiffSource>(kDiffSourceNames);
}
template <>
const EnumDesc& enum_desc<DiffToolMode>() {
    return make_enum<DiffToolMode>(kDiffToolModeNames);
}

// ---- The records --------------------------------------------------------------------------------

// LB_RECORD(Name, fields...) defines record_desc<Name>(); inside it F(member, Presence) declares a
// field whose JSON key is the member's name and K(key, member, Presence) one whose key differs.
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

// Records of the single field repo_id.
LB_RECORD(RepoIdRequest, F(repo_id, Required))
LB_RECORD(ActivateRepoRequest, F(repo_id, Required))
LB_RECORD(CloseRepoRequest, F(repo_id, Required))
LB_RECORD(RepoIdOnlyRequest, F(repo_id, Required))
LB_RECORD(RepoRequest, F(repo_id, Required))
LB_RECORD(RemoteListRequest, F(repo_id, Required))
LB_RECORD(StashListRequest, F(repo_id, Required))
LB_RECORD(TagListRequest, F(repo_id, Required))
LB_RECORD(ComposerRepoRequest, F(repo_id, Required))
LB_RECORD(WorktreeListRequest, F(repo_id, Required))
LB_RECORD(SparseRequest, F(repo_id, Required))
LB_RECORD(GitFlowRequest, F(repo_id, Required))
LB_RECORD(SubmoduleListRequest, F(repo_id, Required))
LB_RECORD(BackupListRequest, F(repo_id, Required))
LB_RECORD(BisectResetRequest, F(repo_id, Required))
LB_RECORD(WatcherRepoRequest, F(repo_id, Required))

// Repositories and working tree.
LB_RECORD(OpenRepoRequest, F(path, Required))
LB_RECORD(StageRequest, F(repo_id, Required), F(paths, Required))
LB_RECORD(DiscardRequest, F(repo_id, Required), F(paths, Required), F(confirm, Required))
LB_RECORD(CommitRequest, F(repo_id, Required), F(message, Required), F(amend, Default), F(no_verify, Default),
          F(co_authors, Default))
LB_RECORD(DiffRequest, F(repo_id, Required), F(staged, Nullable))
LB_RECORD(DiffFileRequest, F(repo_id, Required), F(path, Required), F(staged, Default))
LB_RECORD(ApplyLinesRequest, F(repo_id, Required), F(path, Required), F(patch, Required), F(reverse, Default),
          F(worktree, Default), F(confirm, Default))
LB_RECORD(ShowCommitFilesRequest, F(repo_id, Required), F(sha, Required))
LB_RECORD(DiffCommitFileRequest, F(repo_id, Required), F(sha, Required), F(path, Required))
LB_RECORD(CreatePatchRequest, F(repo_id, Required), F(staged, Default))
LB_RECORD(ApplyPatchRequest, F(repo_id, Required), F(content, Required), F(check_only, Default))
LB_RECORD(DiffBranchesRequest, F(repo_id, Required), F(base, Required), F(head, Required))
LB_RECORD(SavePatchRequest, F(content, Required), F(file_name, Required))
LB_RECORD(LogRequest, F(repo_id, Required), F(max_count, Nullable), F(skip, Nullable), F(all_refs, Default),
          F(hidden_refs, Default), F(solo_refs, Default))
LB_RECORD(LogFileRequest, F(repo_id, Required), F(path, Required), F(max_count, Nullable))
LB_RECORD(RepoFileRequest, F(repo_id, Required), F(path, Required))
LB_RECORD(RepoFileWriteRequest, F(repo_id, Required), F(path, Required), F(content, Required),
          F(expected_sha, Optional))
LB_RECORD(RepoBlobRequest, F(repo_id, Required), F(path, Required), F(revision, Required))
LB_RECORD(SetIdentityRequest, F(repo_id, Required), F(name, Required), F(email, Required),
          F(profile_id, Optional), F(stale_name, Optional))
LB_RECORD(ConfigGetRequest, F(repo_id, Required), F(key, Required))
LB_RECORD(InitRepoRequest, F(path, Required), F(initial_branch, Optional))
LB_RECORD(CloneRequest, F(url, Required), F(dir, Required), F(shallow, Optional), F(single_branch, Optional))

// Branches, tags and remotes.
LB_RECORD(BranchListRequest, F(repo_id, Required), F(include_remotes, Default))
LB_RECORD(BranchCreateRequest, F(repo_id, Required), F(name, Required), F(start_point, Optional),
          F(checkout, Default), F(force, Default), F(confirm, Default))
LB_RECORD(CheckoutRequest, F(repo_id, Required), F(ref, Required), F(detach, Default), F(force, Default),
          F(confirm, Default))
LB_RECORD(BranchRenameRequest, F(repo_id, Required), F(old_name, Required), F(new_name, Required))
LB_RECORD(BranchDeleteRequest, F(repo_id, Required), F(name, Required), F(confirm, Required),
          F(force, Default))
LB_RECORD(CleanupCandidatesRequest, F(repo_id, Required), F(base, Required))
LB_RECORD(ResolveRefRequest, F(repo_id, Required), F(kind, Required), F(name, Required))
LB_RECORD(RemoteAddRequest, F(repo_id, Required), F(name, Required), F(url, Required))
LB_RECORD(RemoteSetUrlRequest, F(repo_id, Required), F(name, Required), F(url, Required))
LB_RECORD(RemoteRemoveRequest, F(repo_id, Required), F(name, Required))
LB_RECORD(FetchRequest, F(repo_id, Required), F(remote, Optional), F(prune, Default))
LB_RECORD(PullRequest, F(repo_id, Required), F(remote, Optional), F(branch, Optional), F(mode, Default))
LB_RECORD(PushRequest, F(repo_id, Required), F(remote, Optional), F(branch, Optional), F(force, Default),
          F(set_upstream, Default))
LB_RECORD(RemoteBranchDeleteRequest, F(repo_id, Required), F(remote, Required), F(branch, Required),
          F(confirm, Required))
LB_RECORD(TagCreateRequest, F(repo_id, Required), F(name, Required), F(ref, Optional), F(message, Optional),
          F(annotated, Default))
LB_RECORD(TagDeleteRequest, F(repo_id, Required), F(name, Required), F(confirm, Required))
LB_RECORD(TagPushRequest, F(repo_id, Required), F(remote, Required), F(tag, Required),
          K("delete", delete_, Default), F(confirm, Default))

// Merge, rebase, stash and external tools.
LB_RECORD(MergeRequest, F(repo_id, Required), F(branch, Required), F(no_ff, Default), F(squash, Default))
LB_RECORD(MergeAbortRequest, F(repo_id, Required), F(confirm, Required))
LB_RECORD(CheckoutConflictSideRequest, F(repo_id, Required), F(path, Required), F(stage, Default))
LB_RECORD(OpenMergeToolRequest, F(repo_id, Required), F(path, Required), F(mode, Required),
          F(custom_command, Optional))
LB_RECORD(ResetRequest, F(repo_id, Required), F(mode, Required), F(target, Optional), F(confirm, Required))
LB_RECORD(ShaRequest, F(repo_id, Required), F(sha, Required), F(confirm, Required))
LB_RECORD(StashIndexRequest, F(repo_id, Required), F(index, Required), F(sha, Optional))
LB_RECORD(StashDropRequest, F(repo_id, Required), F(index, Required), F(sha, Required), F(confirm, Required))
LB_RECORD(StashSaveRequest, F(repo_id, Required), F(message, Optional), F(include_untracked, Default),
          F(staged_only, Default), F(paths, Default))
LB_RECORD(RebaseRequest, F(repo_id, Required), F(onto, Required), F(interactive, Default))
LB_RECORD(RebaseTodoItem, F(action, Required), F(sha, Required), F(new_message, Optional))
LB_RECORD(RebaseInteractiveRequest, F(repo_id, Required), F(onto, Required), F(todo_list, Required))
LB_RECORD(RebaseAbortRequest, F(repo_id, Required), F(confirm, Default))
LB_RECORD(OpenDiffToolRequest, F(repo_id, Required), F(path, Required), F(source, Required), F(sha, Optional),
          F(mode, Required), F(custom_command, Optional))

// History composer.
LB_RECORD(ComposerPlanRequest, F(repo_id, Required), F(run_id, Required), F(cards, Required))
LB_RECORD(ComposerApplyRequest, F(repo_id, Required), F(run_id, Required), F(k, Required),
          F(expected_head, Required), F(expected_pre_tree, Required), F(tree, Required), F(message, Required))
LB_RECORD(ComposerRunRequest, F(repo_id, Required), F(run_id, Required))

// Worktrees, submodules, sparse checkout and Git Flow.
LB_RECORD(WorktreeAddRequest, F(repo_id, Required), F(path, Required), F(branch, Optional))
LB_RECORD(WorktreeRemoveRequest, F(repo_id, Required), F(path, Required), F(force, Default),
          F(confirm, Required))
LB_RECORD(WorktreeLockRequest, F(repo_id, Required), F(path, Required), F(lock, Required),
          F(reason, Optional))
LB_RECORD(SparseSetRequest, F(repo_id, Required), F(paths, Required))
LB_RECORD(SparseActionRequest, F(repo_id, Required), F(action, Required))
LB_RECORD(SubmodulePathRequest, F(repo_id, Required), F(path, Optional))
LB_RECORD(SubmoduleAddRequest, F(repo_id, Required), F(url, Required), F(path, Required), F(branch, Optional))
LB_RECORD(SubmoduleRemoveRequest, F(repo_id, Required), F(path, Required), F(confirm, Required))
LB_RECORD(GitFlowConfig, F(master, Required), F(develop, Required), F(feature, Required),
          F(release, Required), F(hotfix, Required), F(version_tag, Required))
LB_RECORD(GitFlowInitRequest, F(repo_id, Required), F(config, Required))
LB_RECORD(GitFlowStartRequest, F(repo_id, Required), F(kind, Required), F(name, Required))
LB_RECORD(GitFlowFinishRequest, F(repo_id, Required), F(kind, Required), F(name, Required),
          F(delete_branch, Default), F(rebase, Default), F(tag_message, Optional))

// History tools and repository settings.
LB_RECORD(BlameRequest, F(repo_id, Required), F(path, Required), F(git_ref, Optional))
LB_RECORD(BisectStartRequest, F(repo_id, Required), F(bad, Optional), F(good, Optional))
LB_RECORD(BisectRefRequest, F(repo_id, Required), F(git_ref, Optional))
LB_RECORD(ReflogRequest, F(repo_id, Required), F(max_count, Optional))
LB_RECORD(SearchRequest, F(repo_id, Required), F(query, Required), F(search_type, Optional),
          F(max_count, Optional), F(after, Optional), F(before, Optional))
LB_RECORD(HookToggleRequest, F(repo_id, Required), F(name, Required), F(enable, Required))
LB_RECORD(HooksPathRequest, F(repo_id, Required), F(path, Optional))
LB_RECORD(CommitTemplateSetRequest, F(repo_id, Required), F(content, Optional))

// Terminal, SSH, credentials and HTTP fetch.
LB_RECORD(PtySpawnRequest, F(repo_id, Required), F(shell, Nullable), F(cols, Nullable), F(rows, Nullable))
LB_RECORD(PtyResizeRequest, F(session_id, Required), F(cols, Required), F(rows, Required))
LB_RECORD(PtyKillRequest, F(session_id, Required))
LB_RECORD(PtyWriteRequest, F(session_id, Required), F(data_base64, Required))
LB_RECORD(SSHTestRequest, F(host, Optional), F(key_path, Optional), F(remote_url, Optional))
LB_RECORD(SSHWriteTextFileRequest, F(path, Required), F(contents, Required), F(mode, Optional))
LB_RECORD(SSHKeygenRequest, F(key_type, Required), F(email, Required), F(passphrase, Optional),
          F(filename, Optional))
LB_RECORD(SSHHostConfigEntry, F(host, Required), F(identity_file, Required), F(identities_only, Default),
          F(user, Optional))
LB_RECORD(SSHWriteConfigRequest, F(profile_id, Required), F(hosts, Required))
LB_RECORD(SSHAgentAddRequest, F(key_path, Required), F(passphrase, Optional))
LB_RECORD(CredentialAccountRequest, F(account_id, Required))
LB_RECORD(CredentialStoreRequest, F(account_id, Required), F(token, Required))
LB_RECORD(CredentialHelperSetRequest, F(helper, Required))
LB_RECORD(HttpFetchRequest, F(url, Required), F(method, Nullable), F(headers, Nullable), F(body, Nullable),
          F(timeout_ms, Nullable))

// Sign-in, providers and telemetry.
LB_RECORD(OAuthStartRequest, F(platform, Required), F(client_id, Required), F(client_secret, Required),
          F(base_url, Optional), F(relay, Default))
LB_RECORD(OAuthRefreshRequest, F(platform, Required), F(client_id, Required), F(client_secret, Required),
          F(refresh_token, Required), F(base_url, Optional), F(relay, Default))
LB_RECORD(DeviceStartRequest, F(client_id, Required))
LB_RECORD(DeviceFinishRequest, F(client_id, Required), F(device_code, Required), F(interval, Required),
          F(expires_in, Required))
LB_RECORD(BitbucketAuthorizeRequest, F(client_id, Required))
LB_RECORD(ProviderListReposRequest, F(platform, Required), F(token, Required), F(api_url, Optional),
          F(per_page, Default), F(max_repos, Optional), F(username, Optional))
LB_RECORD(TelemetryConfig, F(enabled, Required), K("installId", install_id, Required), F(language, Required),
          F(screen, Required))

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

// Finds the value under `key`: `value` is null when the arguments are not an object or have no such
// member. A bytes payload gives its error text.
std::optional<std::string> find_argument(std::string_view args_json, bool bytes_payload,
                                         std::string_view command, std::string_view key, json& args,
                                         json*& value) {
    value = nullptr;
    if (bytes_payload) {
        std::string s = "command ";
        s.append(command).append(" expected a value for key ").append(key);
        s += " but the IPC call used a bytes payload";
        return wrap(key, command, s);
    }
    // Read once, strings in runs: an argument may be a file of many megabytes. The carriers bound
    // the nesting far below this.
    if (!read_json(args_json, 1024, &args, false).ok) args = json();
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
    std::uint64_t n = 0;
    if constexpr (std::is_same_v<R, std::string>) {
        ok = decode_text(v, out, err);
    } else if constexpr (std::is_same_v<R, bool>) {
        ok = decode_bool(v, out, err);
    } else if constexpr (std::is_same_v<R, std::uint8_t>) {
        ok = decode_unsigned(v, std::numeric_limits<std::uint8_t>::max(), "u8", n, err);
        out = static_cast<std::uint8_t>(n);
    } else if constexpr (std::is_same_v<R, std::uint32_t>) {
        ok = decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", n, err);
        out = static_cast<std::uint32_t>(n);
    } else if constexpr (std::is_same_v<R, std::uint64_t>) {
        ok = decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", n, err);
        out = n;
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
std::optional<std::string> decode_record_argument(std::string_view args_json, bool bytes_payload,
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

}  // namespace

template <class R>
std::optional<std::string> decode_argument(std::string_view args_json, bool bytes_payload,
                                           std::string_view command, std::string_view key, R& out) {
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

const char* to_text(MergeToolMode v) {
    return kMergeToolModeNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(ResetMode v) {
    return kResetModeNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(FlowKind v) {
    return kFlowKindNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(PullMode v) {
    return kPullModeNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(RefKind v) {
    return kRefKindNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(DiffSource v) {
    return kDiffSourceNames[static_cast<std::size_t>(v)].data();
}
const char* to_text(DiffToolMode v) {
    return kDiffToolModeNames[static_cast<std::size_t>(v)].data();
}

#define LB_DECODE_INSTANCE(R)                                                                        \
    template std::optional<std::string> decode_argument<R>(std::string_view, bool, std::string_view, \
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
LB_DECODE_INSTANCE(RepoIdRequest)
LB_DECODE_INSTANCE(ActivateRepoRequest)
LB_DECODE_INSTANCE(CloseRepoRequest)
LB_DECODE_INSTANCE(RepoIdOnlyRequest)
LB_DECODE_INSTANCE(RepoRequest)
LB_DECODE_INSTANCE(RemoteListRequest)
LB_DECODE_INSTANCE(StashListRequest)
LB_DECODE_INSTANCE(TagListRequest)
LB_DECODE_INSTANCE(ComposerRepoRequest)
LB_DECODE_INSTANCE(WorktreeListRequest)
LB_DECODE_INSTANCE(SparseRequest)
LB_DECODE_INSTANCE(GitFlowRequest)
LB_DECODE_INSTANCE(SubmoduleListRequest)
LB_DECODE_INSTANCE(BackupListRequest)
LB_DECODE_INSTANCE(BisectResetRequest)
LB_DECODE_INSTANCE(WatcherRepoRequest)
LB_DECODE_INSTANCE(OpenRepoRequest)
LB_DECODE_INSTANCE(StageRequest)
LB_DECODE_INSTANCE(DiscardRequest)
LB_DECODE_INSTANCE(CommitRequest)
LB_DECODE_INSTANCE(DiffRequest)
LB_DECODE_INSTANCE(DiffFileRequest)
LB_DECODE_INSTANCE(ApplyLinesRequest)
LB_DECODE_INSTANCE(ShowCommitFilesRequest)
LB_DECODE_INSTANCE(DiffCommitFileRequest)
LB_DECODE_INSTANCE(CreatePatchRequest)
LB_DECODE_INSTANCE(ApplyPatchRequest)
LB_DECODE_INSTANCE(DiffBranchesRequest)
LB_DECODE_INSTANCE(SavePatchRequest)
LB_DECODE_INSTANCE(LogRequest)
LB_DECODE_INSTANCE(LogFileRequest)
LB_DECODE_INSTANCE(RepoFileRequest)
LB_DECODE_INSTANCE(RepoFileWriteRequest)
LB_DECODE_INSTANCE(RepoBlobRequest)
LB_DECODE_INSTANCE(SetIdentityRequest)
LB_DECODE_INSTANCE(ConfigGetRequest)
LB_DECODE_INSTANCE(InitRepoRequest)
LB_DECODE_INSTANCE(CloneRequest)
LB_DECODE_INSTANCE(BranchListRequest)
LB_DECODE_INSTANCE(BranchCreateRequest)
LB_DECODE_INSTANCE(CheckoutRequest)
LB_DECODE_INSTANCE(BranchRenameRequest)
LB_DECODE_INSTANCE(BranchDeleteRequest)
LB_DECODE_INSTANCE(CleanupCandidatesRequest)
LB_DECODE_INSTANCE(ResolveRefRequest)
LB_DECODE_INSTANCE(RemoteAddRequest)
LB_DECODE_INSTANCE(RemoteSetUrlRequest)
LB_DECODE_INSTANCE(RemoteRemoveRequest)
LB_DECODE_INSTANCE(FetchRequest)
LB_DECODE_INSTANCE(PullRequest)
LB_DECODE_INSTANCE(PushRequest)
LB_DECODE_INSTANCE(RemoteBranchDeleteRequest)
LB_DECODE_INSTANCE(TagCreateRequest)
LB_DECODE_INSTANCE(TagDeleteRequest)
LB_DECODE_INSTANCE(TagPushRequest)
LB_DECODE_INSTANCE(MergeRequest)
LB_DECODE_INSTANCE(MergeAbortRequest)
LB_DECODE_INSTANCE(CheckoutConflictSideRequest)
LB_DECODE_INSTANCE(OpenMergeToolRequest)
LB_DECODE_INSTANCE(ResetRequest)
LB_DECODE_INSTANCE(ShaRequest)
LB_DECODE_INSTANCE(StashIndexRequest)
LB_DECODE_INSTANCE(StashDropRequest)
LB_DECODE_INSTANCE(StashSaveRequest)
LB_DECODE_INSTANCE(RebaseRequest)
LB_DECODE_INSTANCE(RebaseTodoItem)
LB_DECODE_INSTANCE(RebaseInteractiveRequest)
LB_DECODE_INSTANCE(RebaseAbortRequest)
LB_DECODE_INSTANCE(OpenDiffToolRequest)
LB_DECODE_INSTANCE(ComposerPlanRequest)
LB_DECODE_INSTANCE(ComposerApplyRequest)
LB_DECODE_INSTANCE(ComposerRunRequest)
LB_DECODE_INSTANCE(WorktreeAddRequest)
LB_DECODE_INSTANCE(WorktreeRemoveRequest)
LB_DECODE_INSTANCE(WorktreeLockRequest)
LB_DECODE_INSTANCE(SparseSetRequest)
LB_DECODE_INSTANCE(SparseActionRequest)
LB_DECODE_INSTANCE(SubmodulePathRequest)
LB_DECODE_INSTANCE(SubmoduleAddRequest)
LB_DECODE_INSTANCE(SubmoduleRemoveRequest)
LB_DECODE_INSTANCE(GitFlowConfig)
LB_DECODE_INSTANCE(GitFlowInitRequest)
LB_DECODE_INSTANCE(GitFlowStartRequest)
LB_DECODE_INSTANCE(GitFlowFinishRequest)
LB_DECODE_INSTANCE(BlameRequest)
LB_DECODE_INSTANCE(BisectStartRequest)
LB_DECODE_INSTANCE(BisectRefRequest)
LB_DECODE_INSTANCE(ReflogRequest)
LB_DECODE_INSTANCE(SearchRequest)
LB_DECODE_INSTANCE(HookToggleRequest)
LB_DECODE_INSTANCE(HooksPathRequest)
LB_DECODE_INSTANCE(CommitTemplateSetRequest)
LB_DECODE_INSTANCE(PtySpawnRequest)
LB_DECODE_INSTANCE(PtyResizeRequest)
LB_DECODE_INSTANCE(PtyKillRequest)
LB_DECODE_INSTANCE(PtyWriteRequest)
LB_DECODE_INSTANCE(SSHTestRequest)
LB_DECODE_INSTANCE(SSHWriteTextFileRequest)
LB_DECODE_INSTANCE(SSHKeygenRequest)
LB_DECODE_INSTANCE(SSHHostConfigEntry)
LB_DECODE_INSTANCE(SSHWriteConfigRequest)
LB_DECODE_INSTANCE(SSHAgentAddRequest)
LB_DECODE_INSTANCE(CredentialAccountRequest)
LB_DECODE_INSTANCE(CredentialStoreRequest)
LB_DECODE_INSTANCE(CredentialHelperSetRequest)
LB_DECODE_INSTANCE(HttpFetchRequest)
LB_DECODE_INSTANCE(OAuthStartRequest)
LB_DECODE_INSTANCE(OAuthRefreshRequest)
LB_DECODE_INSTANCE(DeviceStartRequest)
LB_DECODE_INSTANCE(DeviceFinishRequest)
LB_DECODE_INSTANCE(BitbucketAuthorizeRequest)
LB_DECODE_INSTANCE(ProviderListReposRequest)
LB_DECODE_INSTANCE(TelemetryConfig)

}  // namespace lb
