#pragma once
// The application icon compiled into the program (the Linux stand-in for an executable's icon
// group): square RGBA images, generated from packaging/icons at build time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lb {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RgbaImage&) const = default;
};

struct AppIconImage {
    std::uint32_t size = 0;                     // width and height in pixels
    std::span<const std::uint8_t> rgba_brotli;  // the pixels as one Brotli stream
};

// The embedded images, in the order 32, 16, 24, 48, 64, 256 pixels.
std::span<const AppIconImage> app_icon_images();

// The embedded image of exactly `size` pixels, decoded; nothing when there is none or it is damaged.
std::optional<RgbaImage> load_icon_image(std::span<const AppIconImage> images, std::uint32_t size);

}  // namespace lb
