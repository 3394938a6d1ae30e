// BMP (Windows and OS/2 headers): pixel data in the file, colour masks, and
// run-length data that stops before its end.
#include <algorithm>
#include <cstdlib>

#include "Formats.h"

namespace mv::inspect {
namespace {

// The byte of a 32-bit pixel a mask selects: 0..3, or -1 when it is not one
// whole byte.
int maskByte(std::uint32_t mask) {
  for (int k = 0; k < 4; ++k)
    if (mask == 0xFFu << (8 * k)) return k;
  return -1;
}

// Walks run-length data (8 or 4 bits a pixel) until its end-of-picture code;
// false when the data runs out first, or ends the picture before its last
// row (the decoder leaves the rows never reached blank).
bool rleReachesItsEnd(const Bytes& b, std::size_t pos, int bits, long long height) {
  long long row = 0;
  while (b.has(pos, 2)) {
    const unsigned count = b.u8(pos), value = b.u8(pos + 1);
    pos += 2;
    if (count > 0) continue;  // a run
    if (value == 1) return row >= height - 1;
    if (value == 0) {  // end of a row
      ++row;
      continue;
    }
    if (value == 2) {  // a jump
      if (!b.has(pos, 2)) return false;
      row += b.u8(pos + 1);
      pos += 2;
      continue;
    }
    // Literal pixels, padded to a whole number of 16-bit words.
    const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
    pos += (bytes + 1) / 2 * 2;
  }
  return false;
}

// The bytes of an OS/2 bitmap (12-byte BITMAPCOREHEADER, 3-byte palette
// entries) as the same picture under a 40-byte BITMAPINFOHEADER with 4-byte
// palette entries: the decoder reads the short header's pixels, but shows
// every such picture grey. The pixel rows are the same in both (bottom row
// first, each padded to four bytes); the caller has checked that they are in
// the file. Empty when the header is not one to convert.
QByteArray windowsBitmapFromOs2(const Bytes& b, std::uint32_t offset, unsigned width, unsigned height, unsigned bits,
                                std::size_t pixelBytes) {
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return {};
  // The palette lies between the header and the pixels: as many 3-byte
  // entries as fit there, at most one per pixel value.
  const std::size_t entries =
      bits == 24 ? 0 : std::min<std::size_t>(std::size_t(1) << bits, offset >= 26 ? (offset - 26) / 3 : 0);
  const std::uint32_t newOffset = std::uint32_t(14 + 40 + 4 * entries);
  QByteArray out;
  out.reserve(qsizetype(newOffset + pixelBytes));
  auto put = [&out](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) out.append(char((v >> (8 * k)) & 0xFF));
  };
  out.append("BM", 2);
  put(std::uint32_t(newOffset + pixelBytes), 4);
  put(0, 4);
  put(newOffset, 4);
  put(40, 4);
  put(width, 4);
  put(height, 4);  // bottom row first, as in the short header
  put(1, 2);
  put(bits, 2);
  put(0, 4);  // BI_RGB
  put(std::uint32_t(pixelBytes), 4);
  put(0, 4);
  put(0, 4);
  put(std::uint32_t(entries), 4);
  put(0, 4);
  for (std::size_t i = 0; i < entries; ++i) {
    out.append(reinterpret_cast<const char*>(b.d + 26 + 3 * i), 3);  // blue, green, red
    out.append('\0');
  }
  out.append(reinterpret_cast<const char*>(b.d + offset), qsizetype(pixelBytes));
  return out;
}

}  // namespace

