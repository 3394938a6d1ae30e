/*
 * Builds the tutorial window and settles which page it shows. The static functions read the
 * settings afresh on each call and need no window, so start-up code and a menu can use them alone.
 * Construction registers the page resources, then creates the widgets, loads the page and places
 * everything; later resizes only repeat the placing. For the browser, the bundled page is first
 * written out as ordinary files, and a bundled address is translated to its copy.
 */
#include "HelpWindow.h"

#include "KVImages.h"
#include "MyScrollers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

const QColor kBarColor(64, 64, 64);  // calibrated white 0.25

// A button whose image fills it, with its title drawn over the image.
class ImageTitleButton : public QAbstractButton {
public:
    explicit ImageTitleButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool enabled = isEnabled();
        // QIcon may hand back a pixmap smaller than asked for but never enlarges one, so the
        // drawing below stretches it to the button. A null pixmap means there is no image, and a
        // flat grey that lightens while pressed stands in.
        const QPixmap image = icon().pixmap(size(), enabled ? QIcon::Normal : QIcon::Disabled);
        if (!image.isNull())
            p.drawPixmap(rect(), image);  // scaled in each axis on its own
        else
            p.fillRect(rect(), isDown() ? QColor(90, 90, 90) : QColor(80, 80, 80));
        p.setPen(enabled ? QColor(Qt::white) : QColor(255, 255, 255, 90));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Limits what a stored address can launch: other schemes, such as mailto, are refused. The scheme
// is compared in lower case.
bool isOpenableScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
           && (scheme == QLatin1String("qrc") || scheme == QLatin1String("file") || scheme == QLatin1String("http")
               || scheme == QLatin1String("https"));
}

}  // namespace

// The page lives in this static library's resources; they are registered
// on first use, wherever the library is linked.
static void initTutorialResources()
{
    static const bool done = [] {
        // Q_INIT_RESOURCE can't be used inside a namespace, so this function stands outside the
        // unnamed one. The static initialiser runs it once, however many callers there are.
        Q_INIT_RESOURCE(tutorial);
        return true;
    }();
    (void)done;
}

HelpWindow::HelpWindow(const QRect& contentRect, QWidget* parent) : QDialog(parent)
{
    initTutorialResources();
    setObjectName(QStringLiteral("HelpWindow"));
    // An empty rectangle is not valid and leaves the size to Qt. The geometry is set before the
    // views are built, so their first layout already uses the final size.
    if (contentRect.isValid())
        setGeometry(contentRect);
    initViews();
}

HelpWindow::~HelpWindow() = default;

QUrl HelpWindow::defaultTutorialUrl()
{
    return QUrl(QStringLiteral("qrc:/tutorial/index.html"));
}

QUrl HelpWindow::tutorialUrl()
{
    const QSettings settings;
    // fromUserInput completes loosely typed values: "example.com/help" becomes an http address and
    // an absolute path becomes a file address. An empty value gives an invalid URL, which falls
    // through to the bundled page.
    const QUrl url = QUrl::fromUserInput(settings.value(QLatin1String(kTutorialUrlKey)).toString());
    if (settings.contains(QLatin1String(kTutorialUrlKey)) && isOpenableScheme(url))
        return url;
    return defaultTutorialUrl();
}

bool HelpWindow::shouldShowAtStartup()
{
    // With no stored value the default is false, so a first start shows the tutorial.
    return !QSettings().value(QLatin1String(kHideHelpWindowKey), false).toBool();
}

QUrl HelpWindow::exportBundledTutorial()
{
    // Static callers may come here before any window exists, so the resources are registered here
    // too; otherwise the iterator would find nothing.
    initTutorialResources();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return {};
    const QString target = QDir(base).filePath(QStringLiteral("tutorial"));
    QDirIterator it(QStringLiteral(":/tutorial"), QDir::Files, QDirIterator::Subdirectories);
    bool any = false;
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the folder structure, so relative links between pages still work:
        // ":/tutorial/img/a.png" becomes "img/a.png" under the target folder.
        const QString relative = source.mid(QStringLiteral(":/tutorial/").size());
        const QString destination = QDir(target).filePath(relative);
        if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
            return {};
        // QFile::copy refuses to overwrite, so the copy from an earlier run has to go first.
        QFile::remove(destination);
        if (!QFile::copy(source, destination))
            return {};
        // Copies of resource files come out read-only. Making them writable by the owner lets a
        // later run replace them.
        QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        any = true;
    }
    if (!any)
        return {};
    return QUrl::fromLocalFile(QDir(target).filePath(QStringLiteral("index.html")));
}

