#include "src/accounts/credential_store.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/answers_accounts.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kSplitPrefix = "larchbow-split:v1:";

ErrorText err(std::string text) {
    return ErrorText{std::move(text)};
}

// Cuts UTF-8 text into pieces of at most `chars` characters (Unicode scalar values).
std::vector<std::string_view> cut_chars(std::string_view text, std::size_t chars) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (count == chars) {
            out.push_back(text.substr(start, i - start));
            start = i;
            count = 0;
        }
        ++count;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool is_header(std::string_view value) {
    return value.starts_with(kSplitPrefix);
}

// An optional "+" and one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Removes the account's parts k, k+1, ... up to part 64, stopping at the first that is not there.
// Only entries marked as this account's parts count: an unmarked entry under a part's name may be
// the own entry of an account named "{account}#{i}", so it stays, even where it once was a part.
TextResult<void> remove_keychain_parts(SecretBackend& store, const std::string& account, std::size_t first) {
    for (std::size_t i = first; i <= kMaxSecretParts; ++i) {
        SecretEntry part{account, i};
        auto got = store.read(part, Marking::marked);
        if (!got) return std::move(got).error();
        if (!*got) return {};
        if (auto gone = store.remove(part, Marking::marked); !gone) return gone;
    }
    return {};
}

// Whether an unmarked entry named `name` may be part i of another account's split secret written
// before entries were marked: the name is "{owner}#{i}" and the owner's own entry is an unmarked
// header counting i parts or more. The two cannot be told apart, so such an entry is never
// removed on behalf of the account `name`: that would lose the owner's secret.
TextResult<bool> may_be_anothers_part(SecretBackend& store, std::string_view name) {
    auto hash = name.rfind('#');
    if (hash == std::string_view::npos || hash == 0) return false;
    auto digits = name.substr(hash + 1);
    // Part names are written as plain decimals: no sign, no leading zero.
    if (digits.starts_with('+') || digits.starts_with('0')) return false;
    const auto i = parse_count(digits);
    if (!i || *i > kMaxSecretParts) return false;
    auto head = store.read({std::string(name.substr(0, hash)), 0}, Marking::any);
    if (!head) return std::move(head).error();
    if (!*head || (*head)->marked || !is_header((*head)->value)) return false;
    auto n = parse_count(std::string_view((*head)->value).substr(kSplitPrefix.size()));
    return n && *i <= *n;
}

// Removes the account's own entry as `which` says, keeping an unmarked one that may be another
// account's part.
TextResult<void> remove_own_entry(SecretBackend& store, const std::string& account, Marking which) {
    auto shared = may_be_anothers_part(store, account);
    if (!shared) return std::move(shared).error();
    if (*shared) {
        if (which == Marking::unmarked) return {};
        which = Marking::marked;
    }
    return store.remove({account, 0}, which);
}

TextResult<void> store_trimmed(SecretBackend& store, const std::string& account, std::string_view token) {
    auto parts = cut_chars(token, kSecretPartChars);
    // A short secret that itself begins like a header is kept in the split form (one part), so
    // that it reads back as itself.
    if (parts.size() == 1 && !is_header(token)) {
        if (auto w = store.write({account, 0}, std::string(token)); !w) return w;
        // The account's entry as written before entries were marked is replaced as well.
        if (auto r = remove_own_entry(store, account, Marking::unmarked); !r) return r;
        return remove_keychain_parts(store, account, 1);
    }
    if (parts.size() > kMaxSecretParts) return err("secret is too long for the keychain");
    // Parts are overwritten in place; with the old header still there, a write failing half-way
    // would make the old header join new and old parts into a secret nobody stored. The old
    // header goes first, so a failure leaves either the old secret whole or no secret.
    auto current = store.read({account, 0}, Marking::any);
    if (!current) return std::move(current).error();
    if (*current && is_header((*current)->value)) {
        if (auto gone = remove_own_entry(store, account, Marking::any); !gone) return gone;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (auto w = store.write({account, i + 1}, std::string(parts[i])); !w) return w;
    }
    if (auto w = store.write({account, 0}, std::string(kSplitPrefix) + std::to_string(parts.size())); !w)
        return w;
    if (auto r = remove_own_entry(store, account, Marking::unmarked); !r) return r;
    return remove_keychain_parts(store, account, parts.size() + 1);
}

