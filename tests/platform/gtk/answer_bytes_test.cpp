// Large answers on their way to the page as bytes: the text in ASCII that reads as the same JSON
// value, written in pieces into a sealed memory file, the marker that the reply carries, which
// answers take that road, and where the program finds the pages' bridge module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "config/csp.h"
#include "src/platform/gtk/answer_bytes.h"
#include "src/platform/gtk/page_bridge/protocol.h"
#include "tests/support/temp_repo.h"

namespace lb::gtk {
namespace {

// An answer of `n` bytes or more, with text beyond ASCII on the way.
std::string large_answer(std::size_t n) {
    std::string out = "{\"commits\":[";
    for (int i = 0; out.size() < n; ++i)
        out += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) +
               ",\"m\":\"\xc3\x84nderung \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89 caf\xc3\xa9\"}";
    return out + "]}";
}

TEST(AnswerBytes, TheTextGoesInAsciiAndReadsAsTheSameValue) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"{\"a\":\"plain\",\"n\":[1,2.5,null,true]}", "{\"a\":\"plain\",\"n\":[1,2.5,null,true]}"},
        {"\"caf\xc3\xa9\"", "\"caf\\u00e9\""},
        {"\"\xe6\x97\xa5\xe6\x9c\xac\"", "\"\\u65e5\\u672c\""},
        {"\"\xf0\x9f\x8e\x89!\"", "\"\\ud83c\\udf89!\""},
        {"\"\xef\xbf\xbf\xc2\x80\"", "\"\\uffff\\u0080\""},
        // Escapes already there stay as they are.
        {"\"a\\\"b\\\\\\u00e9\\n\"", "\"a\\\"b\\\\\\u00e9\\n\""},
        // What is not UTF-8 reads as U+FFFD, as a decoder of the bytes would read it.
        {"\"\xff\"", "\"\\ufffd\""},
        {"\"\xc3\"", "\"\\ufffd\""},
        {"\"\xe6\x97\"", "\"\\ufffd\""},
        {"\"\xc0\xaf\"", "\"\\ufffd\\ufffd\""},
        {"\"\xed\xa0\x80\"", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\"\xf4\x90\x80\x80\"", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        const std::string got = json_ascii(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        for (unsigned char ch : got) EXPECT_LT(ch, 0x80) << c.in;
    }
    const std::string answer =
        "{\"repo_id\":\"r\",\"commits\":[{\"message\":\"\xc3\x84nderung: "
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
        "\xf0\x9f\x8e\x89 caf\xc3\xa9\",\"author\":{\"name\":\"Jos\xc3\xa9 "
        "M\xc3\xbcller\"},\"n\":[1,-2e3]}]}";
    EXPECT_EQ(nlohmann::json::parse(json_ascii(answer)), nlohmann::json::parse(answer));
}

TEST(AnswerBytes, PiecesOfAnySizeMakeTheSameText) {
    const std::string json = large_answer(5000) + "\"\xff\xc3\"";
    const std::string whole = json_ascii(json);
    for (std::size_t size : {1u, 5u, 6u, 7u, 13u, 4096u, 100000u}) {
        std::vector<char> buffer(size);
        std::string got;
        std::size_t pieces = 0;
        EXPECT_TRUE(json_ascii_pieces(json, buffer, [&](std::string_view piece) {
            EXPECT_LE(piece.size(), size);
            EXPECT_FALSE(piece.empty());
            got.append(piece);
            ++pieces;
            return true;
        }));
        EXPECT_EQ(got, whole) << size;
        EXPECT_EQ(pieces, (whole.size() + size - 1) / size) << "every piece but the last is full: " << size;
    }
    // A writer that fails stops the text there.
    std::vector<char> buffer(64);
    std::size_t calls = 0;
    EXPECT_FALSE(json_ascii_pieces(json, buffer, [&](std::string_view) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3u);
}

TEST(AnswerBytes, TheFileHoldsTheTextInAsciiAndNothingCanChangeIt) {
    const std::string json = large_answer(300000);
    auto file = answer_file(json);
    ASSERT_TRUE(file);
    const std::string expected = json_ascii(json);
    EXPECT_EQ(file->size, expected.size());
    const int fd = file->fd.get();
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const int seals = fcntl(fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(expected.size()));
    std::string got(expected.size(), '\0');
    EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::parse(json));
    EXPECT_LT(write(fd, "x", 1), 0) << "the page's copy cannot change under it";
    EXPECT_NE(ftruncate(fd, 10), 0);
}

