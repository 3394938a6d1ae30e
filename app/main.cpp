// Morvane: removes unwanted objects from a photograph.
// Usage: morvane [image]
#include "AppDelegate.h"
#include "KVImageLoader.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    int status = 0;
    {
        QApplication app(argc, argv);
        configureApplication();

        const QStringList arguments = QCoreApplication::arguments();
        const QString initialPath = arguments.size() > 1 ? arguments.at(1) : QString();

        AppDelegate delegate;
        // Once the event loop runs, so that the window is laid out before fitting.
        QTimer::singleShot(0, &delegate, [&delegate, initialPath] { delegate.applicationDidFinishLaunching(initialPath); });
        status = app.exec();
    }
    // Quit does not wait for a picture still decoding (a read may never
    // end); the window and the application are gone, and the static state
    // that decoder uses must stay, so the program ends here.
    if (KVImageLoader::decodesInFlight() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
