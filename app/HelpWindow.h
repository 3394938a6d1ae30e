// The tutorial window: the tutorial page above a dark bottom bar with the
// check box " Don't show this on startup" and a "Close" button. Ticking or
// unticking the box writes the preference hideHelpWindow at once.
//
// The page's address is the setting tutorialURL; by default (and whenever
// the setting holds an address we would not open) it is the page bundled
// with the application. A local page that can not be read (missing, not a
// plain file, empty, unreadable) shows the bundled page instead.
#ifndef MORVANE_HELP_WINDOW_H
#define MORVANE_HELP_WINDOW_H

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kHideHelpWindowKey = "hideHelpWindow";
    static constexpr const char* kTutorialUrlKey = "tutorialURL";
    static constexpr int kBottomBarHeight = 38;
    // The strip a title view paints above the content.
    static constexpr int kTitleStripHeight = 22;

    // contentRect: the window's place and size on the screen.
    explicit HelpWindow(const QRect& contentRect, QWidget* parent = nullptr);
    ~HelpWindow() override;

    // The bundled page.
    static QUrl defaultTutorialUrl();
    // The setting, when it names a qrc, file, http or https address; else the bundled page.
    static QUrl tutorialUrl();
    // False when the user asked not to see the tutorial at start-up.
    static bool shouldShowAtStartup();
    // Opens the tutorial in the user's browser; the bundled page is first
    // copied out to the cache folder (a browser cannot read our resources).
    static bool openTutorialInBrowser();
    // Where the bundled page is copied for the browser (its index.html), or
    // an empty URL when the copy failed.
    static QUrl exportBundledTutorial();

    void initViews();
    // The check box's action: stores the preference and writes it out.
    void setHideHelpWindow(bool hide);
    void closeHelpWindow();
    void hideCheckButton(bool hide);

    QWidget* contentView() const { return m_root; }
    QTextBrowser* webView() const { return m_webView; }
    QCheckBox* checkButton() const { return m_checkButton; }
    QAbstractButton* closeButton() const { return m_closeButton; }
    QLabel* bottomBar() const { return m_bottomBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutViews();
    // Shows a qrc or file page when it can be read and holds something; false when not.
    bool showLocalPage(const QUrl& url);

    QPointer<QWidget> m_root;
    QPointer<QTextBrowser> m_webView;
    QPointer<QLabel> m_bottomBar;
    QPointer<QCheckBox> m_checkButton;
    QPointer<QAbstractButton> m_closeButton;
};

#endif
