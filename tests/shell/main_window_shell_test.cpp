// The main window's zoom, scrolling, layout, saving, drops, tutorial, quit
// question and look, offscreen with a scripted engine.
#include <gtest/gtest.h>

#include "../app/fake_engine.h"

#include "AppDelegate.h"
#include "HelpWindow.h"
#include "MainWindowController.h"
#include "MySegmentedCell.h"
#include "MyTitleView.h"

#include "QPImageDataSource.h"
#include "QPSavePanelAccessoryViewController.h"
#include "QPScrollViews.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::settle;
using windowtest::waitUntil;
using windowtest::whenVisible;

// The three colours lie far apart, so one pixel tells which picture it came from. Red alone is 20
// in the picture, 230 in the marker and 200 in the result, well beyond the tolerances of 2 and 12
// used below.
const QRgb kPicture = qRgb(20, 160, 60);
const QRgb kMarker = qRgb(230, 30, 30);
const QRgb kResult = qRgb(200, 40, 90);

// A plain picture with a red block in its top-left corner.
QString writePicture(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kPicture);
    // Integer division sets the marker's size: a 240 by 180 picture gets a block of 48 by 36 and a
    // 400 by 300 one gets 80 by 60. Probes at (5, 5) or (10, 10) land in it, while the picture's
    // middle stays clear of it.
    for (int y = 0; y < h / 5; ++y)
        for (int x = 0; x < w / 5; ++x)
            image.setPixel(x, y, kMarker);
    const QString path = dir.filePath(name);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function has to return the path.
    EXPECT_TRUE(image.save(path));
    return path;
}

// Switches that a test flips on the main thread while a fill may be reading them on another, hence
// the atomics. Set them before starting the fill they are meant for, since a run reads each one at
// its own point along the way.
struct Script {
    std::atomic<bool> recolour{false};         // results in kResult instead of the picture
    std::atomic<bool> holdAfterResult{false};  // the run goes on after its first result
};

// Builds the engine's behaviour for both kinds of run. The analysis pass makes two callbacks
// without a picture and returns; any other pass delivers one full picture and may then hold. The
// script is captured by reference and must outlive the engine, which the fixture's member order
// provides.
FakeEngine::Behaviour scripted(Script& script)
{
    return [&script](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                     InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            cb(50, 0, 0, nullptr, p->userData);
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        // The picture as handed over (engine row order), or one colour.
        std::vector<unsigned char> result(rgba, rgba + static_cast<std::size_t>(rows) * cols * 4);
        // Works on the copy, so the buffer handed to the engine stays as it was. Each pixel is
        // four bytes, red, green, blue and alpha, with alpha set to 255 to keep the result opaque.
        if (script.recolour)
            for (std::size_t i = 0; i < result.size(); i += 4) {
                result[i] = qRed(kResult);
                result[i + 1] = qGreen(kResult);
                result[i + 2] = qBlue(kResult);
                result[i + 3] = 255;
            }
        // The callback takes columns before rows, the reverse of this function's own parameters.
        // Swapping them would go unnoticed with a square picture and shear any other.
        cb(1, cols, rows, result.data(), p->userData);
        // Holding comes after the delivery, which gives tests a state where a result exists while
        // its fill is still running. The hold ends when the engine is opened or the run is
        // cancelled.
        if (script.holdAfterResult)
            self.holdUntilOpenOrCancelled(p);
    };
}