TextResult<std::string> read_trimmed(SecretBackend& store, const std::string& account) {
    auto head = store.read({account, 0}, Marking::any);
    if (!head) return std::move(head).error();
    if (!*head) return err("No matching entry found in secure storage");
    if (!is_header((*head)->value)) return std::move((*head)->value);
    auto n = parse_count(std::string_view((*head)->value).substr(kSplitPrefix.size()));
    if (!n) return err("corrupt keychain entry");
    // A header's parts are marked as it is: an unmarked header and its parts were written before
    // entries were marked, and a marked header never takes an unmarked entry (another account's,
    // perhaps) for a part.
    const auto parts = (*head)->marked ? Marking::marked : Marking::unmarked;
    std::string out;
    for (std::uint64_t i = 1; i <= *n; ++i) {
        auto part = store.read({account, i}, parts);
        if (!part) return std::move(part).error();
        if (!*part)
            return err("keychain entry is missing part " + std::to_string(i) + " of " + std::to_string(*n));
        out += (*part)->value;
    }
    return out;
}

TextResult<std::string> required_account(const std::string& account_id) {
    auto account = trim_unicode(account_id);
    if (account.empty()) return err("account_id is required");
    return std::string(account);
}

ErrorText wrap(std::string_view what, ErrorText e) {
    return err(std::string(what) + e.text);
}

}  // namespace

TextResult<void> keychain_store(SecretBackend& store, const CredentialStoreRequest& req) {
    auto account = required_account(req.account_id);
    if (!account) return std::move(account).error();
    auto token = trim_unicode(req.token);
    if (token.empty()) return err("token is required");
    if (auto r = store_trimmed(store, *account, token); !r)
        return wrap("keychain store failed: ", std::move(r).error());
    return {};
}

TextResult<std::string> keychain_get(SecretBackend& store, const CredentialAccountRequest& req) {
    auto account = required_account(req.account_id);
    if (!account) return std::move(account).error();
    auto r = read_trimmed(store, *account);
    if (!r) return wrap("keychain read failed: ", std::move(r).error());
    return r;
}

TextResult<void> keychain_delete(SecretBackend& store, const CredentialAccountRequest& req) {
    auto account = required_account(req.account_id);
    if (!account) return std::move(account).error();
    auto r = remove_keychain_parts(store, *account, 1);
    if (r) r = remove_own_entry(store, *account, Marking::any);
    if (!r) return wrap("keychain delete failed: ", std::move(r).error());
    return {};
}

TextResult<bool> keychain_exists(SecretBackend& store, const CredentialAccountRequest& req) {
    auto account = required_account(req.account_id);
    if (!account) return std::move(account).error();
    auto r = store.read({*account, 0}, Marking::any);
    if (!r) return wrap("keychain probe failed: ", std::move(r).error());
    return r->has_value();
}

TextResult<void> credential_store(const CredentialStoreRequest& req) {
    return keychain_store(secret_service(), req);
}

TextResult<std::string> credential_get(const CredentialAccountRequest& req) {
    return keychain_get(secret_service(), req);
}

TextResult<void> credential_delete(const CredentialAccountRequest& req) {
    return keychain_delete(secret_service(), req);
}

TextResult<CredentialExistsResponse> credential_exists(const CredentialAccountRequest& req) {
    auto r = keychain_exists(secret_service(), req);
    if (!r) return std::move(r).error();
    return CredentialExistsResponse{*r};
}

}  // namespace lb
