// Widget tests run headless; the engine-worker tests need no application
// object, but one is made for every test so that widget tests can share it.
// Preferences and caches go to a scratch home folder of this process, so that
// no test touches the user's own settings.
#include <gtest/gtest.h>

#include <QApplication>

#include "../support/TestHome.h"
#include "../support/TestWatchdog.h"

namespace {
QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns about size hints on every window; that says
// nothing about the code under test.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const testsupport::ScratchHome home;
    ::testing::InitGoogleTest(&argc, argv);
    previousHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    // A test that blocks the main thread fails within seconds.
    testsupport::installWatchdog();
    return RUN_ALL_TESTS();
}
