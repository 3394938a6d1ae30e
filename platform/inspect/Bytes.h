/*
 * Reads integers from a borrowed buffer, which must outlive each view and sub-view. Values are put
 * together byte by byte, so they may lie at any alignment and the host's byte order does not
 * matter.
 */
#pragma once
// A view of a file's bytes and the reads every format's walker is made of.
// Reads do not check bounds: a walker asks has() first.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mv::inspect {

struct Bytes {
  const std::uint8_t* d = nullptr;
  std::size_t n = 0;
  bool little = false;  // byte order of u16(), u32(), u64()

  // Subtracting after the first test keeps a huge len from wrapping as off + len could: with n =
  // 10 and off = 8, len 2 fits and 3 does not.
  bool has(std::size_t off, std::size_t len) const { return off <= n && len <= n - off; }
  // Tests 64-bit offsets before they are narrowed to size_t.
  bool has64(std::uint64_t off, std::uint64_t len) const { return off <= n && len <= n - off; }
  bool startsWith(std::size_t off, const char* s, std::size_t len) const {
    return has(off, len) && std::memcmp(d + off, s, len) == 0;
  }
  // Offsets in the result restart at 0; the range must already have passed has().
  Bytes sub(std::size_t off, std::size_t len) const { return Bytes{d + off, len, little}; }

  std::uint8_t u8(std::size_t o) const { return d[o]; }
  std::uint16_t be16(std::size_t o) const { return std::uint16_t((d[o] << 8) | d[o + 1]); }
  std::uint16_t le16(std::size_t o) const { return std::uint16_t(d[o] | (d[o + 1] << 8)); }
  std::uint32_t be32(std::size_t o) const {
    // Widened first: a byte promotes to int, which 0x80 << 24 would overflow.
    return (std::uint32_t(d[o]) << 24) | (std::uint32_t(d[o + 1]) << 16) | (std::uint32_t(d[o + 2]) << 8) | d[o + 3];
  }
  std::uint32_t le32(std::size_t o) const {
    return std::uint32_t(d[o]) | (std::uint32_t(d[o + 1]) << 8) | (std::uint32_t(d[o + 2]) << 16) |
           (std::uint32_t(d[o + 3]) << 24);
  }
  std::uint64_t be64(std::size_t o) const { return (std::uint64_t(be32(o)) << 32) | be32(o + 4); }
  std::uint64_t le64(std::size_t o) const { return std::uint64_t(le32(o)) | (std::uint64_t(le32(o + 4)) << 32); }
  // Bytes FF FF FF FF give -1, so test the sign before using the result as a size.
  std::int32_t le32s(std::size_t o) const { return std::int32_t(le32(o)); }

  std::uint16_t u16(std::size_t o) const { return little ? le16(o) : be16(o); }
  std::uint32_t u32(std::size_t o) const { return little ? le32(o) : be32(o); }
  std::uint64_t u64(std::size_t o) const { return little ? le64(o) : be64(o); }
};

}  // namespace mv::inspect
