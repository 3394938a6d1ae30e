// Small picture files, made in memory: data of decoders outside the open list
// under listed names, headers of listed formats that claim more than the file
// holds, and valid files of the layouts the structure checks walk (BigTIFF,
// multi-part OpenEXR, colour masks ...) with the pixels they must open as.
// Shared by the reader's tests and the window's.
#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace hostile {

inline void be32(QByteArray& out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
}

inline void le32(QByteArray& out, quint32 v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((v >> shift) & 0xFF));
}

inline void putLe32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char((v >> (8 * k)) & 0xFF);
}

// Appends the n low bytes of v, least significant first.
inline void appendLe(QByteArray& out, quint64 v, int n)
{
    for (int k = 0; k < n; ++k)
        out.append(char((v >> (8 * k)) & 0xFF));
}

// A PNG chunk with its checksum.
inline void pngChunk(QByteArray& out, const char* type, const QByteArray& data, quint32 claimedLength = 0)
{
    be32(out, claimedLength ? claimedLength : quint32(data.size()));
    QByteArray typed(type, 4);
    typed.append(data);
    out.append(typed);
    quint32 crc = 0xFFFFFFFFu;
    for (char c : typed) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(out, crc ^ 0xFFFFFFFFu);
}

// A real 1 x 1 PNG whose text chunk, before the picture, claims ~2 GB.
inline QByteArray pngWithLyingTextChunk()
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    be32(header, 1);
    be32(header, 1);
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    pngChunk(png, "IHDR", header);
    pngChunk(png, "tEXt", QByteArray("Comment\0lying", 13), 0x7FFFFF00u);
    return png;
}

inline QByteArray encoded(const char* ext, const cv::Mat& m)
{
    std::vector<uchar> out;
    try {
        if (!cv::imencode(ext, m, out))
            return {};
    } catch (const cv::Exception&) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

inline cv::Mat colours(int type = CV_8UC3, int width = 32, int height = 24)
{
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 8), uchar(y * 10), uchar((x + y) * 4));
    if (type == CV_32FC3) {
        cv::Mat f;
        m.convertTo(f, CV_32F, 1.0 / 255);
        return f;
    }
    return m;
}

// 128 zero bytes, "DICM" and a few data elements claiming a 60000 x 60000 picture.
inline QByteArray dicom()
{
    QByteArray d(128, '\0');
    d.append("DICM");
    auto element = [&d](quint16 group, quint16 elem, const char* vr, const QByteArray& value) {
        d.append(char(group & 0xFF)).append(char(group >> 8)).append(char(elem & 0xFF)).append(char(elem >> 8));
        d.append(vr, 2);
        d.append(char(value.size() & 0xFF)).append(char(value.size() >> 8));
        d.append(value);
    };
    element(0x0002, 0x0010, "UI", QByteArray("1.2.840.10008.1.2.1\0", 20));
    auto us = [](quint16 v) { return QByteArray().append(char(v & 0xFF)).append(char(v >> 8)); };
    element(0x0028, 0x0002, "US", us(3));
    element(0x0028, 0x0010, "US", us(60000));
    element(0x0028, 0x0011, "US", us(60000));
    element(0x0028, 0x0100, "US", us(16));
    return d;
}

// --- Valid files of chosen layouts -------------------------------------------

// The test pattern of the builders below: sample c (0..) of pixel (x, y).
inline int patternSample(int x, int y, int c)
{
    return (x * 40 + y * 7 + c * 85 + 11) & 0xFF;
}

// A half float of v, 0 <= v <= 1 (zero or normal), rounded to nearest.
inline quint16 halfFloat(float v)
{
    if (v <= 0)
        return 0;
    int exponent = 0;
    const float mantissa = std::frexp(v, &exponent);  // v = mantissa * 2^exponent, mantissa in [0.5, 1)
    int biased = exponent + 14;
    int fraction = int(std::lround((2 * mantissa - 1) * 1024));
    if (fraction == 1024)
        fraction = 0, ++biased;
    return quint16((biased << 10) | fraction);
}

// A TIFF (little-endian), classic or BigTIFF, uncompressed or deflated, its
// directory after the data. `bits` 8 or 16 per sample (16-bit samples are the
// 8-bit pattern times 257); 2 or 4 (the pattern's high bits, packed from the
// most significant bit, each row from a byte of its own); or 32 (unsigned:
// the pattern times 0x01010101, less a little; signed, sampleFormat 2: times
// 8421504, which is the pattern scaled to 2^31 - 1). Floating point
// (sampleFormat 3) of 16, 32 or 64 bits holds the pattern over 255. Planar 2
// keeps each sample in a plane of its own; a tile size other than 0 makes it
// tiled, one tile per plane covering the picture. Photometric 1 (grey) for
// one or two samples, else 2 (RGB), unless `photometric` says otherwise;
// extra samples (past grey, RGB or CMYK) are unassociated alpha.
struct TiffSpec {
    int width = 8, height = 4, samples = 3, bits = 8, planar = 1;
    bool big = false;
    int tile = 0;
    int orientation = 1;
    bool deflate = false;  // each strip or tile a zlib stream
    bool packBits = false; // each strip or tile in PackBits runs (literal runs only)
    int predictor = 1;     // the Predictor field written (the data is never differenced)
    int sampleFormat = 1;  // the SampleFormat field, written when not 1
    int photometric = -1;  // the Photometric field, when not the one the samples make
};

