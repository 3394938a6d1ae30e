/*
 * Paints twelve spokes whose brightness trails behind m_step, which the timer moves on every 80
 * ms, so one turn takes about 960 ms. Stopping keeps m_step, so a restart goes on from the same
 * spoke.
 */
#include "KVSpinningIndicator.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int kSpokes = 12;
}

KVSpinningIndicator::KVSpinningIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName("m_inpaintProgressIndicator");
    setFixedSize(sizeHint());
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void KVSpinningIndicator::startAnimation()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void KVSpinningIndicator::stopAnimation()
{
    m_timer.stop();
}

void KVSpinningIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSpokes; ++i) {
        // Adding kSpokes keeps the modulo from going negative: with m_step 3, spoke 3 has age 0
        // and alpha 255, spoke 4 has age 11 and alpha 72.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor c(255, 255, 255, 255 - age * 200 / kSpokes);
        p.setPen(QPen(c, side / 10.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        p.rotate(360.0 / kSpokes);
    }
}
