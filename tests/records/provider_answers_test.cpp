// The hosting services' answer bodies decoded into our records: the reasons of every refusal, the
// object and array forms, and the fields that may be absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/provider_answers.h"

namespace lb {
namespace {

// Flattens a decoder's result to one text, "ok" or the error, so that a table can compare both
// outcomes alike. The parameter type also picks, among the overloads, the form that takes nothing
// but the body; T follows from it.
template <class T>
std::string reason(Expected<T, std::string> (*decode)(std::string_view), std::string_view body) {
    auto r = decode(body);
    return r ? std::string("ok") : r.error();
}

// A minimal accepted record that the tests alter by text replacement, so its exact spelling
// matters: a fragment that is no longer found makes std::string::replace throw. The id is the
// largest 64-bit unsigned value, and optional fields such as the language are left out.
constexpr const char* kGh =
    R"({"id":18446744073709551615,"name":"app","full_name":"me/app","html_url":"h","private":false,"owner":{"login":"me"}})";

TEST(ProviderRecords, Reasons) {
    struct Case {
        // A plain function pointer lets decoders with different record types share one table. The
        // lambdas below convert to it only as long as they capture nothing.
        std::string (*decode)(std::string_view);
        std::string body;
        const char* reason;
    };
    auto gh = [](std::string_view b) { return reason(decode_github_page, b); };
    auto gl = [](std::string_view b) { return reason(decode_gitlab_page, b); };
    auto bbw = [](std::string_view b) { return reason(decode_bitbucket_workspaces, b); };
    auto bbr = [](std::string_view b) { return reason(decode_bitbucket_repos, b); };
    auto az = [](std::string_view b) { return reason(decode_azure_list, b); };
    const std::string gh_ok = kGh;
    // Swaps the first occurrence of a fragment and wraps the record in an array, since a page must
    // be a sequence. For example, replacing false with "true" changes only the private field, as
    // the word stands nowhere else in the record.
    auto gh_with = [&](const std::string& replace, const std::string& by) {
        std::string s = gh_ok;
        s.replace(s.find(replace), replace.size(), by);
        return "[" + s + "]";
    };
    // Each body is refused for the first fault met in reading order: a null name is reported
    // before the second name could count as a duplicate. Unknown keys are skipped with everything
    // nested in them, and key case matters. Records may also come as arrays, matched by position:
    // a GhRepo with 9 elements is too short, and an 11th is reported as trailing characters. An
    // AzRepo of three elements passes although its full length is 8, while one of a single element
    // does not.
    const Case cases[] = {
        {gh, "[" + gh_ok + "]", "ok"},
        {gh, "[]", "ok"},
        {gh, R"({"message":"Bad credentials"})", "invalid type: map, expected a sequence"},
        {gh, gh_with(R"("private":false,)", R"("stars":{"a":[1,{"b":null}]},)"), "missing field `private`"},
        {gh, gh_with("false", R"("true")"), R"(invalid type: string "true", expected a boolean)"},
        {gh, R"([{"id":1}])", "missing field `name`"},
        {gh, gh_with("18446744073709551615", "-1"), "invalid value: integer `-1`, expected u64"},
        {gh, gh_with("18446744073709551615", "5.0"), "invalid type: floating point `5.0`, expected u64"},
        {gh, gh_with("18446744073709551615", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {gh, gh_with("18446744073709551615", R"("123")"), R"(invalid type: string "123", expected u64)"},
        {gh, gh_with(R"({"login":"me"})", "null"), "invalid type: null, expected struct GhOwner"},
        {gh, gh_with(R"("name":"app")", R"("name":null,"name":"x")"),
         "invalid type: null, expected a string"},
        {gh, gh_with(R"("name":"app")", R"("name":"app","name":"app")"), "duplicate field `name`"},
        {gh, gh_with(R"("name":"app")", R"("Name":"app")"), "missing field `name`"},
        {gh, R"([[1,"n","f","h",null,null,null,null,true,["me"]]])", "ok"},
        {gh, R"([[1,"n","f","h",null,null,null,null,true]])",
         "invalid length 9, expected struct GhRepo with 10 elements"},
        {gh, R"([[1,"n","f","h",null,null,null,null,true,["me"],7]])", "trailing characters"},
        {gh, "[] x", "trailing characters"},
        {gh, R"([{"id":1,)", "EOF while parsing an object"},
        {gh, "[tru]", "expected ident"},
        {gh, R"([{"x":tru}])", "expected value"},
        {gl,
         R"([{"id":1,"name":"n","path_with_namespace":"g/n","web_url":"w","namespace":null,"visibility":"internal"}])",
         "ok"},
        {gl, R"([{"id":1,"name":"n","path_with_namespace":"g/n","web_url":"w","namespace":{}}])",
         "missing field `path`"},
        {bbw, "{}", "missing field `values`"},
        {bbw, R"({"values":[],"next":null})", "ok"},
        {bbw, R"({"values":[],"next":null,"next":"x"})", "duplicate field `next`"},
        {bbw, R"({"Values":[]})", "missing field `values`"},
        {bbw, R"({"values":[{"workspace":{}}]})", "missing field `slug`"},
        {bbr, R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":1}]})",
         "invalid type: integer `1`, expected a boolean"},
        {bbr,
         R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":{"clone":[{"name":"https"}]}}]})",
         "missing field `href`"},
        {bbr, R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":[null]}]})",
         "invalid length 1, expected struct BbLinks with 2 elements"},
        {bbr,
         R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":[null,null],"mainbranch":null}]})",
         "ok"},
        {az, "null", "invalid type: null, expected struct AzList"},
        {az, "", "EOF while parsing a value"},
        {az, "[]", "invalid length 0, expected struct AzList with 1 element"},
        {az, R"([{"id":"1"}])", "invalid type: map, expected a sequence"},
        {az, R"({"value":[["i","n",["p"]]]})", "ok"},
        {az, R"({"value":[["i"]]})", "invalid length 1, expected struct AzRepo with 8 elements"},
        {az, R"({"value":[{"id":"i","name":"n","project":{"name":"p"},"isDisabled":null}]})",
         "invalid type: null, expected a boolean"},
        {az, R"({"value":[{"id":"i","name":"n","project":null}]})",
         "invalid type: null, expected struct AzProject"},
        {az, R"({"value":[],})", "trailing comma"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.reason) << c.body;
}

// A value of the wrong type may be as long as the page it stands in: a reason shows the start of
// a text, at most 100 bytes of it and never part of a character, and a number by its value, read
// whatever its length.
TEST(ProviderRecords, AReasonShowsTheStartOfAnOffendingText) {
    // The limit counts bytes of the text itself, not of its printed form: 50 of these two-byte
    // characters fill the 100 bytes, though each is printed as six characters.
    const std::string c1 = "\xc2\x80";  // U+0080, which a reason writes as \u{80}
    // Repeats a whole string, which the count constructor of std::string cannot do for the
    // two-byte character or for an escape.
    auto times = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    auto gh_with = [](const std::string& replace, const std::string& by) {
        std::string s = kGh;
        s.replace(s.find(replace), replace.size(), by);
        return "[" + s + "]";
    };
    const std::string id = "18446744073709551615";
    struct Case {
        std::string body;
        std::string reason;
    };
    // The ellipsis stands after the closing quote and appears only when something was cut: 100
    // sevens are shown whole, 101 lose one. With 99 letters a two-byte character would end at byte
    // 101 and is dropped, with 98 it ends at exactly 100 and stays. Among the numbers,
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one,
    // ...992; a single 1 after 900 zeros breaks the tie upwards to ...994, so no digit may be
    // ignored.
    const Case cases[] = {
        {gh_with(id, "\"" + std::string(100, '7') + "\""),
         "invalid type: string \"" + std::string(100, '7') + "\", expected u64"},
        {gh_with(id, "\"" + std::string(101, '7') + "\""),
         "invalid type: string \"" + std::string(100, '7') + "\"\u2026, expected u64"},
        {gh_with(id, "\"" + std::string(1 << 20, '7') + "\""),
         "invalid type: string \"" + std::string(100, '7') + "\"\u2026, expected u64"},
        {gh_with(R"({"login":"me"})", "\"" + times(c1, 1 << 19) + "\""),
         "invalid type: string \"" + times("\\u{80}", 50) + "\"\u2026, expected struct GhOwner"},
        // Escapes count as the characters they stand for; a character that would pass the 100th
        // byte is left out whole.
        {gh_with(id, "\"" + std::string(99, 'a') + times("\\u00e9", 300) + "\""),
         "invalid type: string \"" + std::string(99, 'a') + "\"\u2026, expected u64"},
        {gh_with(id, "\"" + std::string(98, 'a') + "\\u00e9\""),
         "invalid type: string \"" + std::string(98, 'a') + "\u00e9\", expected u64"},
        {R"({"value":[{"id":"i","name":"n","project":")" + times(c1, 1000) + R"("}]})",
         "invalid type: string \"" + times("\\u{80}", 50) + "\"\u2026, expected struct AzProject"},
        // Numbers of any length: the value they stand for, rounded as a double.
        {gh_with(id, "1" + std::string(2000, '0') + "e-2000"),
         "invalid type: floating point `1.0`, expected u64"},
        {gh_with(id, "0." + std::string(3000, '0') + "15e3001"),
         "invalid type: floating point `1.5`, expected u64"},
        {gh_with(id, "9007199254740993." + std::string(900, '0')),
         "invalid type: floating point `9007199254740992.0`, expected u64"},
        {gh_with(id, "9007199254740993." + std::string(900, '0') + "1"),
         "invalid type: floating point `9007199254740994.0`, expected u64"},
        {gh_with(id, "-0.0"), "invalid type: floating point `-0.0`, expected u64"},
    };
    for (const auto& c : cases) {
        // Only the Azure body starts with an object; the GitHub pages all start with a bracket.
        const auto r =
            c.body[0] == '{' ? reason(decode_azure_list, c.body) : reason(decode_github_page, c.body);
        // Bodies reach a megabyte, so a failure prints just their start.
        EXPECT_EQ(r, c.reason) << c.body.substr(0, 200);
    }
}

TEST(ProviderRecords, FieldsAndDefaults) {
    auto gh = decode_github_page("[" + std::string(kGh) + "]");
    ASSERT_TRUE(gh);
    // A detour through a double would round this id up to 2^64, so it has to be read as an
    // integer.
    EXPECT_EQ((*gh)[0].id, 18446744073709551615ull);
    EXPECT_EQ((*gh)[0].owner.login, "me");
    EXPECT_FALSE((*gh)[0].language);

    auto az = decode_azure_list(R"({"value":[{"id":"i","name":"n","project":{"name":"p"}}]})");
    ASSERT_TRUE(az);
    // Leaving isDisabled out is accepted, whereas an explicit null for it is refused in the table
    // of reasons above.
    EXPECT_FALSE(az->value[0].is_disabled);
    EXPECT_FALSE(az->value[0].remote_url);

    auto bb = decode_bitbucket_repos(
        R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":{"html":{"href":"w"},"clone":[]}}],"next":"p2"})");
    ASSERT_TRUE(bb);
    EXPECT_EQ(bb->next, "p2");
    EXPECT_EQ(bb->values[0].links->html->href, "w");
    // A clone list that is present but empty is kept as an empty list, not treated as absent.
    EXPECT_TRUE(bb->values[0].links->clone->empty());

    // Of the clone links only the first "https" and the first "ssh" stay, in their order; every
    // link is checked all the same.
    const std::string repo =
        R"({"values":[{"uuid":"u","name":"n","full_name":"t/n","is_private":true,"links":{"clone":[)";
    // Traced through: "HTTPS" is dropped because names are matched by exact case, "ssh" with s is
    // kept, "git" is dropped, "https" with c is kept, and the later "ssh" and "https" are repeats.
    auto links = decode_bitbucket_repos(
        repo + R"({"name":"HTTPS","href":"x"},{"name":"ssh","href":"s"},{"name":"git","href":"g"},)" +
        R"({"name":"https","href":"c"},{"name":"ssh","href":"t"},{"name":"https","href":"d"}]}}]})");
    ASSERT_TRUE(links);
    const auto& clone = *links->values[0].links->clone;
    ASSERT_EQ(clone.size(), 2u);
    // Name and href are joined so that one comparison checks both: "ssh" followed by "s".
    EXPECT_EQ(clone[0].name + clone[0].href, "sshs");
    EXPECT_EQ(clone[1].name + clone[1].href, "httpsc");
    // The git link would not be kept anyway, yet its missing href still fails the whole body.
    EXPECT_EQ(reason(decode_bitbucket_repos, repo + R"({"name":"https","href":"c"},{"name":"git"}]}}]})"),
              "missing field `href`");
}

// Records handed over one at a time as they are read; the list in the answer stays empty, and a
// fault after some of them still fails the body with its reason.
TEST(ProviderRecords, RecordsHandedOverAsTheyAreRead) {
    std::vector<std::string> names;
    // The next link stands before the values here, so it must survive the reading of the list. The
    // second record is in array form and reaches the callback just like the first.
    auto bb = decode_bitbucket_repos(
        R"({"next":"p2","values":[{"uuid":"1","name":"a","full_name":"t/a","is_private":true},)"
        R"(["2","b","t/b",false,null,null]]})",
        [&](BbRepo&& r) { names.push_back(r.name); });
    ASSERT_TRUE(bb);
    EXPECT_TRUE(bb->values.empty());
    EXPECT_EQ(bb->next, "p2");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    std::vector<std::uint64_t> ids;
    const std::string gh = kGh;
    // The two good records have already been handed over when the third one fails, and nothing
    // takes them back. A caller must therefore check the result before it relies on what its
    // callback collected.
    auto bad =
        decode_github_page("[" + gh + "," + gh + R"(,{"id":1}])", [&](GhRepo&& r) { ids.push_back(r.id); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "missing field `name`");
    EXPECT_EQ(ids.size(), 2u);
    // The fault lies behind the closing bracket, after the last record was complete, and the page
    // is refused nonetheless.
    auto trailing = decode_gitlab_page(R"([{"id":1,"name":"n","path_with_namespace":"g/n","web_url":"w"}] x)",
                                       [](GlProject&&) {});
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error(), "trailing characters");

    int kept = 0;
    // Both record forms may be mixed in one list, and the unknown count key is skipped.
    auto az = decode_azure_list(
        R"({"value":[["i","n",["p"]],{"id":"j","name":"m","project":{"name":"q"}}],"count":2})",
        [&](AzRepo&&) { ++kept; });
    ASSERT_TRUE(az);
    EXPECT_TRUE(az->value.empty());
    EXPECT_EQ(kept, 2);
    int spaces = 0;
    // An entry without a workspace, or with a null one, is still a record, so the callback runs
    // three times.
    auto ws = decode_bitbucket_workspaces(R"({"values":[{},{"workspace":{"slug":"a"}},{"workspace":null}]})",
                                          [&](BbWorkspaceAccess&&) { ++spaces; });
    ASSERT_TRUE(ws);
    EXPECT_EQ(spaces, 3);
}

// A text past the limit is read and checked to its end but kept only in part, still longer than
// the limit; shorter texts and every key of the records stay whole.
TEST(ProviderRecords, TextsPastTheLimitAreReadWholeButKeptInPart) {
    // Each escape takes six bytes in the page but decodes to one, so 1800 bytes of input give a
    // text of 300. The sizes checked below show that the limit applies to the decoded text.
    std::string escaped;
    for (int i = 0; i < 300; ++i) escaped += "\\u0001";
    // The full name has exactly 64 bytes, the largest size that is not cut. The 1000-byte key
    // names no field and is skipped; the fields behind it show that the reader stays in step after
    // long texts.
    const std::string page = R"([{"id":1,"name":")" + std::string(1000, 'n') + R"(","full_name":")" +
                             std::string(64, 'f') + R"(",")" + std::string(1000, 'k') +
                             R"(":"skipped","html_url":")" + escaped +
                             R"(","default_branch":"main","private":true,"owner":{"login":"me"}}])";
    std::vector<GhRepo> got;
    auto kept = [&](GhRepo&& r) { got.push_back(std::move(r)); };
    ASSERT_TRUE(decode_github_page(page, kept, 64));
    ASSERT_EQ(got.size(), 1u);
    // Staying above the limit lets a caller recognise an overlong text by its size alone, without
    // a separate flag. The upper bound allows four bytes more than the limit.
    EXPECT_GT(got[0].name.size(), 64u);
    EXPECT_LE(got[0].name.size(), 68u);
    // What is kept is the start of the text, with nothing added to mark the cut.
    EXPECT_EQ(got[0].name, std::string(got[0].name.size(), 'n'));
    EXPECT_EQ(got[0].full_name, std::string(64, 'f'));
    EXPECT_GT(got[0].html_url.size(), 64u);
    EXPECT_LE(got[0].html_url.size(), 68u);
    EXPECT_EQ(got[0].default_branch, "main");
    EXPECT_EQ(got[0].owner.login, "me");