inline QByteArray tiffFile(const TiffSpec& s)
{
    const int bytes = s.bits / 8;
    const int w = s.tile ? s.tile : s.width, h = s.tile ? s.tile : s.height;  // of a strip or tile
    const int planes = s.planar == 2 ? s.samples : 1;
    QByteArray data;
    quint32 packed = 0;  // samples of fewer than 8 bits not yet written, and how many bits they take
    int packedBits = 0;
    auto sample = [&](int x, int y, int c) {
        const int v = x < s.width && y < s.height ? patternSample(x, y, c) : 0;
        if (s.bits < 8) {
            packed = (packed << s.bits) | quint32(v >> (8 - s.bits));
            packedBits += s.bits;
            if (packedBits == 8) {
                data.append(char(packed));
                packed = 0, packedBits = 0;
            }
        } else if (bytes == 1) {
            data.append(char(s.sampleFormat == 2 ? v - 128 : v));  // signed: v less half the range
        } else if (s.sampleFormat == 3) {
            const double f = v / 255.0;
            if (bytes == 2) {
                appendLe(data, halfFloat(float(f)), 2);
            } else if (bytes == 4) {
                const float g = float(f);
                quint32 raw;
                std::memcpy(&raw, &g, 4);
                appendLe(data, raw, 4);
            } else {
                quint64 raw;
                std::memcpy(&raw, &f, 8);
                appendLe(data, raw, 8);
            }
        } else if (bytes == 2) {
            if (s.sampleFormat == 2)
                appendLe(data, quint16(qint16((v - 128) * 256)), 2);  // signed: v less half the range
            else
                data.append(char(v)).append(char(v));  // v * 257, little-endian
        } else {
            // Low bits that differ from the high ones and do not change the
            // value at 8 bits (less than half of 65537).
            const quint64 low = quint64((x * 131 + y * 977 + c * 7) % 32768);
            appendLe(data, s.sampleFormat == 2 ? quint64(quint32(qint32(v - 128) * 16777216)) // signed: v less half the range
                                               : v ? quint64(v) * 0x01010101u - low : low, 4);
        }
    };
    auto endRow = [&] {
        if (packedBits > 0)
            data.append(char(packed << (8 - packedBits)));
        packed = 0, packedBits = 0;
    };
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < (s.planar == 2 ? 1 : s.samples); ++c)
                    sample(x, y, s.planar == 2 ? p : c);
            endRow();
        }
    const qsizetype planeBytes = data.size() / planes;
    std::vector<QByteArray> chunks;
    for (int p = 0; p < planes; ++p) {
        const QByteArray plane = data.mid(p * planeBytes, planeBytes);
        if (s.packBits) {
            QByteArray runs;
            for (qsizetype at = 0; at < plane.size(); at += 128) {
                const QByteArray literal = plane.mid(at, 128);
                runs.append(char(literal.size() - 1)).append(literal);
            }
            chunks.push_back(runs);
        } else {
            chunks.push_back(s.deflate ? qCompress(plane).mid(4) : plane);  // a zlib stream, without Qt's length prefix
        }
    }
    data = QByteArray();
    for (const QByteArray& c : chunks)
        data.append(c);
    const qsizetype headerSize = s.big ? 16 : 8;
    QByteArray out;
    auto put = [&out](quint64 v, int n) { appendLe(out, v, n); };
    out.append("II");
    put(s.big ? 43 : 42, 2);
    if (s.big) {
        put(8, 2);
        put(0, 2);
    }
    // The arrays that do not fit in a value field go after the data.
    const int fieldSize = s.big ? 8 : 4, offsetType = s.big ? 16 : 4;
    struct E {
        int tag, type;
        std::vector<quint64> values;
    };
    std::vector<quint64> offsets, counts;
    for (int p = 0; p < planes; ++p) {
        offsets.push_back(p ? offsets.back() + counts.back() : quint64(headerSize));
        counts.push_back(quint64(chunks[std::size_t(p)].size()));
    }
    std::vector<E> entries = {{256, 3, {quint64(s.width)}}, {257, 3, {quint64(s.height)}},
                              {258, 3, std::vector<quint64>(std::size_t(s.samples), quint64(s.bits))},
                              {259, 3, {s.deflate ? 8u : s.packBits ? 32773u : 1u}},
                              {262, 3, {s.photometric >= 0 ? quint64(s.photometric) : s.samples <= 2 ? 1u : 2u}}};
    if (!s.tile)
        entries.push_back({273, offsetType, offsets});
    if (s.orientation != 1)
        entries.push_back({274, 3, {quint64(s.orientation)}});
    entries.push_back({277, 3, {quint64(s.samples)}});
    if (!s.tile) {
        entries.push_back({278, 3, {quint64(s.height)}});
        entries.push_back({279, offsetType, counts});
    }
    entries.push_back({284, 3, {quint64(s.planar)}});
    if (s.predictor != 1)
        entries.push_back({317, 3, {quint64(s.predictor)}});
    if (s.tile) {
        entries.push_back({322, 3, {quint64(s.tile)}});
        entries.push_back({323, 3, {quint64(s.tile)}});
        entries.push_back({324, offsetType, offsets});
        entries.push_back({325, offsetType, counts});
    }
    const int extra = s.samples - (s.samples <= 2 ? 1 : s.photometric == 5 ? 4 : 3);
    if (extra > 0)
        entries.push_back({338, 3, std::vector<quint64>(std::size_t(extra), 2)});
    if (s.sampleFormat != 1)
        entries.push_back({339, 3, std::vector<quint64>(std::size_t(s.samples), quint64(s.sampleFormat))});
    const qsizetype ifd = headerSize + data.size();
    put(quint64(ifd), fieldSize);
    out.append(data);
    const int entrySize = s.big ? 20 : 12;
    qsizetype arrays = ifd + (s.big ? 8 : 2) + qsizetype(entries.size()) * entrySize + fieldSize;
    QByteArray tail;
    put(entries.size(), s.big ? 8 : 2);
    for (const E& e : entries) {
        const int size = e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
        put(quint64(e.tag), 2);
        put(quint64(e.type), 2);
        put(e.values.size(), fieldSize);
        QByteArray values;
        for (quint64 v : e.values)
            for (int k = 0; k < size; ++k)
                values.append(char((v >> (8 * k)) & 0xFF));
        if (values.size() <= fieldSize) {
            values.append(QByteArray(fieldSize - values.size(), '\0'));
            out.append(values);
        } else {
            put(quint64(arrays + tail.size()), fieldSize);
            tail.append(values);
        }
    }
    put(0, fieldSize);  // no next directory
    out.append(tail);
    return out;
}

// The Compression field of a tiffFile() (classic or BigTIFF) set to `scheme`,
// the data left as it is; empty when there is no such field.
inline QByteArray compressed(QByteArray t, int scheme)
{
    const qsizetype at = t.indexOf(QByteArray("\x03\x01\x03\x00", 4));  // Compression, SHORT
    if (at < 0)
        return {};
    const qsizetype value = at + (t.startsWith("II+") ? 12 : 8);
    t[value] = char(scheme & 0xFF);
    t[value + 1] = char(scheme >> 8);
    return t;
}

