#pragma once
// The name of each type a command argument is decoded as, so that a command row can state what it
// reads: a request record's own name ("MergeRequest"), or one of the plain types' names below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/decode.h"
#include "records/requests.h"

namespace lb {

template <class T>
struct ArgumentType;

#define LB_ARGUMENT_TYPE(T, text)                      \
    template <>                                        \
    struct ArgumentType<T> {                           \
        static constexpr std::string_view name = text; \
    };
#define LB_RECORD_ARGUMENT_TYPE(R, ...) LB_ARGUMENT_TYPE(R, #R)

LB_ARGUMENT_TYPE(std::string, "text")
LB_ARGUMENT_TYPE(bool, "bool")
LB_ARGUMENT_TYPE(std::uint8_t, "u8")
LB_ARGUMENT_TYPE(std::uint32_t, "u32")
LB_ARGUMENT_TYPE(std::uint64_t, "u64")
LB_ARGUMENT_TYPE(std::vector<std::string>, "text list")
LB_ARGUMENT_TYPE(RawJson, "any JSON")
LB_ARGUMENT_TYPE(PathText, "path")
LB_ARGUMENT_TYPE(PathList, "path list")
LB_ARGUMENT_TYPE(FreeText, "free text")
LB_ARGUMENT_TYPE(std::optional<std::string>, "optional text")
LB_ARGUMENT_TYPE(std::optional<bool>, "optional bool")
LB_REQUEST_RECORDS(LB_RECORD_ARGUMENT_TYPE)

#undef LB_RECORD_ARGUMENT_TYPE
#undef LB_ARGUMENT_TYPE

template <class T>
inline constexpr std::string_view argument_type = ArgumentType<T>::name;

}  // namespace lb
