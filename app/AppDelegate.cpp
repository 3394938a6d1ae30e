#include "AppDelegate.h"

#include "MainWindowController.h"

#include <QApplication>
#include <QFileInfo>
#include <QUrl>

void configureApplication()
{
    QCoreApplication::setOrganizationName("Morvane");
    QCoreApplication::setApplicationName("Morvane");
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

AppDelegate::AppDelegate(KVEngineFunction engine, QObject* parent)
    : QObject(parent), m_window(std::make_unique<MainWindowController>(std::move(engine)))
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching(const QString& initialPath)
{
    m_window->show();
    if (!initialPath.isEmpty())
        m_window->openFileWithURL(QUrl::fromLocalFile(QFileInfo(initialPath).absoluteFilePath()));
}
