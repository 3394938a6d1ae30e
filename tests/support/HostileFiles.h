// Small hostile picture files, made in memory: data of decoders outside the
// open list under listed names, and headers of listed formats that claim more
// than the file holds. Shared by the reader's tests and the window's.
#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <string>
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
    // A binary PPM header claiming a picture the file does not hold.
    files.push_back({"short.ppm", QByteArray("P6\n8000 8000\n255\n") + QByteArray(64, 'x')});
    // A BMP header claiming 16000 x 16000 uncompressed pixels.
    {
        QByteArray b = encoded(".bmp", colours());
        putLe32(b, 18, 16000);
        putLe32(b, 22, 16000);
        files.push_back({"short.bmp", b.left(200)});
    }
    // An OpenEXR attribute whose size claims ~2 GB.
    {
        QByteArray b = encoded(".exr", colours(CV_32FC3));
        const qsizetype at = b.indexOf(QByteArray("channels\0chlist\0", 16));
        if (at > 0)
            putLe32(b, at + 16, 0x7FFFFF00u);
        files.push_back({"lying-attribute.exr", b});
    }
    return files;
}

}  // namespace hostile
