/*
 * Checks command lookup from both ends: by name through an in-process HeadlessHost, and by walking
 * the command table that find_command searches.
 */
#include <gtest/gtest.h>

#include "src/app/command_table.h"
#include "src/app/headless_host.h"

namespace lb {
namespace {

TEST(Dispatcher, NamesMatchExactly) {
    HeadlessHost host;
    EXPECT_TRUE(host.call("biometric_available").ok);
    for (const char* name : {"Biometric_available", "biometric_available ", "biometric-available",
                             "biometric_availabl", "biometric_availablex", "", "foo"}) {
        auto r = host.call(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
    }
}

TEST(Dispatcher, TableIsSortedAndNamesAreWellFormed) {
    auto all = all_commands();
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& n = all[i].name;
        EXPECT_GE(n.size(), 7u) << n;
        EXPECT_LE(n.size(), 29u) << n;
        for (char c : n) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << n;
        // Strictly less, so a duplicate name fails as well as a misplaced one.
        if (i) {
            EXPECT_LT(all[i - 1].name, n);
        }
        // Comparing addresses shows that the lookup returns the table's own entry, not a copy.
        EXPECT_EQ(find_command(n), &all[i]);
    }
}

}  // namespace
}  // namespace lb
