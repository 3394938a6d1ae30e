// BMP (Windows and OS/2 headers): pixel data in the file, colour masks, and
// run-length data that stops before its end.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../ImageFile.h"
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

// One code of run-length data (8 or 4 bits a pixel) at `pos`.
struct RleCode {
  enum Kind { Run, Literal, EndOfRow, EndOfPicture, Jump, Cut } kind;
  std::size_t size;  // bytes, padding included
  unsigned pixels;   // of a run or literal
};

RleCode rleCodeAt(const Bytes& b, std::size_t pos, int bits) {
  if (!b.has(pos, 2)) return {RleCode::Cut, b.n - std::min(pos, b.n), 0};
  const unsigned count = b.u8(pos), value = b.u8(pos + 1);
  if (count > 0) return {RleCode::Run, 2, count};
  if (value == 0) return {RleCode::EndOfRow, 2, 0};
  if (value == 1) return {RleCode::EndOfPicture, 2, 0};
  if (value == 2) return b.has(pos + 2, 2) ? RleCode{RleCode::Jump, 4, 0} : RleCode{RleCode::Cut, b.n - pos, 0};
  const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
  const std::size_t size = 2 + (bytes + 1) / 2 * 2;
  return b.has(pos, size) ? RleCode{RleCode::Literal, size, value} : RleCode{RleCode::Cut, b.n - pos, 0};
}

// Walks run-length data (8 or 4 bits a pixel) until its end-of-picture code;
// false when the data runs out first, or ends the picture before its last
// row (the decoder leaves the rows never reached blank).
bool rleReachesItsEnd(const Bytes& b, std::size_t pos, int bits, long long height) {
  long long row = 0;
  for (;;) {
    const RleCode c = rleCodeAt(b, pos, bits);
    switch (c.kind) {
      case RleCode::Cut: return false;
      case RleCode::EndOfPicture: return row >= height - 1;
      case RleCode::EndOfRow: ++row; break;
      case RleCode::Jump: row += b.u8(pos + 3); break;
      case RleCode::Run:
      case RleCode::Literal: break;
    }
    pos += c.size;
  }
}