// A classic little-endian TIFF of `fields` (SHORT or LONG values; the builder
// sorts them by tag): `data` from offset 8, then the values that do not fit
// in a field, then the directory, which ends the file. A value of
// kAtData + k stands for offset 8 + k.
struct TiffField {
    int tag, type;
    std::vector<quint64> values;
};
inline constexpr quint64 kAtData = quint64(1) << 40;

inline QByteArray tiffOf(std::vector<TiffField> fields, const QByteArray& data)
{
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    QByteArray out("II*\0", 4);
    appendLe(out, 0, 4);  // the directory's offset, set below
    out.append(data);
    if (out.size() % 2)
        out.append('\0');
    std::vector<QByteArray> values;
    for (const TiffField& f : fields) {
        QByteArray v;
        for (quint64 x : f.values)
            appendLe(v, x >= kAtData ? x - kAtData + 8 : x, f.type == 3 ? 2 : 4);
        if (v.size() > 4) {
            const qsizetype at = out.size();
            out.append(v);
            if (out.size() % 2)
                out.append('\0');
            v = QByteArray();
            appendLe(v, quint64(at), 4);
        }
        values.push_back(v + QByteArray(4 - v.size(), '\0'));
    }
    putLe32(out, 4, quint32(out.size()));
    appendLe(out, fields.size(), 2);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        appendLe(out, quint64(fields[i].tag), 2);
        appendLe(out, quint64(fields[i].type), 2);
        appendLe(out, fields[i].values.size(), 4);
        out.append(values[i]);
    }
    appendLe(out, 0, 4);  // no next directory
    return out;
}

// A deflated TIFF of grey and alpha, `width` x 1 pixels of `bits`-bit
// samples, in tiles of 16 x `tileHeight`: every tile lists the same zlib
// stream of 64 zero bytes. A few kB that once cost a decoded tile's whole
// size for every tile across.
inline QByteArray tiffTileBomb(int width, int bits, int tileHeight)
{
    const QByteArray stream = qCompress(QByteArray(64, '\0')).mid(4);  // a zlib stream, without Qt's length prefix
    const std::size_t tiles = std::size_t(width + 15) / 16;
    return tiffOf({{256, 3, {quint64(width)}},
                   {257, 3, {1}},
                   {258, 3, {quint64(bits), quint64(bits)}},
                   {259, 3, {8}},
                   {262, 3, {1}},
                   {277, 3, {2}},
                   {284, 3, {1}},
                   {322, 3, {16}},
                   {323, 4, {quint64(tileHeight)}},
                   {324, 4, std::vector<quint64>(tiles, kAtData)},
                   {325, 4, std::vector<quint64>(tiles, quint64(stream.size()))},
                   {338, 3, {2}},
                   // 64-bit samples are floating point (integers of 64 bits are refused by kind).
                   {339, 3, {bits == 64 ? 3u : 1u, bits == 64 ? 3u : 1u}}},
                  stream);
}

// An 8-bit grey TIFF of `side` x `side` black pixels in one strip of
// `data`, compressed by `scheme` (8 deflate, 32773 PackBits).
inline QByteArray tiffGreyStrip(int side, int scheme, const QByteArray& data)
{
    return tiffOf({{256, 3, {quint64(side)}},
                   {257, 3, {quint64(side)}},
                   {258, 3, {8}},
                   {259, 3, {quint64(scheme)}},
                   {262, 3, {1}},
                   {273, 4, {kAtData}},
                   {277, 3, {1}},
                   {278, 3, {quint64(side)}},
                   {279, 4, {quint64(data.size())}}},
                  data);
}

// An LZW TIFF of `width` x `height` grey and alpha (8-bit, 16 rows a strip)
// whose strips all list one short stream of codes (a run of zeros, then the
// end code): small, whatever picture it announces.
inline QByteArray tiffGreyAlphaLzw(int width, int height)
{
    // Codes of 9 bits: clear, 0, 258, 259, end (the table grows one a code).
    QByteArray codes;
    quint32 bits = 0;
    int have = 0;
    for (int code : {256, 0, 258, 259, 257}) {
        bits = (bits << 9) | quint32(code);
        have += 9;
        while (have >= 8) {
            have -= 8;
            codes.append(char((bits >> have) & 0xFF));
        }
    }
    codes.append(char((bits << (8 - have)) & 0xFF));
    const std::size_t strips = std::size_t(height + 15) / 16;
    return tiffOf({{256, 4, {quint64(width)}},
                   {257, 4, {quint64(height)}},
                   {258, 3, {8, 8}},
                   {259, 3, {5}},
                   {262, 3, {1}},
                   {273, 4, std::vector<quint64>(strips, kAtData)},
                   {277, 3, {2}},
                   {278, 3, {16}},
                   {279, 4, std::vector<quint64>(strips, quint64(codes.size()))},
                   {284, 3, {1}},
                   {338, 3, {2}}},
                  codes);
}

// An LZW grey TIFF of 16 x `strips` pixels, a strip a row, whose strips all
// list one stream of `streamBytes` bytes of clear codes: a walk of every
// strip's codes reads the stream once per strip.
inline QByteArray tiffSharedLzwStream(int strips, int streamBytes)
{
    // Eight clear codes of 9 bits (100000000) fill 9 bytes.
    const QByteArray eight("\x80\x40\x20\x10\x08\x04\x02\x01\x00", 9);
    QByteArray stream;
    while (stream.size() < streamBytes)
        stream.append(eight);
    return tiffOf({{256, 3, {16}},
                   {257, 3, {quint64(strips)}},
                   {258, 3, {8}},
                   {259, 3, {5}},
                   {262, 3, {1}},
                   {273, 4, std::vector<quint64>(std::size_t(strips), kAtData)},
                   {277, 3, {1}},
                   {278, 3, {1}},
                   {279, 4, std::vector<quint64>(std::size_t(strips), quint64(stream.size()))}},
                  stream);
}

