// The analysis sheet and the button images.
#include "KVImages.h"
#include "KVProgressWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QAction>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

TEST(KVProgressWindow, OnlyTheWindowCanCloseTheSheet)
{
    QMainWindow owner;
    owner.show();
    KVProgressWindow sheet(&owner);
    int closeRequests = 0;
    QObject::connect(&sheet, &KVProgressWindow::closeRequested, [&] { ++closeRequests; });
    sheet.beginSheet();
    ASSERT_TRUE(sheet.isVisible());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    EXPECT_TRUE(sheet.isVisible());
    static_cast<QDialog&>(sheet).reject();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(closeRequests, 0);
    // A close request (its title bar, Alt+F4) goes to the window instead.
    sheet.close();
    EXPECT_TRUE(sheet.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(closeRequests, 1);

    sheet.endSheet();
    EXPECT_FALSE(sheet.isVisible());
    sheet.endSheet();  // not shown: nothing happens
    EXPECT_FALSE(sheet.isVisible());
    sheet.beginSheet();
    EXPECT_TRUE(sheet.isVisible());
    sheet.endSheet();
    QCoreApplication::processEvents();
    EXPECT_EQ(closeRequests, 1);
}

// A sheet: a dialog without a title bar, so without minimise, maximise or
// close buttons, and nothing of an earlier showing comes back with the next.
TEST(KVProgressWindow, IsASheetWithoutWindowButtonsOrLeftoverState)
{
    QMainWindow owner;
    owner.show();
    KVProgressWindow sheet(&owner);
    EXPECT_EQ(sheet.windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = sheet.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint})
        EXPECT_FALSE(flags.testFlag(hint)) << std::hex << int(hint);

    for (Qt::WindowState state : {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen}) {
        sheet.beginSheet();
        sheet.setWindowState(state);
        sheet.endSheet();
        sheet.beginSheet();
        EXPECT_EQ(sheet.windowState(), Qt::WindowNoState) << int(state);
        EXPECT_TRUE(sheet.isVisible());
        sheet.endSheet();
    }
}

// While the sheet is up its window takes no clicks, keys or shortcuts, but
// what is let through; a window of its own (an alert) is not blocked.
TEST(KVProgressWindow, BlocksItsWindowsInputButWhatIsLetThrough)
{
    QMainWindow owner;
    auto* button = new QPushButton("Press", &owner);
    owner.setCentralWidget(button);
    auto* blocked = new QAction("Blocked", &owner);
    blocked->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    owner.addAction(blocked);
    auto* allowed = new QAction("Allowed", &owner);
    allowed->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    owner.addAction(allowed);
    owner.show();
    owner.activateWindow();
    QMessageBox other(QMessageBox::Information, "other", "other", QMessageBox::Ok, &owner);
    other.setWindowModality(Qt::NonModal);
    other.show();
    owner.activateWindow();
    QCoreApplication::processEvents();

    int clicks = 0, blockedRuns = 0, allowedRuns = 0, otherClicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(blocked, &QAction::triggered, [&] { ++blockedRuns; });
    QObject::connect(allowed, &QAction::triggered, [&] { ++allowedRuns; });
    QObject::connect(other.button(QMessageBox::Ok), &QPushButton::pressed, [&] { ++otherClicks; });
    KVProgressWindow sheet(&owner);
    sheet.letThrough(allowed);

    const auto tryAll = [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(&owner, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(&owner, Qt::Key_A, Qt::ControlModifier);
        QTest::mousePress(other.button(QMessageBox::Ok), Qt::LeftButton);
    };
    tryAll();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(blockedRuns, 1);
    EXPECT_EQ(allowedRuns, 1);
    EXPECT_EQ(otherClicks, 1);

    sheet.beginSheet();
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);  // the window can still be closed
    tryAll();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(blockedRuns, 1);
    EXPECT_EQ(allowedRuns, 2);
    EXPECT_EQ(otherClicks, 2);

    sheet.endSheet();
    tryAll();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(blockedRuns, 2);
    EXPECT_EQ(allowedRuns, 3);
}

