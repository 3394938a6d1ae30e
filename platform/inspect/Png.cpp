// PNG: one chunk walker for the structure check, the EXIF block and the
// chunks handed to the decoder.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "Formats.h"

namespace mv::inspect {
namespace {

// Ancillary chunks that change how the picture looks; the others (text,
// time, physical size, suggested palettes, animation, private chunks) are
// not handed to the decoder, which would otherwise keep every one of them,
// inflated, however many a file holds.
bool changesThePicture(const std::uint8_t* type) {
  for (const char* kept : {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "bKGD"})
    if (std::memcmp(type, kept, 4) == 0) return true;
  return false;
}

}  // namespace

// A chunk other than image data is read whole into memory, so its length
// must fit in the file; image data may be cut off (decoded as far as it
// goes). The image data must also be able to inflate to the announced picture
// (deflate packs at most about 1032 to 1).
void inspectPng(const Bytes& b, ImageInspection& r) {
  if (b.n < 33 || b.be32(8) != 13 || !b.startsWith(12, "IHDR", 4)) {
    r.refusal = damaged();
    return;
  }
  r.width = b.be32(16);
  r.height = b.be32(20);
  const int depth = b.u8(24), colour = b.u8(25);
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  std::size_t pos = 8;
  unsigned long long imageData = 0;
  bool ended = false, dropped = false, seenData = false;
  std::vector<ImageInspection::Range> keep{{0, 8}};
  auto keepRange = [&](std::size_t from, std::size_t to) {
    if (keep.back().end == from)
      keep.back().end = to;
    else
      keep.push_back({from, to});
  };
  while (b.has(pos, 8)) {
    const std::uint32_t length = b.be32(pos);
    const std::uint8_t* type = b.d + pos + 4;
    const bool isData = std::memcmp(type, "IDAT", 4) == 0;
    if (length > 0x7FFFFFFFu) {
      r.refusal = damaged();
      return;
    }
    if (length + 12ull > b.n - pos) {
      if (!isData) {
        r.refusal = damaged();  // a chunk that claims more than the file holds
        return;
      }
      imageData += b.n - pos - 8;
      keepRange(pos, b.n);
      break;  // cut off inside the image data
    }
    const std::size_t end = pos + 12 + std::size_t(length);
    if (isData) imageData += length;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical || changesThePicture(type))
      keepRange(pos, end);
    else
      dropped = true;
    seenData = seenData || isData;
    // A grey picture's colour key: the decoder ignores it, so the key is made
    // transparent after decoding. libpng takes the first key before the image
    // data of the right length and with an intact checksum (it drops a damaged
    // ancillary chunk); so does this.
    if (colour == 0 && !seenData && r.greyKey < 0 && length == 2 && std::memcmp(type, "tRNS", 4) == 0 &&
        crc32(crc32(0L, Z_NULL, 0), type, 4 + 2) == b.be32(pos + 10)) {
      r.greyKey = b.be16(pos + 8);
      r.greyKeyBits = depth;
    }
    if (std::memcmp(type, "eXIf", 4) == 0 && r.orientation == 1) {
      // Some writers keep the "Exif\0\0" prefix of the JPEG block.
      Bytes body = b.sub(pos + 8, length);
      if (body.startsWith(0, "Exif\0\0", 6)) body = body.sub(6, body.n - 6);
      r.orientation = tiffStructureOrientation(body);
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    }
    pos = end;
  }
  if (!ended) r.dataLost = true;
  if (dropped) r.keep = std::move(keep);
  const unsigned long long bitsPerRow = (unsigned long long)r.width * channels * std::max(depth, 1);
  const unsigned long long rawBytes = (unsigned long long)r.height * (bitsPerRow / 8);
  if (rawBytes > imageData * 1100 + 4096) r.refusal = damaged();
}

}  // namespace mv::inspect
