// Opens one picture file the way the window does and reports, on standard
// output, what came of it and how far this process's memory grew:
//   result opened <width> <height> <warning> | result refused <reason>
//   checksum <hex>     (of the opened picture's RGBA bytes, top row first)
//   growth <kB>        (peak resident memory now, less the peak before reading)
// With a second argument, the opened picture is also written there as a
// binary PAM (RGB_ALPHA), for comparing it with another decoder's picture.
#include "ImageFile.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::uint64_t checksum(const mv::Bitmap& b)
{
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (int y = 0; y < b.height(); ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(b.row(y));
        for (int i = 0; i < b.width() * 4; ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    mv::configureImageCodecs();
    const long before = peakKilobytes();
    QString error, warning;
    const auto bitmap = mv::readImageFile(QString::fromLocal8Bit(argv[1]), &error, &warning);
    const long after = peakKilobytes();
    if (bitmap) {
        std::printf("result opened %d %d %s\n", bitmap->width(), bitmap->height(), warning.toUtf8().constData());
        std::printf("checksum %016llx\n", (unsigned long long)checksum(*bitmap));
        if (argc == 3) {
            std::ofstream out(argv[2], std::ios::binary);
            out << "P7\nWIDTH " << bitmap->width() << "\nHEIGHT " << bitmap->height()
                << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            for (int y = 0; y < bitmap->height(); ++y)
                out.write(reinterpret_cast<const char*>(bitmap->row(y)), std::streamsize(bitmap->width()) * 4);
        }
    } else {
        std::printf("result refused %s\n", error.toUtf8().constData());
    }
    std::printf("growth %ld\n", after - before);
    return 0;
}