TEST(AnswerBytes, OnlyLargeAnswersToAPageWithTheModuleGoAsBytes) {
    struct Case {
        std::size_t size;
        bool ready;
        bool bytes;
    };
    for (const Case& c :
         {Case{0, true, false}, Case{kBytesAnswerMinBytes - 1, true, false},
          Case{kBytesAnswerMinBytes, true, true}, Case{std::size_t{100} << 20, true, true},
          Case{kBytesAnswerMinBytes, false, false}, Case{std::size_t{100} << 20, false, false}})
        EXPECT_EQ(answer_goes_as_bytes(c.size, c.ready), c.bytes) << c.size << " " << c.ready;
}

TEST(AnswerBytes, TheMarkerIsNoJsonText) {
    const std::string token = delivery_token();
    EXPECT_EQ(bytes_marker(token), "#" + token);
    // Every answer is a JSON text, and none starts with this character: the page tells the two
    // apart by the first one.
    EXPECT_EQ(std::string_view(" \t\r\n{[\"-0123456789tfn").find(bytes_marker(token).front()),
              std::string_view::npos);
    EXPECT_FALSE(nlohmann::json::accept(bytes_marker(token)));
    // The module hands answers only to pages of the origin our pages are served from.
    EXPECT_EQ(std::string_view(page_bridge::kPageOrigin), kAppOrigin);
}

// A script of the page that knows one token learns nothing of the next: 128 random bits each.
TEST(AnswerBytes, DeliveryTokensCannotBeGuessed) {
    std::set<std::string> seen;
    std::array<int, 16> digits{};
    for (int i = 0; i < 2000; ++i) {
        const std::string t = delivery_token();
        ASSERT_EQ(t.size(), 32u);
        ASSERT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        EXPECT_TRUE(seen.insert(t).second) << "a token came twice: " << t;
        for (const char c : t) ++digits[static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10)];
    }
    // Every hex digit is about as common as the others (4,000 each expected); the digits of a
    // counter would be mostly "0".
    for (const int n : digits) EXPECT_GT(n, 3000);
}

TEST(AnswerBytes, TheModuleIsFoundBesideTheProgramOrWhereItIsInstalled) {
    test::TempDir dir;
    const auto touch = [](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    const auto root = dir.path();
    // A build's program: the module in "web-extension" beside it.
    touch(root / "build/src/larchbow");
    EXPECT_FALSE(page_bridge_folder(root / "build/src/larchbow"));
    std::filesystem::create_directories(root / "build/src/web-extension");
    EXPECT_FALSE(page_bridge_folder(root / "build/src/larchbow")) << "a folder without the module";
    touch(root / "build/src/web-extension" / LB_PAGE_BRIDGE_MODULE);
    EXPECT_EQ(page_bridge_folder(root / "build/src/larchbow"), root / "build/src/web-extension");
    // An installed program: the module in its own folder below the library folder.
    touch(root / "usr/bin/larchbow");
    EXPECT_FALSE(page_bridge_folder(root / "usr/bin/larchbow"));
    const auto installed = (root / "usr/bin" / LB_PAGE_BRIDGE_INSTALLED).lexically_normal();
    touch(installed / LB_PAGE_BRIDGE_MODULE);
    EXPECT_EQ(page_bridge_folder(root / "usr/bin/larchbow"), installed);
    EXPECT_EQ(installed.filename(), "web-extension");
    EXPECT_EQ(installed.parent_path().filename(), "larchbow");
}

}  // namespace
}  // namespace lb::gtk
