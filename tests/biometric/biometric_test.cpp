/*
 * Calls the biometric commands by name with JSON text on a HeadlessHost and compares the success
 * flag and the answer text exactly, so a reworded error message fails here too.
 */
#include <gtest/gtest.h>

#include "src/app/headless_host.h"

namespace lb {
namespace {

TEST(Biometric, AnswersAsUnavailable) {
    HeadlessHost host;
    struct Case {
        const char* cmd;
        const char* args;
        bool ok;
        const char* value;
    };
    // All rows run in order on one host: the loads follow a store of "hunter2" and must still
    // answer null, and the repeated delete must succeed with nothing stored. An empty secret gets
    // its own error, while a single space counts as a secret and gets as far as "touch id
    // unavailable".
    const Case cases[] = {
        {"biometric_available", "{}", true, "false"},
        {"biometric_available", R"({"anything":[1,2]})", true, "false"},
        {"biometric_store", R"({"secret":""})", false, "secret required"},
        {"biometric_store", R"({"secret":" "})", false, "touch id unavailable"},
        {"biometric_store", R"({"secret":"hunter2"})", false, "touch id unavailable"},
        {"biometric_store", "{}", false,
         "invalid args `secret` for command `biometric_store`: command biometric_store missing required key secret"},
        {"biometric_load", R"({"reason":""})", true, "null"},
        {"biometric_load", R"({"reason":"unlock"})", true, "null"},
        {"biometric_load", "{}", false,
         "invalid args `reason` for command `biometric_load`: command biometric_load missing required key reason"},
        {"biometric_delete", "{}", true, "null"},
        {"biometric_delete", "null", true, "null"},
        {"biometric_delete", "{}", true, "null"},
    };
    for (const auto& c : cases) {
        auto r = host.call(c.cmd, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(r.value, c.value) << c.cmd << " " << c.args;
    }
}

TEST(Biometric, SecretIsNeverEchoed) {
    HeadlessHost host;
    auto r = host.call("biometric_store", R"({"secret":"s3cr3t-value"})");
    // Searching for the prefix "s3cr3t" also catches an answer that cuts the secret short.
    EXPECT_EQ(r.value.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace lb
