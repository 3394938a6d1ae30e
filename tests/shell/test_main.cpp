// Widget tests run headless, with preferences and caches in a scratch home
// folder of this process, so that no test touches the user's own settings and test
// processes run side by side do not see each other's.
#include <gtest/gtest.h>

#include <QApplication>

#include "../support/TestHome.h"
#include "../support/TestWatchdog.h"

namespace {
QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns about size hints on every window.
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
    QCoreApplication::setOrganizationName("MorvaneTests");
    QCoreApplication::setApplicationName("Morvane");
    // Closing a test's last window must not end the event loops of later tests.
    QApplication::setQuitOnLastWindowClosed(false);
    // A test that blocks the main thread fails within seconds.
    testsupport::installWatchdog();
    return RUN_ALL_TESTS();
}