// Presses the first button whose text matches exactly. It returns straight after the click, as the
// click may close the dialog that owns the buttons. When nothing matches, the test is marked as
// failed but goes on.
void clickButton(QWidget* parent, const QString& text)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Gives each test a fresh scratch folder, script and engine; the window is made on demand, since
// some tests let an AppDelegate create its own. Members are destroyed in reverse order, so the
// window goes before the engine, and the engine before the script it refers to.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings;
        settings.clear();
        // Keeps the tutorial away from tests that start an AppDelegate for other reasons. It is
        // application modal and would stand in the way of the main window; the tutorial test turns
        // it back on.
        settings.setValue("hideHelpWindow", true);
        settings.sync();
        engine = std::make_unique<FakeEngine>(scripted(script));
    }
    void TearDown() override
    {
        // Releases a fill that is still held before the window is destroyed, so that a test which
        // stopped early at a failed ASSERT leaves no run waiting inside the engine.
        if (engine)
            engine->open();
        window.reset();
        QSettings().clear();
    }

    // The returned reference is good until the next call or TearDown, as both replace or destroy
    // the window. The short settle lets the show and resize events take effect before a test
    // measures anything.
    MainWindowController& makeWindow(int w = 1280, int h = 800)
    {
        window = std::make_unique<MainWindowController>(engine->function());
        window->resize(w, h);
        window->show();
        settle(20);
        return *window;
    }

    // Opens the picture, waits for the analysis, then lets one fill deliver.
    void openWithResult(const QString& path)
    {
        // A failed ASSERT in here leaves this helper but not the calling test, which then carries
        // on with a window that has no result.
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(path)));
        ASSERT_TRUE(waitUntil([&] { return window->isPreProcessSucceeded(); }));
        // Opening alone brings just the analysis, which delivers no picture. This call starts the
        // pass that does, and canSave() turning true shows that its result has reached the window.
        window->clearToolClicked();  // re-runs the fill
        ASSERT_TRUE(waitUntil([&] { return window->canSave(); }));
    }

    QTemporaryDir dir;
    Script script;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

// The middle of what the clip view shows, in picture units rather than screen pixels, so it can be
// compared across zoom factors. Bounds starting at x 300 with a width of 640 give 620.
QPointF visibleCentre(const QPCenteringClipView* clip)
{
    const mv::Rect b = clip->bounds();
    return QPointF(b.x + b.width / 2, b.y + b.height / 2);
}

// --- Zoom and scrolling --------------------------------------------------------

TEST_F(ShellTest, ZoomKeepsBothViewsAtOneFactorAndTheVisibleCentre)
{
    MainWindowController& w = makeWindow();
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "big.png", 1600, 1200))));
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnFitScreen), "1b1.png");
    // The picture is wider than a pane of the 1280 pixel window, so fitting has to shrink it. The
    // value is kept to check at the end that fitting again gives the same factor.
    const float fit = w.m_fScaleFactor.get();
    EXPECT_LT(fit, 1.0f);

    // One to one; both views follow, the button now offers fit.
    w.m_btnFitScreen->click();
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnFitScreen), "fit.png");
    EXPECT_DOUBLE_EQ(w._scrollViewOriginal->scaleFactor(), 1.0);
    EXPECT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), 1.0);

    // Scrolling one side moves the other to the same place, either way round,
    // and nothing bounces back.
    QSignalSpy sourceMoves(w.m_clipView, &QPCenteringClipView::boundsChanged);
    QSignalSpy resultMoves(w.m_pResultClipView, &QPCenteringClipView::boundsChanged);
    w.m_clipView->scrollToPoint(QPointF(300, 200));
    EXPECT_EQ(w.m_pResultClipView->bounds().x, 300);
    EXPECT_EQ(w.m_pResultClipView->bounds().y, 200);
    EXPECT_EQ(sourceMoves.count(), 1);
    EXPECT_EQ(resultMoves.count(), 1);
    w.m_pResultClipView->scrollToPoint(QPointF(500, 300));
    EXPECT_EQ(w.m_clipView->bounds().x, 500);
    EXPECT_EQ(w.m_clipView->bounds().y, 300);
    EXPECT_FALSE(w.m_originalViewIsMoving || w.m_resultViewIsMoving);

    // Zooming in and out keeps the middle of the view where it was, on both sides.
    const QPointF centre = visibleCentre(w.m_clipView);
    for (QToolButton* button : {w.m_btnZoomIn, w.m_btnZoomIn, w.m_btnZoomOut, w.m_btnZoomOut, w.m_btnZoomOut}) {
        button->click();
        const double f = w.m_fScaleFactor.get();
        ASSERT_DOUBLE_EQ(w._scrollViewOriginal->scaleFactor(), f);
        ASSERT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), f);
        const QPointF source = visibleCentre(w.m_clipView);
        const QPointF result = visibleCentre(w.m_pResultClipView);
        EXPECT_NEAR(source.x(), centre.x(), 1.0) << f;
        EXPECT_NEAR(source.y(), centre.y(), 1.0) << f;
        EXPECT_NEAR(result.x(), source.x(), 1.0) << f;
        EXPECT_NEAR(result.y(), source.y(), 1.0) << f;
    }

    // Down to the minimum and no further.
    for (int i = 0; i < 15; ++i)
        w.zoomOut();
    EXPECT_FLOAT_EQ(w.m_fScaleFactor.get(), 0.05f);
    // The factor is stored as a float, and 0.05f widened to double is not the double 0.05.
    // Comparing with the widened value keeps the exact check meaningful.
    EXPECT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), double(0.05f));

    // The slider sets a factor for both views; its bounds follow the zoom's.
    EXPECT_EQ(w.m_sliderZoom->minimum(), 5);
    EXPECT_EQ(w.m_sliderZoom->maximum(), 400);
    // The slider counts in percent: 250 becomes a factor of 2.5, and its lower end of 5 matches
    // the minimum factor 0.05 reached above.
    w.m_sliderZoom->setValue(250);
    EXPECT_FLOAT_EQ(w.m_fScaleFactor.get(), 2.5f);
    EXPECT_DOUBLE_EQ(w._scrollViewOriginal->scaleFactor(), 2.5);
    EXPECT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), 2.5);

    // Back to fit: the fit scale again, the button offers 1:1.
    w.fitScreen();
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnFitScreen), "1b1.png");
    EXPECT_FLOAT_EQ(w.m_fScaleFactor.get(), fit);
    EXPECT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), double(fit));
}

