// Start-up through the application delegate, as main() does it.
#include "AppDelegate.h"

#include "MainWindowController.h"
#include "fake_engine.h"

#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include "../support/WindowTestSupport.h"

TEST(AppDelegate, ShowsTheWindowAndOpensTheImageGivenAtStart)
{
    // The directory and its contents are deleted when dir is destroyed, so it is declared ahead of
    // the delegate that reads from it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(10, 120, 200));
    const QString path = dir.filePath("start.png");
    ASSERT_TRUE(picture.save(path));

    // The function handed out by engine.function() captures engine by pointer, so engine must
    // outlive both delegates. The script leaves the pixels alone and calls back on a first pass
    // only.
    FakeEngine engine([](FakeEngine&, unsigned char*, int, int, inpaintParameter* p, InpaintProgressCallback cb) {
        if (p->isFirstPass)
            cb(150, 0, 0, nullptr, p->userData);
    });
    {
        AppDelegate delegate(engine.function());
        delegate.applicationDidFinishLaunching(path);
        ASSERT_NE(delegate.window(), nullptr);
        EXPECT_TRUE(delegate.window()->isVisible());
        MainWindowController& w = *delegate.window();
        // Opening goes on after the launch call returns. It also stops being open when a load
        // fails, so the data source checked next is what tells success.
        ASSERT_TRUE(windowtest::waitUntil([&] { return !w.isOpening(); }, 30000));
        ASSERT_NE(delegate.window()->dataSource(), nullptr);
        EXPECT_EQ(delegate.window()->dataSource()->mainImage().width(), 64);
        EXPECT_EQ(delegate.window()->m_pImageInfoTitle->text(), "start.png");
    }
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    // Without a path the window starts empty.
    AppDelegate empty(engine.function());
    // The earlier delegate is already destroyed here, so no picture can carry over from it.
    empty.applicationDidFinishLaunching();
    EXPECT_EQ(empty.window()->dataSource(), nullptr);
    EXPECT_TRUE(empty.window()->m_dragDropView->isVisible());
}