// Run-length data (8 or 4 bits a pixel) whose rows may hold more pixels than
// the picture is wide before their end-of-row code, as some writers pad each
// row to four bytes: other readers drop the pixels past the width, but the
// decoder carries 8-bit ones on to the next row (every row after shows
// shifted) and fails on 4-bit ones. Returns the file's bytes up to `offset`,
// then the data with those pixels left out; empty when no row is too long.
// (Rows that end with a jump, or with the end of the picture or of the data,
// are left as they are.)
QByteArray rleCutToWidth(const Bytes& b, std::size_t offset, long long width, int bits) {
  auto rleCodeAt = [&b, bits](std::size_t pos) { return inspect::rleCodeAt(b, pos, bits); };
  // First find whether any row is too long; most files have none.
  auto rowEnd = [&](std::size_t pos, long long x, long long* endX) {
    for (RleCode c = rleCodeAt(pos); c.kind == RleCode::Run || c.kind == RleCode::Literal; c = rleCodeAt(pos)) {
      x += c.pixels;
      pos += c.size;
    }
    *endX = x;
    return pos;
  };
  bool tooLong = false;
  {
    std::size_t pos = offset;
    long long x = 0;
    while (!tooLong) {
      long long endX = 0;
      pos = rowEnd(pos, x, &endX);
      const RleCode c = rleCodeAt(pos);
      if (c.kind == RleCode::EndOfRow && endX > width) tooLong = true;
      if (c.kind == RleCode::Cut || c.kind == RleCode::EndOfPicture) break;
      x = c.kind == RleCode::Jump ? endX + b.u8(pos + 2) : 0;
      pos += c.size;
    }
  }
  if (!tooLong || offset < 54) return {};  // (run data inside the headers is no picture)

  QByteArray out(reinterpret_cast<const char*>(b.d), qsizetype(offset));
  out.reserve(qsizetype(b.n));
  std::size_t pos = offset;
  long long x = 0;
  for (;;) {
    long long endX = 0;
    const std::size_t end = rowEnd(pos, x, &endX);
    const RleCode last = rleCodeAt(end);
    if (last.kind == RleCode::EndOfRow && endX > width) {
      for (; pos < end; pos += rleCodeAt(pos).size) {
        const RleCode c = rleCodeAt(pos);
        const unsigned kept = unsigned(std::clamp<long long>(width - x, 0, c.pixels));
        x += c.pixels;
        if (kept == 0) continue;
        if (c.kind == RleCode::Run) {
          out.append(char(kept)).append(char(b.u8(pos + 1)));
        } else if (kept >= 3) {  // fewer than 3 literal pixels are no literal
          const std::size_t bytes = bits == 8 ? kept : (kept + 1) / 2;
          out.append('\0').append(char(kept));
          out.append(reinterpret_cast<const char*>(b.d + pos + 2), qsizetype(bytes));
          if (bits == 4 && kept % 2) out.back() = char(out.back() & 0xF0);
          if (bytes % 2) out.append('\0');
        } else if (bits == 8) {
          for (unsigned i = 0; i < kept; ++i) out.append('\1').append(char(b.u8(pos + 2 + i)));
        } else {  // a run of one or two pixels: the byte's two pixels in turn
          out.append(char(kept)).append(char(kept == 1 ? b.u8(pos + 2) & 0xF0 : b.u8(pos + 2)));
        }
      }
    } else {
      out.append(reinterpret_cast<const char*>(b.d + pos), qsizetype(end - pos));
    }
    out.append(reinterpret_cast<const char*>(b.d + end), qsizetype(last.size));
    if (last.kind == RleCode::Cut || last.kind == RleCode::EndOfPicture) break;
    x = last.kind == RleCode::Jump ? endX + b.u8(end + 2) : 0;
    pos = end + last.size;
  }
  // The header's sizes of the file and of the run data.
  const std::uint32_t total = std::uint32_t(out.size()), data = std::uint32_t(out.size() - qsizetype(offset));
  for (int k = 0; k < 4; ++k) {
    out[2 + k] = char((total >> (8 * k)) & 0xFF);
    out[34 + k] = char((data >> (8 * k)) & 0xFF);
  }
  return out;
}

// A colour mask of a 16-bit pixel: where its bits are and how many.
struct Mask {
  int shift = 0, bits = 0;
};

// False when the mask is not one run of bits within 16 bits.
bool maskOf(std::uint32_t m, Mask* out) {
  if (m == 0 || m > 0xFFFF) return m == 0;
  int shift = 0;
  while (!((m >> shift) & 1)) ++shift;
  const std::uint32_t run = m >> shift;
  if (run & (run + 1)) return false;
  int bits = 0;
  while (run >> bits) ++bits;
  *out = {shift, bits};
  return true;
}

// A channel of `mask.bits` bits to 8, its bits repeated from the top down
// (31 of 5 bits to 255, 15 of 4 bits to 255); wider channels keep their top 8.
std::uint8_t widened(unsigned pixel, Mask mask) {
  unsigned v = (pixel >> mask.shift) & ((1u << mask.bits) - 1);
  if (mask.bits >= 8) return std::uint8_t(v >> (mask.bits - 8));
  v <<= 8 - mask.bits;
  for (int k = mask.bits; k < 8; k *= 2) v |= v >> k;
  return std::uint8_t(v);
}