// Alt on the window while the sheet is up does not put its menu bar into
// keyboard mode (the menu highlighted, waiting for arrows); it does before
// and after.
TEST(KVProgressWindow, AltDoesNotReachTheWindowsMenuBar)
{
    QMainWindow owner;
    QMenu* file = owner.menuBar()->addMenu("File");
    file->addAction("Open");
    auto* edit = new QLineEdit(&owner);
    owner.setCentralWidget(edit);
    owner.show();
    owner.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    KVProgressWindow sheet(&owner);

    // Keyboard mode: the menu bar has taken the focus, its first menu highlighted.
    QMenuBar* bar = owner.menuBar();
    const auto inKeyboardMode = [&] { return bar->hasFocus() || bar->activeAction() != nullptr; };
    const auto pressAlt = [&] {
        QTest::keyClick(edit, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::processEvents();
    };
    pressAlt();
    ASSERT_TRUE(inKeyboardMode());
    QTest::keyClick(bar, Qt::Key_Escape);
    edit->setFocus();
    ASSERT_FALSE(inKeyboardMode());

    sheet.beginSheet();
    owner.activateWindow();
    edit->setFocus();
    pressAlt();
    EXPECT_FALSE(inKeyboardMode());
    EXPECT_TRUE(edit->hasFocus());

    sheet.endSheet();
    edit->setFocus();
    pressAlt();
    EXPECT_TRUE(inKeyboardMode());
}

// A sheet the window manager minimises comes back at once: the window
// takes no input while the sheet is up, so it must stay in sight.
TEST(KVProgressWindow, ComesBackWhenMinimised)
{
    QMainWindow owner;
    owner.show();
    KVProgressWindow sheet(&owner);
    sheet.beginSheet();
    ASSERT_TRUE(sheet.isVisible());
    sheet.setWindowState(Qt::WindowMinimized);  // as the window manager's minimise reports it
    ASSERT_TRUE(sheet.isMinimized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.isMinimized(); }, 2000));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowState(), Qt::WindowNoState);

    // Once ordered out it is not shown again by a state change.
    sheet.endSheet();
    sheet.setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(KVProgressWindow, BarAndPercentage)
{
    KVProgressWindow sheet;
    sheet.setFraction(0.25f);
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.25f);
    // A quarter of the bar's range, whatever its maximum is; the integer division rounds down.
    EXPECT_EQ(sheet.bar()->value(), sheet.bar()->maximum() / 4);
    // Values above 1 are clamped rather than ignored, unlike the out-of-range percentage below.
    sheet.setFraction(1.5f);
    EXPECT_FLOAT_EQ(sheet.fraction(), 1.0f);

    // Takes whole percent, so 42 has to give a fraction of 0.42 and the label text "42%".
    sheet.setProgressWithValue(42);
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.42f);
    EXPECT_EQ(sheet.findChild<QLabel*>("m_progressPercent")->text(), "42%");
    sheet.setProgressWithValue(150);  // above 99: unchanged
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.42f);
    EXPECT_EQ(sheet.findChild<QLabel*>("m_progressPercent")->text(), "42%");
}

TEST(KVImages, EveryButtonImageOfTheWindowExists)
{
    for (const char* base : {"brush", "protect", "erase", "autoMode", "horMode", "verMode", "skewMode", "open",
                             "save", "clear", "undo", "redo"}) {
        // Each button needs a plain and a selected image, so "brush" is looked up as "brush.png"
        // and "brush_.png".
        for (const char* suffix : {".png", "_.png"}) {
            const QString name = QString::fromLatin1(base) + QString::fromLatin1(suffix);
            const QPixmap image = KVImages::pixmap(name);
            EXPECT_FALSE(image.isNull()) << name.toStdString();
        }
    }
    // The selected look differs from the plain one.
    EXPECT_NE(KVImages::pixmap("brush.png").toImage(), KVImages::pixmap("brush_.png").toImage());
    // An unknown name gives a null pixmap, which is what makes the isNull() check in the loop
    // meaningful.
    EXPECT_TRUE(KVImages::pixmap("no-such-image.png").isNull());
}
