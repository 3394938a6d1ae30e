// The one drop rule of every drop target of the window: a drag is taken only
// when it offers exactly one local file whose lower-cased extension is in the
// open list (the delegate's judgeWhetherAcceptDrop says so), on entry, on
// every move and again on the drop, which hands that file to the delegate.
#ifndef MORVANE_KV_DROP_TARGET_H
#define MORVANE_KV_DROP_TARGET_H

#include <QStringList>

class KVDropDelegate;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace KVDropTarget {

// Exactly one path whose lower-cased extension can be opened.
bool acceptsPaths(const QStringList& paths);

// The delegate's verdict on what a drag offers (false without a delegate or files).
bool accepts(KVDropDelegate* delegate, const QMimeData* mime);

// Event handlers shared by the drop targets.
void dragEnter(KVDropDelegate* delegate, QDragEnterEvent* event);
void dragMove(KVDropDelegate* delegate, QDragMoveEvent* event);
// Opens the file when the rule holds; true when it was handed over.
bool drop(KVDropDelegate* delegate, QDropEvent* event);

}  // namespace KVDropTarget

#endif