// The bytes of a 16-bit bitmap as the same picture in 32 bits a pixel (blue,
// green, red, alpha; the alpha mask, or opaque when there is none), under a
// 40-byte header with BI_BITFIELDS: the decoder widens 5-bit channels by a
// shift (31 to 248), follows masks only after a 40-byte header, and knows
// no 4-bit channels nor alpha in 16 bits. The caller has checked that the
// rows are in the file.
QByteArray bitmap32From16(const Bytes& b, std::uint32_t offset, long long width, std::int32_t height,
                          const Mask (&masks)[4], bool alpha) {
  const long long rows = std::llabs((long long)height);
  const std::size_t stride = std::size_t((width * 16 + 31) / 32 * 4);
  const std::size_t pixelBytes = std::size_t(width * rows * 4);
  QByteArray out(qsizetype(66 + pixelBytes), Qt::Uninitialized);
  char* at = out.data();
  auto put = [&at](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) *at++ = char((v >> (8 * k)) & 0xFF);
  };
  *at++ = 'B';
  *at++ = 'M';
  put(std::uint32_t(66 + pixelBytes), 4);
  put(0, 4);
  put(66, 4);
  put(40, 4);
  put(std::uint32_t(width), 4);
  put(std::uint32_t(height), 4);  // the rows in the file's order
  put(1, 2);
  put(32, 2);
  put(3, 4);  // BI_BITFIELDS
  put(std::uint32_t(pixelBytes), 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  put(0x00FF0000u, 4);
  put(0x0000FF00u, 4);
  put(0x000000FFu, 4);
  // Every 16-bit value once, as its four bytes.
  std::vector<std::array<char, 4>> bytes(1 << 16);
  for (unsigned pixel = 0; pixel < bytes.size(); ++pixel)
    bytes[pixel] = {char(widened(pixel, masks[2])), char(widened(pixel, masks[1])), char(widened(pixel, masks[0])),
                    alpha ? char(widened(pixel, masks[3])) : char(0xFF)};
  for (long long y = 0; y < rows; ++y) {
    const std::size_t row = offset + std::size_t(y) * stride;
    for (long long x = 0; x < width; ++x, at += 4)
      std::memcpy(at, bytes[b.le16(row + 2 * std::size_t(x))].data(), 4);
  }
  return out;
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
  if (compression == 4 || compression == 5) {  // BI_JPEG, BI_PNG: for printers, never read by the decoder
    r.refusal = QStringLiteral("BMP files that hold a JPEG or PNG picture are not supported.");
    return;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {  // 2 or 64 bits: not read
    r.refusal = bits == 0 ? damaged() : QStringLiteral("BMP files of %1 bits a pixel are not supported.").arg(bits);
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
  // Beyond our limits the picture is refused as too large: nothing is made
  // again for it.
  const bool withinLimits =
      r.width <= kMaxImageSide && r.height <= kMaxImageSide && r.width * r.height <= kMaxImagePixels;
  if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
    if (!rleReachesItsEnd(b, offset, int(bits), r.height)) r.dataLost = true;
    if (withinLimits) r.replacement = rleCutToWidth(b, offset, r.width, int(bits));
    return;
  }
  const QString unusualMasks = QStringLiteral("BMP files with these colour masks are not supported.");
  if (bits == 16 && uncompressed) {
    // Red, green and blue masks (5 bits each without them); alpha after them
    // (in a header of 56 bytes or more, or a fourth mask with
    // BI_ALPHABITFIELDS).
    std::uint32_t m[4] = {0x7C00, 0x03E0, 0x001F, 0};
    if (compression != 0) {
      if (!b.has(54, 12)) {
        r.refusal = damaged();
        return;
      }
      for (int k = 0; k < 3; ++k) m[k] = b.le32(54 + 4 * std::size_t(k));
      if ((header >= 56 || compression == 6) && b.has(66, 4)) m[3] = b.le32(66);
    }
    Mask masks[4];
    bool fine = m[0] && m[1] && m[2] && !(m[0] & m[1]) && !(m[0] & m[2]) && !(m[1] & m[2]) &&
                !(m[3] & (m[0] | m[1] | m[2]));
    for (int k = 0; k < 4; ++k) fine = fine && maskOf(m[k], &masks[k]);
    if (!fine) {
      r.refusal = unusualMasks;
      return;
    }
    if (withinLimits)
      r.replacement = bitmap32From16(b, offset, r.width, b.le32s(22), masks, m[3] != 0);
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
