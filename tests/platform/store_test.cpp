// Store files: confined to the data folder, written whole at every change, read back as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What the data folder may hold in place of a file of ours, put there by anyone: a folder, a FIFO
// (no writer: a read would wait for ever), a link to an endless device, a file of `large` bytes.
constexpr const char* kHostile[] = {"folder.json", "fifo.json", "zero.json", "large.json"};
void make_hostile_files(const std::filesystem::path& d, std::uintmax_t large) {
    std::filesystem::create_directory(d / "folder.json");
    ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", d / "zero.json");
    std::ofstream(d / "large.json").close();
    std::filesystem::resize_file(d / "large.json", large);
}

// The shell reads back only regular files of bounded size, never waits on one, never follows a link.
TEST(OwnFile, OnlyASmallRegularFileIsRead) {
    test::TempDir tmp;
    const auto p = tmp.path();
    make_hostile_files(p, 2000);
    std::ofstream(p / "target") << "{}";
    std::filesystem::create_symlink(p / "target", p / "link");
    std::ofstream(p / "small") << "{\"a\":1}";
    struct Case {
        std::string name;
        bool read;
    };
    std::vector<Case> cases{{"link", false}, {"small", true}};
    for (const char* h : kHostile) cases.push_back({h, false});
    for (const Case& c : cases) {
        auto r = read_own_file(p / c.name, 1000);
        EXPECT_EQ(r && *r, c.read) << c.name;
    }
    auto none = read_own_file(p / "missing", 1000);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(**read_own_file(p / "small", 7), "{\"a\":1}");
}

TEST(Store, AnUnreadableFileIsAnErrorAndStaysAsItWas) {
    test::TempDir tmp;
    const auto d = tmp.path();
    make_hostile_files(d, kMaxStoreFileBytes + 1);
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    std::ofstream(d / "deep.json") << "{\"a\":" << deep << "}";
    std::ofstream(d / "text.json") << "not json";
    StoreRegistry stores(d);
    std::vector<std::string> names{"deep.json", "text.json"};
    names.insert(names.end(), std::begin(kHostile), std::end(kHostile));
    for (const auto& name : names) {
        auto a = stores.call("load", json{{"path", name}}.dump());
        EXPECT_TRUE(a.error) << name;
        EXPECT_EQ(stores.call("get_store", json{{"path", name}}.dump()).json, "null") << name;
    }
    EXPECT_EQ(read(d / "text.json"), "not json");
    EXPECT_EQ(std::filesystem::file_size(d / "large.json"), kMaxStoreFileBytes + 1);

    // A file that becomes unreadable under an open store: the reload fails, the values stay.
    const auto rid = stores.call("load", R"({"path":"s.json"})").json;
    EXPECT_EQ(stores.call("set", R"({"rid":)" + rid + R"(,"key":"k","value":1})").json, "null");
    std::ofstream(d / "s.json") << "[";
    EXPECT_TRUE(stores.call("reload", R"({"rid":)" + rid + "}").error);
    EXPECT_EQ(stores.call("get", R"({"rid":)" + rid + R"(,"key":"k"})").json, "[1,true]");
}

TEST(Store, NamesNeverNameTheShellsOwnFiles) {
    test::TempDir tmp;
    std::ofstream(tmp.path() / "mcp-token") << std::string(64, 'a');
    StoreRegistry stores(tmp.path());
    for (const char* own : {".window-state.json", "mcp-token"}) {
        EXPECT_TRUE(stores.call("load", json{{"path", own}}.dump()).error) << own;
        EXPECT_TRUE(stores.call("get_store", json{{"path", own}}.dump()).error) << own;
    }
    EXPECT_EQ(read(tmp.path() / "mcp-token"), std::string(64, 'a'));
    EXPECT_FALSE(stores.call("load", R"({"path":"sub/mcp-token"})").error);
}

