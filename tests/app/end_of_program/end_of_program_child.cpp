// Ends the way the application's main does: its loader and its application
// go, then the program's last step (endProgram) runs.
//   end_of_program_child <status> held|none
// held: a picture is still decoding (its read never returns) when the
// application quits with status; none: nothing is decoding.
// Prints "decoding <n>" once the application is gone. When the static
// destructors run, a static object of this program says "static teardown" on
// standard error, and under a decode ends the program with status 99.
#include "KVImageLoader.h"
#include "KVProgramEnd.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> g_reading{false};

struct TeardownWitness {
    ~TeardownWitness()
    {
        std::fputs("static teardown\n", stderr);
        if (KVImageLoader::decodesInFlight() > 0) {
            std::fputs("static teardown under a decode\n", stderr);
            std::fflush(nullptr);
            std::_Exit(99);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int status = std::atoi(argv[1]);
    const bool held = std::strcmp(argv[2], "held") == 0;
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        KVImageLoader loader([](const QString&, QString*, QString*) -> std::optional<mv::Bitmap> {
            g_reading = true;
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
        if (held) {
            loader.start("held.png", [](KVLoadedImage&&) {});
            auto* poll = new QTimer(&app);
            QObject::connect(poll, &QTimer::timeout, [status] {
                if (g_reading)
                    QCoreApplication::exit(status);
            });
            poll->start(1);
        } else {
            QTimer::singleShot(0, [status] { QCoreApplication::exit(status); });
        }
        result = app.exec();
    }
    std::printf("decoding %d\n", KVImageLoader::decodesInFlight());
    std::fflush(stdout);
    // Made last, so destroyed first when the static destructors run.
    static TeardownWitness witness;
    return endProgram(result);
}
