// An image view (a picture, scaled to fit and centred) that takes dropped
// picture files for the main window under the same rule as every drop target.
#ifndef MORVANE_MY_IMAGE_VIEW_H
#define MORVANE_MY_IMAGE_VIEW_H

#include <QPixmap>
#include <QWidget>

class KVDropDelegate;

class MyImageView : public QWidget {
    Q_OBJECT
public:
    explicit MyImageView(QWidget* parent = nullptr);

    KVDropDelegate* delegate() const { return m_delegate; }
    void setDelegate(KVDropDelegate* delegate) { m_delegate = delegate; }

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    KVDropDelegate* m_delegate = nullptr;
    QPixmap m_image;
};

#endif