// An uncompressed 8 x 4 RGB TIFF of tiffOf(), plus the fields `extra`.
inline QByteArray tiffPlain(std::vector<TiffField> extra = {})
{
    QByteArray pixels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                pixels.append(char(patternSample(x, y, c)));
    std::vector<TiffField> fields = {{256, 3, {8}}, {257, 3, {4}}, {258, 3, {8, 8, 8}}, {259, 3, {1}},
                                     {262, 3, {2}}, {273, 4, {kAtData}}, {277, 3, {3}}, {278, 3, {4}},
                                     {279, 4, {quint64(pixels.size())}}, {284, 3, {1}}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return tiffOf(fields, pixels);
}

// A BMP's file header and 40-byte info header, for a picture whose `between`
// bytes of masks or palette follow the headers and whose pixel data is
// `dataSize` bytes after them.
inline QByteArray bmpHeaders(int w, int h, int bits, quint32 compression, quint32 between, quint32 dataSize,
                             quint32 coloursUsed)
{
    QByteArray b("BM");
    const quint32 offset = 14 + 40 + between;
    appendLe(b, offset + dataSize, 4);
    appendLe(b, 0, 4);
    appendLe(b, offset, 4);
    appendLe(b, 40, 4);
    appendLe(b, quint32(w), 4);
    appendLe(b, quint32(h), 4);
    appendLe(b, 1, 2);
    appendLe(b, quint32(bits), 2);
    appendLe(b, compression, 4);
    appendLe(b, dataSize, 4);
    appendLe(b, 2835, 4);
    appendLe(b, 2835, 4);
    appendLe(b, coloursUsed, 4);
    appendLe(b, 0, 4);
    return b;
}

// A 32-bit BMP with BI_BITFIELDS: each pixel's four bytes hold red, green,
// blue and padding in the byte order `order` names ("BGRX": blue first, the
// decoder's own), and the masks say so.
inline QByteArray bitfieldsBmp(int w, int h, const char* order)
{
    QByteArray b = bmpHeaders(w, h, 32, 3 /* BI_BITFIELDS */, 12, quint32(w * h * 4), 0);
    auto put = [&b](quint64 v, int n) { appendLe(b, v, n); };
    for (char channel : {'R', 'G', 'B'})
        put(0xFFu << (8 * int(std::strchr(order, channel) - order)), 4);
    for (int y = h - 1; y >= 0; --y)  // bottom row first
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                const char channel = order[k];
                const int c = channel == 'R' ? 0 : channel == 'G' ? 1 : channel == 'B' ? 2 : -1;
                b.append(char(c < 0 ? 0 : patternSample(x, y, c)));
            }
    return b;
}

// An OS/2 bitmap (12-byte header): 24 bits a pixel, the pattern's samples;
// or 8 or 4 bits a pixel, pixel (x, y) showing palette entry
// os2PaletteIndex(x, y, entries) of `entries` 3-byte entries, entry i being
// os2PaletteColour(i) as {red, green, blue}.
inline int os2PaletteIndex(int x, int y, int entries)
{
    return (x + 3 * y) % entries;
}

inline std::array<int, 3> os2PaletteColour(int i)
{
    return {(i * 37 + 5) & 0xFF, (255 - i * 11) & 0xFF, (i * 90) & 0xFF};
}

inline QByteArray os2Bmp(int w, int h, int bits, int entries = 0)
{
    QByteArray b("BM");
    auto put = [&b](quint64 v, int n) { appendLe(b, v, n); };
    const int stride = (w * bits + 31) / 32 * 4;
    const quint32 offset = quint32(14 + 12 + 3 * entries);
    put(offset + quint32(stride * h), 4);
    put(0, 4);
    put(offset, 4);
    put(12, 4);
    put(quint32(w), 2);
    put(quint32(h), 2);
    put(1, 2);
    put(quint32(bits), 2);
    for (int i = 0; i < entries; ++i) {
        const std::array<int, 3> c = os2PaletteColour(i);
        b.append(char(c[2])).append(char(c[1])).append(char(c[0]));
    }
    for (int y = h - 1; y >= 0; --y) {  // bottom row first
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            if (bits == 24) {
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = char(patternSample(x, y, 2 - c));  // blue first
            } else if (bits == 8) {
                row[x] = char(os2PaletteIndex(x, y, entries));
            } else {
                row[x / 2] = char(row[x / 2] | (os2PaletteIndex(x, y, entries) << (x % 2 ? 0 : 4)));
            }
        }
        b.append(row);
    }
    return b;
}

// A run-length BMP of w x h pixels over a grey palette (8 bits: entry i grey
// i; 4 bits: entry i grey 17 i) whose pixel data are `runs`.
inline QByteArray greyRunLengthBmp(int w, int h, int bits, const QByteArray& runs)
{
    const int entries = 1 << bits;
    QByteArray b = bmpHeaders(w, h, bits, bits == 8 ? 1 /* BI_RLE8 */ : 2 /* BI_RLE4 */, quint32(entries * 4),
                              quint32(runs.size()), entries);
    for (int i = 0; i < entries; ++i)
        appendLe(b, quint32(i * (255 / (entries - 1)) * 0x010101), 4);
    b.append(runs);
    return b;
}

// An 8-bit run-length BMP of w x h grey-palette pixels: each row (the bottom
// one first) one run of grey 16 times its number, then the end of the picture; `cut` bytes of its run data
// are left out at the end.
inline QByteArray rle8Bmp(int w, int h, int cut = 0)
{
    QByteArray runs;
    for (int y = 0; y < h; ++y)
        runs.append(char(w)).append(char(y * 16)).append('\0').append('\0');
    runs.append('\0').append('\1');
    runs.chop(cut);
    return greyRunLengthBmp(w, h, 8, runs);
}

// A BMP whose pixels are a whole other picture file (BI_JPEG or BI_PNG by
// `compression` 4 or 5), as printer drivers take them.
inline QByteArray bmpHolding(const QByteArray& picture, int w, int h, quint32 compression)
{
    QByteArray b = bmpHeaders(w, h, 0, compression, 0, quint32(picture.size()), 0);
    b.append(picture);
    return b;
}

