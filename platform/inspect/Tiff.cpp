// TIFF and BigTIFF: one directory walker for the structure check, the
// orientation tag and the EXIF blocks of JPEG and PNG files.
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "../ImageFile.h"
#include "../TiffDecoder.h"
#include "Formats.h"
#include "TiffDirectory.h"

namespace mv::inspect {
namespace {

int orientationOf(const Walker& w, const std::vector<Entry>& entries) {
  const Entry* e = find(entries, 274);
  if (!e || (e->type != 3 && e->type != 4)) return 1;
  const auto v = w.value(*e);
  return v && *v >= 1 && *v <= 8 ? int(*v) : 1;
}

}  // namespace

int tiffStructureOrientation(const Bytes& b, bool allowBig) {
  const auto w = Walker::open(b, allowBig);
  if (!w) return 1;
  const auto entries = w->firstDirectory();
  return entries ? orientationOf(*w, *entries) : 1;
}

// Every field's values must lie inside the file; tiles must not ask for
// buffers far beyond the picture; layouts the decoder shows wrongly are
// refused; strips the decoder would make up are noted.
void inspectTiff(const Bytes& b, ImageInspection& r) {
  const auto w = Walker::open(b, true);
  const auto entries = w ? w->firstDirectory() : std::nullopt;
  if (!entries) {
    r.refusal = damaged();
    return;
  }
  for (const Entry& e : *entries)
    if (typeSize(e.type) != 0 && !e.inFile) {
      r.refusal = damaged();  // values that claim more than the file holds
      return;
    }
  auto first = [&](unsigned tag, std::uint64_t fallback) -> std::uint64_t {
    const Entry* e = find(*entries, tag);
    const auto v = e ? w->value(*e) : std::nullopt;
    return v ? *v : fallback;
  };
  const bool haveWidth = find(*entries, 256) && w->value(*find(*entries, 256));
  const bool haveHeight = find(*entries, 257) && w->value(*find(*entries, 257));
  if (!haveWidth || !haveHeight) return;  // the decoder refuses it
  const std::uint64_t width = first(256, 0), height = first(257, 0);
  r.width = (long long)std::min<std::uint64_t>(width, INT_MAX);
  r.height = (long long)std::min<std::uint64_t>(height, INT_MAX);

  // Orientation, and where its value sits: the decoder is handed the file
  // marked top-left, so that the whole orientation is applied once after
  // decoding whatever path the decoder takes (libtiff applies part of it on
  // some paths and not on others).
  r.orientation = orientationOf(*w, *entries);
  if (r.orientation != 1) {
    const Entry* e = find(*entries, 274);
    QByteArray one(int(typeSize(e->type)), '\0');
    one[w->bytes().little ? 0 : one.size() - 1] = 1;
    r.patches.push_back({e->valueAt, one});
  }

  // Beyond our limits the picture is refused as too large; the sums below
  // then stay far from overflowing.
  if (width > std::uint64_t(kMaxImageSide) || height > std::uint64_t(kMaxImageSide) || width == 0 || height == 0)
    return;
  const std::uint64_t bits = first(258, 1), samples = first(277, 1), planar = first(284, 1),
                      compression = first(259, 1), photometric = first(262, 1);
  if (bits == 0 || bits > 64 || samples == 0 || samples > 64) {
    r.refusal = damaged();
    return;
  }
  // Kinds OpenCV's decoder does not read go to our reader over libtiff, or
  // are refused by name (TiffDecoder.h).
  const Entry* extras = find(*entries, 338);
  const TiffReader reader = tiffReaderFor({bits, samples, first(339, 1), photometric, planar, compression,
                                           first(317, 1), first(332, 1), extras ? extras->count : 0},
                                          &r.refusal);
  if (reader == TiffReader::Refused) return;
  r.tiffThroughLibtiff = reader == TiffReader::Libtiff;
  // Layouts the decoder reads wrongly (see contiguousStrips()): uncompressed,
  // they are made again in one it reads; otherwise separate planes of more
  // than 8 bits, or a sample count it has no picture type for, would show as
  // scrambled or leftover memory, and are refused.
  const bool planesOfWords = bits > 8 && samples > 1 && planar == 2;
  const bool tiled = find(*entries, 322) || find(*entries, 323);
  const Entry* extraSamples = find(*entries, 338);
  const bool greyAndAlpha = samples == 2 && photometric == 1 && extraSamples && w->value(*extraSamples);
  // Deflated or LZW data is decoded for the layouts the decoder shows wrongly
  // whatever the compression (its 8-bit tile reader fails only on data read
  // as it is).
  const std::uint64_t predictor = first(317, 1);
  const bool inflatable = (compression == 5 || compression == 8 || compression == 32946) && bits % 8 == 0 &&
                          (predictor == 1 || (predictor == 2 && (bits == 8 || bits == 16 || bits == 32)));
  const bool remake = !r.tiffThroughLibtiff && photometric != 6 && ((compression == 1 && (planesOfWords || (tiled && bits <= 8) || greyAndAlpha)) ||
                                           (inflatable && (planesOfWords || greyAndAlpha)));
  if (planesOfWords && !(remake && bits % 8 == 0) && !r.tiffThroughLibtiff) {
    r.refusal = QStringLiteral("TIFF files with separate colour planes of more than 8 bits are not supported.");
    return;
  }
  if (bits > 8 && samples > 4 && !r.tiffThroughLibtiff) {
    r.refusal = QStringLiteral("TIFF files with more than four samples per pixel are not supported.");
    return;
  }

  // Alpha: OpenCV hands on the file's samples as they are, except on its
  // 8-bit path (libtiff's RGBA reader), which premultiplies unassociated
  // alpha. Marked associated, the samples pass unchanged there too; whether
  // they still need premultiplying is said here.
  bool associate = false;
  if (const Entry* extra = extraSamples; extra && samples > 1 && w->value(*extra)) {
    const std::uint64_t kind = *w->value(*extra);
    r.alphaPremultiplied = kind != 2;
    associate = kind == 2 && bits <= 8 && extra->type == 3;
    if (associate) {
      QByteArray associated(2, '\0');
      associated[w->bytes().little ? 0 : 1] = 1;
      r.patches.push_back({extra->valueAt, associated});
    }
  }

  const std::uint64_t tileWidth = first(322, 0), tileHeight = first(323, 0);
  const std::uint64_t pixelBytes = (bits * (planar == 2 ? 1 : samples) + 7) / 8;
  if (tiled) {
    // No tile is far larger than its picture: each side is at most the
    // picture's rounded up to 16 (tile sides are multiples of 16), or 1024
    // for small pictures (writers keep their usual tiles of 256 or 512 for
    // those), and a tile takes at most four times the picture's bytes or
    // 16 MB. The decoder allocates a tile's buffer from these fields.
    const std::uint64_t sideWidth = std::max<std::uint64_t>((width + 15) / 16 * 16, 1024);
    const std::uint64_t sideHeight = std::max<std::uint64_t>((height + 15) / 16 * 16, 1024);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > sideWidth || tileHeight > sideHeight) {
      r.refusal = damaged();
      return;
    }
    const std::uint64_t tile = tileWidth * tileHeight * pixelBytes;
    const std::uint64_t picture = width * height * pixelBytes;
    if (tile > std::max<std::uint64_t>(4 * picture, 16u << 20)) {
      r.refusal = damaged();
      return;
    }
  }

