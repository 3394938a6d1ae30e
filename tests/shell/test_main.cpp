// Widget tests run headless, with preferences and caches in a scratch folder
// of this process, so that no test touches the user's own settings and test
// processes run side by side do not see each other's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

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
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    previousHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("MorvaneTests");
    QCoreApplication::setApplicationName("Morvane");
    // Closing a test's last window must not end the event loops of later tests.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
