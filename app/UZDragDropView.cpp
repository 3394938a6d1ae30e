/*
 * Extracts local paths from drag data and implements the hint area, which draws a dashed frame, an
 * icon and a line of text. Its drag handlers leave the decision to KVDropTarget and do not depend
 * on what was painted.
 */
#include "UZDragDropView.h"

#include "KVDropTarget.h"
#include "KVImages.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

QStringList droppedFilePaths(const QMimeData* mime)
{
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        // One non-local URL empties the whole list, so two files plus a web link give no paths
        // rather than two.
        if (!url.isLocalFile())
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

UZDragDropView::UZDragDropView(QWidget* parent) : QWidget(parent)
{
    setObjectName("m_dragDropView");
    setAcceptDrops(true);
}

void UZDragDropView::dragEnterEvent(QDragEnterEvent* event)
{
    KVDropTarget::dragEnter(m_delegate, event);
}

void UZDragDropView::dragMoveEvent(QDragMoveEvent* event)
{
    KVDropTarget::dragMove(m_delegate, event);
}

void UZDragDropView::dropEvent(QDropEvent* event)
{
    KVDropTarget::drop(m_delegate, event, this);
}

void UZDragDropView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(24, 24, -24, -24);
    // The margins take 48 from each dimension, so a widget under 88 wide or high shows no hint.
    if (area.width() < 40 || area.height() < 40)
        return;
    QPen pen(QColor(113, 113, 113), 2, Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area, 12, 12);

    const QPixmap folder = KVImages::pixmap("open.png");
    const QPointF centre = area.center();
    // The icon is drawn doubled, so subtracting one original width centres it; its bottom edge
    // ends 8 above the centre.
    p.drawPixmap(QPointF(centre.x() - folder.width(), centre.y() - folder.height() * 2 - 8),
                 folder.scaled(folder.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.setPen(QColor(170, 170, 170));
    p.drawText(QRectF(area.left(), centre.y() + 4, area.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
               tr("Drop a picture here, or open one"));
}
