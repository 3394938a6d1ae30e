// A rounded panel (see MyBackgroundView) that takes dropped picture files
// for the main window.
#ifndef MORVANE_MY_ROUND_BACKGROUND_VIEW_H
#define MORVANE_MY_ROUND_BACKGROUND_VIEW_H

#include "MyBackgroundView.h"

class KVDropDelegate;

class MyRoundBackgroundView : public MyBackgroundView {
    Q_OBJECT
public:
    explicit MyRoundBackgroundView(QWidget* parent = nullptr);

    KVDropDelegate* delegate() const { return m_delegate; }
    void setDelegate(KVDropDelegate* delegate) { m_delegate = delegate; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    KVDropDelegate* m_delegate = nullptr;
};

#endif
