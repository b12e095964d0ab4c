#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "src/accounts/credential_store.h"

namespace lb {
namespace {

// Entries in memory; a write or read of one chosen name fails.
class MemoryStore final : public SecretBackend {
  public:
    std::map<std::string, std::string> entries;
    std::optional<std::string> fail_write_of;
    std::optional<std::string> fail_read_of;

    TextResult<std::optional<std::string>> read(const std::string& account) override {
        if (fail_read_of == account) return ErrorText{"read refused"};
        auto it = entries.find(account);
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    TextResult<void> write(const std::string& account, const std::string& secret) override {
        if (fail_write_of == account) return ErrorText{"write refused"};
        entries[account] = secret;
        return {};
    }
    TextResult<void> remove(const std::string& account) override {
        entries.erase(account);
        return {};
    }
};

std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

TextResult<void> put(MemoryStore& m, const std::string& account, const std::string& token) {
    return keychain_store(m, CredentialStoreRequest{account, token});
}
TextResult<std::string> get(MemoryStore& m, const std::string& account) {
    return keychain_get(m, CredentialAccountRequest{account});
}

TEST(CredentialStore, SplitsBySizeInCharacters) {
    struct Case {
        std::string token;
        std::size_t parts;  // 0: stored whole
    };
    const Case cases[] = {
        {repeat("a", 1000), 0},
        {repeat("a", 1001), 2},
        {repeat("\xc3\xa9", 1000), 0},  // 2,000 bytes, 1,000 characters
        {repeat("\xf0\x9f\x98\x80", 1001), 2},
        {repeat("b", 64000), 64},
    };
    for (const auto& c : cases) {
        MemoryStore m;
        ASSERT_TRUE(put(m, "acct", c.token));
        if (c.parts == 0) {
            EXPECT_EQ(m.entries.size(), 1u);
            EXPECT_EQ(m.entries["acct"], c.token);
        } else {
            EXPECT_EQ(m.entries.size(), c.parts + 1);
            EXPECT_EQ(m.entries["acct"], "larchbow-split:v1:" + std::to_string(c.parts));
        }
        auto back = get(m, "acct");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.token);
    }
    MemoryStore m;
    ASSERT_TRUE(put(m, "acct", repeat("a", 1001)));
    EXPECT_EQ(m.entries["acct#1"], repeat("a", 1000));
    EXPECT_EQ(m.entries["acct#2"], "a");
}

TEST(CredentialStore, RefusesTooLongAndEmptyFieldsWithoutWriting) {
    MemoryStore m;
    m.entries["acct"] = "old";
    const std::pair<CredentialStoreRequest, const char*> cases[] = {
        {{"acct", repeat("c", 64001)}, "keychain store failed: secret is too long for the keychain"},
        {{"  \t", ""}, "account_id is required"},
        {{"acct", " \n "}, "token is required"},
    };
    for (const auto& [req, text] : cases) {
        auto r = keychain_store(m, req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, text);
    }
    EXPECT_EQ(m.entries, (std::map<std::string, std::string>{{"acct", "old"}}));
}

TEST(CredentialStore, TrimsAndLeavesNoStalePartWhenShrinking) {
    MemoryStore m;
    ASSERT_TRUE(put(m, " acct ", repeat("x", 4500)));
    EXPECT_EQ(m.entries.size(), 6u);
    ASSERT_TRUE(put(m, "acct", repeat("y", 1500)));
    EXPECT_EQ(m.entries.size(), 3u);
    EXPECT_FALSE(m.entries.contains("acct#3"));
    ASSERT_TRUE(put(m, "acct", "  short\t"));
    EXPECT_EQ(m.entries, (std::map<std::string, std::string>{{"acct", "short"}}));
    EXPECT_EQ(*get(m, "\tacct"), "short");
}

TEST(CredentialStore, ReadsHeaders) {
    struct Case {
        std::string header;
        std::optional<std::string> value;  // nothing: fails with `error`
        std::string error;
    };
    const Case cases[] = {
        {"larchbow-split:v1:0", "", ""},
        {"larchbow-split:v1:+2", "p1p2", ""},
        {"larchbow-split:v1:2", "p1p2", ""},
        {"larchbow-split:v1:", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:2a", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:+", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:-1", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1: 2", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:18446744073709551616", std::nullopt, "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:3", std::nullopt, "keychain read failed: keychain entry is missing part 3 of 3"},
        {"larchbow-split:v1", "larchbow-split:v1", ""},
    };
    for (const auto& c : cases) {
        MemoryStore m;
        m.entries = {{"acct", c.header}, {"acct#1", "p1"}, {"acct#2", "p2"}};
        auto r = get(m, "acct");
        if (c.value) {
            ASSERT_TRUE(r) << c.header << ": " << r.error().text;
            EXPECT_EQ(*r, *c.value) << c.header;
        } else {
            ASSERT_FALSE(r) << c.header;
            EXPECT_EQ(r.error().text, c.error) << c.header;
        }
    }
}

TEST(CredentialStore, MissingEntriesAndFailures) {
    MemoryStore m;
    EXPECT_EQ(get(m, "nobody").error().text, "keychain read failed: No matching entry found in secure storage");
    EXPECT_FALSE(*keychain_exists(m, {"nobody"}));
    EXPECT_TRUE(keychain_delete(m, {"nobody"}));
    EXPECT_EQ(keychain_exists(m, {" "}).error().text, "account_id is required");

    m.entries = {{"acct", "larchbow-split:v1:3"}, {"acct#1", "a"}, {"acct#3", "c"}};
    EXPECT_EQ(get(m, "acct").error().text, "keychain read failed: keychain entry is missing part 2 of 3");
    EXPECT_TRUE(*keychain_exists(m, {"acct"}));

    m.fail_read_of = "acct";
    EXPECT_EQ(keychain_exists(m, {"acct"}).error().text, "keychain probe failed: read refused");
    EXPECT_EQ(get(m, "acct").error().text, "keychain read failed: read refused");

    // A delete stops at the first gap and at a failing read, keeping what it had not reached.
    m.fail_read_of = "acct#1";
    EXPECT_EQ(keychain_delete(m, {"acct"}).error().text, "keychain delete failed: read refused");
    EXPECT_TRUE(m.entries.contains("acct"));
    m.fail_read_of.reset();
    ASSERT_TRUE(keychain_delete(m, {"acct"}));
    EXPECT_EQ(m.entries, (std::map<std::string, std::string>{{"acct#3", "c"}}));
}

TEST(CredentialStore, SecretThatLooksLikeAHeaderReadsBackAsItself) {
    MemoryStore m;
    for (std::string token : {"larchbow-split:v1:2", "larchbow-split:v1:x", "larchbow-split:v1:"}) {
        ASSERT_TRUE(put(m, "acct", token));
        EXPECT_EQ(*get(m, "acct"), token);
    }
}

// A store that fails at part k, over an old secret, leaves the old secret or none: never a mix.
TEST(CredentialStore, FailureAtAnyPartNeverReadsBackAMix) {
    const std::string old_long = repeat("o", 4500);  // 5 parts
    const std::string old_short = "old-secret";
    const std::string fresh = repeat("n", 3500);  // 4 parts
    for (const std::string& old : {old_long, old_short}) {
        for (int k = 1; k <= 5; ++k) {
            MemoryStore m;
            ASSERT_TRUE(put(m, "acct", old));
            m.fail_write_of = k <= 4 ? "acct#" + std::to_string(k) : "acct";
            auto r = put(m, "acct", fresh);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, "keychain store failed: write refused");
            m.fail_write_of.reset();
            auto back = get(m, "acct");
            if (back) {
                EXPECT_EQ(*back, old) << "k=" << k;
            } else {
                EXPECT_EQ(back.error().text, "keychain read failed: No matching entry found in secure storage");
                EXPECT_EQ(old, old_long) << "a whole old secret survives a failed split write, k=" << k;
            }
        }
    }
}

}  // namespace
}  // namespace lb
