/*
 * Adds file drops to the inherited panel: the constructor turns drops on, without which Qt would
 * not deliver these events, and the handlers forward them with the delegate.
 */
#include "MyRoundBackgroundView.h"

#include "KVDropTarget.h"

#include <QDragEnterEvent>

MyRoundBackgroundView::MyRoundBackgroundView(QWidget* parent) : MyBackgroundView(parent)
{
    setAcceptDrops(true);
}

void MyRoundBackgroundView::dragEnterEvent(QDragEnterEvent* event)
{
    KVDropTarget::dragEnter(m_delegate, event);
}

void MyRoundBackgroundView::dragMoveEvent(QDragMoveEvent* event)
{
    KVDropTarget::dragMove(m_delegate, event);
}

void MyRoundBackgroundView::dropEvent(QDropEvent* event)
{
    KVDropTarget::drop(m_delegate, event, this);
}
