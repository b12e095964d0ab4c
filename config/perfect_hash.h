#pragma once
// Minimal perfect hashing for the read-only tables that the build embeds (assets, page hashes).
//
// Layout ("hash and displace"): a key is hashed once; the high half of the hash picks a bucket, and
// the bucket's seed, mixed with the hash, picks the slot. The build step searches one seed per bucket
// so that every key lands in its own slot; a lookup then reads one seed, one slot and compares one
// key, and nothing is built at start-up. The build tool and the tests share `build_perfect_hash`, so
// the table and its lookup cannot drift apart.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lb::ph {

// FNV-1a over the key's bytes, then a 64-bit finaliser so that the high bits are well mixed too.
constexpr std::uint64_t mix64(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

constexpr std::uint64_t hash_key(std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix64(h);
}

constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t buckets) {
    return static_cast<std::size_t>((hash >> 32) % buckets);
}

constexpr std::size_t slot_of(std::uint64_t hash, std::uint32_t seed, std::size_t slots) {
    return static_cast<std::size_t>(mix64(hash ^ (0x9e3779b97f4a7c15ULL * (std::uint64_t{seed} + 1))) %
                                    slots);
}

// A read-only table of `Entry` (which has a `key` member convertible to std::string_view), stored in
// slot order, with one seed per bucket.
template <class Entry>
struct Table {
    std::span<const Entry> slots;
    std::span<const std::uint32_t> seeds;

    const Entry* find(std::string_view key) const {
        if (slots.empty() || seeds.empty()) return nullptr;
        const std::uint64_t h = hash_key(key);
        const Entry& e = slots[slot_of(h, seeds[bucket_of(h, seeds.size())], slots.size())];
        return std::string_view(e.key) == key ? &e : nullptr;
    }
    std::size_t size() const { return slots.size(); }
};

struct Layout {
    std::vector<std::uint32_t> seeds;  // one per bucket
    std::vector<std::size_t> slot;     // slot[i]: where the i-th input key goes
};

// Finds seeds for `keys` (distinct). Nothing when the keys are not distinct (or, in theory, when
// two keys share the whole 64-bit hash).
inline std::optional<Layout> build_perfect_hash(std::span<const std::string_view> keys) {
    const std::size_t n = keys.size();
    {
        std::vector<std::string_view> sorted(keys.begin(), keys.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    }
    Layout layout;
    layout.slot.assign(n, 0);
    if (n == 0) return layout;
    const std::size_t buckets = std::max<std::size_t>(1, (n + 3) / 4);
    layout.seeds.assign(buckets, 0);

    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = hash_key(keys[i]);
        members[bucket_of(hashes[i], buckets)].push_back(i);
    }
    // Largest buckets first: they are the hardest to place.
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    std::vector<bool> taken(n, false);
    std::vector<std::size_t> trial;
    for (std::size_t b : order) {
        if (members[b].empty()) continue;
        bool placed = false;
        for (std::uint32_t seed = 0; seed < 1'000'000 && !placed; ++seed) {
            trial.clear();
            for (std::size_t i : members[b]) {
                const std::size_t s = slot_of(hashes[i], seed, n);
                if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) break;
                trial.push_back(s);
            }
            if (trial.size() != members[b].size()) continue;
            for (std::size_t k = 0; k < trial.size(); ++k) {
                taken[trial[k]] = true;
                layout.slot[members[b][k]] = trial[k];
            }
            layout.seeds[b] = seed;
            placed = true;
        }
        if (!placed) return std::nullopt;
    }
    return layout;
}

}  // namespace lb::ph
