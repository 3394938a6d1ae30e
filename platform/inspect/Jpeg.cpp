// JPEG: one segment walker for the picture size, the EXIF block, the scans
// and whether data was lost.
#include <cstring>

#include "Formats.h"

namespace mv::inspect {
namespace {

// Every scan is a pass over the whole picture. libjpeg's progressive script
// writes 10 (6 for grey), optimising encoders a few dozen at most; even a
// script that sends each of the 64 coefficients of three components in a
// scan of its own stays under 200. A file with more is made to keep the
// decoder busy (minutes for a large picture, behind a sheet with no cancel).
constexpr int kMaxScans = 256;

}  // namespace

// The picture size from the frame header, the orientation from an EXIF block
// before the first scan, the number of scans, and whether data was lost: a
// file that ends before its end marker, or restart markers out of sequence.
// A file cut off is handed to the decoder up to its last whole segment or
// into its scan data, with an end marker after it: the decoder then fills
// what is missing in the same way on every open, instead of stopping with
// rows it never wrote.
void inspectJpeg(const Bytes& b, ImageInspection& r) {
  const std::size_t n = b.n;
  const std::uint8_t* d = b.d;
  std::size_t pos = 2, whole = n;
  bool ended = false, scanned = false;
  int scans = 0;
  while (pos + 1 < n) {
    if (d[pos] != 0xFF) {  // bytes between segments: the decoder skips them
      r.dataLost = true;
      const void* next = std::memchr(d + pos, 0xFF, n - pos);
      if (!next) break;
      pos = std::size_t(static_cast<const std::uint8_t*>(next) - d);
      continue;
    }
    const std::uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) {
      ended = true;
      break;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > n) {
      whole = pos;
      break;
    }
    const std::size_t length = b.be16(pos + 2);
    if (length < 2 || length > n - pos - 2) {  // cut off inside a segment
      whole = pos;
      break;
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8 && r.width < 0) {
      r.height = b.be16(pos + 5);
      r.width = b.be16(pos + 7);
    }
    if (marker == 0xE1 && !scanned && r.orientation == 1 && length >= 8 && b.startsWith(pos + 4, "Exif\0\0", 6))
      r.orientation = tiffStructureOrientation(b.sub(pos + 10, length - 8));
    pos += 2 + length;
    if (marker != 0xDA) continue;
    scanned = true;
    if (++scans > kMaxScans) {
      r.refusal = QStringLiteral("The file holds far more JPEG scans than a picture needs.");
      return;
    }
    // Entropy-coded data up to the next marker; restart markers count 0..7.
    int restart = 0;
    for (;;) {
      const void* next = pos < n ? std::memchr(d + pos, 0xFF, n - pos) : nullptr;
      if (!next) {
        pos = n;
        break;
      }
      pos = std::size_t(static_cast<const std::uint8_t*>(next) - d);
      if (pos + 1 >= n) {
        pos = n;
        break;
      }
      const std::uint8_t m = d[pos + 1];
      if (m == 0x00) {
        pos += 2;
      } else if (m == 0xFF) {
        ++pos;
      } else if (m >= 0xD0 && m <= 0xD7) {
        if (m - 0xD0 != restart) r.dataLost = true;
        restart = (m - 0xD0 + 1) & 7;
        pos += 2;
      } else {
        break;  // the next segment
      }
    }
  }
  if (!ended) {
    r.dataLost = true;
    if (whole < n) r.keep = {{0, whole}};
    r.tail = QByteArray("\xFF\xD9", 2);
  }
}

}  // namespace mv::inspect