// The tutorial tells the zoom keys by the shortcuts the View menu binds, and
// pressing them on the window zooms in and out.
TEST_F(ShellTest, TheTutorialNamesTheZoomKeysThatZoom)
{
    MainWindowController& w = makeWindow();
    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(writePicture(dir, "big.png", 1600, 1200))));
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));

    // Taken from the menu item rather than written out here, so the test follows a changed binding
    // and fails if the tutorial text does not. The native form is the spelling a user sees on this
    // platform.
    const QString in = w.m_zoomInMenuItem->shortcut().toString(QKeySequence::NativeText);
    const QString out = w.m_zoomOutMenuItem->shortcut().toString(QKeySequence::NativeText);
    ASSERT_FALSE(in.isEmpty());
    ASSERT_FALSE(out.isEmpty());
    HelpWindow help(QRect(0, 0, 600, 400));
    const QString page = help.webView()->toPlainText();
    EXPECT_TRUE(page.contains(in)) << in.toStdString() << " not in the tutorial";
    EXPECT_TRUE(page.contains(out)) << out.toStdString() << " not in the tutorial";

    w.activateWindow();
    // Menu shortcuts respond in the active window, so the key presses below would do nothing
    // before activation has gone through.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const float before = w.m_fScaleFactor.get();
    const QKeyCombination zoomIn = w.m_zoomInMenuItem->shortcut()[0];
    QTest::keyClick(&w, zoomIn.key(), zoomIn.keyboardModifiers());
    EXPECT_GT(w.m_fScaleFactor.get(), before);
    const float zoomed = w.m_fScaleFactor.get();
    const QKeyCombination zoomOut = w.m_zoomOutMenuItem->shortcut()[0];
    QTest::keyClick(&w, zoomOut.key(), zoomOut.keyboardModifiers());
    EXPECT_LT(w.m_fScaleFactor.get(), zoomed);
}

// Without a picture there is nothing to fit: the factor stays 1 and the button keeps its fit
// image. Zooming in must then leave both scroll views at 1.0; what it does to the stored factor is
// left unchecked.
TEST_F(ShellTest, ZoomBeforeAnyPictureTouchesNoView)
{
    MainWindowController& w = makeWindow();
    w.fitScreen();
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnFitScreen), "fit.png");
    EXPECT_FLOAT_EQ(w.m_fScaleFactor.get(), 1.0f);
    w.zoomIn();
    EXPECT_DOUBLE_EQ(w._scrollViewOriginal->scaleFactor(), 1.0);
    EXPECT_DOUBLE_EQ(w.m_pResultScrollView->scaleFactor(), 1.0);
}

