// The main window with the real engine on a small picture.
#include "MainWindowController.h"

#include "KVProgressWindow.h"

#include "KVToolboxController.h"
#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::mouse;
using windowtest::waitUntil;

}  // namespace

// Three things are checked after one stroke on a synthetic picture: the blue is gone, the fill
// looks like the stripes, and nothing distant changed.
TEST(MainWindowRealEngine, FillsAMarkedBlobOnStripesAndLeavesFarPixelsAlone)
{
    // Declared before the window, so the folder and its picture outlive it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Vertical stripes, 4 pixels orange and 4 green, with a blue disc in the middle.
    const int w = 96, h = 64;
    const QPoint centre(48, 32);
    const int blobRadius = 6;
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division gives the stripe number: x 0 to 3 is stripe 0 (orange), 4 to 7 is
            // stripe 1 (green), and x = 48 is stripe 12, orange again.
            const bool light = (x / 4) % 2 == 0;
            const int dx = x - centre.x(), dy = y - centre.y();
            const bool blob = dx * dx + dy * dy <= blobRadius * blobRadius;
            picture.setPixel(x, y, blob ? qRgb(0, 0, 255) : light ? qRgb(210, 130, 40) : qRgb(40, 150, 60));
        }
    // PNG is lossless, so the exact stripe colours survive the save.
    const QString path = dir.filePath("stripes.png");
    ASSERT_TRUE(picture.save(path));

    MainWindowController window;
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(windowtest::openFile(window, QUrl::fromLocalFile(path)));
    // Both conditions matter: while the sheet is up the window takes no input, and the stroke
    // below would be lost.
    ASSERT_TRUE(waitUntil([&] { return window.isPreProcessSucceeded() && !window.progressWindow()->isVisible(); },
                          30000));
    const mv::Bitmap original = window.dataSource()->mainImage();

    // One press with a brush of size 10 (18 pixels wide) covers the disc.
    window.m_sliderBrushSize->setValue(10);
    QPPaintView* view = window._paintView;
    mouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, centre + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, centre + QPoint(1, 0), Qt::LeftButton, Qt::NoButton);
    const mv::Bitmap& mask = window.dataSource()->maskImage();
    // An unmarked disc pixel would later show up as leftover blue, so a marking failure stops the
    // test here instead of looking like a bad fill.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int dx = x - centre.x(), dy = y - centre.y();
            if (dx * dx + dy * dy <= blobRadius * blobRadius) {
                ASSERT_EQ(mask.pixel(x, y), mv::kRemoveMarkBytes) << "blob pixel " << x << ", " << y << " unmarked";
            }
        }
    }

    ASSERT_TRUE(waitUntil([&] { return !window.resultImages().empty() && window.requests().empty(); }, 60000));
    const mv::Bitmap& result = window.resultImages().back()->bitmap;
    ASSERT_EQ(result.width(), w);
    ASSERT_EQ(result.height(), h);

    // Summed channel difference. The two stripe colours are 170 + 20 + 20 = 210 apart, so no pixel
    // can be near both; an even blend is 105 from each and near neither.
    const auto near = [](const mv::Rgba8& p, int r, int g, int b) {
        return std::abs(p.r - r) + std::abs(p.g - g) + std::abs(p.b - b) <= 60;
    };
    int changedFar = 0, blue = 0, notStripe = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - centre.x(), dy = y - centre.y();
            const double d = std::sqrt(double(dx * dx + dy * dy));
            const mv::Rgba8 p = result.pixel(x, y);
            // The disc's own colour counts (255 > 0 + 60), while neither stripe colour does:
            // orange gives 40 against 210 + 60.
            if (d <= blobRadius && p.b > std::max(p.r, p.g) + 60)
                ++blue;
            if (d <= blobRadius && !near(p, 210, 130, 40) && !near(p, 40, 150, 60))
                ++notStripe;
            // The brush reaches about 10 pixels from the centre, so the ring out to 24 may change;
            // beyond it the match must be exact.
            if (d > 24 && p != original.pixel(x, y))
                ++changedFar;
        }
    EXPECT_EQ(blue, 0) << "pixels of the blob left in the fill";
    // The disc has 113 pixels, so a few blended ones at stripe edges are tolerated.
    EXPECT_LE(notStripe, 10) << "filled pixels that look like neither stripe";
    EXPECT_EQ(changedFar, 0) << "pixels far from the marks changed";
}