// A folder link in the data folder (a clone into it can bring one) is followed only while it stays
// inside: through a link out, nothing outside is read, rewritten or created, at load or at any later
// write, also when the link is put in place after the store was loaded.
TEST(Store, ALinkOnTheWayNeverLeadsOutOfTheDataFolder) {
    test::TempDir tmp;
    const auto data = tmp.path() / "data", outside = tmp.path() / "outside";
    std::filesystem::create_directories(data / "sub");
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.json") << R"({"s":1})";
    std::ofstream(data / "mcp-token") << std::string(64, 'a');
    std::filesystem::create_directory_symlink(outside, data / "ln");
    std::filesystem::create_directory_symlink("../outside", data / "rel");
    std::filesystem::create_directory_symlink(".", data / "self");
    std::filesystem::create_directory_symlink("sub", data / "inner");
    StoreRegistry stores(data);
    for (const char* name : {"ln/secret.json", "ln/new.json", "rel/secret.json", "inner/../../outside/x.json",
                             "self/mcp-token", "self/.window-state.json", "self/ln/secret.json"}) {
        auto a = stores.call("load", json{{"path", name}}.dump());
        EXPECT_TRUE(a.error) << name;
        const auto held = stores.call("get_store", json{{"path", name}}.dump());
        EXPECT_TRUE(held.error || held.json == "null") << name;
        if (!a.error) stores.call("set", R"({"rid":)" + a.json + R"(,"key":"k","value":2})");
    }
    EXPECT_EQ(read(outside / "secret.json"), R"({"s":1})");
    EXPECT_FALSE(std::filesystem::exists(outside / "new.json"));
    EXPECT_EQ(read(data / "mcp-token"), std::string(64, 'a'));

    // A link that stays inside is followed, as a link inside a work tree is.
    auto in = stores.call("load", R"({"path":"inner/x.json"})");
    ASSERT_FALSE(in.error) << *in.error;
    EXPECT_EQ(stores.call("set", R"({"rid":)" + in.json + R"(,"key":"k","value":3})").json, "null");
    EXPECT_EQ(json::parse(read(data / "sub" / "x.json")), json::parse(R"({"k":3})"));

    // A folder swapped for a link after the load: the writes and the reload stay inside or fail.
    auto later = stores.call("load", R"({"path":"moved/secret.json"})");
    ASSERT_FALSE(later.error) << *later.error;
    std::filesystem::create_directory_symlink(outside, data / "moved");
    EXPECT_TRUE(stores.call("set", R"({"rid":)" + later.json + R"(,"key":"k","value":4})").error);
    EXPECT_TRUE(stores.call("reload", R"({"rid":)" + later.json + "}").error);
    EXPECT_EQ(stores.call("get", R"({"rid":)" + later.json + R"(,"key":"s"})").json, "[null,false]");
    EXPECT_EQ(read(outside / "secret.json"), R"({"s":1})");

    // A link put in the file's own place is neither written through nor replaced.
    auto file = stores.call("load", R"({"path":"sub/y.json"})");
    ASSERT_FALSE(file.error) << *file.error;
    std::filesystem::create_symlink(outside / "secret.json", data / "sub" / "y.json");
    EXPECT_TRUE(stores.call("set", R"({"rid":)" + file.json + R"(,"key":"k","value":5})").error);
    EXPECT_TRUE(std::filesystem::is_symlink(data / "sub" / "y.json"));
    EXPECT_EQ(read(outside / "secret.json"), R"({"s":1})");
}

