// Morvane: removes unwanted objects from a photograph.
// Usage: morvane [image]
#include "AppDelegate.h"
#include "KVProgramEnd.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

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
    return endProgram(status);
}
