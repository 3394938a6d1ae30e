#include "MyBackgroundView.h"

#include <QPainter>

#include <algorithm>

MyBackgroundView::MyBackgroundView(QWidget* parent) : QWidget(parent) {}

void MyBackgroundView::setM_fRadius(float radius)
{
    m_radius = radius;
    update();
}

void MyBackgroundView::setM_backgroundPatternColor(const std::optional<QBrush>& pattern)
{
    m_pattern = pattern;
    update();
}

QPainterPath MyBackgroundView::createBezierPathForRect(const QRectF& rect) const
{
    const double r = std::clamp(double(m_radius), 0.0, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void MyBackgroundView::paintEvent(QPaintEvent*)
{
    if (!m_pattern)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pattern is anchored at the panel's top-left corner.
    p.setBrushOrigin(0, 0);
    // The black outline lies on the pixel row just inside the edge.
    const QPainterPath outline = createBezierPathForRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.fillPath(outline, *m_pattern);
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}