// An uncompressed BMP of `bits` bits a pixel, its pixels all 0x55 bytes (and
// for 8 bits or fewer a grey palette).
inline QByteArray bmpOfBits(int w, int h, int bits)
{
    const int stride = (w * bits + 31) / 32 * 4;
    const int entries = bits <= 8 ? 1 << bits : 0;
    QByteArray b = bmpHeaders(w, h, bits, 0, quint32(4 * entries), quint32(stride * h), quint32(entries));
    for (int i = 0; i < entries; ++i)
        appendLe(b, quint32(i * 255 / (entries - 1) * 0x010101), 4);
    b.append(QByteArray(stride * h, char(0x55)));
    return b;
}

// An 8-bit run-length BMP of w x h grey-palette pixels that jumps over the
// rows between its bottom one (grey 16) and its top one (grey 32): the rows
// jumped over show palette entry 0, black.
inline QByteArray rle8BmpJumpingRows(int w, int h)
{
    QByteArray runs;
    runs.append(char(w)).append(char(16)).append('\0').append('\0');
    runs.append('\0').append('\2').append('\0').append(char(h - 2));
    runs.append(char(w)).append(char(32)).append('\0').append('\1');
    return greyRunLengthBmp(w, h, 8, runs);
}

// An 8-bit run-length BMP of w x h grey-palette pixels (pixel (x, y) grey
// patternSample(x, y, 0)) whose rows run past the width before their
// end-of-row code, as writers that pad rows to four bytes make them: each row
// (the bottom one first) literal pixels for the width and `extra` more, then
// a run of two more.
inline QByteArray rle8BmpPastTheWidth(int w, int h, int extra)
{
    QByteArray runs;
    for (int y = h - 1; y >= 0; --y) {
        const int n = w + extra;  // 3 or more: fewer are no literal
        runs.append('\0').append(char(n));
        for (int x = 0; x < n; ++x)
            runs.append(char(patternSample(x, y, 0)));
        if (n % 2)
            runs.append('\0');
        runs.append('\2').append(char(patternSample(n, y, 0)));
        runs.append('\0').append('\0');
    }
    runs.append('\0').append('\1');
    return greyRunLengthBmp(w, h, 8, runs);
}

// The same in 4 bits a pixel: pixel (x, y) palette entry
// patternSample(x, y, 0) / 16, entry i grey 17 i.
inline QByteArray rle4BmpPastTheWidth(int w, int h, int extra)
{
    QByteArray runs;
    auto entry = [](int x, int y) { return patternSample(x, y, 0) >> 4; };
    for (int y = h - 1; y >= 0; --y) {
        const int n = w + extra;  // 3 or more
        runs.append('\0').append(char(n));
        QByteArray pixels((n + 1) / 2, '\0');
        for (int x = 0; x < n; ++x)
            pixels[x / 2] = char(pixels[x / 2] | entry(x, y) << (x % 2 ? 0 : 4));
        runs.append(pixels);
        if (pixels.size() % 2)
            runs.append('\0');
        runs.append('\2').append(char(entry(n, y) << 4 | entry(n + 1, y)));
        runs.append('\0').append('\0');
    }
    runs.append('\0').append('\1');
    return greyRunLengthBmp(w, h, 4, runs);
}

// A 16-bit BMP of the pattern under a 124-byte header: samples 0, 1, 2 (red,
// green, blue) and 3 (alpha, when its mask is not 0) cut to the masks' widths;
// BI_BITFIELDS, or BI_ALPHABITFIELDS when `alphaBitfields`; the top row first
// when `topDown` (a negative height).
struct Bmp16Spec {
    quint32 masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
    bool alphaBitfields = false;
    bool topDown = false;
};

inline QByteArray bmp16(int w, int h, const Bmp16Spec& s)
{
    const int stride = (w * 16 + 31) / 32 * 4;
    QByteArray b("BM");
    auto put = [&b](quint64 v, int n) { appendLe(b, v, n); };
    const quint32 offset = 14 + 124;
    put(offset + quint32(stride * h), 4);
    put(0, 4);
    put(offset, 4);
    put(124, 4);
    put(quint32(w), 4);
    put(quint32(s.topDown ? -h : h), 4);
    put(1, 2);
    put(16, 2);
    put(s.alphaBitfields ? 6 : 3, 4);
    put(quint32(stride * h), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (quint32 m : s.masks)
        put(m, 4);
    put(0x73524742, 4);  // 'sRGB'
    b.append(QByteArray(124 - 60, '\0'));
    for (int row = 0; row < h; ++row) {
        const int y = s.topDown ? row : h - 1 - row;
        QByteArray line(stride, '\0');
        for (int x = 0; x < w; ++x) {
            quint32 pixel = 0;
            for (int c = 0; c < 4; ++c) {
                const quint32 m = s.masks[c];
                if (!m)
                    continue;
                int shift = 0, bits = 0;
                while (!((m >> shift) & 1))
                    ++shift;
                while ((m >> (shift + bits)) & 1)
                    ++bits;
                const quint32 v = quint32(patternSample(x, y, c));
                pixel |= (bits <= 8 ? v >> (8 - bits) : v << (bits - 8)) << shift & m;
            }
            line[2 * x] = char(pixel & 0xFF);
            line[2 * x + 1] = char(pixel >> 8);
        }
        b.append(line);
    }
    return b;
}

// An 8-bit grey PNG of patternSample(x, y, 0), with the whole chunks
// `beforeData` and `afterData` around its image data.
inline QByteArray greyPng(int w, int h, const QByteArray& beforeData, const QByteArray& afterData = {})
{
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<uchar>(y, x) = uchar(patternSample(x, y, 0));
    const QByteArray png = encoded(".png", m);
    const qsizetype data = png.indexOf("IDAT") - 4, end = png.indexOf("IEND") - 4;
    if (data < 0 || end < data)
        return {};
    return png.left(data) + beforeData + png.mid(data, end - data) + afterData + png.mid(end);
}

// A tRNS chunk of the given body; its checksum spoilt when `damaged`.
inline QByteArray trnsChunk(const QByteArray& body, bool damaged = false)
{
    QByteArray chunk;
    pngChunk(chunk, "tRNS", body);
    if (damaged)
        chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 0x5A);
    return chunk;
}

