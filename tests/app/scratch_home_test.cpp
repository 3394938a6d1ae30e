// The test programs keep the user's home out of reach: what the code under
// test writes through QSettings or the standard paths lands in the scratch
// home that test_main.cpp makes for the process.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

TEST(ScratchHome, SettingsAndCachesLiveInTheProcessesOwnFolder)
{
    const QString scratch = QDir::tempPath() + "/morvane-test-home-";
    EXPECT_TRUE(QDir::homePath().startsWith(scratch)) << QDir::homePath().toStdString();
    EXPECT_TRUE(QSettings().fileName().startsWith(QDir::homePath() + "/")) << QSettings().fileName().toStdString();
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                                QStandardPaths::CacheLocation, QStandardPaths::AppDataLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(path.startsWith(QDir::homePath() + "/")) << path.toStdString();
    }
    EXPECT_TRUE(QStandardPaths::isTestModeEnabled());
}

}  // namespace
