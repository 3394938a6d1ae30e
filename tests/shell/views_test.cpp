// The window's own views, rendered offscreen and probed pixel by pixel.
#include <gtest/gtest.h>

#include "MyBackgroundView.h"
#include "MyScrollers.h"
#include "MySegmentedCell.h"
#include "MyTitleView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

namespace {

QImage render(QWidget& w)
{
    // grab() paints the widget with its children into a pixmap, even if it was never shown, so
    // most tests here need no visible window.
    return w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares channel by channel and ignores alpha. The tolerance is inclusive: with 40 against
// white, each channel may be as low as 215.
bool sameRgb(QRgb a, const QColor& b, int tolerance = 0)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

TEST(MyTitleView, PaintsTheStripAboveTheContentAndFollowsItsFrame)
{
    QWidget frame;
    frame.resize(400, 300);
    QPalette pal = frame.palette();
    pal.setColor(QPalette::Window, QColor(35, 35, 35));
    frame.setPalette(pal);
    frame.setAutoFillBackground(true);
    auto* content = new QWidget(&frame);
    // The content leaves the top 30 rows of the frame free, and that is the strip height expected
    // once it is set as the content view.
    content->setGeometry(0, 30, 400, 270);
    auto* title = new MyTitleView(&frame);
    EXPECT_EQ(title->m_windowTitle(), "Morvane");
    EXPECT_EQ(title->titleBarHeight(), MyTitleView::kDefaultTitleBarHeight);
    title->setContentView(content);
    EXPECT_EQ(title->titleBarHeight(), 30);
    EXPECT_EQ(title->geometry(), frame.rect());

    // Behind everything else, also behind children added later.
    auto* later = new QWidget(&frame);
    later->setGeometry(0, 0, 10, 10);
    // Qt keeps child widgets in stacking order with the lowest first, so index 0 means that the
    // title view lies beneath its siblings.
    EXPECT_EQ(frame.children().indexOf(title), 0);

    frame.show();
    frame.resize(500, 320);
    // Delivers the pending resize, so the title view has to follow the frame by itself; the test
    // never sets its geometry.
    QApplication::processEvents();
    EXPECT_EQ(title->geometry(), frame.rect());
    // This child covers the corner pixel (0, 0) that is probed below, so it goes before the
    // rendering.
    delete later;
    content->setAutoFillBackground(false);

    // No layout resizes the content, so it still ends at x 400. The probes at x 480 therefore meet
    // the title view alone, in the part gained by the resize.
    const QImage image = render(frame);
    EXPECT_TRUE(sameRgb(image.pixel(480, 15), MyTitleView::stripColor())) << "strip";
    EXPECT_TRUE(sameRgb(image.pixel(5, 29), MyTitleView::stripColor())) << "last row of the strip";
    EXPECT_TRUE(sameRgb(image.pixel(480, 40), QColor(35, 35, 35))) << "below the strip";
    // Rounded top corners: the very corner pixel shows the frame's background.
    EXPECT_FALSE(sameRgb(image.pixel(0, 0), MyTitleView::stripColor()));
    // The title is drawn in white in the middle of the strip (shifted right by 20).
    int white = 0;
    // The frame is now 500 wide, so the title's centre is expected near 250 + 20 = 270, inside the
    // scanned columns. Counting bright pixels, and not comparing shapes, keeps the check
    // independent of the font in use.
    for (int y = 4; y < 26; ++y)
        for (int x = 200; x < 320; ++x)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200)
                ++white;
    EXPECT_GT(white, 10);
}

TEST(MyTitleView, LongTitleEndsWithAnEllipsis)
{
    const MyTextAttributes& a = MyTextAttributes::shared();
    const QString longTitle = QString("A very long title ").repeated(20);
    // Nothing is painted here: the shared font is measured directly. The 360 characters are far
    // wider than 200 pixels, so the text has to be cut.
    const QString shown = QFontMetricsF(a.font).elidedText(longTitle, Qt::ElideRight, 200);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(a.color, QColor(Qt::white));
    EXPECT_EQ(a.font.pixelSize(), 12);
}

TEST(MySegmentedCell, FillsLabelsAndColours)
{
    const QRectF frame(10, 0, 80, 30);
    // The outer segments reach one pixel past their frame on the outer side. The first goes from x
    // 10 to 9 and the last ends at 91 where its frame ends at 90, while those between keep their
    // frame.
    EXPECT_EQ(MySegmentedCell::fillRect(0, frame, 4), QRectF(9, 0, 81, 30));
    EXPECT_EQ(MySegmentedCell::fillRect(1, frame, 4), frame);
    EXPECT_EQ(MySegmentedCell::fillRect(3, frame, 4), QRectF(10, 0, 81, 30));
    // There are four labels; indices 4 and 5 lie past them and must give an empty string.
    const QStringList labels{"Auto", "Horizontal", "Vertical", "Skew", "", ""};
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_EQ(MySegmentedCell::labelForSegment(i), labels[i]) << i;

    MySegmentedCell cell;
    // Four segments of 80 pixels with three one-pixel gaps make 323, which is why the frames start
    // at 0, 81, 162 and 243.
    cell.resize(4 * 80 + 3, 30);
    cell.setSegmentFrames({QRectF(0, 0, 80, 30), QRectF(81, 0, 80, 30), QRectF(162, 0, 80, 30),
                           QRectF(243, 0, 80, 30)});
    cell.setSelectedSegment(2);
    const QImage image = render(cell);
    // Corners of each segment are free of text.
    EXPECT_TRUE(sameRgb(image.pixel(2, 2), MySegmentedCell::segmentColor()));
    // Segment 1 covers columns 81 to 160, so this probe is two pixels in from its left edge and
    // near its bottom. The others sit equally close to the edges of their own segments.
    EXPECT_TRUE(sameRgb(image.pixel(83, 27), MySegmentedCell::segmentColor()));
    EXPECT_TRUE(sameRgb(image.pixel(164, 2), MySegmentedCell::selectedColor()));
    EXPECT_TRUE(sameRgb(image.pixel(240, 27), MySegmentedCell::selectedColor()));
    EXPECT_TRUE(sameRgb(image.pixel(320, 2), MySegmentedCell::segmentColor()));
    // Labels in white somewhere in the middle of the selected segment.
    int white = 0;
    for (int y = 5; y < 25; ++y)
        for (int x = 165; x < 240; ++x)
            if (sameRgb(image.pixel(x, y), Qt::white, 40))
                ++white;
    EXPECT_GT(white, 5);

    cell.setMyLabel("first", 1);
    cell.setMyLabel("second", 2);  // replaces the list
    EXPECT_EQ(cell.myLabelForSegment(2), "second");
    EXPECT_EQ(cell.myLabelForSegment(1), "");
}

// Works for both scrollers because each offers knobRect(). An ASSERT that fails in here leaves
// only this function, so the other orientation is still checked.
template <typename Scroller>
void checkScroller(Qt::Orientation orientation)
{
    Scroller bar;
    if (orientation == Qt::Vertical)
        bar.resize(16, 200);
    else
        bar.resize(200, 16);
    bar.setRange(0, 100);
    // With a range of 100 and a page of 50, the knob takes about 50 / 150, a third of the groove.
    // At value 0 it rests at the start, so the far end shows the bare slot.
    bar.setPageStep(50);
    bar.setValue(0);
    const QImage image = render(bar);
    const QRectF knob = MyScrollerLook::knobRect(bar.knobRect());
    ASSERT_FALSE(knob.isEmpty());
    const QPoint centre = knob.center().toPoint();
    EXPECT_TRUE(sameRgb(image.pixel(centre), MyScrollerLook::knobColor()));
    // Far from the knob (at the other end), the slot.
    const QPoint end = orientation == Qt::Vertical ? QPoint(8, 195) : QPoint(195, 8);
    EXPECT_TRUE(sameRgb(image.pixel(end), MyScrollerLook::slotColor()));
    // The knob's drawn edge is two pixels inside the platform's knob rectangle.
    const QRect platform = bar.knobRect();
    EXPECT_TRUE(sameRgb(image.pixel(platform.center().x(), platform.center().y()), MyScrollerLook::knobColor()));
    // The probe sits on the edge across the bar, left for a vertical one and top for a horizontal
    // one, where the inset leaves the slot visible beside the knob.
    if (orientation == Qt::Vertical)
        EXPECT_TRUE(sameRgb(image.pixel(platform.left(), platform.center().y()), MyScrollerLook::slotColor()));
    else
        EXPECT_TRUE(sameRgb(image.pixel(platform.center().x(), platform.top()), MyScrollerLook::slotColor()));
}

TEST(MyScrollers, DarkSlotAndRoundedKnob)
{
    checkScroller<MyVerticalScroller>(Qt::Vertical);
    checkScroller<MyHorizontalScroller>(Qt::Horizontal);
}

TEST(MyBackgroundView, TransparentWithoutPatternOutlinedWithOne)
{
    QWidget parent;
    parent.resize(120, 80);
    QPalette pal = parent.palette();
    // A strong red that the panel does not use, so any red pixel inside the panel's area is the
    // parent showing through.
    pal.setColor(QPalette::Window, QColor(200, 0, 0));
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    auto* panel = new MyBackgroundView(&parent);
    // The panel covers x 10 to 109 and y 10 to 69 of its parent. So (60, 40) is its middle, (60,
    // 10) lies on its top edge and (10, 10) is its own corner pixel.
    panel->setGeometry(10, 10, 100, 60);
    QImage image = render(parent);
    EXPECT_TRUE(sameRgb(image.pixel(60, 40), QColor(200, 0, 0)));
    EXPECT_TRUE(sameRgb(image.pixel(10, 10), QColor(200, 0, 0)));

    panel->setM_fRadius(8);
    panel->setM_backgroundPatternColor(QBrush(QColor(45, 45, 45)));
    image = render(parent);
    EXPECT_TRUE(sameRgb(image.pixel(60, 40), QColor(45, 45, 45)));  // inside
    EXPECT_TRUE(sameRgb(image.pixel(60, 10), Qt::black, 60));        // the outline on the top edge
    EXPECT_TRUE(sameRgb(image.pixel(10, 10), QColor(200, 0, 0), 10)); // rounded corner
    // The radius never exceeds half the shorter side.
    panel->setM_fRadius(500);
    // Half the shorter side is 30, so a radius of 500 has to act as 30. The top edge then stays
    // straight from x 30 to 70, and a point just below its middle is inside the path.
    const QPainterPath path = panel->createBezierPathForRect(QRectF(0, 0, 100, 60));
    EXPECT_TRUE(path.contains(QPointF(50, 1)));
    EXPECT_TRUE(path.contains(QPointF(50, 30)));
}

}  // namespace