// An uncompressed OpenEXR file of FLOAT channels (in name order, each the
// pattern / 255 of its index), its data window's origin at (x0, y0); tiled
// when `tile` is not 0 (one level). With `parts` above 1 a multi-part file
// whose later parts are copies of the first under other names; `firstType`
// names the first part's type in a multi-part file ("deepscanline" for a
// deep one), and `deep` marks a single-part file as deep.
struct ExrSpec {
    int width = 8, height = 4, x0 = 0, y0 = 0;
    std::vector<std::string> channels = {"B", "G", "R"};
    int tile = 0;
    int parts = 1;
    std::string firstType = {};
    bool deep = false;
};

inline QByteArray exrFile(const ExrSpec& s)
{
    QByteArray out("\x76\x2f\x31\x01", 4);
    const bool multi = s.parts > 1;
    quint32 flags = 2 | (s.tile && !multi ? 0x200u : 0u) | (multi ? 0x1000u : 0u) | (s.deep ? 0x800u : 0u);
    for (int k = 0; k < 4; ++k)
        out.append(char((flags >> (8 * k)) & 0xFF));
    auto le = [](QByteArray& b, quint64 v, int n) {
        for (int k = 0; k < n; ++k)
            b.append(char((v >> (8 * k)) & 0xFF));
    };
    auto attribute = [&](QByteArray& b, const char* name, const char* type, const QByteArray& value) {
        b.append(name).append('\0').append(type).append('\0');
        le(b, quint64(value.size()), 4);
        b.append(value);
    };
    const int tilesX = s.tile ? (s.width + s.tile - 1) / s.tile : 1, tilesY = s.tile ? (s.height + s.tile - 1) / s.tile : 1;
    const int chunks = s.tile ? tilesX * tilesY : s.height;
    auto header = [&](int part) {
        QByteArray h;
        QByteArray list;
        for (const std::string& c : s.channels) {
            list.append(c.c_str()).append('\0');
            le(list, 2, 4);  // FLOAT
            le(list, 0, 4);  // linear flag and reserved bytes
            le(list, 1, 4);
            le(list, 1, 4);
        }
        list.append('\0');
        attribute(h, "channels", "chlist", list);
        attribute(h, "compression", "compression", QByteArray(1, '\0'));
        QByteArray box;
        for (int v : {s.x0, s.y0, s.x0 + s.width - 1, s.y0 + s.height - 1})
            le(box, quint32(v), 4);
        attribute(h, "dataWindow", "box2i", box);
        attribute(h, "displayWindow", "box2i", box);
        attribute(h, "lineOrder", "lineOrder", QByteArray(1, '\0'));
        QByteArray aspect(4, '\0');
        const float one = 1.0f;
        std::memcpy(aspect.data(), &one, 4);
        attribute(h, "pixelAspectRatio", "float", aspect);
        attribute(h, "screenWindowCenter", "v2f", QByteArray(8, '\0'));
        attribute(h, "screenWindowWidth", "float", aspect);
        if (s.tile) {
            QByteArray t;
            le(t, quint32(s.tile), 4);
            le(t, quint32(s.tile), 4);
            t.append('\0');  // one level, rounded down
            attribute(h, "tiles", "tiledesc", t);
        }
        if (multi) {
            QByteArray count;
            le(count, quint32(chunks), 4);
            attribute(h, "chunkCount", "int", count);
            attribute(h, "name", "string", QByteArray("part") + QByteArray::number(part));
            const std::string type = part == 0 && !s.firstType.empty() ? s.firstType
                                                                         : (s.tile ? "tiledimage" : "scanlineimage");
            attribute(h, "type", "string", QByteArray(type.c_str()));
            if (type.rfind("deep", 0) == 0)
                attribute(h, "version", "int", QByteArray("\x01\0\0\0", 4));
        }
        h.append('\0');
        return h;
    };
    for (int p = 0; p < s.parts; ++p)
        out.append(header(p));
    if (multi)
        out.append('\0');
    // Chunk bodies: lines of a chunk, each channel's samples of the line in turn.
    auto body = [&](int cx, int cy, int cw, int ch) {
        QByteArray b;
        for (int y = cy; y < cy + ch; ++y)
            for (std::size_t c = 0; c < s.channels.size(); ++c)
                for (int x = cx; x < cx + cw; ++x) {
                    const float v = float(patternSample(x, y, int(c))) / 255.0f;
                    char raw[4];
                    std::memcpy(raw, &v, 4);
                    b.append(raw, 4);
                }
        return b;
    };
    std::vector<QByteArray> chunkBytes;
    for (int p = 0; p < s.parts; ++p)
        for (int i = 0; i < chunks; ++i) {
            QByteArray c;
            if (multi)
                le(c, quint32(p), 4);
            QByteArray data;
            if (s.tile) {
                const int tx = i % tilesX, ty = i / tilesX;
                const int cw = std::min(s.tile, s.width - tx * s.tile), ch = std::min(s.tile, s.height - ty * s.tile);
                for (int v : {tx, ty, 0, 0})
                    le(c, quint32(v), 4);
                data = body(tx * s.tile, ty * s.tile, cw, ch);
            } else {
                le(c, quint32(s.y0 + i), 4);
                data = body(0, i, s.width, 1);
            }
            le(c, quint32(data.size()), 4);
            c.append(data);
            chunkBytes.push_back(c);
        }
    quint64 at = quint64(out.size()) + quint64(chunkBytes.size()) * 8;
    for (const QByteArray& c : chunkBytes) {
        le(out, at, 8);
        at += quint64(c.size());
    }
    for (const QByteArray& c : chunkBytes)
        out.append(c);
    return out;
}

