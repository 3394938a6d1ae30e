// Opens one picture file the way the window does and reports, on standard
// output, what came of it and how far this process's memory grew:
//   result opened <width> <height> <warning> | result refused <reason>
//   growth <kB>        (peak resident memory now, less the peak before reading)
#include "ImageFile.h"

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    mv::configureImageCodecs();
    const long before = peakKilobytes();
    QString error, warning;
    const auto bitmap = mv::readImageFile(QString::fromLocal8Bit(argv[1]), &error, &warning);
    const long after = peakKilobytes();
    if (bitmap)
        std::printf("result opened %d %d %s\n", bitmap->width(), bitmap->height(), warning.toUtf8().constData());
    else
        std::printf("result refused %s\n", error.toUtf8().constData());
    std::printf("growth %ld\n", after - before);
    return 0;
}
