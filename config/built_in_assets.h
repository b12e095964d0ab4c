#pragma once
// The interface's files compiled into the program: one Brotli stream per file, looked up by exact
// key through a perfect-hash table, with the script hash sources of the content-security policy.
// Everything here is generated from ui/ when the program is built (tools/embed) and never changes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/csp.h"
#include "config/perfect_hash.h"

namespace lb {

struct AssetEntry {
    std::string_view key;                // "/" + path under ui/, segments joined by "/"
    std::span<const std::uint8_t> data;  // one Brotli stream
    std::uint64_t size = 0;              // the file's own size
};

struct PageHashes {
    std::string_view key;                    // a page's asset key, e.g. "/index.html"
    std::span<const CspHashSource> sources;  // one per inline script of the page
};

struct BuiltInAssets {
    ph::Table<AssetEntry> asset_table;
    // One per script asset (".js"), over the file's bytes as stored.
    std::span<const CspHashSource> script_asset_hashes;
    ph::Table<PageHashes> page_hashes;

    // The decompressed bytes of the entry with exactly this key, in a new buffer; nothing when no
    // entry has the key (or its stream is damaged).
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    bool contains(std::string_view key) const { return asset_table.find(key) != nullptr; }
    // The hash sources for a page: every script asset's, then the page's own inline scripts'.
    std::vector<CspHashSource> csp_hash_sources(std::string_view page_key) const;
};

// The assets generated from ui/ at build time.
BuiltInAssets built_in_assets();

}  // namespace lb
