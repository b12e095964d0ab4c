#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/accounts/credential_store.h"

namespace lb {
namespace {

// Entries in memory: those marked as an account's own entry (part 0) or as one of its parts, and
// unmarked ones by name, as written before entries were marked. A write or read of one chosen name
// fails.
class MemoryStore final : public SecretBackend {
  public:
    std::map<std::pair<std::string, std::uint64_t>, std::string> marked;
    std::map<std::string, std::string> unmarked;
    std::optional<std::string> fail_write_of;
    std::optional<std::string> fail_read_of;

    TextResult<std::optional<StoredSecret>> read(const SecretEntry& entry, Marking which) override {
        if (fail_read_of == entry_name(entry)) return ErrorText{"read refused"};
        if (which != Marking::unmarked) {
            if (auto it = marked.find({entry.account, entry.part}); it != marked.end()) {
                return std::optional<StoredSecret>(StoredSecret{it->second, true});
            }
        }
        if (which != Marking::marked) {
            if (auto it = unmarked.find(entry_name(entry)); it != unmarked.end()) {
                return std::optional<StoredSecret>(StoredSecret{it->second, false});
            }
        }
        return std::optional<StoredSecret>{};
    }
    TextResult<void> write(const SecretEntry& entry, const std::string& secret) override {
        if (fail_write_of == entry_name(entry)) return ErrorText{"write refused"};
        marked[{entry.account, entry.part}] = secret;
        return {};
    }
    TextResult<void> remove(const SecretEntry& entry, Marking which) override {
        if (which != Marking::unmarked) marked.erase({entry.account, entry.part});
        if (which != Marking::marked) unmarked.erase(entry_name(entry));
        return {};
    }
    // The marked entries by name.
    std::map<std::string, std::string> names() const {
        std::map<std::string, std::string> out;
        for (const auto& [key, value] : marked) out[entry_name({key.first, key.second})] = value;
        return out;
    }
};

std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// Entries by name, "acct" and "acct#{i}": marked as the account's own entry and its parts, or
// unmarked.
void fill(MemoryStore& m, bool marked, const std::map<std::string, std::string>& by_name) {
    for (const auto& [name, value] : by_name) {
        if (!marked) {
            m.unmarked[name] = value;
        } else if (auto hash = name.rfind('#'); hash != std::string::npos) {
            m.marked[{name.substr(0, hash), std::stoull(name.substr(hash + 1))}] = value;
        } else {
            m.marked[{name, 0}] = value;
        }
    }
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
        auto entries = m.names();
        if (c.parts == 0) {
            EXPECT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries["acct"], c.token);
        } else {
            EXPECT_EQ(entries.size(), c.parts + 1);
            EXPECT_EQ(entries["acct"], "larchbow-split:v1:" + std::to_string(c.parts));
        }
        auto back = get(m, "acct");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.token);
    }
    MemoryStore m;
    ASSERT_TRUE(put(m, "acct", repeat("a", 1001)));
    EXPECT_EQ(m.names(),
              (std::map<std::string, std::string>{
                  {"acct", "larchbow-split:v1:2"}, {"acct#1", repeat("a", 1000)}, {"acct#2", "a"}}));
}

TEST(CredentialStore, RefusesTooLongAndEmptyFieldsWithoutWriting) {
    MemoryStore m;
    m.marked[{"acct", 0}] = "old";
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
    EXPECT_EQ(m.names(), (std::map<std::string, std::string>{{"acct", "old"}}));
}

