// The tutorial window: its page, its bottom bar and the start-up preference.
#include <gtest/gtest.h>

#include "HelpWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTextDocument>

#include <sys/stat.h>

namespace {

class HelpWindowTest : public ::testing::Test {
protected:
    // QSettings writes to a store that outlasts the test, and the window reads its page address
    // from there. Clearing before and after keeps a value left by one test from changing the next.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

TEST_F(HelpWindowTest, ShowsTheBundledPageAboveTheBottomBar)
{
    HelpWindow help(QRect(100, 100, 800, 600));
    EXPECT_EQ(help.windowTitle(), QCoreApplication::applicationName() + " Tutorial");
    // With the settings cleared there is no address of the user's own, so the bundled page is
    // expected.
    EXPECT_EQ(help.webView()->source(), HelpWindow::defaultTutorialUrl());
    EXPECT_EQ(help.webView()->document()->metaInformation(QTextDocument::DocumentTitle), "Morvane Tutorial");
    // Every image the page names is bundled.
    const QString html = help.webView()->toHtml();
    for (const char* image : {"photo.png", "mark.png", "result.png", "modes.png"}) {
        EXPECT_TRUE(html.contains(image)) << image;
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(":/tutorial/") + image)) << image;
    }

    // Layout: page, then a 38-high bar with the box on the left and Close on the right.
    const QRect content = help.contentView()->geometry();
    // The height is taken from the laid-out content, not assumed to be 600; the positions below
    // are reckoned from it.
    EXPECT_EQ(content.width(), 800);
    EXPECT_EQ(help.webView()->geometry(), QRect(0, 0, 800, content.height() - 38));
    EXPECT_EQ(help.bottomBar()->geometry(), QRect(0, content.height() - 38, 800, 38));
    EXPECT_EQ(help.checkButton()->text(), " Don't show this on startup");
    EXPECT_FALSE(help.checkButton()->isChecked());
    EXPECT_EQ(help.checkButton()->geometry().x(), 32);
    EXPECT_EQ(help.closeButton()->text(), "Close");
    // In a content area 600 high the bar spans 562 to 600 and the button 567 to 595, which leaves
    // 5 above and below. Across, it runs from 695 to 755, 45 short of the right edge.
    EXPECT_EQ(help.closeButton()->geometry(), QRect(800 - 105, content.height() - 33, 60, 28));
}

TEST_F(HelpWindowTest, TickingWritesThePreferenceAtOnce)
{
    // No key is stored yet, and a missing key means that the window is shown.
    EXPECT_TRUE(HelpWindow::shouldShowAtStartup());
    HelpWindow help(QRect(0, 0, 600, 400));
    // click() acts as the user does and emits clicked(), which setChecked() would not.
    help.checkButton()->click();
    // Another reader (as the next start would be) sees it without the window closing.
    EXPECT_TRUE(QSettings().value("hideHelpWindow").toBool());
    EXPECT_FALSE(HelpWindow::shouldShowAtStartup());
    help.checkButton()->click();
    EXPECT_FALSE(QSettings().value("hideHelpWindow").toBool());
    // A missing key would also read as false, so this check proves that unticking stores the value
    // instead of removing it.
    EXPECT_TRUE(QSettings().contains("hideHelpWindow"));
    EXPECT_TRUE(HelpWindow::shouldShowAtStartup());
}

TEST_F(HelpWindowTest, CloseButtonAndTitleBarBothEndTheWindow)
{
    for (int way = 0; way < 2; ++way) {
        HelpWindow help(QRect(0, 0, 600, 400));
        // Shown with show(), not exec(), so the modal window does not hold the test in an event
        // loop of its own.
        help.setWindowModality(Qt::ApplicationModal);
        help.show();
        ASSERT_TRUE(help.isVisible());
        QSignalSpy finished(&help, &QDialog::finished);
        if (way == 0)
            help.closeButton()->click();
        else
            help.close();  // what the title bar's close control does
        EXPECT_FALSE(help.isVisible()) << way;
        // Exactly one signal either way: code waiting for the end of the dialog is neither left
        // out nor told twice.
        EXPECT_EQ(finished.count(), 1) << way;
    }
}

