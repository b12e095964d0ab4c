#pragma once
// The request records as their areas list them (records/requests.h), for tests that walk every
// field the way the decoder does: each field's key, presence and what it holds, the kind of its
// texts (records/decode.h), the record a nested field holds, and a value that decodes for a field
// of any other type. Made from the same lists as the decoder's tables, so that a field or a
// record added later is walked too.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/argument_types.h"
#include "records/decode.h"
#include "records/request_enum.h"
#include "records/requests.h"

namespace lb::test {

enum class FieldPresence : std::uint8_t { Required, Nullable, Optional, Default };

enum class FieldHolds : std::uint8_t {
    Text,          // a text (or an optional one)
    TextList,      // a list of texts
    TextListList,  // a list of lists of texts
    TextMap,       // an object of text to text
    Record,        // a record (or an optional one)
    RecordList,    // a list of records (or an optional one)
    Other,         // a truth value, a number or an enumeration
};

struct RecordFields;

struct FieldInfo {
    std::string_view key;
    FieldPresence presence;
    FieldHolds holds;
    TextKind kind;
    const RecordFields* (*record)() = nullptr;  // Record, RecordList
    nlohmann::json (*value)() = nullptr;        // Other: a value that decodes
};

struct RecordFields {
    std::string_view name;
    std::vector<FieldInfo> fields;
};

namespace request_fields_detail {

template <class T>
struct Unwrapped {
    using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

template <class T>
nlohmann::json plain_value() {
    if constexpr (std::is_same_v<T, bool>) {
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        return std::string(EnumTexts<T>::texts[0]);
    } else {
        static_assert(std::is_integral_v<T>, "a field type this walk does not know");
        return 1;
    }
}

template <class R>
const RecordFields* fields_of();

constexpr TextKind kind_of(TextKind kind = TextKind::Name) {
    return kind;
}

template <class M>
FieldInfo field_info(std::string_view key, FieldPresence presence, TextKind kind) {
    using T = typename Unwrapped<M>::type;
    FieldInfo f{key, presence, FieldHolds::Other, kind};
    if constexpr (std::is_same_v<T, std::string>) {
        f.holds = FieldHolds::Text;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        f.holds = FieldHolds::TextList;
    } else if constexpr (std::is_same_v<T, std::vector<std::vector<std::string>>>) {
        f.holds = FieldHolds::TextListList;
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        f.holds = FieldHolds::TextMap;
    } else if constexpr (is_vector<T>::value) {
        f.holds = FieldHolds::RecordList;
        f.record = &fields_of<typename T::value_type>;
    } else if constexpr (std::is_class_v<T>) {
        f.holds = FieldHolds::Record;
        f.record = &fields_of<T>;
    } else {
        f.value = &plain_value<T>;
    }
    return f;
}

#define F(member, presence, ...)                                      \
    field_info<decltype(R::member)>(#member, FieldPresence::presence, \
                                    kind_of(__VA_OPT__(TextKind::__VA_ARGS__)))
#define K(key, member, presence, ...) \
    field_info<decltype(R::member)>(key, FieldPresence::presence, kind_of(__VA_OPT__(TextKind::__VA_ARGS__)))
#define LB_RECORD_FIELDS(Name, ...)                                           \
    template <>                                                               \
    inline const RecordFields* fields_of<Name>() {                            \
        using R = Name;                                                       \
        static const RecordFields fields{argument_type<Name>, {__VA_ARGS__}}; \
        return &fields;                                                       \
    }
LB_REQUEST_RECORDS(LB_RECORD_FIELDS)
#undef LB_RECORD_FIELDS
#undef K
#undef F

struct Listed {
    std::string_view name;
    const RecordFields* (*fields)();
};
#define LB_LISTED_RECORD(Name, ...) Listed{argument_type<Name>, &fields_of<Name>},
inline constexpr Listed kListed[] = {LB_REQUEST_RECORDS(LB_LISTED_RECORD)};
#undef LB_LISTED_RECORD

}  // namespace request_fields_detail

// The fields of the record that a command row names by `type` (its argument type's name,
// records/argument_types.h); null when `type` names no request record.
inline const RecordFields* record_fields(std::string_view type) {
    for (const auto& l : request_fields_detail::kListed)
        if (l.name == type) return l.fields();
    return nullptr;
}

// Every request record.
inline std::vector<const RecordFields*> all_record_fields() {
    std::vector<const RecordFields*> out;
    for (const auto& l : request_fields_detail::kListed) out.push_back(l.fields());
    return out;
}

// `text` as a field that holds texts holds it: itself, in a list, in a list of lists, or as the
// value of a map.
inline nlohmann::json texts_holding(FieldHolds holds, const std::string& text) {
    switch (holds) {
        case FieldHolds::TextList:
            return nlohmann::json::array({text});
        case FieldHolds::TextListList:
            return nlohmann::json::array({nlohmann::json::array({text})});
        case FieldHolds::TextMap:
            return nlohmann::json{{"x", text}};
        default:
            return text;
    }
}

// The record as an object that decodes: its required fields, each text as `text_of` gives it,
// lists and maps empty; and `at_end` as the field at the end of `trail`, down through the records
// the trail leads through (a list of records then holds one).
inline nlohmann::json record_json(const RecordFields& record, std::span<const FieldInfo* const> trail,
                                  const nlohmann::json& at_end,
                                  const std::function<std::string(const FieldInfo&)>& text_of) {
    nlohmann::json out = nlohmann::json::object();
    for (const FieldInfo& f : record.fields) {
        const std::string key(f.key);
        if (!trail.empty() && trail.front() == &f) {
            if (trail.size() == 1) {
                out[key] = at_end;
            } else {
                auto inner = record_json(*f.record(), trail.subspan(1), at_end, text_of);
                out[key] = f.holds == FieldHolds::RecordList ? nlohmann::json::array({inner}) : inner;
            }
            continue;
        }
        if (f.presence != FieldPresence::Required) continue;
        switch (f.holds) {
            case FieldHolds::Text:
                out[key] = text_of(f);
                break;
            case FieldHolds::TextList:
            case FieldHolds::TextListList:
            case FieldHolds::RecordList:
                out[key] = nlohmann::json::array();
                break;
            case FieldHolds::TextMap:
                out[key] = nlohmann::json::object();
                break;
            case FieldHolds::Record:
                out[key] = record_json(*f.record(), {}, nullptr, text_of);
                break;
            case FieldHolds::Other:
                out[key] = f.value();
                break;
        }
    }
    return out;
}

}  // namespace lb::test
