// OpenEXR, single-part and multi-part (the first part is what opens): the
// headers, the first part's chunk offset table and the chunks it points to.
#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "../ImageFile.h"
#include "Formats.h"

namespace mv::inspect {
namespace {

struct Header {
  bool haveWindow = false, haveTiles = false;
  int compression = -1;
  long long x0 = 0, y0 = 0, x1 = -1, y1 = -1, tileX = 0, tileY = 0;
  int levelMode = 0, rounding = 0;
  long long chunkCount = -1;
  QByteArray type;
  long long pixelBytes = 0;  // of all channels together
  bool unitSampling = true;  // every channel sampled at every pixel
};

// One header: attributes (name, type, size, value) up to an empty name.
// nullopt when an attribute claims more than the file holds.
std::optional<Header> readHeader(const Bytes& b, std::size_t& pos, std::size_t maxName) {
  auto cString = [&](std::size_t& at) -> std::optional<QByteArray> {
    const void* end = at < b.n ? std::memchr(b.d + at, 0, std::min(b.n - at, maxName + 1)) : nullptr;
    if (!end) return std::nullopt;
    const std::size_t len = std::size_t(static_cast<const std::uint8_t*>(end) - (b.d + at));
    QByteArray s(reinterpret_cast<const char*>(b.d + at), qsizetype(len));
    at += len + 1;
    return s;
  };
  Header h;
  for (;;) {
    const auto name = cString(pos);
    if (!name) return std::nullopt;
    if (name->isEmpty()) return h;
    const auto type = cString(pos);
    if (!type || !b.has(pos, 4)) return std::nullopt;
    const std::int32_t size = b.le32s(pos);
    pos += 4;
    if (size < 0 || std::size_t(size) > b.n - pos) return std::nullopt;
    const Bytes v = b.sub(pos, std::size_t(size));
    if (*name == "dataWindow" && *type == "box2i" && size == 16) {
      h.x0 = v.le32s(0), h.y0 = v.le32s(4), h.x1 = v.le32s(8), h.y1 = v.le32s(12);
      h.haveWindow = true;
    } else if (*name == "compression" && *type == "compression" && size == 1) {
      h.compression = v.u8(0);
    } else if (*name == "tiles" && *type == "tiledesc" && size == 9) {
      h.tileX = v.le32(0), h.tileY = v.le32(4);
      h.levelMode = v.u8(8) & 0x0F, h.rounding = v.u8(8) >> 4;
      h.haveTiles = true;
    } else if (*name == "chunkCount" && *type == "int" && size == 4) {
      h.chunkCount = v.le32s(0);
    } else if (*name == "type" && *type == "string") {
      h.type = QByteArray(reinterpret_cast<const char*>(v.d), size);
    } else if (*name == "channels" && *type == "chlist") {
      // name, pixel type, linear flag and 3 reserved bytes, x and y sampling
      std::size_t at = 0;
      while (at < v.n && v.u8(at) != 0) {
        const void* end = std::memchr(v.d + at, 0, v.n - at);
        if (!end) return std::nullopt;
        at = std::size_t(static_cast<const std::uint8_t*>(end) - v.d) + 1;
        if (!v.has(at, 16)) return std::nullopt;
        const std::uint32_t pixelType = v.le32(at);
        h.pixelBytes += pixelType == 1 ? 2 : 4;
        if (v.le32s(at + 8) != 1 || v.le32s(at + 12) != 1) h.unitSampling = false;
        at += 16;
      }
    }
    pos += std::size_t(size);
  }
}

}  // namespace

// Every attribute and the chunk offset table must lie inside the file, every
// offset must point to a chunk inside it, and every chunk must hold the bytes
// it claims (a chunk the library can not read whole would leave part of the
// picture undefined).
void inspectExr(const Bytes& b, ImageInspection& r) {
  if (b.n < 8 || b.u8(4) != 2) {
    r.refusal = notSupported();
    return;
  }
  const std::uint32_t flags = b.le32(4) & ~0xFFu;
  if (flags & ~0x1E00u) {  // flags we do not know
    r.refusal = notSupported();
    return;
  }
  const QString deep = QStringLiteral("Deep OpenEXR pictures are not supported.");
  const bool multiPart = flags & 0x1000u;
  if (!multiPart && (flags & 0x800u)) {
    r.refusal = deep;
    return;
  }
  const std::size_t maxName = (flags & 0x400u) ? 255 : 31;
  std::size_t pos = 8;
  const auto first = readHeader(b, pos, maxName);
  if (!first) {
    r.refusal = damaged();
    return;
  }
  const Header& h = *first;
  bool tiled = flags & 0x200u;
  if (multiPart) {
    // The other parts' headers, up to the empty one that ends them; the
    // offset tables follow, the first part's first.
    int parts = 1;
    while (b.has(pos, 1) && b.u8(pos) != 0) {
      if (!readHeader(b, pos, maxName) || ++parts > 1024) {
        r.refusal = damaged();
        return;
      }
    }
    if (!b.has(pos, 1)) {
      r.refusal = damaged();
      return;
    }
    ++pos;
    if (h.type.startsWith("deep")) {
      r.refusal = deep;
      return;
    }
    if (h.type != "scanlineimage" && h.type != "tiledimage") {
      r.refusal = damaged();
      return;
    }
    tiled = h.type == "tiledimage";
  }
  if (!h.haveWindow || h.compression < 0 || (tiled && !h.haveTiles)) {
    r.refusal = damaged();
    return;
  }
  r.width = h.x1 - h.x0 + 1;
  r.height = h.y1 - h.y0 + 1;
  if (r.width <= 0 || r.height <= 0 || r.width > INT_MAX || r.height > INT_MAX) {
    r.width = r.height = (long long)INT_MAX;  // refused as too large
    return;
  }
  if (r.width > kMaxImageSide || r.height > kMaxImageSide) return;

  static const int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  if (h.compression >= int(sizeof kLines / sizeof kLines[0])) {
    r.refusal = notSupported();
    return;
  }
  auto levels = [&](long long size) {
    int l = 0;
    while ((1LL << (l + 1)) <= size) ++l;  // floor(log2)
    if (h.rounding && (1LL << l) < size) ++l;
    return l + 1;
  };
  auto levelSize = [&](long long size, int l) {
    const long long s = h.rounding ? (size + (1LL << l) - 1) >> l : size >> l;
    return std::max<long long>(s, 1);
  };
  auto tilesOver = [](long long size, long long tile) { return (unsigned long long)((size + tile - 1) / tile); };
  unsigned long long chunks = 0;
  if (!tiled) {
    chunks = tilesOver(r.height, kLines[h.compression]);
  } else {
    if (h.tileX < 1 || h.tileY < 1 || h.levelMode > 2) {
      r.refusal = damaged();
      return;
    }
    const int lx = h.levelMode == 0 ? 1 : levels(h.levelMode == 1 ? std::max(r.width, r.height) : r.width);
    const int ly = h.levelMode == 0 ? 1 : h.levelMode == 1 ? lx : levels(r.height);
    for (int i = 0; i < lx; ++i)
      for (int j = 0; j < ly; ++j) {
        if (h.levelMode == 1 && i != j) continue;
        chunks += tilesOver(levelSize(r.width, i), h.tileX) * tilesOver(levelSize(r.height, j), h.tileY);
      }
  }
  if (multiPart && h.chunkCount != (long long)chunks) {
    r.refusal = damaged();
    return;
  }
  if (chunks > (b.n - pos) / 8) {
    r.refusal = damaged();  // the offset table alone does not fit
    return;
  }
  // Each chunk: in a multi-part file the part's number, then the chunk's
  // place (a line, or a tile's column, row and levels) and its data size.
  const std::size_t tableEnd = pos + std::size_t(chunks) * 8;
  const std::size_t partField = multiPart ? 4 : 0, placeSize = tiled ? 16 : 4;
  const std::size_t chunkHeader = partField + placeSize + 4;
  const bool raw = h.compression == 0 && h.unitSampling && h.pixelBytes > 0;
  for (unsigned long long i = 0; i < chunks; ++i) {
    const std::uint64_t at = b.le64(pos + 8 * std::size_t(i));
    if (at < tableEnd || !b.has64(at, chunkHeader)) {
      r.refusal = damaged();
      return;
    }
    const std::size_t c = std::size_t(at);
    if (multiPart && b.le32(c) != 0) {
      r.refusal = damaged();
      return;
    }
    const std::int32_t size = b.le32s(c + partField + placeSize);
    if (size < 0 || !b.has(c + chunkHeader, std::size_t(size))) {
      r.refusal = damaged();  // a chunk that claims more than the file holds
      return;
    }
    if (!raw) continue;
    // Uncompressed data is exactly the chunk's pixels.
    long long w, lines;
    if (tiled) {
      const long long dx = b.le32s(c + partField), dy = b.le32s(c + partField + 4);
      const int lx = b.le32s(c + partField + 8), ly = b.le32s(c + partField + 12);
      if (dx < 0 || dy < 0 || lx < 0 || ly < 0 || lx > 31 || ly > 31) {
        r.refusal = damaged();
        return;
      }
      const long long levelW = levelSize(r.width, lx), levelH = levelSize(r.height, ly);
      w = std::min(h.tileX, levelW - dx * h.tileX);
      lines = std::min(h.tileY, levelH - dy * h.tileY);
      if (w <= 0 || lines <= 0) {
        r.refusal = damaged();
        return;
      }
    } else {
      const long long y = b.le32s(c + partField);
      w = r.width;
      lines = std::min<long long>(kLines[0], h.y1 - y + 1);
      if (y < h.y0 || lines <= 0) {
        r.refusal = damaged();
        return;
      }
    }
    if ((long long)size != w * lines * h.pixelBytes) {
      r.refusal = damaged();
      return;
    }
  }
}

}  // namespace mv::inspect