TEST(Store, ANameOfBlanksIsNoName) {
    test::TempDir tmp;
    StoreRegistry stores(tmp.path());
    for (const char* blank : {"", " ", "   ", "\t", " \n "}) {
        for (const char* command : {"load", "get_store"}) {
            auto a = stores.call(command, json{{"path", blank}}.dump());
            ASSERT_TRUE(a.error) << command << " '" << blank << "'";
            EXPECT_EQ(*a.error, "path must not be empty") << command << " '" << blank << "'";
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_FALSE(stores.call("load", R"({"path":" a.json"})").error);
}

// Each refusal of a name says what is wrong with it, and nothing is made for it.
TEST(Store, ANameIsRefusedForWhatIsWrongWithIt) {
    test::TempDir tmp;
    StoreRegistry stores(tmp.path());
    const std::string nul("in/ok\0.json", 11);
    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {"\u00a0", "path must not be empty"},
        {"\u3000 \u2028\t", "path must not be empty"},
        {"\u0085", "path must not be empty"},
        {nul, "path must not contain NUL"},
        {std::string("\0", 1), "path must not contain NUL"},
        {"./x", "store path may not have an empty or \".\" part: ./x"},
        {"a//b", "store path may not have an empty or \".\" part: a//b"},
        {"a/./b.json", "store path may not have an empty or \".\" part: a/./b.json"},
        {"a/", "store path may not have an empty or \".\" part: a/"},
        {"..", "store path may not leave the data folder: .."},
        {"a/../../x.json", "store path may not leave the data folder: a/../../x.json"},
        {"/etc/passwd", "store path must be a relative file name: /etc/passwd"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"load", "get_store"}) {
            auto a = stores.call(command, json{{"path", c.name}}.dump());
            ASSERT_TRUE(a.error) << command << " " << json(c.name).dump();
            EXPECT_EQ(*a.error, c.error) << command << " " << json(c.name).dump();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    // A blank inside a name, or beside other characters, is part of it.
    for (const char* name : {"\u00a0a.json", "a\u00a0.json", "a b.json"}) {
        auto a = stores.call("load", json{{"path", name}}.dump());
        ASSERT_FALSE(a.error) << name << ": " << *a.error;
        EXPECT_EQ(stores.call("set", R"({"rid":)" + a.json + R"(,"key":"k","value":1})").json, "null");
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / name)) << name;
    }
}

// A second name of another file (a hard link) in a store file's place is neither read nor written,
// as a link there is not: at the load, at a reload and at a write after it was put there.
TEST(Store, AHardLinkInTheFilesPlaceIsNotTheStoresFile) {
    test::TempDir tmp;
    const auto data = tmp.path() / "data", outside = tmp.path() / "outside";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.json") << R"({"s":1})";
    std::filesystem::create_hard_link(outside / "secret.json", data / "linked.json");
    StoreRegistry stores(data);
    for (const char* command : {"load", "get_store"}) {
        auto a = stores.call(command, R"({"path":"linked.json"})");
        if (std::string_view(command) == "load") {
            ASSERT_TRUE(a.error);
            EXPECT_EQ(*a.error, "the store file cannot be read: " + (data / "linked.json").string() +
                                    " is a hard link, not a file of its own");
        } else {
            EXPECT_EQ(a.json, "null");
        }
    }

    // Put in place after the load.
    auto later = stores.call("load", R"({"path":"later.json"})");
    ASSERT_FALSE(later.error) << *later.error;
    EXPECT_EQ(stores.call("set", R"({"rid":)" + later.json + R"(,"key":"k","value":1})").json, "null");
    std::filesystem::remove(data / "later.json");
    std::filesystem::create_hard_link(outside / "secret.json", data / "later.json");
    auto reload = stores.call("reload", R"({"rid":)" + later.json + "}");
    ASSERT_TRUE(reload.error);
    EXPECT_EQ(*reload.error, "the store file cannot be read: " + (data / "later.json").string() +
                                 " is a hard link, not a file of its own");
    EXPECT_EQ(stores.call("get", R"({"rid":)" + later.json + R"(,"key":"s"})").json, "[null,false]");
    auto set = stores.call("set", R"({"rid":)" + later.json + R"(,"key":"k","value":2})");
    ASSERT_TRUE(set.error);
    EXPECT_EQ(*set.error, (data / "later.json").string() + " is a hard link, not a file of its own");
    EXPECT_EQ(read(outside / "secret.json"), R"({"s":1})");
    EXPECT_EQ(std::filesystem::hard_link_count(outside / "secret.json"), 3u);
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