  // Strips or tiles: the data each one needs, whether it is in the file, for
  // LZW whether its codes decode to that much, for deflate whether it starts
  // as a zlib stream, for deflate and PackBits whether it is large enough to
  // make that much.
  const Entry* offsets = find(*entries, tiled ? 324 : 273);
  const Entry* counts = find(*entries, tiled ? 325 : 279);
  if (!offsets || !counts) return;
  const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(std::max<std::uint64_t>(first(278, height), 1), height);
  const std::uint64_t stripsPerPlane = tiled ? 0 : (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::uint64_t rowBytes = (width * bits * (planar == 2 ? 1 : samples) + 7) / 8;
  const std::uint64_t chunks = std::min(offsets->count, counts->count);
  // The rows of a tile below the picture are never shown.
  const std::uint64_t tileRowBytes = tiled ? (tileWidth * bits * (planar == 2 ? 1 : samples) + 7) / 8 : 0;
  const std::uint64_t tilesAcross = tiled ? (width + tileWidth - 1) / tileWidth : 1;
  const std::uint64_t tilesDown = tiled ? (height + tileHeight - 1) / tileHeight : 1;
  auto shownBy = [&](std::uint64_t i) -> std::uint64_t {
    const std::uint64_t down = i / tilesAcross % tilesDown;
    return tileRowBytes * std::min(tileHeight, height - down * tileHeight);
  };
  auto neededBy = [&](std::uint64_t i) -> std::uint64_t {
    if (tiled) return tileRowBytes * tileHeight;
    const std::uint64_t strip = i % stripsPerPlane;
    return strip * rowsPerStrip < height ? std::min(rowsPerStrip, height - strip * rowsPerStrip) * rowBytes : 0;
  };
  // The decoder reads each chunk's bytes, and more than once when several
  // entries list the same ones: all the bytes listed may not be far more
  // than the file holds and the picture needs. (So the time the walk below
  // and the decoder take grows with the file and the picture, not with
  // entries times their size.)
  std::uint64_t listed = 0, neededAll = 0;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const auto at = w->value(*offsets, i), size = w->value(*counts, i);
    if (!at || !size) break;
    if (*at < b.n) listed += std::min(*size, b.n - *at);
    neededAll += neededBy(i);
  }
  if (listed > b.n + 2 * neededAll + (64u << 20)) {
    r.refusal = damaged();
    return;
  }
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const auto at = w->value(*offsets, i), size = w->value(*counts, i);
    if (!at || !size) break;
    const std::uint64_t needed = neededBy(i);
    if (*size == 0 || !b.has64(*at, *size)) {
      r.dataLost = true;  // a strip the file does not hold
      continue;
    }
    if (photometric == 6) continue;  // subsampled: sizes not walked
    if (compression == 1 && *size < needed) {
      r.dataLost = true;
    } else if (compression == 5) {
      // Counted as far as the chunk needs (the decoder stops there too).
      Lzw codes(b.sub(std::size_t(*at), std::size_t(*size)), false);
      if (codes.read(nullptr, std::size_t(needed)) < needed) r.dataLost = true;
    } else if (compression == 8 || compression == 32946) {
      // Deflate: a zlib stream header (method 8, check bits) or nothing, and
      // never more than 1032 bytes of one.
      const Bytes s = b.sub(std::size_t(*at), std::size_t(*size));
      const std::uint64_t shown = tiled ? shownBy(i) : needed;
      if (s.n < 2 || (s.u8(0) & 0x0F) != 8 || (s.u8(0) >> 4) > 7 || s.be16(0) % 31 != 0 || shown > s.n * 1032)
        r.dataLost = true;
    } else if (compression == 32773 && (tiled ? shownBy(i) : needed) > *size * 64) {
      r.dataLost = true;  // PackBits: at most 128 bytes of a run's two
    }
  }

  // Made again in strips: whole-byte samples, or tiles whose rows are whole
  // bytes when the samples stay as they are.
  const std::uint64_t perPlane = planar == 2 ? 1 : samples;
  if (!remake || (bits % 8 != 0 && (planar == 2 || greyAndAlpha || (tileWidth * bits * perPlane) % 8 != 0))) return;
  // Made again only once the picture's size has passed the limits
  // (decoderInput()).
  r.tiffRemake = std::make_shared<const TiffLayout>(TiffLayout{width, height, bits, samples, planar, tiled, tileWidth,
                                                               tileHeight, rowsPerStrip, greyAndAlpha, associate,
                                                               compression, predictor});
}

}  // namespace mv::inspect