// A progressive JPEG of a w x h picture, flat but for a few blocks (so that
// its AC scans take a few bytes each), whose first AC scan is sent `repeats`
// times in all.
inline QByteArray jpegWithRepeatedScan(int w, int h, int repeats)
{
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(40, 120, 200));
    for (int y = 0; y < std::min(h, 16); ++y)
        for (int x = 0; x < std::min(w, 16); ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(patternSample(x, y, 0)), uchar(x * 3), uchar((x * y) & 0xFF));
    std::vector<uchar> buffer;
    if (!cv::imencode(".jpg", m, buffer, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}))
        return {};
    const QByteArray j(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
    // Scans: SOS header, entropy data up to the next marker (not RST, not a stuffed 0).
    qsizetype pos = 2;
    while (pos + 4 <= j.size()) {
        const uchar marker = uchar(j[pos + 1]);
        const int length = (uchar(j[pos + 2]) << 8) | uchar(j[pos + 3]);
        qsizetype end = pos + 2 + length;
        if (marker == 0xDA) {
            while (end + 1 < j.size() && !(uchar(j[end]) == 0xFF && uchar(j[end + 1]) != 0 &&
                                           (uchar(j[end + 1]) < 0xD0 || uchar(j[end + 1]) > 0xD7)))
                ++end;
            const int ss = uchar(j[pos + 2 + length - 3]), ah = uchar(j[pos + 2 + length - 1]) >> 4;
            if (ss > 0 && ah == 0) {
                const QByteArray scan = j.mid(pos, end - pos);
                QByteArray out = j.left(end);
                for (int i = 1; i < repeats; ++i)
                    out.append(scan);
                out.append(j.mid(end));
                return out;
            }
        }
        pos = end;
    }
    return {};
}

// A 24 x 16 PNG with `chunks` zTXt chunks before its picture, each of 1 kB
// that inflates to 1 MB of text.
inline QByteArray pngWithTextFlood(int chunks)
{
    const QByteArray png = encoded(".png", colours(CV_8UC3, 24, 16));
    QByteArray text("Comment\0\0", 9);
    text.append(qCompress(QByteArray(1 << 20, 'a'), 9).mid(4));  // a zlib stream, without Qt's length prefix
    QByteArray chunk;
    pngChunk(chunk, "zTXt", text);
    QByteArray out = png.left(33);  // signature and header chunk
    for (int i = 0; i < chunks; ++i)
        out.append(chunk);
    out.append(png.mid(33));
    return out;
}

struct File {
    std::string name;  // under a listed extension
    QByteArray bytes;
};