TEST(CredentialStore, TrimsAndLeavesNoStalePartWhenShrinking) {
    MemoryStore m;
    ASSERT_TRUE(put(m, " acct ", repeat("x", 4500)));
    EXPECT_EQ(m.marked.size(), 6u);
    ASSERT_TRUE(put(m, "acct", repeat("y", 1500)));
    EXPECT_EQ(m.marked.size(), 3u);
    EXPECT_FALSE(m.names().contains("acct#3"));
    ASSERT_TRUE(put(m, "acct", "  short\t"));
    EXPECT_EQ(m.names(), (std::map<std::string, std::string>{{"acct", "short"}}));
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
        {"larchbow-split:v1:18446744073709551616", std::nullopt,
         "keychain read failed: corrupt keychain entry"},
        {"larchbow-split:v1:3", std::nullopt, "keychain read failed: keychain entry is missing part 3 of 3"},
        {"larchbow-split:v1", "larchbow-split:v1", ""},
    };
    // Entries marked, and as written before entries were marked.
    for (bool marked : {true, false}) {
        for (const auto& c : cases) {
            MemoryStore m;
            fill(m, marked, {{"acct", c.header}, {"acct#1", "p1"}, {"acct#2", "p2"}});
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
}

TEST(CredentialStore, MissingEntriesAndFailures) {
    MemoryStore m;
    EXPECT_EQ(get(m, "nobody").error().text,
              "keychain read failed: No matching entry found in secure storage");
    EXPECT_FALSE(*keychain_exists(m, {"nobody"}));
    EXPECT_TRUE(keychain_delete(m, {"nobody"}));
    EXPECT_EQ(keychain_exists(m, {" "}).error().text, "account_id is required");

    fill(m, true, {{"acct", "larchbow-split:v1:3"}, {"acct#1", "a"}, {"acct#3", "c"}});
    EXPECT_EQ(get(m, "acct").error().text, "keychain read failed: keychain entry is missing part 2 of 3");
    EXPECT_TRUE(*keychain_exists(m, {"acct"}));

    m.fail_read_of = "acct";
    EXPECT_EQ(keychain_exists(m, {"acct"}).error().text, "keychain probe failed: read refused");
    EXPECT_EQ(get(m, "acct").error().text, "keychain read failed: read refused");

    // A delete stops at the first gap and at a failing read, keeping what it had not reached.
    m.fail_read_of = "acct#1";
    EXPECT_EQ(keychain_delete(m, {"acct"}).error().text, "keychain delete failed: read refused");
    EXPECT_TRUE(m.names().contains("acct"));
    m.fail_read_of.reset();
    ASSERT_TRUE(keychain_delete(m, {"acct"}));
    EXPECT_EQ(m.names(), (std::map<std::string, std::string>{{"acct#3", "c"}}));
}

TEST(CredentialStore, SecretThatLooksLikeAHeaderReadsBackAsItself) {
    MemoryStore m;
    for (std::string token : {"larchbow-split:v1:2", "larchbow-split:v1:x", "larchbow-split:v1:"}) {
        ASSERT_TRUE(put(m, "acct", token));
        EXPECT_EQ(*get(m, "acct"), token);
    }
}

// A store or a delete (no token) of one account.
struct Step {
    std::string account;
    std::optional<std::string> token;
};

// Takes `steps` in order, each of which must succeed, then checks what each account in `after`
// reads back (nothing: no entry).
void run_steps(MemoryStore& m, const char* what, const std::vector<Step>& steps,
               const std::map<std::string, std::optional<std::string>>& after) {
    for (const auto& step : steps) {
        auto r = step.token ? put(m, step.account, *step.token) : keychain_delete(m, {step.account});
        EXPECT_TRUE(r) << what << ": " << r.error().text;
    }
    for (const auto& [account, value] : after) {
        auto back = get(m, account);
        if (value) {
            EXPECT_EQ(back ? *back : back.error().text, *value) << what << ", " << account;
        } else {
            EXPECT_FALSE(*keychain_exists(m, {account})) << what << ", " << account;
        }
    }
}

// An account whose name is another's followed by "#<n>" keeps its own secret whatever the other
// stores or deletes, and the other way round.
TEST(CredentialStore, AccountsNamedLikePartsKeepTheirOwnSecrets) {
    const std::string long3 = repeat("L", 2500);  // 3 parts
    const std::string long2 = repeat("M", 1500);  // 2 parts
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::map<std::string, std::optional<std::string>> after;  // nothing: no entry
    };
    const Case cases[] = {
        {"a short secret", {{"vic#1", "own-1"}, {"vic", "short"}}, {{"vic", "short"}, {"vic#1", "own-1"}}},
        {"a delete",
         {{"del#1", "own-1"}, {"del", "x"}, {"del", std::nullopt}},
         {{"del", std::nullopt}, {"del#1", "own-1"}}},
        {"a split secret", {{"vic2#2", "own-2"}, {"vic2", long3}}, {{"vic2", long3}, {"vic2#2", "own-2"}}},
        {"a split secret, then a short one",
         {{"vic2#2", "own-2"}, {"vic2", long3}, {"vic2", "short"}},
         {{"vic2", "short"}, {"vic2#2", "own-2"}}},
        {"a split secret over a longer one",
         {{"sh#2", "own-2"}, {"sh#3", "own-3"}, {"sh", long3}, {"sh", long2}},
         {{"sh", long2}, {"sh#2", "own-2"}, {"sh#3", "own-3"}}},
        {"the neighbour stores", {{"r", long3}, {"r#1", "own"}}, {{"r", long3}, {"r#1", "own"}}},
        {"the neighbour deletes",
         {{"r", long3}, {"r#1", "own"}, {"r#1", std::nullopt}},
         {{"r", long3}, {"r#1", std::nullopt}}},
        {"split neighbours",
         {{"s", long3}, {"s#2", long2}, {"s", std::nullopt}},
         {{"s", std::nullopt}, {"s#2", long2}}},
    };
    for (const auto& c : cases) {
        MemoryStore m;
        run_steps(m, c.what, c.steps, c.after);
    }
}

