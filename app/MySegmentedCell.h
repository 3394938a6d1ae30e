// A segmented control that draws its segments in the window's own look: the
// selected one blue, the others mid grey, each with its label in white. The
// segment frames can be set to lie under other controls (the mode buttons).
#ifndef MORVANE_MY_SEGMENTED_CELL_H
#define MORVANE_MY_SEGMENTED_CELL_H

#include <QColor>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <utility>
#include <vector>

class QPainter;

class MySegmentedCell : public QWidget {
    Q_OBJECT
public:
    explicit MySegmentedCell(QWidget* parent = nullptr);

    static QColor selectedColor() { return QColor(59, 153, 252); }
    static QColor segmentColor() { return QColor(113, 113, 113); }

    int segmentCount() const { return m_segmentCount; }
    void setSegmentCount(int count);
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int segment);

    // Segment frames in the view's coordinates; by default the width is cut
    // into equal parts.
    void setSegmentFrames(const QVector<QRectF>& frames);
    QRectF segmentFrame(int segment) const;

    // Labels start this far right of the segment's left edge (room for an
    // image drawn over the segment) and are centred in the rest.
    void setLabelInset(int inset);
    int labelInset() const { return m_labelInset; }

    // The built-in label of a segment: "Auto", "Horizontal", "Vertical",
    // "Skew", then nothing.
    static QString labelForSegment(int segment);
    // The rectangle filled for a segment: the first starts one unit left of
    // its frame, the last reaches one unit past it.
    static QRectF fillRect(int segment, const QRectF& frame, int segmentCount);

    void drawSegment(QPainter& painter, int segment, const QRectF& frame) const;
    void drawString(QPainter& painter, const QString& text, const QRectF& rect, bool selected) const;

    // Extra labels; nothing in the window uses them.
    void setMyLabel(const QString& label, int segment);
    QString myLabelForSegment(int segment) const;

    QSize sizeHint() const override { return QSize(4 * 90 + 3, 30); }

Q_SIGNALS:
    void segmentClicked(int segment);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_segmentCount = 4;
    int m_selected = 0;
    int m_labelInset = 0;
    QVector<QRectF> m_frames;
    std::vector<std::pair<int, QString>> m_myLabelArray;
};

#endif
