// Reading the engine mask and image straight from the canvas's bitmaps.
#include "KVEngineMask.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// A mark counts only when all four bytes match. A half-covered remove pixel {83, 0, 0, 83}
// therefore gives 255, the same as no mark, and not some value between 0 and 255.
TEST(EngineMask, OnlyExactMarkBytesCount)
{
    struct Case {
        std::array<std::uint8_t, 4> pixel;
        std::uint8_t expected;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{166, 0, 0, 166}, 0, "fully painted remove colour"},
        {{0, 166, 0, 166}, 200, "fully painted protect colour"},
        {{0, 0, 0, 0}, 255, "unpainted or erased (transparent)"},
        {{255, 255, 255, 255}, 255, "opaque white"},
        {{83, 0, 0, 83}, 255, "soft edge of a remove stroke"},
        {{0, 83, 0, 83}, 255, "soft edge of a protect stroke"},
        {{165, 0, 0, 166}, 255, "remove colour off by one in red"},
        {{166, 0, 0, 167}, 255, "remove colour off by one in alpha"},
        {{0, 166, 1, 166}, 255, "protect colour with a trace of blue"},
        {{166, 166, 0, 166}, 255, "remove over protect blended"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineMaskValue(c.pixel.data()), c.expected) << c.what;
}

TEST(EngineMask, RowsAreFlippedAndRowPaddingIsSkipped)
{
    // 3 x 2 bitmap with 4 bytes of padding per row: top row remove, protect,
    // empty; bottom row empty, empty, remove.
    const int w = 3, h = 2;
    // 3 * 4 + 4 = 16 bytes per row, of which the last 4 are padding.
    const std::size_t stride = w * 4 + 4;
    // The filler 7 differs from every byte put into the pixels, so copied padding shows up in the
    // image check. In the mask, reading row 1 from byte 12 instead of 16 would give 255, 255, 255
    // and lose the remove mark.
    std::vector<std::uint8_t> bitmap(stride * h, 7);
    auto put = [&](int x, int y, const std::uint8_t* px) {
        for (int i = 0; i < 4; ++i)
            bitmap[stride * y + 4 * x + i] = px[i];
    };
    const std::uint8_t empty[4] = {0, 0, 0, 0};
    put(0, 0, kRemoveMarkRGBA);
    put(1, 0, kProtectMarkRGBA);
    put(2, 0, empty);
    put(0, 1, empty);
    put(1, 1, empty);
    put(2, 1, kRemoveMarkRGBA);

    const std::vector<std::uint8_t> mask = engineMaskFromMaskBitmap(bitmap.data(), w, h, stride);
    // Engine rows bottom first: the bitmap's bottom row comes first.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{255, 255, 0, 0, 200, 255}));

    const std::vector<std::uint8_t> image = engineImageFromBitmap(bitmap.data(), w, h, stride);
    // The copy is tightly packed: 24 bytes out of a bitmap of 32.
    ASSERT_EQ(image.size(), static_cast<std::size_t>(w * h * 4));
    for (int i = 0; i < w * 4; ++i) {
        EXPECT_EQ(image[i], bitmap[stride * 1 + i]) << "engine row 0 is the bitmap's last row";
        EXPECT_EQ(image[w * 4 + i], bitmap[i]) << "engine row 1 is the bitmap's first row";
    }
}

// Null data, zero width and zero height each give an empty vector, so a caller can detect them by
// size. The single pixel is the smallest input for which the row flip must leave everything in
// place.
TEST(EngineMask, SinglePixelAndEmptyInputs)
{
    EXPECT_EQ(engineMaskFromMaskBitmap(kProtectMarkRGBA, 1, 1, 4), std::vector<std::uint8_t>{200});
    EXPECT_TRUE(engineMaskFromMaskBitmap(nullptr, 4, 4, 16).empty());
    EXPECT_TRUE(engineMaskFromMaskBitmap(kRemoveMarkRGBA, 0, 1, 4).empty());
    EXPECT_TRUE(engineImageFromBitmap(kRemoveMarkRGBA, 1, 0, 4).empty());
}