TEST_F(ShellTest, PanesAndModeSegmentsFollowTheWidth)
{
    MainWindowController& w = makeWindow();
    // Odd and even widths, because one pixel goes to the divider. At 1001 the remaining 1000 split
    // into 500 and 500; at 1280 the remaining 1279 cannot split evenly, so the panes may differ by
    // one.
    for (int width : {1280, 1001, 1000, 1111, 1500}) {
        w.resize(width, 800);
        settle(10);
        const int W = w.m_panesView->width();
        ASSERT_EQ(W, w.width()) << width;
        const QRect source = w.m_orignialBackgroundView->geometry();
        const QRect result = w.m_resultBackgroundView->geometry();
        EXPECT_EQ(source.x(), 0) << width;
        EXPECT_EQ(result.x(), source.width() + 1) << width;
        EXPECT_EQ(result.x() + result.width(), W) << "the result pane ends at the edge, " << width;
        EXPECT_LE(std::abs(result.width() - source.width()), 1) << width;
        // The result's scroll view lies inside the window too.
        const QRect inWindow(w.m_pResultScrollView->mapTo(&w, QPoint(0, 0)), w.m_pResultScrollView->size());
        // QRect::right() is the last pixel inside the rectangle, not the one after it, hence the
        // width less one.
        EXPECT_LE(inWindow.right(), w.width() - 1) << width;
        // The clip size for fitting is measured at every size.
        EXPECT_EQ(w.clipViewSize(), QSizeF(w.m_clipView->size())) << width;

        // Four segments, one pixel apart, the row centred in the right half.
        const int bw = w.m_pAutoModeButton->width();
        const int x0 = w.m_pAutoModeButton->x();
        EXPECT_EQ(x0, KVWindowLayout::modeRowX(W, bw)) << width;
        EXPECT_GE(x0, W / 2) << width;
        // Each segment starts one button width plus a gap pixel after the one before. With buttons
        // 80 wide the offsets from the first are 81, 162 and 243.
        EXPECT_EQ(w.m_pHorizontalModeButton->x(), x0 + bw + 1);
        EXPECT_EQ(w.m_pVertivalModeButton->x(), x0 + 2 * (bw + 1));
        EXPECT_EQ(w.m_pSkewModeButton->x(), x0 + 3 * (bw + 1));
        EXPECT_LE(w.m_pSkewModeButton->geometry().right(), W - 1);
    }
}

// --- Saving -------------------------------------------------------------------

// Saves through the panel: picks the type in the accessory, types the name, confirms.
void saveThroughPanel(MainWindowController& w, const QString& type, const QString& path, QString* note = nullptr)
{
    // Set up before saveImage() is called, because it acts on the panel once that is showing. Type
    // and path are captured by value; the note is a pointer and must stay valid until the panel
    // has been handled.
    whenVisible("savePanel", [type, path, note](QWidget* panel) {
        auto* dialog = qobject_cast<QFileDialog*>(panel);
        auto* popUp = dialog->findChild<QComboBox*>("fileTypeButton");
        ASSERT_NE(popUp, nullptr);
        if (note) {
            auto* label = dialog->findChild<QLabel*>("noteLabel");
            *note = label && label->isVisible() ? label->text() : QString();
        }
        popUp->setCurrentIndex(popUp->findText(type));
        // Setting the index in code does not emit activated(), which Qt keeps for a choice made by
        // the user, so it is sent by hand to make the panel react to the type.
        Q_EMIT popUp->activated(popUp->currentIndex());
        // An empty path stands for pressing Cancel, which lets a test read the note without
        // writing a file.
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // As typed by the user into the name field.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // QFileDialog::accept() is protected, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    w.saveImage();
}

TEST_F(ShellTest, NothingCanBeSavedBeforeAResult)
{
    MainWindowController& w = makeWindow();
    EXPECT_FALSE(w.m_btnSave->isEnabled());
    EXPECT_FALSE(w.m_saveMenuItem->isEnabled());
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "p.png", 240, 180))));
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
    EXPECT_FALSE(w.canSave());
    EXPECT_FALSE(w.m_btnSave->isEnabled());
    EXPECT_FALSE(w.m_saveMenuItem->isEnabled());
    w.saveImage();  // no panel comes up, nothing happens
    // No accessory controller means that the panel was not even built, although saveImage() was
    // called directly, past the disabled button and menu item.
    EXPECT_EQ(w.savePanelAccessoryViewController(), nullptr);

    w.clearToolClicked();
    ASSERT_TRUE(waitUntil([&] { return w.canSave(); }));
    EXPECT_TRUE(w.m_btnSave->isEnabled());
    EXPECT_TRUE(w.m_saveMenuItem->isEnabled());
    // Pressing on the canvas drops the kept result: no saving until the next one.
    w.QPPaintViewMouseDown();
    EXPECT_FALSE(w.m_btnSave->isEnabled());
}

