/*
 * Sets the application-wide names and quit rule, then assembles and shows the main window it owns.
 */
#include "AppDelegate.h"

#include "MainWindowController.h"
#include "MyTitleView.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

void configureApplication()
{
    // A QSettings object made without arguments finds its store through these names, so they must
    // be set before the first one is used.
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
    // The title strip lies behind everything else of the window, over its top.
    m_titleView = new MyTitleView(m_window.get());
    m_titleView->setContentView(m_window->centralWidget());
    m_window->setAsksBeforeClosing(true);
    m_window->show();
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first and the captured pointer never dangles.
    QTimer::singleShot(kHelpWindowDelayMs, m_window.get(), [window = m_window.get()] { window->showHelpWindow(); });
    if (!initialPath.isEmpty())
        m_window->openFileWithURL(QUrl::fromLocalFile(QFileInfo(initialPath).absoluteFilePath()));
}