// An uncompressed picture must be in the file whole (the decoder stops at a
// short file anyway, after allocating the whole picture); colour masks must
// be ones the decoder follows, or whole bytes that can be put in its order.
void inspectBmp(const Bytes& b, ImageInspection& r) {
  if (b.n < 26) {
    r.refusal = damaged();
    return;
  }
  const std::uint32_t offset = b.le32(10), header = b.le32(14);
  long long bits = 0;
  std::uint32_t compression = 0;
  if (header == 12) {
    r.width = b.le16(18);
    r.height = b.le16(20);
    bits = b.le16(24);
  } else if (header >= 40 && b.n >= 34) {
    r.width = b.le32s(18);
    r.height = std::llabs((long long)b.le32s(22));
    bits = b.le16(28);
    compression = b.le32(30);
  } else {
    r.refusal = damaged();
    return;
  }
  if (r.width < 0) {
    r.refusal = damaged();
    return;
  }
  const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
  const unsigned long long stride = ((unsigned long long)r.width * bits + 31) / 32 * 4;
  if (uncompressed && (unsigned long long)offset + stride * (unsigned long long)r.height > b.n) {
    r.refusal = damaged();
    return;
  }
  if (header == 12) {
    // Pixels inside the header, or a palette picture without a palette, are
    // no picture.
    if (offset < 26 || (bits <= 8 && offset < 26 + 3)) {
      r.refusal = damaged();
      return;
    }
    r.replacement = windowsBitmapFromOs2(b, offset, unsigned(r.width), unsigned(r.height), unsigned(bits),
                                         std::size_t(stride * (unsigned long long)r.height));
    return;
  }
  if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
    if (!rleReachesItsEnd(b, offset, int(bits), r.height)) r.dataLost = true;
    return;
  }
  if (compression != 3 && compression != 6) return;
  // BI_BITFIELDS (and BI_ALPHABITFIELDS): red, green, blue masks after a
  // 40-byte header or inside a longer one, then alpha (v4 and later headers).
  if (!b.has(54, 12)) {
    r.refusal = damaged();
    return;
  }
  const std::uint32_t red = b.le32(54), green = b.le32(58), blue = b.le32(62);
  const std::uint32_t alpha = header >= 56 && b.has(66, 4) ? b.le32(66) : compression == 6 ? 0xFF000000u : 0u;
  const QString unusualMasks = QStringLiteral("BMP files with these colour masks are not supported.");
  if (bits == 16) {
    const bool rgb555 = red == 0x7C00 && green == 0x03E0 && blue == 0x001F;
    const bool rgb565 = red == 0xF800 && green == 0x07E0 && blue == 0x001F;
    if (!rgb555 && !rgb565) r.refusal = unusualMasks;
    return;
  }
  if (bits != 32) {
    r.refusal = unusualMasks;
    return;
  }
  const int rb = maskByte(red), gb = maskByte(green), bb = maskByte(blue);
  const int ab = alpha ? maskByte(alpha) : -2;
  if (rb < 0 || gb < 0 || bb < 0 || ab == -1 || rb == gb || rb == bb || gb == bb || rb == ab || gb == ab || bb == ab) {
    r.refusal = unusualMasks;
    return;
  }
  // The decoder reads blue, green, red and alpha from the bytes in that order,
  // whatever the masks say, and takes the fourth byte as alpha even when no
  // mask makes it one. Any other order of whole bytes, or padding, is handed
  // to it in its order (and the masks with it), padding as opaque alpha.
  if (rb == 2 && gb == 1 && bb == 0 && ab == 3) return;
  const int fourth = 6 - rb - gb - bb;  // the byte no colour uses (alpha or padding)
  const std::size_t size = std::size_t(stride * (unsigned long long)r.height);
  QByteArray pixels(qsizetype(size), '\0');
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    pixels[qsizetype(i)] = char(b.u8(offset + i + std::size_t(bb)));
    pixels[qsizetype(i + 1)] = char(b.u8(offset + i + std::size_t(gb)));
    pixels[qsizetype(i + 2)] = char(b.u8(offset + i + std::size_t(rb)));
    pixels[qsizetype(i + 3)] = ab >= 0 ? char(b.u8(offset + i + std::size_t(fourth))) : char(0xFF);
  }
  r.patches.push_back({offset, pixels});
  QByteArray masks;
  for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu})
    for (int k = 0; k < 4; ++k) masks.append(char((m >> (8 * k)) & 0xFF));
  r.patches.push_back({54, masks});
  if (alpha && header >= 56 && b.has(66, 4)) r.patches.push_back({66, QByteArray("\x00\x00\x00\xFF", 4)});
}

}  // namespace mv::inspect
