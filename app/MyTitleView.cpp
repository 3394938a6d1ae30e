/*
 * Paints the title strip and holds the text style that the segment labels share. The view watches
 * two other widgets through event filters: the frame, to follow its size and stay at the back, and
 * the content view, whose top edge sets the strip's height. That height is not stored but worked
 * out whenever it is needed, so a move of the content only has to trigger a repaint.
 */
#include "MyTitleView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

const MyTextAttributes& MyTextAttributes::shared()
{
    static const MyTextAttributes attributes = [] {
        MyTextAttributes a;
        a.font = QFont(QStringLiteral("Helvetica"));
        a.font.setPixelSize(12);
        a.color = Qt::white;
        return a;
    }();
    return attributes;
}

void MyTextAttributes::draw(QPainter& painter, const QString& text, const QRectF& rect) const
{
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetricsF metrics(font);
    // Elided with the metrics of the font used for drawing, so the shortened text fits the
    // rectangle's width.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter.restore();
}

MyTitleView::MyTitleView(QWidget* frame) : QWidget(frame), m_title(QStringLiteral("Morvane"))
{
    setObjectName(QStringLiteral("MyTitleView"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (frame) {
        setGeometry(frame->rect());
        frame->installEventFilter(this);
    }
    lower();
    show();
}

void MyTitleView::setM_windowTitle(const QString& title)
{
    m_title = title;
    update();
}

void MyTitleView::setContentView(QWidget* content)
{
    if (m_content)
        m_content->removeEventFilter(this);
    m_content = content;
    if (m_content)
        m_content->installEventFilter(this);
    update();
}

// If the content view has been destroyed, the QPointer reads as null and the default height
// applies again.
int MyTitleView::titleBarHeight() const
{
    if (!m_content)
        return kDefaultTitleBarHeight;
    const QWidget* frame = parentWidget();
    // mapTo adds up the offsets of nested parents and needs the frame to be an ancestor of the
    // content: content at y = 5 in a holder at y = 30 gives 35.
    const int top = frame ? m_content->mapTo(frame, QPoint(0, 0)).y() : m_content->y();
    return std::max(0, top);
}

void MyTitleView::drawString(QPainter& painter, const QString& text, const QRectF& rect) const
{
    MyTextAttributes::shared().draw(painter, text, rect.translated(20, 4));
}

void MyTitleView::paintEvent(QPaintEvent*)
{
    const QRect strip = stripRect();
    if (strip.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(strip);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    // The rounded path spans the whole view, not the strip, so a strip that ends well above the
    // view's bottom has rounded top corners and a straight lower edge.
    painter.setClipPath(rounded, Qt::IntersectClip);
    painter.fillRect(strip, stripColor());
    drawString(painter, m_title, QRectF(strip));
}

bool MyTitleView::eventFilter(QObject* watched, QEvent* event)
{
    // A new child of the frame can change the stacking, so the view lowers itself again then as
    // well as after a resize.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        lower();
    } else if (watched == m_content && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        update();
    }
    // The base class returns false here, so the watched widget still receives its event.
    return QWidget::eventFilter(watched, event);
}
