// Zoom steps, bounds, fit and one to one, and the window's pane split.
#include <gtest/gtest.h>

#include "KVZoomController.h"

namespace {

TEST(ZoomController, TenStepsOutFromOneReachTheMinimum)
{
    KVZoomController zoom;
    ASSERT_FLOAT_EQ(zoom.scaleFactor(), 1.0f);
    // Steps of 0.1: after nine, about 0.1 (float rounding may leave it a
    // hair either side of it, but well above 0.05 and below 0.15).
    for (int i = 0; i < 9; ++i)
        zoom.zoomOut();
    EXPECT_NEAR(zoom.scaleFactor(), 0.1f, 1e-6);
    zoom.zoomOut();
    EXPECT_EQ(zoom.scaleFactor(), 0.05f);
    zoom.zoomOut();
    zoom.zoomOut();
    EXPECT_EQ(zoom.scaleFactor(), 0.05f);
}

TEST(ZoomController, StepsInStopOnceFourIsReached)
{
    struct Case {
        float start;
        int steps;
        float expected;
        float tolerance;
    } cases[] = {
        {3.95f, 1, 4.05f, 1e-6f},  // below 4: one more step, past 4
        {3.95f, 2, 4.05f, 1e-6f},  // at 4.05 nothing changes
        {4.0f, 1, 4.0f, 0.0f},     // at the bound exactly
        {1.0f, 10, 2.0f, 1e-5f},
    };
    for (const Case& c : cases) {
        KVZoomController zoom;
        zoom.setScaleFromSlider(c.start);
        ASSERT_FLOAT_EQ(zoom.scaleFactor(), c.start);
        for (int i = 0; i < c.steps; ++i)
            zoom.zoomIn();
        EXPECT_NEAR(zoom.scaleFactor(), c.expected, c.tolerance) << c.start << " +" << c.steps;
    }

    // Thirty single-precision steps from 1 land a little short of 4, so a
    // thirty-first still goes up, to about 4.1, and then it stops.
    KVZoomController zoom;
    for (int i = 0; i < 30; ++i)
        zoom.zoomIn();
    EXPECT_LT(zoom.scaleFactor(), 4.0f);
    EXPECT_GT(zoom.scaleFactor(), 3.999f);
    zoom.zoomIn();
    EXPECT_NEAR(zoom.scaleFactor(), 4.1f, 1e-4);
    const float top = zoom.scaleFactor();
    zoom.zoomIn();
    EXPECT_EQ(zoom.scaleFactor(), top);
}

TEST(ZoomController, FitScaleOfATinyPictureRaisesTheUpperBound)
{
    KVZoomController zoom;
    zoom.setClipViewSize(QSizeF(600, 300));
    zoom.imageOpened(100, 50);  // 6 in both directions
    EXPECT_TRUE(zoom.isFitScreen());
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 6.0f);
    EXPECT_FLOAT_EQ(zoom.maxScaleFactor(), 6.0f);
    zoom.zoomIn();
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 6.0f);
    // The slider may go anywhere up to the raised bound, not beyond.
    zoom.setScaleFromSlider(9.0f);
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 6.0f);

    // A large picture: the smaller quotient wins; the bound stays 4.
    zoom.imageOpened(1200, 1500);
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 0.2f);
    EXPECT_FLOAT_EQ(zoom.maxScaleFactor(), 4.0f);
}

TEST(ZoomController, ZoomOutNeverEnlargesAVeryLargePicture)
{
    KVZoomController zoom;
    zoom.setClipViewSize(QSizeF(600, 400));
    zoom.imageOpened(30000, 20000);  // fit scale 0.02
    ASSERT_LT(zoom.scaleFactor(), 0.05f);
    const float fit = zoom.scaleFactor();
    zoom.zoomOut();
    EXPECT_EQ(zoom.scaleFactor(), fit);
    zoom.zoomIn();
    EXPECT_NEAR(zoom.scaleFactor(), fit + 0.1f, 1e-6);
}

TEST(ZoomController, FitAndOneToOneToggleWithTheirButtonImages)
{
    KVZoomController zoom;
    EXPECT_EQ(zoom.fitButtonImageName(), "1b1.png");

    // Before any picture: one to one and back gives 1.0 both ways.
    zoom.fitScreen(QSizeF(640, 480));
    EXPECT_FALSE(zoom.isFitScreen());
    EXPECT_EQ(zoom.fitButtonImageName(), "fit.png");
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 1.0f);
    zoom.fitScreen(QSizeF(640, 480));
    EXPECT_TRUE(zoom.isFitScreen());
    EXPECT_EQ(zoom.fitButtonImageName(), "1b1.png");
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 1.0f);

    // With a 1600 x 800 picture in an 800 x 600 area.
    zoom.setClipViewSize(QSizeF(800, 600));
    zoom.imageOpened(1600, 800);
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 0.5f);
    zoom.zoomIn();  // zooming keeps fit mode: the button still offers 1:1
    EXPECT_TRUE(zoom.isFitScreen());
    EXPECT_EQ(zoom.fitButtonImageName(), "1b1.png");

    // To 1:1, measuring the area as it is now, then fit into that area.
    zoom.fitScreen(QSizeF(400, 600));
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 1.0f);
    EXPECT_EQ(zoom.clipViewSize(), QSizeF(400, 600));
    EXPECT_EQ(zoom.fitButtonImageName(), "fit.png");
    zoom.fitScreen(QSizeF(999, 999));  // entering fit mode uses the stored size
    EXPECT_FLOAT_EQ(zoom.scaleFactor(), 0.25f);
    EXPECT_EQ(zoom.fitButtonImageName(), "1b1.png");
}

TEST(WindowLayout, PanesEndInsideTheWindowAtEveryWidth)
{
    // Odd widths split evenly around the one-pixel gap.
    const KVWindowLayout::Panes odd = KVWindowLayout::panes(1001);
    EXPECT_EQ(odd.source.x, 0);
    EXPECT_EQ(odd.source.width, 500);
    EXPECT_EQ(odd.result.x, 501);
    EXPECT_EQ(odd.result.width, 500);
    for (int w = 2; w <= 2100; ++w) {
        const KVWindowLayout::Panes p = KVWindowLayout::panes(w);
        ASSERT_EQ(p.source.x, 0);
        ASSERT_EQ(p.result.x, p.source.width + 1) << w;
        ASSERT_EQ(p.result.x + p.result.width, w) << w;
        ASSERT_LE(std::abs(p.result.width - p.source.width), 1) << w;
    }
}

TEST(WindowLayout, ModeRowIsCentredInTheRightHalf)
{
    // 1280 wide, 80-pixel buttons: the row is 323 wide, the right half 640
    // wide from x 640, so the row starts at 640 + (640 - 323) / 2 = 798.5 -> 799.
    EXPECT_EQ(KVWindowLayout::modeRowX(1280, 80), 799);
    EXPECT_EQ(KVWindowLayout::modeRowX(1000, 100), 549);  // 500 + (500 - 403) / 2 = 548.5 -> 549
    EXPECT_EQ(KVWindowLayout::centredGroupX(300, 60, 140), 50);
    EXPECT_EQ(KVWindowLayout::centredGroupX(301, 60, 140), 51);  // 50.5 rounds away from zero
}

}  // namespace