// Entries written before entries were marked still read back. They are replaced and deleted as
// the account's own entry, but never taken for a part: a walk over parts leaves them, and an
// account named "{owner}#{i}" leaves one that may be the owner's part i.
TEST(CredentialStore, EntriesWrittenBeforeMarkingReadBackAndAreNeverTakenForParts) {
    const std::string legacy2 = "larchbow-split:v1:2";
    struct Case {
        const char* what;
        std::map<std::string, std::string> before;  // unmarked
        std::vector<Step> steps;
        std::map<std::string, std::optional<std::string>> after;  // nothing: no entry
        std::map<std::string, std::string> unmarked_after;
    };
    const Case cases[] = {
        {"a whole secret", {{"a", "old"}}, {}, {{"a", "old"}}, {{"a", "old"}}},
        {"a whole secret, replaced", {{"a", "old"}}, {{"a", "new"}}, {{"a", "new"}}, {}},
        {"a whole secret, replaced by a split one",
         {{"a", "old"}},
         {{"a", repeat("n", 1500)}},
         {{"a", repeat("n", 1500)}},
         {}},
        {"a whole secret, deleted", {{"a", "old"}}, {{"a", std::nullopt}}, {{"a", std::nullopt}}, {}},
        {"a split secret",
         {{"s", legacy2}, {"s#1", "p1"}, {"s#2", "p2"}},
         {},
         {{"s", "p1p2"}},
         {{"s", legacy2}, {"s#1", "p1"}, {"s#2", "p2"}}},
        // Its parts stay: each may as well be the entry of an account "s#1" or "s#2".
        {"a split secret, replaced",
         {{"s", legacy2}, {"s#1", "p1"}, {"s#2", "p2"}},
         {{"s", "new"}},
         {{"s", "new"}, {"s#1", "p1"}},
         {{"s#1", "p1"}, {"s#2", "p2"}}},
        {"a split secret, deleted",
         {{"s", legacy2}, {"s#1", "p1"}, {"s#2", "p2"}},
         {{"s", std::nullopt}},
         {{"s", std::nullopt}},
         {{"s#1", "p1"}, {"s#2", "p2"}}},
        {"a neighbour's entry",
         {{"vic#1", "own"}},
         {{"vic", repeat("v", 1500)}, {"vic", "short"}, {"vic", std::nullopt}},
         {{"vic", std::nullopt}, {"vic#1", "own"}},
         {{"vic#1", "own"}}},
        // "vic#1" may be the old part 1 of "vic": the new account "vic#1" writes and deletes
        // marked entries only.
        {"a part the neighbour may own",
         {{"vic", legacy2}, {"vic#1", "p1"}, {"vic#2", "p2"}},
         {{"vic#1", "mine"}, {"vic#2", std::nullopt}},
         {{"vic", "p1p2"}, {"vic#1", "mine"}},
         {{"vic", legacy2}, {"vic#1", "p1"}, {"vic#2", "p2"}}},
        // Where the old header counts fewer parts, or is no header, the entry is the account's own.
        {"beyond the neighbour's parts",
         {{"vic", "larchbow-split:v1:1"}, {"vic#1", "p1"}, {"vic#2", "old"}},
         {{"vic#2", "new"}},
         {{"vic", "p1"}, {"vic#2", "new"}},
         {{"vic", "larchbow-split:v1:1"}, {"vic#1", "p1"}}},
        {"next to a whole secret",
         {{"w", "whole"}, {"w#1", "old"}},
         {{"w#1", std::nullopt}},
         {{"w", "whole"}, {"w#1", std::nullopt}},
         {{"w", "whole"}}},
    };
    for (const auto& c : cases) {
        MemoryStore m;
        m.unmarked = c.before;
        run_steps(m, c.what, c.steps, c.after);
        EXPECT_EQ(m.unmarked, c.unmarked_after) << c.what;
    }

    // A header takes parts marked as it is: never an unmarked entry for a marked header's part,
    // nor a part written since for an old header's.
    MemoryStore m;
    m.marked = {{{"h", 0}, legacy2}, {{"h", 1}, "p1"}};
    m.unmarked = {{"h#2", "an account's"}};
    auto r = get(m, "h");
    EXPECT_EQ(r ? *r : r.error().text, "keychain read failed: keychain entry is missing part 2 of 2");
    m.marked = {{{"h", 1}, "p1"}, {{"h", 2}, "p2"}};
    m.unmarked = {{"h", legacy2}, {"h#1", "old"}};
    r = get(m, "h");
    EXPECT_EQ(r ? *r : r.error().text, "keychain read failed: keychain entry is missing part 2 of 2");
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
                EXPECT_EQ(back.error().text,
                          "keychain read failed: No matching entry found in secure storage");
                EXPECT_EQ(old, old_long) << "a whole old secret survives a failed split write, k=" << k;
            }
        }
    }
}

}  // namespace
}  // namespace lb
