// Hand-off of the canvas's bitmaps to the engine.
//
// The mask bitmap is premultiplied RGBA, top row first. Only pixels painted
// fully with a mark colour count: the exact remove bytes become 0, the exact
// protect bytes 200, everything else (unpainted, erased, soft stroke edges)
// 255. The engine takes rows bottom first, so both copies are flipped here.
#ifndef MORVANE_KV_ENGINE_MASK_H
#define MORVANE_KV_ENGINE_MASK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Mark colours as premultiplied bytes: red / green at alpha 0.65.
inline constexpr std::uint8_t kRemoveMarkRGBA[4] = {166, 0, 0, 166};
inline constexpr std::uint8_t kProtectMarkRGBA[4] = {0, 166, 0, 166};

inline constexpr std::uint8_t kEngineMaskRemove = 0;
inline constexpr std::uint8_t kEngineMaskProtect = 200;
inline constexpr std::uint8_t kEngineMaskKeep = 255;

// One pixel of the mask bitmap to its engine mask byte.
std::uint8_t engineMaskValue(const std::uint8_t* rgba);

// width x height engine mask, bottom row first, from a top-first RGBA mask
// bitmap with the given bytes per row.
std::vector<std::uint8_t> engineMaskFromMaskBitmap(const std::uint8_t* rgba, int width, int height,
                                                   std::size_t bytesPerRow);

// Packed RGBA copy (width * 4 bytes a row), bottom row first, of a top-first
// bitmap with the given bytes per row.
std::vector<std::uint8_t> engineImageFromBitmap(const std::uint8_t* rgba, int width, int height,
                                                std::size_t bytesPerRow);

#endif
