#pragma once
// Declaring an enumeration of request records in one place: its variants with their JSON texts.
//
//   #define LB_PULL_MODE_VARIANTS(V) V(config, "config") V(merge, "merge") V(ff_only, "ff-only")
//   LB_REQUEST_ENUM(PullMode, LB_PULL_MODE_VARIANTS)
//
// makes `enum class PullMode : std::uint8_t { config, merge, ff_only }`, its texts for the decoder
// (EnumTexts<PullMode>) and `to_text(PullMode)`, the JSON text of a variant.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lb {

// The JSON texts of a request enumeration's variants, in enumerator order.
template <class E>
struct EnumTexts;

}  // namespace lb

#define LB_ENUM_MEMBER(member, text) member,
#define LB_ENUM_TEXT(member, text) std::string_view(text),
#define LB_REQUEST_ENUM(Name, VARIANTS)                                       \
    enum class Name : std::uint8_t { VARIANTS(LB_ENUM_MEMBER) };              \
    template <>                                                               \
    struct EnumTexts<Name> {                                                  \
        static constexpr std::string_view texts[] = {VARIANTS(LB_ENUM_TEXT)}; \
    };                                                                        \
    inline const char* to_text(Name v) {                                      \
        return EnumTexts<Name>::texts[static_cast<std::size_t>(v)].data();    \
    }