TEST_F(ShellTest, SavedFilesKeepThePicturesSizeAndOrientation)
{
    MainWindowController& w = makeWindow();
    openWithResult(writePicture(dir, "p.png", 240, 180));
    const std::pair<const char*, const char*> types[] = {
        {"PNG", "png"}, {"JPEG", "jpg"}, {"GIF", "gif"}, {"BMP", "bmp"}, {"TIFF", "tif"}};
    for (const auto& [title, ext] : types) {
        // Typed without an extension: the chosen type supplies it.
        const QString typed = dir.filePath(QStringLiteral("saved_") + QLatin1String(ext));
        saveThroughPanel(w, title, typed);
        const QString path = typed + "." + ext;
        ASSERT_TRUE(QFile::exists(path)) << ext << " " << QDir(dir.path()).entryList(QDir::Files).join(",").toStdString();
        const QImage read(path);
        ASSERT_FALSE(read.isNull()) << ext;
        EXPECT_EQ(read.size(), QSize(240, 180)) << ext;
        const QRgb corner = read.pixel(5, 5);
        const QRgb middle = read.pixel(120, 120);
        // The tolerance leaves room for JPEG's losses and GIF's palette. A picture saved upside
        // down would still fail clearly, with the green picture's red of 20 here in place of 230.
        EXPECT_NEAR(qRed(corner), qRed(kMarker), 12) << ext << ": the marker stays top left";
        EXPECT_NEAR(qGreen(corner), qGreen(kMarker), 12) << ext;
        EXPECT_NEAR(qGreen(middle), qGreen(kPicture), 12) << ext;
        EXPECT_NEAR(qRed(middle), qRed(kPicture), 12) << ext;
    }
    EXPECT_EQ(w.lastAlert(), nullptr);
}

TEST_F(ShellTest, SavingWritesTheNewestResultAndSaysSoDuringARun)
{
    MainWindowController& w = makeWindow();
    openWithResult(writePicture(dir, "p.png", 240, 180));
    QString note;
    saveThroughPanel(w, "PNG", QString(), &note);  // cancelled
    EXPECT_TRUE(note.isEmpty());

    // A fill that has delivered one result and is still going.
    script.recolour = true;
    script.holdAfterResult = true;
    w.clearToolClicked();
    ASSERT_TRUE(engine->waitUntilHeld());
    // canSave() alone is not enough, since the previous fill's result may still satisfy it. The
    // red value changes from 20 to 200 once the new result has arrived.
    ASSERT_TRUE(waitUntil([&] { return w.canSave() && w.resultImages().back()->bitmap.pixel(120, 120).r == qRed(kResult); }));
    ASSERT_TRUE(w.isFillRunning());
    const QString path = dir.filePath("during.png");
    saveThroughPanel(w, "PNG", path, &note);
    EXPECT_FALSE(note.isEmpty());
    const QImage read(path);
    ASSERT_FALSE(read.isNull());
    // Compared exactly, which PNG allows because it is lossless.
    EXPECT_EQ(read.pixel(120, 120), kResult);
    engine->open();
}

