// Large answers held for their page to collect from the IPC origin: the address the page is told,
// the pieces it collects in order, once each, nothing left once the page is gone, a bound on what one
// page may leave uncollected, and the text in ASCII that reads as the same JSON value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "src/platform/gtk/held_answers.h"

namespace lb::gtk {
namespace {

std::string text_of(const std::optional<HeldSlice>& s) {
    return s ? std::string(std::string_view(*s->text).substr(s->from, s->to - s->from)) : "<none>";
}

TEST(HeldAnswers, TheReplyIsAnAddressThatNoAnswerCanBe) {
    HeldAnswers held;
    const std::string token = held.hold(std::string(100, 'x'));
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    const std::string address = held_answer_address(token, 100);
    EXPECT_EQ(address, "ipc://localhost/" + token + "?size=100");
    // Every answer is a JSON text, and none starts with this character: the page tells the two
    // apart by the first one.
    EXPECT_EQ(std::string_view(" \t\r\n{[\"-0123456789tfn").find(address.front()), std::string_view::npos);
}

TEST(HeldAnswers, OnlyAPieceOfAnAnswersOwnAddressIsRead) {
    const std::string t(32, 'a');
    const std::string base = "ipc://localhost/" + t;
    const auto piece = held_answer_piece(base + "?from=0&to=524288");
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->token, t);
    EXPECT_EQ(piece->from, 0u);
    EXPECT_EQ(piece->to, 524288u);
    EXPECT_EQ(held_answer_piece(base + "?from=18446744073709551615&to=18446744073709551615")->to,
              18446744073709551615u);
    for (const std::string& uri :
         std::vector<std::string>{base,
                                  base + "?size=10",
                                  base + "?from=0",
                                  base + "?to=1",
                                  base + "?to=1&from=0",
                                  base + "?from=0&to=1&x=2",
                                  base + "?from=0&to=1#x",
                                  base + "?from=&to=1",
                                  base + "?from=0&to=",
                                  base + "?from=-1&to=1",
                                  base + "?from=+1&to=2",
                                  base + "?from=0x1&to=2",
                                  base + "?from=0&to=1 ",
                                  base + "?from=0&to=18446744073709551616",
                                  base + "/?from=0&to=1",
                                  "ipc://localhost/?from=0&to=1",
                                  "ipc://localhostx/" + t + "?from=0&to=1",
                                  "ipc://other/" + t + "?from=0&to=1",
                                  "app://localhost/" + t + "?from=0&to=1",
                                  "IPC://localhost/" + t + "?from=0&to=1",
                                  "ipc://localhost/" + std::string(31, 'a') + "?from=0&to=1",
                                  "ipc://localhost/" + std::string(33, 'a') + "?from=0&to=1",
                                  "ipc://localhost/" + std::string(31, 'a') + "A?from=0&to=1",
                                  "ipc://localhost/%61" + std::string(29, 'a') + "?from=0&to=1"})
        EXPECT_FALSE(held_answer_piece(uri)) << uri;
}

TEST(HeldAnswers, PiecesAreCollectedInOrderAndEachOnce) {
    HeldAnswers held;
    const std::string a = held.hold("[\"first answer\"]");  // 16 bytes
    const std::string b = held.hold("[\"second\"]");
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.bytes(), 26u);
    EXPECT_FALSE(held.take(std::string(32, '0'), 0, 4)) << "an unknown token";
    EXPECT_FALSE(held.take(a, 4, 8)) << "the first piece starts at 0";
    EXPECT_FALSE(held.take(a, 0, 0)) << "an empty piece";
    EXPECT_FALSE(held.take(a, 0, 17)) << "past the end";
    EXPECT_EQ(text_of(held.take(a, 0, 5)), "[\"fir");
    EXPECT_FALSE(held.take(a, 0, 5)) << "a piece is collected once";
    EXPECT_FALSE(held.take(a, 6, 10)) << "pieces come in order, without gaps";
    EXPECT_EQ(text_of(held.take(a, 5, 12)), "st answ");
    EXPECT_EQ(held.size(), 2u);
    // The last piece: the answer is no longer held.
    EXPECT_EQ(text_of(held.take(a, 12, 16)), "er\"]");
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(held.bytes(), 10u);
    EXPECT_FALSE(held.take(a, 12, 16));
    // A whole answer in one piece.
    EXPECT_EQ(text_of(held.take(b, 0, 10)), "[\"second\"]");
    EXPECT_FALSE(held.take(b, 0, 10));
    EXPECT_EQ(held.size(), 0u);
    EXPECT_EQ(held.bytes(), 0u);
}

TEST(HeldAnswers, APieceOutlivesItsTable) {
    std::optional<HeldSlice> piece;
    {
        HeldAnswers held;
        const std::string t = held.hold("[1,2,3]");
        piece = held.take(t, 0, 3);
        held.clear();
    }
    // The view may still be reading a piece it was handed when the page goes.
    EXPECT_EQ(text_of(piece), "[1,");
}

TEST(HeldAnswers, TokensCannotBeGuessedFromOneAnother) {
    // Another page's table, or this one's later answers, never repeat a token.
    std::set<std::string> seen;
    for (int table = 0; table < 4; ++table) {
        HeldAnswers held;
        for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(held.hold("1")).second);
    }
}

TEST(HeldAnswers, NothingIsLeftOnceThePageIsGone) {
    HeldAnswers held;
    const std::string a = held.hold(std::string(1000, 'a'));
    const std::string b = held.hold(std::string(2000, 'b'));
    ASSERT_TRUE(held.take(b, 0, 10));
    held.clear();
    EXPECT_EQ(held.size(), 0u);
    EXPECT_EQ(held.bytes(), 0u);
    EXPECT_FALSE(held.take(a, 0, 1000));
    EXPECT_FALSE(held.take(b, 10, 2000));
    // The table serves the next page as before.
    const std::string c = held.hold("null");
    EXPECT_EQ(text_of(held.take(c, 0, 4)), "null");
}

TEST(HeldAnswers, APageThatNeverCollectsLosesItsOldestAnswersFirst) {
    HeldAnswers held(100);
    const std::string a = held.hold(std::string(40, 'a'));
    const std::string b = held.hold(std::string(40, 'b'));
    EXPECT_EQ(held.bytes(), 80u);
    const std::string c = held.hold(std::string(40, 'c'));  // 120 > 100: the oldest goes
    EXPECT_FALSE(held.take(a, 0, 40));
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.bytes(), 80u);
    EXPECT_EQ(text_of(held.take(b, 0, 40)), std::string(40, 'b'));
    // An answer larger than the bound alone is still held, alone.
    const std::string d = held.hold(std::string(150, 'd'));
    EXPECT_FALSE(held.take(c, 0, 40));
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(text_of(held.take(d, 0, 150)), std::string(150, 'd'));
    EXPECT_EQ(held.bytes(), 0u);
}

TEST(HeldAnswers, TheTextGoesInAsciiAndReadsAsTheSameValue) {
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

}  // namespace
}  // namespace lb::gtk
