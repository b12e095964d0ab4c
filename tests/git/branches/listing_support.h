#pragma once
// Hand-made reference listings and checked values for the branch, tag and remote parser tests.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "src/git/process/guard.h"

namespace lb::test {

// One record of a reference listing: every field followed by NUL, a line break after the record.
inline std::string record(std::initializer_list<std::string_view> fields, std::string_view end = "\n") {
    std::string r;
    for (auto f : fields) {
        r += f;
        r += '\0';
    }
    r += end;
    return r;
}

inline CheckedName checked(std::string_view v) {
    auto r = require_arg(v, "value");
    EXPECT_TRUE(r) << v;
    return std::move(*r);
}

}  // namespace lb::test
