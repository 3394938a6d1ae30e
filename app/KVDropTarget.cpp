/*
 * Answers drag events by asking the delegate about the dragged paths, with the same test at every
 * stage. A drop repeats the test, accepts the event and only then queues the opening on the
 * context's event loop.
 */
#include "KVDropTarget.h"

#include "UZDragDropView.h"

#include "ImageFile.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>

namespace KVDropTarget {

bool acceptsPaths(const QStringList& paths)
{
    // The size test comes first because first() must not be called on an empty list.
    return paths.size() == 1 && mv::hasOpenableImageExtension(paths.first());
}

bool accepts(KVDropDelegate* delegate, const QMimeData* mime)
{
    if (delegate == nullptr)
        return false;
    const QStringList paths = droppedFilePaths(mime);
    return !paths.isEmpty() && delegate->judgeWhetherAcceptDrop(paths);
}

namespace {
template <typename Event>
void answer(KVDropDelegate* delegate, Event* event)
{
    if (accepts(delegate, event->mimeData())) {
        // Forcing a copy tells the source to keep its file; a move could let it delete the
        // original.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
}  // namespace

void dragEnter(KVDropDelegate* delegate, QDragEnterEvent* event)
{
    answer(delegate, event);
}

void dragMove(KVDropDelegate* delegate, QDragMoveEvent* event)
{
    answer(delegate, event);
}

bool drop(KVDropDelegate* delegate, QDropEvent* event, QObject* context)
{
    if (!accepts(delegate, event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drag source waits for the answer: the open starts after it has it.
    const QUrl url = QUrl::fromLocalFile(droppedFilePaths(event->mimeData()).first());
    // The URL is captured by value because the event is gone by then. The delegate is a bare
    // pointer, so it must live as long as context.
    QMetaObject::invokeMethod(context, [delegate, url] { delegate->openFileWithURL(url); }, Qt::QueuedConnection);
    return true;
}

}  // namespace KVDropTarget
