// The application shell: builds the main window when launching has finished
// (with its title strip, asking before it closes), opens an image given on
// the command line, shows the tutorial half a second later unless the user
// turned it off, and ends the application when the last window closes.
#ifndef MORVANE_APP_DELEGATE_H
#define MORVANE_APP_DELEGATE_H

#include "KVThreadInfo.h"
#include "MyTitleView.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class MainWindowController;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // engine: the engine entry for the main window; empty means the real one.
    explicit AppDelegate(KVEngineFunction engine = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Shows the main window and opens initialPath when it is not empty.
    void applicationDidFinishLaunching(const QString& initialPath = {});
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    MainWindowController* window() const { return m_window.get(); }
    MyTitleView* titleView() const { return m_titleView; }

    // How long after launching the tutorial appears.
    static constexpr int kHelpWindowDelayMs = 500;

private:
    std::unique_ptr<MainWindowController> m_window;
    QPointer<MyTitleView> m_titleView;
};

// Sets the application's names (preferences live under them) and its look.
void configureApplication();

#endif
