// The dark title strip of the main window and of the tutorial window.
//
// The windows keep their native decorations (the window manager moves,
// resizes and closes them and shows the title); this view lies behind
// everything else of its window, covers it and follows its size, and paints
// the strip above the window's content: the band from the window's top down
// to the content view's top edge, in the dark grey of the window's chrome,
// with the title centred in white.
#ifndef MORVANE_MY_TITLE_VIEW_H
#define MORVANE_MY_TITLE_VIEW_H

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

// The text style of the window's own titles and labels: white, Helvetica 12,
// centred, truncated at the tail. Built once and shared.
struct MyTextAttributes {
    QFont font;
    QColor color;
    static const MyTextAttributes& shared();
    // Draws text into rect (its top edge) with these attributes, elided at the tail.
    void draw(QPainter& painter, const QString& text, const QRectF& rect) const;
};

class MyTitleView : public QWidget {
    Q_OBJECT
public:
    // The strip's height when no content view is set.
    static constexpr int kDefaultTitleBarHeight = 22;
    // calibrated white 0.25
    static QColor stripColor() { return QColor(64, 64, 64); }

    // Becomes a child of frame, covering it, behind its other children.
    explicit MyTitleView(QWidget* frame);

    QString m_windowTitle() const { return m_title; }
    void setM_windowTitle(const QString& title);

    // The view whose top edge ends the strip (the window's content).
    void setContentView(QWidget* content);
    // t: from the frame's top to the content view's top.
    int titleBarHeight() const;
    QRect stripRect() const { return QRect(0, 0, width(), titleBarHeight()); }

    // The title in the strip: moved 20 right and 4 down.
    void drawString(QPainter& painter, const QString& text, const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_title;
    QPointer<QWidget> m_content;
};

#endif
