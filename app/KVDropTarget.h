// The one drop rule of every drop target of the window: a drag is taken only
// when it offers exactly one local file whose lower-cased extension is in the
// open list (the delegate's judgeWhetherAcceptDrop says so), on entry, on
// every move and again on the drop, which hands that file to the delegate
// after the drop has been answered.
#ifndef MORVANE_KV_DROP_TARGET_H
#define MORVANE_KV_DROP_TARGET_H

#include <QStringList>

class KVDropDelegate;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QObject;

namespace KVDropTarget {

// Exactly one path whose lower-cased extension can be opened.
bool acceptsPaths(const QStringList& paths);

// The delegate's verdict on what a drag offers (false without a delegate or files).
bool accepts(KVDropDelegate* delegate, const QMimeData* mime);

// Event handlers shared by the drop targets.
void dragEnter(KVDropDelegate* delegate, QDragEnterEvent* event);
void dragMove(KVDropDelegate* delegate, QDragMoveEvent* event);
// Takes the drop when the rule holds (true) and hands the file to the
// delegate once the drop has returned, unless context has gone by then.
bool drop(KVDropDelegate* delegate, QDropEvent* event, QObject* context);

}  // namespace KVDropTarget

#endif
