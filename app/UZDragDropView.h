// Drop targets for picture files and what they ask of the main window.
#ifndef MORVANE_UZ_DRAG_DROP_VIEW_H
#define MORVANE_UZ_DRAG_DROP_VIEW_H

#include <QStringList>
#include <QUrl>
#include <QWidget>

class QMimeData;

// Implemented by the main window.
class KVDropDelegate {
public:
    virtual ~KVDropDelegate() = default;
    // True for exactly one path whose lower-cased extension can be opened.
    virtual bool judgeWhetherAcceptDrop(const QStringList& paths) = 0;
    virtual bool openFileWithURL(const QUrl& url) = 0;
};

// The local file paths a drag offers, in order; empty when it offers none.
QStringList droppedFilePaths(const QMimeData* mime);

// The hint area over the empty window: takes a drop under the window's one
// drop rule (see KVDropTarget) and hands the file to the delegate.
class UZDragDropView : public QWidget {
    Q_OBJECT
public:
    explicit UZDragDropView(QWidget* parent = nullptr);

    void setMyDelegate(KVDropDelegate* delegate) { m_delegate = delegate; }
    KVDropDelegate* myDelegate() const { return m_delegate; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    KVDropDelegate* m_delegate = nullptr;
};

#endif