TEST_F(ShellTest, AFailedWriteIsReportedAndLeavesNoFile)
{
    MainWindowController& w = makeWindow();
    openWithResult(writePicture(dir, "p.png", 240, 180));
    const QString path = dir.filePath("missing/folder/out.png");
    saveThroughPanel(w, "PNG", path);
    ASSERT_NE(w.lastAlert(), nullptr);
    EXPECT_EQ(w.lastAlert()->text(), "The result could not be saved.");
    EXPECT_FALSE(w.lastAlert()->informativeText().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    w.lastAlert()->close();
}

// --- Drops --------------------------------------------------------------------

bool enter(QWidget* target, const QStringList& paths)
{
    // The event keeps just a pointer to this data, so it has to live until sendEvent() returns, by
    // which time the target has handled the event.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

bool drop(QWidget* target, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

TEST_F(ShellTest, EveryDropTargetOfTheWindowUsesTheOneRule)
{
    MainWindowController& w = makeWindow();
    const QString good = writePicture(dir, "x.PNG", 80, 60);
    const QString other = writePicture(dir, "y.png", 80, 60);
    const QString gif = dir.filePath("anim.gif");
    QFile(gif).open(QIODevice::WriteOnly);
    for (QWidget* target : {static_cast<QWidget*>(w.m_dragDropView), w.m_resultBackgroundView,
                            static_cast<QWidget*>(&w)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        EXPECT_FALSE(enter(target, {good, other}));
        EXPECT_FALSE(enter(target, {gif}));
        // Dragging over a target decides on acceptance and must not open anything yet.
        EXPECT_EQ(w.dataSource(), nullptr);
        EXPECT_TRUE(enter(target, {good}));
    }
    // The drop itself checks again (a drag may change on the way).
    EXPECT_FALSE(drop(w.m_resultBackgroundView, {good, other}));
    EXPECT_EQ(w.dataSource(), nullptr);
    EXPECT_TRUE(enter(w.m_resultBackgroundView, {good}));
    EXPECT_TRUE(drop(w.m_resultBackgroundView, {good}));
    // Opening finishes some time after the drop was accepted, so both the data source and the end
    // of opening are waited for.
    ASSERT_TRUE(waitUntil([&] { return w.dataSource() != nullptr && !w.isOpening(); }));
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "x.PNG");
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
}

TEST_F(ShellTest, AnUndecodableDroppedFileIsReportedAndNothingBreaks)
{
    MainWindowController& w = makeWindow();
    const QString bad = dir.filePath("broken.png");
    {
        // The inner scope closes the file and flushes it to disk before the window reads it. The
        // content starts with the PNG signature and then breaks off into plain text, so the file
        // looks like a PNG until it is decoded.
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n this is not a picture");
    }
    // Entering and dropping succeed even for this file, as neither decodes it. The failure shows
    // up later, while opening, and arrives as an alert.
    EXPECT_TRUE(enter(w.m_dragDropView, {bad}));
    EXPECT_TRUE(drop(w.m_dragDropView, {bad}));
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr && !w.isOpening(); }));
    EXPECT_EQ(w.lastAlert()->text(), "The file can not be opened.");
    EXPECT_EQ(w.dataSource(), nullptr);
    EXPECT_TRUE(w.m_dragDropView->isVisible());
    EXPECT_FALSE(w.canSave());
    w.lastAlert()->close();

    // The window goes on working.
    const QString fine = writePicture(dir, "fine.png", 80, 60);
    EXPECT_TRUE(enter(w.m_dragDropView, {fine}));
    EXPECT_TRUE(drop(w.m_dragDropView, {fine}));
    ASSERT_TRUE(waitUntil([&] { return w.dataSource() != nullptr && !w.isOpening(); }));
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
}

// --- Tutorial and quitting ------------------------------------------------------

