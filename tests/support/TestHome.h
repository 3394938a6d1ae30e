// A home folder of the test process's own. Made first thing in a test main,
// before the application object: preferences, caches and data written by the
// code under test (or by Qt itself) land in a scratch folder that goes with
// the process, never in the user's home. Qt's test mode for standard paths is
// on as well, so a path that ignores the environment still stays out of it.
//
// gtest_discover_tests runs the test binaries at build time (to list the
// tests); that run goes through the same main and so the same scratch home.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

class ScratchHome {
public:
    ScratchHome() : m_dir(QDir::tempPath() + QStringLiteral("/morvane-test-home-XXXXXX"))
    {
        if (!m_dir.isValid()) {
            std::fprintf(stderr, "no scratch home folder: %s\n", qPrintable(m_dir.errorString()));
            std::exit(1);
        }
        set("HOME", m_dir.path());
        set("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral(".config")));
        set("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral(".cache")));
        set("XDG_DATA_HOME", m_dir.filePath(QStringLiteral(".local/share")));
        set("XDG_STATE_HOME", m_dir.filePath(QStringLiteral(".local/state")));
        QStandardPaths::setTestModeEnabled(true);
    }

    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    QString path() const { return m_dir.path(); }

private:
    static void set(const char* name, const QString& value) { qputenv(name, QFile::encodeName(value)); }

    QTemporaryDir m_dir;
};

}  // namespace testsupport
