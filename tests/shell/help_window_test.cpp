// The tutorial window: its page, its bottom bar and the start-up preference.
#include <gtest/gtest.h>

#include "HelpWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

class HelpWindowTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process and outlive a window, so they are emptied on
    // both sides of a test; a ticked box or an address left behind would change the next test's
    // result.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

TEST_F(HelpWindowTest, ShowsTheBundledPageAboveTheBottomBar)
{
    HelpWindow help(QRect(100, 100, 800, 600));
    EXPECT_EQ(help.windowTitle(), QCoreApplication::applicationName() + " Tutorial");
    EXPECT_EQ(help.webView()->source(), HelpWindow::defaultTutorialUrl());
    EXPECT_EQ(help.webView()->document()->metaInformation(QTextDocument::DocumentTitle), "Morvane Tutorial");
    // Every image the page names is bundled.
    const QString html = help.webView()->toHtml();
    for (const char* image : {"photo.png", "mark.png", "result.png", "modes.png"}) {
        // Two separate conditions: the page refers to the image, and the image exists in the
        // resources under the page's folder.
        EXPECT_TRUE(html.contains(image)) << image;
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(":/tutorial/") + image)) << image;
    }

    // Layout: page, then a 38-high bar with the box on the left and Close on the right.
    const QRect content = help.contentView()->geometry();
    EXPECT_EQ(content.width(), 800);
    // Measured from the content's actual height, not the 600 asked for. With a content height of
    // 600 the page would take 562 and the bar would start at y = 562.
    EXPECT_EQ(help.webView()->geometry(), QRect(0, 0, 800, content.height() - 38));
    EXPECT_EQ(help.bottomBar()->geometry(), QRect(0, content.height() - 38, 800, 38));
    EXPECT_EQ(help.checkButton()->text(), " Don't show this on startup");
    EXPECT_FALSE(help.checkButton()->isChecked());
    EXPECT_EQ(help.checkButton()->geometry().x(), 32);
    EXPECT_EQ(help.closeButton()->text(), "Close");
    // In an 800-wide window Close starts at x = 695 and leaves 45 to its right; 28 high and
    // starting 33 above the bottom, it has 5 above and 5 below within the bar.
    EXPECT_EQ(help.closeButton()->geometry(), QRect(800 - 105, content.height() - 33, 60, 28));
}

TEST_F(HelpWindowTest, TickingWritesThePreferenceAtOnce)
{
    // With no stored preference the window is shown.
    EXPECT_TRUE(HelpWindow::shouldShowAtStartup());
    HelpWindow help(QRect(0, 0, 600, 400));
    help.checkButton()->click();
    // Another reader (as the next start would be) sees it without the window closing.
    EXPECT_TRUE(QSettings().value("hideHelpWindow").toBool());
    EXPECT_FALSE(HelpWindow::shouldShowAtStartup());
    // Unticking stores false and does not remove the key, hence the contains check below. A
    // missing key and a stored false both mean that the window is shown.
    help.checkButton()->click();
    EXPECT_FALSE(QSettings().value("hideHelpWindow").toBool());
    EXPECT_TRUE(QSettings().contains("hideHelpWindow"));
    EXPECT_TRUE(HelpWindow::shouldShowAtStartup());
}

TEST_F(HelpWindowTest, CloseButtonAndTitleBarBothEndTheWindow)
{
    // Each pass builds a new window, since the first way of closing has already ended the earlier
    // one.
    for (int way = 0; way < 2; ++way) {
        HelpWindow help(QRect(0, 0, 600, 400));
        help.setWindowModality(Qt::ApplicationModal);
        // Unlike exec(), show() returns at once even for a modal dialog, so the test can go on to
        // close it.
        help.show();
        ASSERT_TRUE(help.isVisible());
        QSignalSpy finished(&help, &QDialog::finished);
        if (way == 0)
            help.closeButton()->click();
        else
            help.close();  // what the title bar's close control does
        EXPECT_FALSE(help.isVisible()) << way;
        // Exactly one signal: a second one would run whatever waits for the dialog's end twice.
        EXPECT_EQ(finished.count(), 1) << way;
    }
}

TEST_F(HelpWindowTest, AddressSettingIsUsedOnlyForSafeSchemes)
{
    // With no address stored, the bundled page is the default.
    EXPECT_EQ(HelpWindow::tutorialUrl(), HelpWindow::defaultTutorialUrl());
    QSettings().setValue("tutorialURL", "https://example.org/tutorial.html");
    EXPECT_EQ(HelpWindow::tutorialUrl(), QUrl("https://example.org/tutorial.html"));
    {
        HelpWindow help(QRect(0, 0, 600, 400));
        // With a web address set, the window's page has to contain that address.
        EXPECT_TRUE(help.webView()->toHtml().contains("https://example.org/tutorial.html"));
    }
    // A refused scheme falls back to the bundled page, so the result is still a usable address.
    for (const char* bad : {"javascript:alert(1)", "mailto:x@example.org", "smb://host/share"}) {
        QSettings().setValue("tutorialURL", bad);
        EXPECT_EQ(HelpWindow::tutorialUrl(), HelpWindow::defaultTutorialUrl()) << bad;
    }
}

// Receives the URLs that would go to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Qt calls the handler by the name given as a string, so this must stay a slot called open
    // that takes one URL.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(HelpWindowTest, OpenInBrowserHandsOverACopyOfTheBundledPage)
{
    UrlCatcher catcher;
    // Handlers apply to the whole process. Both schemes are caught so that no real browser starts,
    // and both are released at the end while the catcher still exists.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    EXPECT_TRUE(HelpWindow::openTutorialInBrowser());
    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    // A browser cannot read pages inside the program's resources, so a real file has to be handed
    // over.
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_TRUE(url.toLocalFile().endsWith("tutorial/index.html"));
    const QFileInfo index(url.toLocalFile());
    EXPECT_TRUE(index.exists());
    // The images must be copied next to the page as well, not just the page itself.
    EXPECT_TRUE(QFileInfo::exists(index.absoluteDir().filePath("mark.png")));

    QSettings().setValue("tutorialURL", "https://example.org/tutorial.html");
    EXPECT_TRUE(HelpWindow::openTutorialInBrowser());
    ASSERT_EQ(catcher.urls.size(), 2);
    // A configured web address is handed over unchanged, in place of a local copy.
    EXPECT_EQ(catcher.urls.at(1), QUrl("https://example.org/tutorial.html"));
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("https");
}

}  // namespace

#include "help_window_test.moc"
