/*
 * Builds two packed buffers, a mask of one byte per pixel and a picture of four, from bitmaps
 * whose rows may carry padding. Both conversions read the source downwards and fill a new vector
 * upwards, so mask and picture stay aligned row for row.
 */
#include "KVEngineMask.h"

#include <cstring>

std::uint8_t engineMaskValue(const std::uint8_t* p)
{
    if (std::memcmp(p, kRemoveMarkRGBA, 4) == 0)
        return kEngineMaskRemove;
    if (std::memcmp(p, kProtectMarkRGBA, 4) == 0)
        return kEngineMaskProtect;
    return kEngineMaskKeep;
}

std::vector<std::uint8_t> engineMaskFromMaskBitmap(const std::uint8_t* rgba, int width, int height,
                                                   std::size_t bytesPerRow)
{
    // Tested before the casts below, where a negative size would become a huge unsigned one.
    if (rgba == nullptr || width <= 0 || height <= 0)
        return {};
    // Whole pixels compared as 32-bit words: this runs on the main thread for
    // every request, over every pixel.
    std::uint32_t remove, protect;
    // Marks and pixels are loaded by the same memcpy, so equal bytes give equal words in either
    // byte order, without alignment demands on the source.
    std::memcpy(&remove, kRemoveMarkRGBA, 4);
    std::memcpy(&protect, kProtectMarkRGBA, 4);
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> mask(w * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + bytesPerRow * static_cast<std::size_t>(y);
        // With height 3, source row 0 lands in row 2 and row 1 stays.
        std::uint8_t* dst = mask.data() + w * static_cast<std::size_t>(height - 1 - y);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, src + 4 * x, 4);
            dst[x] = pixel == remove ? kEngineMaskRemove : pixel == protect ? kEngineMaskProtect : kEngineMaskKeep;
        }
    }
    return mask;
}

std::vector<std::uint8_t> engineImageFromBitmap(const std::uint8_t* rgba, int width, int height,
                                                std::size_t bytesPerRow)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return {};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> image(rowBytes * static_cast<std::size_t>(height));
    // Copies rowBytes only: at width 3 and bytesPerRow 16, 12 bytes are kept and 4 skipped.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.data() + rowBytes * static_cast<std::size_t>(height - 1 - y),
                    rgba + bytesPerRow * static_cast<std::size_t>(y), rowBytes);
    return image;
}