TEST_F(ShellTest, TutorialAppearsAboutHalfASecondAfterStartUnlessTurnedOff)
{
    {
        // Overrides the preference written by SetUp. The enclosing scope ends the first delegate
        // and its window before the second start is tried.
        QSettings().setValue("hideHelpWindow", false);
        AppDelegate delegate(engine->function());
        delegate.applicationDidFinishLaunching();
        MainWindowController* w = delegate.window();
        settle(250);
        EXPECT_EQ(w->helpWindow(), nullptr) << "too early";
        ASSERT_TRUE(waitUntil([&] { return w->helpWindow() && w->helpWindow()->isVisible(); }, 3000));
        HelpWindow* help = w->helpWindow();
        EXPECT_EQ(help->windowModality(), Qt::ApplicationModal);
        auto* title = help->findChild<MyTitleView*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->m_windowTitle(), "Morvane Tutorial");
        // Centred over the main window at four fifths of its size.
        const QRect frame = w->geometry();
        // Integer arithmetic, matching the window's own rounding: a frame of 1280 by 800 gives
        // 1024 by 640.
        EXPECT_EQ(help->geometry().size(), QSize(frame.width() * 4 / 5, frame.height() * 4 / 5));
        // Ticking the box writes the preference at once; closing ends the window.
        help->checkButton()->click();
        EXPECT_TRUE(QSettings().value("hideHelpWindow").toBool());
        help->closeButton()->click();
        ASSERT_TRUE(waitUntil([&] { return w->helpWindow() == nullptr; }));
    }
    {
        // The next start shows none.
        AppDelegate delegate(engine->function());
        delegate.applicationDidFinishLaunching();
        // Waits more than twice the usual delay, so a tutorial that was merely late would still be
        // noticed.
        settle(1200);
        EXPECT_EQ(delegate.window()->helpWindow(), nullptr);
    }
}

TEST_F(ShellTest, QuitQuestionCancelKeepsEverythingQuitEndsARunningFillCleanly)
{
    AppDelegate delegate(engine->function());
    const QString path = writePicture(dir, "p.png", 240, 180);
    delegate.applicationDidFinishLaunching(path);
    MainWindowController* w = delegate.window();
    ASSERT_TRUE(w->asksBeforeClosing());
    ASSERT_TRUE(waitUntil([&] { return w->isPreProcessSucceeded(); }));
    QPImageDataSource* model = w->dataSource();

    QString text, informative;
    QStringList buttons;
    // Capturing the locals by reference works because close() does not return until the question
    // has been answered. The texts are read before Cancel is clicked, as the click ends the box.
    whenVisible("quitAlert", [&](QWidget* alert) {
        auto* box = qobject_cast<QMessageBox*>(alert);
        text = box->text();
        informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        clickButton(box, "Cancel");
    });
    EXPECT_FALSE(w->close());
    EXPECT_EQ(text, "Quit the app?");
    EXPECT_EQ(informative, "Are you sure you want to quit the app?");
    // The order of buttons in a message box depends on the platform's style, so the texts are
    // sorted before comparing.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Quit"}));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->dataSource(), model);

    // Quit while a fill is running inside the engine.
    script.holdAfterResult = true;
    w->clearToolClicked();
    ASSERT_TRUE(engine->waitUntilHeld());
    // A shared pointer of its own keeps the request readable after the window has closed.
    std::shared_ptr<KVThreadInfo> running = w->requests().back();
    whenVisible("quitAlert", [](QWidget* alert) { clickButton(alert, "Quit"); });
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(running->isCancelled());
    // Checked without waiting: when close() returns, the cancelled run must already have left its
    // hold. The next check adds that no two runs were ever inside the engine together.
    EXPECT_FALSE(engine->isHeld());
    EXPECT_EQ(engine->maxActive(), 1);
}

// --- The look -------------------------------------------------------------------

bool near(QRgb c, const QColor& e, int tolerance = 2)
{
    return std::abs(qRed(c) - e.red()) <= tolerance && std::abs(qGreen(c) - e.green()) <= tolerance
           && std::abs(qBlue(c) - e.blue()) <= tolerance;
}

std::string describe(QRgb c)
{
    return QString::asprintf("(%d, %d, %d)", qRed(c), qGreen(c), qBlue(c)).toStdString();
}