TEST_F(HelpWindowTest, AddressSettingIsUsedOnlyForSafeSchemes)
{
    EXPECT_EQ(HelpWindow::tutorialUrl(), HelpWindow::defaultTutorialUrl());
    QSettings().setValue("tutorialURL", "https://example.org/tutorial.html");
    EXPECT_EQ(HelpWindow::tutorialUrl(), QUrl("https://example.org/tutorial.html"));
    {
        HelpWindow help(QRect(0, 0, 600, 400));
        // QTextBrowser does not fetch web pages by itself, so the test looks for the address in
        // the shown page, not for remote content.
        EXPECT_TRUE(help.webView()->toHtml().contains("https://example.org/tutorial.html"));
    }
    // The setting stays stored as it is; the fallback happens when the address is read.
    for (const char* bad : {"javascript:alert(1)", "mailto:x@example.org", "smb://host/share"}) {
        QSettings().setValue("tutorialURL", bad);
        EXPECT_EQ(HelpWindow::tutorialUrl(), HelpWindow::defaultTutorialUrl()) << bad;
    }
}

// A local page that can not be shown falls back to the bundled page; one
// that can is shown as it is.
TEST_F(HelpWindowTest, AnUnreadablePageShowsTheBundledOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath("page.html");
    QFile pageFile(page);
    ASSERT_TRUE(pageFile.open(QIODevice::WriteOnly));
    // The title differs from that of the bundled page, so the checks can tell which of the two is
    // shown.
    pageFile.write("<html><head><title>Our Own Page</title></head><body><p>Hello</p></body></html>");
    // Closing flushes QFile's buffer, so the window reads the whole page.
    pageFile.close();
    {
        QSettings().setValue("tutorialURL", QUrl::fromLocalFile(page).toString());
        HelpWindow help(QRect(0, 0, 600, 400));
        EXPECT_EQ(help.webView()->source(), QUrl::fromLocalFile(page));
        EXPECT_EQ(help.webView()->document()->metaInformation(QTextDocument::DocumentTitle), "Our Own Page");
    }

    const QString empty = dir.filePath("empty.html");
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::WriteOnly));
    emptyFile.close();
    const QString fifo = dir.filePath("fifo.html");  // opening it to read would wait for a writer
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A folder whose name ends like a page: the name alone must not make it count as one.
    QDir(dir.path()).mkdir("folder.html");
    // Each address has an acceptable form but yields no page. The plain path has no scheme, unlike
    // the file URLs, and the last case shows that a qrc address is not taken on trust either.
    const struct {
        const char* name;
        QString address;
    } cases[] = {
        {"missing file", QUrl::fromLocalFile(dir.filePath("gone.html")).toString()},
        {"missing file, as a path", dir.filePath("gone.html")},
        {"empty file", QUrl::fromLocalFile(empty).toString()},
        {"FIFO", QUrl::fromLocalFile(fifo).toString()},
        {"folder", QUrl::fromLocalFile(dir.filePath("folder.html")).toString()},
        {"missing bundled page", "qrc:/tutorial/gone.html"},
    };
    for (const auto& c : cases) {
        QSettings().setValue("tutorialURL", c.address);
        HelpWindow help(QRect(0, 0, 600, 400));
        EXPECT_EQ(help.webView()->source(), HelpWindow::defaultTutorialUrl()) << c.name;
        EXPECT_EQ(help.webView()->document()->metaInformation(QTextDocument::DocumentTitle), "Morvane Tutorial")
            << c.name;
        // The right source and title could still go with a blank page, so some visible text is
        // required as well.
        EXPECT_FALSE(help.webView()->toPlainText().trimmed().isEmpty()) << c.name;
    }
}

// Receives the URLs that would go to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by its name through the meta-object, so it has to stay an
    // invokable slot taking one QUrl.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(HelpWindowTest, OpenInBrowserHandsOverACopyOfTheBundledPage)
{
    UrlCatcher catcher;
    // Diverts both schemes for the whole process, so that no real browser starts during the test.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    EXPECT_TRUE(HelpWindow::openTutorialInBrowser());
    // The handler runs inside the call, so the URL is already here without a turn of the event
    // loop.
    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_TRUE(url.toLocalFile().endsWith("tutorial/index.html"));
    const QFileInfo index(url.toLocalFile());
    EXPECT_TRUE(index.exists());
    // A browser cannot read the program's embedded resources, so the images have to lie on disk
    // beside the copied page.
    EXPECT_TRUE(QFileInfo::exists(index.absoluteDir().filePath("mark.png")));

    QSettings().setValue("tutorialURL", "https://example.org/tutorial.html");
    EXPECT_TRUE(HelpWindow::openTutorialInBrowser());
    ASSERT_EQ(catcher.urls.size(), 2);
    // An address from the settings is handed over unchanged, with no local copy in between.
    EXPECT_EQ(catcher.urls.at(1), QUrl("https://example.org/tutorial.html"));
    // The handlers point at the local catcher, so they are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("https");
}

}  // namespace

#include "help_window_test.moc"