// Files of every decoder outside the open list, each under a listed name, and
// listed formats whose structure lies; each must be refused unread.
inline std::vector<File> refusedFiles()
{
    std::vector<File> files = {
        {"dicom.png", dicom()},
        {"webp.png", encoded(".webp", colours())},
        {"radiance.jpg", encoded(".hdr", colours(CV_32FC3))},
        {"sunraster.bmp", encoded(".ras", colours())},
        {"pam.ppm", encoded(".pam", colours())},
        {"pfm.pgm", encoded(".pfm", colours(CV_32FC3))},
        {"lying-text.png", pngWithLyingTextChunk()},
    };
    // JPEG 2000 and OpenEXR data with the DICOM mark where OpenCV looks for it.
    for (const auto& [ext, name] : {std::pair{".jp2", "dicom-mark.jp2"}, std::pair{".exr", "dicom-mark.exr"}}) {
        QByteArray b = encoded(ext, ext == std::string(".exr") ? colours(CV_32FC3) : colours(CV_8UC3, 128, 96));
        if (b.size() >= 132)
            b.replace(128, 4, "DICM");
        files.push_back({name, b});
    }
    // A JPEG 2000 header box claiming more bytes than the file holds.
    {
        QByteArray b = encoded(".jp2", colours(CV_8UC3, 64, 64));
        const qsizetype at = b.indexOf("jp2h") - 4;
        if (at >= 0) {
            QByteArray length;
            be32(length, quint32(b.size() + 100));
            b.replace(at, 4, length);
        }
        files.push_back({"lying-header.jp2", b});
    }
    // A binary PPM header claiming a picture the file does not hold.
    files.push_back({"short.ppm", QByteArray("P6\n8000 8000\n255\n") + QByteArray(64, 'x')});
    // A BMP header claiming 16000 x 16000 uncompressed pixels.
    {
        QByteArray b = encoded(".bmp", colours());
        putLe32(b, 18, 16000);
        putLe32(b, 22, 16000);
        files.push_back({"short.bmp", b.left(200)});
    }
    // OS/2 bitmaps: a header claiming 16000 x 16000 pixels the file does not
    // hold; a palette whose pixels start past the end of the file; pixels that
    // start inside the header.
    {
        QByteArray b = os2Bmp(8, 4, 24);
        b[18] = char(0x80), b[19] = char(0x3E), b[20] = char(0x80), b[21] = char(0x3E);
        files.push_back({"short-os2.bmp", b});
        QByteArray palette = os2Bmp(8, 4, 8, 256);
        putLe32(palette, 10, quint32(palette.size() + 4096));
        files.push_back({"lying-os2-palette.bmp", palette});
        QByteArray inside = os2Bmp(8, 4, 8, 4);
        putLe32(inside, 10, 20);
        files.push_back({"lying-os2-offset.bmp", inside});
    }
    // An OpenEXR attribute whose size claims ~2 GB.
    {
        QByteArray b = encoded(".exr", colours(CV_32FC3));
        const qsizetype at = b.indexOf(QByteArray("channels\0chlist\0", 16));
        if (at > 0)
            putLe32(b, at + 16, 0x7FFFFF00u);
        files.push_back({"lying-attribute.exr", b});
    }
    // A tiled TIFF of one pixel whose one tile is 16384 x 16384 (a 1 GB buffer).
    {
        QByteArray t = tiffFile({.width = 1, .height = 1, .samples = 3, .bits = 8, .tile = 16});
        const qsizetype at = t.indexOf(QByteArray("\x42\x01\x03\x00", 4));  // TileWidth, SHORT
        if (at > 0) {
            t[at + 8] = char(0x00), t[at + 9] = char(0x40);
            t[at + 12 + 8] = char(0x00), t[at + 12 + 9] = char(0x40);  // TileLength follows
        }
        files.push_back({"lying-tile.tif", t});
    }
    // Tile sides near 2^32, whose product overflows 64 bits.
    {
        QByteArray t = tiffFile({.width = 1, .height = 1, .samples = 3, .bits = 8, .tile = 16});
        const qsizetype at = t.indexOf(QByteArray("\x42\x01\x03\x00", 4));
        if (at > 0)
            for (qsizetype e : {at, at + 12}) {
                t[e + 2] = char(4);  // LONG
                putLe32(t, e + 8, 0xFFFFFFF0u);
            }
        files.push_back({"lying-tile-overflow.tif", t});
    }
    // A 4-bit grey TIFF (read through libtiff) of 4096 x 1 pixels in tiles
    // of 16 x 32768: 256 tiles of 256 kB each to decode for a picture of 2 kB.
    {
        QByteArray t = tiffFile({.width = 1, .height = 1, .samples = 1, .bits = 4, .tile = 16});
        const qsizetype width = t.indexOf(QByteArray("\x00\x01\x03\x00\x01\x00\x00\x00", 8));  // ImageWidth, one SHORT
        const qsizetype tile = t.indexOf(QByteArray("\x43\x01\x03\x00", 4));                    // TileLength, SHORT
        if (width > 0 && tile > 0) {
            t[width + 8] = char(0x00), t[width + 9] = char(0x10);
            t[tile + 8] = char(0x00), t[tile + 9] = char(0x80);
        }
        files.push_back({"lying-packed-tiles.tif", t});
    }
    // TIFFs that the reader makes again in strips (16-bit planes, 8-bit tiles,
    // grey and alpha; uncompressed, deflated or LZW) or reads through libtiff
    // (4-bit grey, uncompressed or deflated), their headers claiming
    // 16000 x 16000 pixels that the file can not hold.
    for (const auto& [name, spec] :
         {std::pair{"lying-planes.tif", TiffSpec{.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2}},
          std::pair{"lying-tiles.tif", TiffSpec{.width = 8, .height = 4, .samples = 3, .bits = 8, .tile = 16}},
          std::pair{"lying-grey-alpha.tif", TiffSpec{.width = 8, .height = 4, .samples = 2, .bits = 8}},
          std::pair{"lying-deflated-planes.tif",
                    TiffSpec{.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .deflate = true}},
          std::pair{"lying-lzw-planes.tif", TiffSpec{.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2}},
          std::pair{"lying-packed.tif", TiffSpec{.width = 8, .height = 4, .samples = 1, .bits = 4}},
          std::pair{"lying-packed-deflated.tif", TiffSpec{.width = 8, .height = 4, .samples = 1, .bits = 4, .deflate = true}}}) {
        QByteArray t = tiffFile(spec);
        if (std::string(name) == "lying-lzw-planes.tif")
            t = compressed(t, 5);
        for (const char* field : {"\x00\x01\x03\x00\x01\x00\x00\x00", "\x01\x01\x03\x00\x01\x00\x00\x00"}) {
            const qsizetype at = t.indexOf(QByteArray(field, 8));  // ImageWidth, ImageLength: one SHORT
            if (at > 0)
                t[at + 8] = char(0x80), t[at + 9] = char(0x3E);
        }
        files.push_back({name, t});
    }
    // Deflated grey and alpha of one row in tiles of 16 x 65536, every tile
    // the same few bytes: 682 bytes to 16.5 kB that once took 313 MB to many GB.
    for (const auto& [name, width, bits] : {std::tuple{"lying-tile-bomb-1024.tif", 1024, 16},
                                            std::tuple{"lying-tile-bomb-4096.tif", 4096, 16},
                                            std::tuple{"lying-tile-bomb-32767.tif", 32767, 16},
                                            std::tuple{"lying-tile-bomb-64bit.tif", 32767, 64}})
        files.push_back({name, tiffTileBomb(width, bits, 65536)});
    // Just over the pixel limit (16400 x 16384): refused for its size before
    // anything is made of it.
    files.push_back({"too-large-grey-alpha-lzw.tif", tiffGreyAlphaLzw(16400, 16384)});
    // 3000 strips listing one 30 kB stream: 90 MB to walk and decode.
    files.push_back({"lying-shared-strip.tif", tiffSharedLzwStream(3000, 30000)});
    // A directory whose entry count is one more than the file holds.
    {
        QByteArray t = tiffPlain();
        const qsizetype directory = qsizetype(quint8(t[4])) | qsizetype(quint8(t[5])) << 8;
        t[directory] = char(t[directory] + 1);
        files.push_back({"lying-directory-count.tif", t});
    }
    // Four LONGs (16 bytes) that start 8 bytes before the end of the file.
    {
        QByteArray t = tiffPlain({{65000, 4, {1, 2, 3, 4}}});
        const qsizetype at = t.indexOf(QByteArray("\xE8\xFD\x04\x00\x04\x00\x00\x00", 8));
        if (at > 0)
            putLe32(t, at + 8, quint32(t.size() - 8));
        files.push_back({"lying-value-array.tif", t});
    }
    return files;
}

// Files the reader opens, each within a fixed 64 MB plus a small multiple of
// the picture it announces, however large what its fields describe.
struct BoundedFile {
    std::string name;
    QByteArray bytes;
    int width, height;
};

inline std::vector<BoundedFile> boundedFiles()
{
    // Tiles of 16 x 1024 (within the bound of a tile's sides) for a picture
    // of one row: 2048 tiles across, each 64 kB when decoded whole.
    // Floating-point RGBA of 4096 x 4096 in a few kB: its 16-row strips all
    // list one deflated stream of zeros. Sixteen bytes a pixel once decoded:
    // no second picture of them may be made on the way to 8 bits.
    const QByteArray zeros = qCompress(QByteArray(16 * 4096 * 16, '\0')).mid(4);  // without Qt's length prefix
    const std::vector<quint64> strips(4096 / 16, kAtData);
    const QByteArray floats = tiffOf({{256, 3, {4096}},
                                      {257, 3, {4096}},
                                      {258, 3, {32, 32, 32, 32}},
                                      {259, 3, {8}},
                                      {262, 3, {2}},
                                      {273, 4, strips},
                                      {277, 3, {4}},
                                      {278, 3, {16}},
                                      {279, 4, std::vector<quint64>(strips.size(), quint64(zeros.size()))},
                                      {338, 3, {2}},
                                      {339, 3, {3, 3, 3, 3}}},
                                     zeros);
    return {{"tile-rows.tif", tiffTileBomb(32767, 16, 1024), 32767, 1}, {"float-rgba.tif", floats, 4096, 4096}};
}

}  // namespace hostile