bool HelpWindow::openTutorialInBrowser()
{
    QUrl url = tutorialUrl();
    if (url.scheme() == QLatin1String("qrc")) {
        const QString path = url.path();
        url = exportBundledTutorial();
        if (url.isEmpty())
            return false;
        // A page other than the index keeps its place in the copied folder. "/tutorial/" is 10
        // characters long, so "/tutorial/a/b.html" gives "a/b.html" beside the copied index. A qrc
        // path outside that folder opens the index.
        if (path != QLatin1String("/tutorial/index.html") && path.startsWith(QLatin1String("/tutorial/")))
            url = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteDir().filePath(path.mid(10)));
    }
    return QDesktopServices::openUrl(url);
}

void HelpWindow::initViews()
{
    setWindowTitle(QStringLiteral("%1 Tutorial").arg(QCoreApplication::applicationName()));

    m_root = new QWidget(this);
    m_root->setObjectName(QStringLiteral("contentView"));

    m_webView = new QTextBrowser(m_root);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_webView->setOpenExternalLinks(true);
    m_webView->setFrameShape(QFrame::NoFrame);
    // The view takes ownership of the scroll bars, so nothing here deletes them.
    m_webView->setVerticalScrollBar(new MyVerticalScroller);
    m_webView->setHorizontalScrollBar(new MyHorizontalScroller);
    const QUrl url = tutorialUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file")) {
        // A page that can not be read shows the bundled one instead of a blank view.
        if (!showLocalPage(url) && !showLocalPage(defaultTutorialUrl()))
            m_webView->setHtml(QStringLiteral("<p>The tutorial page could not be shown.</p>"));
    } else {
        // The view reads local pages only; a page on the web opens in the browser.
        m_webView->setHtml(QStringLiteral("<p>The tutorial is on the web: <a href=\"%1\">%1</a></p>")
                               .arg(url.toString().toHtmlEscaped()));
    }

    m_bottomBar = new QLabel(m_root);
    m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
    m_bottomBar->setScaledContents(true);

    m_checkButton = new QCheckBox(QStringLiteral(" Don't show this on startup"), m_root);
    m_checkButton->setObjectName(QStringLiteral("m_checkButton"));
    QPalette pal = m_checkButton->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::white);
    m_checkButton->setPalette(pal);
    m_checkButton->setChecked(false);
    // Connected after the starting state is set, so building the window writes no preference.
    connect(m_checkButton, &QCheckBox::toggled, this, [this](bool on) { setHideHelpWindow(on); });

    auto* close = new ImageTitleButton(m_root);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("Close"));
    close->setIcon(KVImages::icon(QStringLiteral("mat-close.png")));
    connect(close, &QAbstractButton::clicked, this, [this] { closeHelpWindow(); });
    m_closeButton = close;

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, kBarColor);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    layoutViews();
}

bool HelpWindow::showLocalPage(const QUrl& url)
{
    // Only a plain file is opened: reading a FIFO or a device could block for good.
    const QString path = url.scheme().toLower() == QLatin1String("qrc") ? QLatin1Char(':') + url.path()
                                                                         : url.toLocalFile();
    // The checks come before the open because opening is what could block. The open itself only
    // proves that the file is readable; the view then loads the page by its URL.
    const QFileInfo info(path);
    QFile file(path);
    if (path.isEmpty() || !info.isFile() || info.size() == 0 || !file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    m_webView->setSource(url);
    // A file with bytes in it can still yield an empty document, which counts as a failure so that
    // the caller falls back.
    return !m_webView->document()->isEmpty();
}

void HelpWindow::layoutViews()
{
    // A resize can arrive before initViews has created the widgets.
    if (!m_root)
        return;
    const int w = width();
    // For a height of 500 the content is 478 high, the page takes 440 and the bar the last 38. The
    // clamps keep heights from going negative in a tiny window.
    const int h = std::max(0, height() - kTitleStripHeight);
    m_root->setGeometry(0, kTitleStripHeight, w, h);
    const int barTop = std::max(0, h - kBottomBarHeight);
    m_webView->setGeometry(0, 0, w, barTop);
    m_bottomBar->setGeometry(0, barTop, w, kBottomBarHeight);
    if (w > 0) {
        QPixmap bar(w, kBottomBarHeight);
        bar.fill(kBarColor);
        m_bottomBar->setPixmap(bar);
    }
    m_checkButton->setGeometry(32, barTop, 400, kBottomBarHeight);
    m_closeButton->setGeometry(w - 105, barTop + 5, 60, 28);
    m_checkButton->raise();
    // Below a width of 537 the check box (32 to 432) reaches under the button at w - 105. Raised
    // last, the button stays clickable.
    m_closeButton->raise();
}

void HelpWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutViews();
}

void HelpWindow::setHideHelpWindow(bool hide)
{
    QSettings settings;
    settings.setValue(QLatin1String(kHideHelpWindowKey), hide);
    settings.sync();
}

void HelpWindow::closeHelpWindow()
{
    close();
}

void HelpWindow::hideCheckButton(bool hide)
{
    if (m_checkButton)
        m_checkButton->setVisible(!hide);
}