    // Keys longer than a tiny limit still name their fields.
    got.clear();
    // With a limit of 2, keys such as full_name are far longer than the limit and must still be
    // matched whole; only values are cut.
    ASSERT_TRUE(decode_github_page("[" + std::string(kGh) + "]", kept, 2));
    ASSERT_EQ(got.size(), 1u);
    // Only three bytes are compared, because the limit promises more than two but no exact length.
    // The login "me" just fits and stays whole.
    EXPECT_EQ(got[0].full_name.substr(0, 3), "me/");
    EXPECT_EQ(got[0].owner.login, "me");

    // What is wrong past the part kept still fails the page, with the same reason.
    const std::string bad_escape = R"([{"id":1,"name":")" + std::string(1000, 'n') + R"(\q"}])";
    // Both faults come after 1000 good bytes, far beyond the 64 that are kept: \q is no JSON
    // escape, and the byte 0xFF never occurs in UTF-8.
    const std::string bad_utf8 = R"([{"id":1,"name":")" + std::string(1000, 'n') + "\xff\"}]";
    for (const auto& body : {bad_escape, bad_utf8}) {
        // The same body is decoded with and without the limit and the two reasons are compared
        // with each other, so the test holds whatever their wording is.
        auto limited = decode_github_page(
            body, [](GhRepo&&) {}, 64);
        auto whole = decode_github_page(body, [](GhRepo&&) {});
        ASSERT_FALSE(limited);
        ASSERT_FALSE(whole);
        EXPECT_EQ(limited.error(), whole.error());
    }
}

}  // namespace
}  // namespace lb
