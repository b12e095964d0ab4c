/*
 * Finds the icon image of exactly the size asked for and unpacks its Brotli stream to RGBA, never
 * scaling another size.
 */
#include "config/app_icon.h"

#include <brotli/decode.h>

namespace lb {

std::optional<RgbaImage> load_icon_image(std::span<const AppIconImage> images, std::uint32_t size) {
    for (const auto& image : images) {
        if (image.size != size || size == 0) continue;
        RgbaImage out;
        out.width = out.height = size;
        const std::size_t bytes = std::size_t{size} * size * 4;
        out.rgba.resize(bytes);
        // Holds the buffer's room going in and the bytes written coming out; 32 pixels need
        // exactly 4096.
        std::size_t decoded = bytes;
        if (BrotliDecoderDecompress(image.rgba_brotli.size(), image.rgba_brotli.data(), &decoded,
                                    out.rgba.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
            decoded != bytes)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace lb
