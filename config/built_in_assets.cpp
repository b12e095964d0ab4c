#include "config/built_in_assets.h"

#include <brotli/decode.h>

namespace lb {

std::optional<std::vector<std::uint8_t>> BuiltInAssets::get(std::string_view key) const {
    const AssetEntry* e = asset_table.find(key);
    if (!e) return std::nullopt;
    const auto size = static_cast<std::size_t>(e->size);
    // Room for exactly the recorded size: a stream that would decode to more fails for want of
    // output space, one that decodes to less is caught by the count. (At least one byte, so that
    // the decoder never gets a null buffer.)
    std::vector<std::uint8_t> out(size == 0 ? 1 : size);
    std::size_t decoded = size;
    const auto r = BrotliDecoderDecompress(e->data.size(), e->data.data(), &decoded, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::vector<CspHashSource> BuiltInAssets::csp_hash_sources(std::string_view page_key) const {
    std::vector<CspHashSource> out(script_asset_hashes.begin(), script_asset_hashes.end());
    if (const PageHashes* p = page_hashes.find(page_key))
        out.insert(out.end(), p->sources.begin(), p->sources.end());
    return out;
}

}  // namespace lb
