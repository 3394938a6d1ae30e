/*
 * Paints one pixmap centred in the widget, shrunk when it is too large but never enlarged, and
 * forwards drag events with the current delegate to KVDropTarget.
 */
#include "MyImageView.h"

#include "KVDropTarget.h"

#include <QDragEnterEvent>
#include <QPainter>

MyImageView::MyImageView(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

void MyImageView::setImage(const QPixmap& image)
{
    m_image = image;
    update();
}

void MyImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = m_image.deviceIndependentSize();
    // One side too long is enough to shrink both: 400 x 200 in a 100 x 100 widget becomes 100 x
    // 50, placed at (0, 25).
    if (size.width() > width() || size.height() > height())
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QPointF topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    p.drawPixmap(QRectF(topLeft, size), m_image, QRectF(m_image.rect()));
}

void MyImageView::dragEnterEvent(QDragEnterEvent* event)
{
    KVDropTarget::dragEnter(m_delegate, event);
}

void MyImageView::dragMoveEvent(QDragMoveEvent* event)
{
    KVDropTarget::dragMove(m_delegate, event);
}

void MyImageView::dropEvent(QDropEvent* event)
{
    KVDropTarget::drop(m_delegate, event, this);
}