TEST_F(ShellTest, ScreenshotOfTheWindowWithAPictureAndAResult)
{
    script.recolour = true;
    AppDelegate delegate(engine->function());
    delegate.applicationDidFinishLaunching();
    MainWindowController& w = *delegate.window();
    w.resize(1280, 800);
    settle(30);
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "shot.png", 400, 300))));
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
    w.m_pHorizontalModeButton->click();  // selects segment 1 and runs a fill
    ASSERT_TRUE(waitUntil([&] { return w.canSave(); }));
    settle(30);

    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Image pixels and widget coordinates have to match one to one here, since the probes below
    // use mapped widget positions as pixel positions.
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    // Writes the picture out for viewing when the variable is set; the test's outcome does not
    // depend on it.
    if (const QByteArray out = qgetenv("MORVANE_SCREENSHOT"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out));
    // Reads the pixel at a widget's own coordinates. The point may lie outside the widget, which
    // the gap probe uses with x at -1.
    const auto at = [&](QWidget* widget, QPoint p) { return shot.pixel(widget->mapTo(&w, p)); };

    // The title strip, at the top right (no menu or text there).
    const QRgb strip = shot.pixel(1275, 6);
    EXPECT_TRUE(near(strip, MyTitleView::stripColor())) << describe(strip);
    EXPECT_GT(delegate.titleView()->titleBarHeight(), 10);

    // Segments: Horizontal selected in blue, the others grey; probed at a
    // corner of each segment, away from images and titles.
    QToolButton* const modes[] = {w.m_pAutoModeButton, w.m_pHorizontalModeButton, w.m_pVertivalModeButton,
                                  w.m_pSkewModeButton};
    for (int i = 0; i < 4; ++i) {
        const QRgb c = at(modes[i], QPoint(modes[i]->width() - 3, modes[i]->height() - 3));
        const QColor expected = i == 1 ? MySegmentedCell::selectedColor() : MySegmentedCell::segmentColor();
        EXPECT_TRUE(near(c, expected)) << "segment " << i << " " << describe(c);
    }
    // Between two segments: the one-pixel gap shows the window.
    const QRgb gap = at(w.m_pVertivalModeButton, QPoint(-1, 15));
    EXPECT_TRUE(near(gap, QColor(35, 35, 35))) << describe(gap);

    // Backgrounds: the window below the direction controls' left half, the
    // clip view around the centred picture.
    const QRgb windowBack = at(w.m_bottomBar, QPoint(20, w.m_bottomBar->height() - 6));
    EXPECT_TRUE(near(windowBack, QColor(35, 35, 35))) << describe(windowBack);
    const QRgb clipBack = at(w.m_clipView, QPoint(w.m_clipView->width() / 2, 3));
    EXPECT_TRUE(near(clipBack, QColor(35, 35, 35))) << describe(clipBack);

    // The picture in the source view, the result in the result view.
    const QRgb source = at(w.m_clipView, QPoint(w.m_clipView->width() / 2, w.m_clipView->height() / 2));
    EXPECT_TRUE(near(source, QColor(kPicture))) << describe(source);
    const QRgb result = at(w.m_pResultClipView, QPoint(w.m_pResultClipView->width() / 2,
                                                        w.m_pResultClipView->height() / 2));
    EXPECT_TRUE(near(result, QColor(kResult))) << describe(result);
    // The marker's corner of the picture is in the source view's upper left.
    const mv::Rect b = w.m_clipView->bounds();
    // Turns picture point (10, 10), inside the 80 by 60 marker, into clip view pixels. A picture
    // smaller than the view is centred by a negative origin: with b.x at -120 and a factor of 1, x
    // becomes 130.
    const QPoint markerInClip(int((10 - b.x) * w.m_fScaleFactor.get()), int((10 - b.y) * w.m_fScaleFactor.get()));
    const QRgb marker = at(w.m_clipView, markerInClip);
    EXPECT_TRUE(near(marker, QColor(kMarker))) << describe(marker);
}

}  // namespace
