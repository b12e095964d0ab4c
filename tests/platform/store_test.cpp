// Store files: confined to the data folder, written whole at every change, read back as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "src/base/files.h"
#include "src/platform/store.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using nlohmann::json;

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Store, NamesCannotLeaveTheDataFolder) {
    test::TempDir tmp;
    StoreRegistry stores(tmp.path() / "data");
    for (const char* bad : {"", "/etc/passwd", "../x.json", "a/../../x.json", "a/./b.json", "a//b.json",
                            "\\x.json", "a\\..\\..\\x.json", ".."}) {
        auto a = stores.call("load", json{{"path", bad}}.dump());
        EXPECT_TRUE(a.error) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x.json"));
    auto ok = stores.call("load", R"({"path":"settings/ui.json"})");
    ASSERT_FALSE(ok.error) << *ok.error;
    EXPECT_EQ(stores.call("set", R"({"rid":)" + ok.json + R"(,"key":"theme","value":"dark"})").json, "null");
    EXPECT_EQ(json::parse(read(tmp.path() / "data" / "settings" / "ui.json")),
              json::parse(R"({"theme":"dark"})"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Store, ValuesRoundTripAndSurviveANewRegistry) {
    test::TempDir tmp;
    std::string rid;
    {
        StoreRegistry stores(tmp.path());
        rid = stores.call("load", R"({"path":"s.json","options":{"defaults":{"a":1}}})").json;
        EXPECT_EQ(stores.call("get_store", R"({"path":"s.json"})").json, rid);
        EXPECT_EQ(stores.call("get_store", R"({"path":"other.json"})").json, "null");
        EXPECT_EQ(stores.call("get", R"({"rid":)" + rid + R"(,"key":"a"})").json, "[1,true]");
        EXPECT_EQ(stores.call("get", R"({"rid":)" + rid + R"(,"key":"b"})").json, "[null,false]");
        EXPECT_EQ(stores.call("set", R"({"rid":)" + rid + R"(,"key":"b","value":{"x":[1,"ü"]}})").json,
                  "null");
        EXPECT_EQ(stores.call("length", R"({"rid":)" + rid + "}").json, "2");
        EXPECT_EQ(stores.call("delete", R"({"rid":)" + rid + R"(,"key":"a"})").json, "true");
        EXPECT_EQ(stores.call("delete", R"({"rid":)" + rid + R"(,"key":"a"})").json, "false");
        EXPECT_TRUE(stores.call("get", R"({"rid":99,"key":"a"})").error);
    }
    StoreRegistry again(tmp.path());
    const auto rid2 = again.call("load", R"({"path":"s.json"})").json;
    EXPECT_EQ(again.call("entries", R"({"rid":)" + rid2 + "}").json, R"([["b",{"x":[1,"ü"]}]])");
    EXPECT_EQ(again.call("reset", R"({"rid":)" + rid2 + "}").json, "null");
    EXPECT_EQ(again.call("keys", R"({"rid":)" + rid2 + "}").json, "[]");
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    test::TempDir tmp;
    const auto f = tmp.path() / "state.json";
    EXPECT_TRUE(write_file_atomic(f, "old", 0600, FileModeRule::Exactly));
    EXPECT_TRUE(write_file_atomic(f, "new content", 0600, FileModeRule::Exactly));
    EXPECT_EQ(read(f), "new content");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // A folder that does not exist: an error, nothing written.
    EXPECT_FALSE(write_file_atomic(tmp.path() / "missing" / "x", "y"));
}

}  // namespace
}  // namespace lb
