/*
 * Pins the exact JSON text of event payloads: encode turns one payload into a whole document,
 * while write adds a record to a JsonWriter that the caller has opened and closes itself.
 */
#include "records/events.h"

#include <gtest/gtest.h>

#include "records/json_writer.h"

namespace lb {
namespace {

TEST(EventPayloads, EveryKeyAlwaysWrittenInOrder) {
    EXPECT_EQ(encode(SplashProgressPayload{100, "Ready"}), R"({"percent":100,"message":"Ready"})");
    EXPECT_EQ(encode(SplashProgressPayload{7, "Yükleniyor \"x\"\\\n"}),
              "{\"percent\":7,\"message\":\"Yükleniyor \\\"x\\\"\\\\\\n\"}");
    EXPECT_EQ(encode(RepoChangedPayload{"id", false}), R"({"repo_id":"id","worktree":false})");
    EXPECT_EQ(encode(PtyDataPayload{"s", "aGk="}), R"({"session_id":"s","data_base64":"aGk="})");
    EXPECT_EQ(encode(PtyExitPayload{"s", 0u}), R"({"session_id":"s","exit_code":0})");
    // An absent exit code keeps its key with null, so it stays distinct from exit code 0.
    EXPECT_EQ(encode(PtyExitPayload{"s", std::nullopt}), R"({"session_id":"s","exit_code":null})");
    EXPECT_EQ(encode(WatcherOkResponse{true}), R"({"ok":true})");
    JsonWriter w;
    w.begin_array();
    write(w, ShellEntry{"bash", "/bin/bash"});
    w.end_array();
    EXPECT_EQ(w.str(), R"([{"name":"bash","path":"/bin/bash"}])");
}

}  // namespace
}  // namespace lb
