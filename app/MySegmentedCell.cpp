/*
 * Paints a row of labelled segments and reports presses on them. Painting and hit testing both ask
 * segmentFrame where a segment lies, so custom frames move the picture and the clickable area
 * together. A press only emits segmentClicked; the highlight stays where it is until
 * setSelectedSegment is called.
 */
#include "MySegmentedCell.h"

#include "MyTitleView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

MySegmentedCell::MySegmentedCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("m_segmentCell"));
}

void MySegmentedCell::setSegmentCount(int count)
{
    m_segmentCount = std::max(0, count);
    update();
}

// The index is not checked against the segment count: a value that matches no segment, such as -1,
// leaves none highlighted.
void MySegmentedCell::setSelectedSegment(int segment)
{
    m_selected = segment;
    update();
}

void MySegmentedCell::setLabelInset(int inset)
{
    m_labelInset = std::max(0, inset);
    update();
}

void MySegmentedCell::setSegmentFrames(const QVector<QRectF>& frames)
{
    m_frames = frames;
    update();
}

// A frame from setSegmentFrames wins, and an index past the end of that list falls back to equal
// parts. With a width of 400 and 4 segments, segment 2 then covers x from 200 to 300.
QRectF MySegmentedCell::segmentFrame(int segment) const
{
    if (segment >= 0 && segment < m_frames.size())
        return m_frames.at(segment);
    if (m_segmentCount <= 0)
        return {};
    const double w = double(width()) / m_segmentCount;
    return QRectF(segment * w, 0, w, height());
}

QString MySegmentedCell::labelForSegment(int segment)
{
    switch (segment) {
    case 0: return QStringLiteral("Auto");
    case 1: return QStringLiteral("Horizontal");
    case 2: return QStringLiteral("Vertical");
    case 3: return QStringLiteral("Skew");
    default: return QString();
    }
}

// With 4 segments, each 90 wide, the first fills x from -1 to 90 and the last from 270 to 361.
// Only the fill grows; the label and the hit test keep the plain frame.
QRectF MySegmentedCell::fillRect(int segment, const QRectF& frame, int segmentCount)
{
    if (segment == 0)
        return QRectF(frame.x() - 1, frame.y(), frame.width() + 1, frame.height());
    if (segment == segmentCount - 1)
        return QRectF(frame.x(), frame.y(), frame.width() + 1, frame.height());
    return frame;
}

// In a frame 30 high the label's top lies 7.5 below the frame's top, as the text is drawn
// top-aligned. An inset wider than the segment gives a text width of zero, not a negative one.
void MySegmentedCell::drawSegment(QPainter& painter, int segment, const QRectF& frame) const
{
    const bool selected = segment == m_selected;
    painter.fillRect(fillRect(segment, frame, m_segmentCount), selected ? selectedColor() : segmentColor());
    // Labels sit in the middle of the segment.
    const QRectF text(frame.x() + m_labelInset, frame.y() + (frame.height() - 15) / 2,
                      std::max(0.0, frame.width() - m_labelInset), frame.height());
    drawString(painter, labelForSegment(segment), text, selected);
}

void MySegmentedCell::drawString(QPainter& painter, const QString& text, const QRectF& rect, bool) const
{
    MyTextAttributes::shared().draw(painter, text, rect);
}

void MySegmentedCell::setMyLabel(const QString& label, int segment)
{
    m_myLabelArray.clear();
    std::fprintf(stderr, "mylabe %s,()\n", label.toUtf8().constData());
    m_myLabelArray.emplace_back(segment, label);
}

QString MySegmentedCell::myLabelForSegment(int segment) const
{
    for (const auto& [index, label] : m_myLabelArray)
        if (index == segment)
            return label;
    return QString();
}

void MySegmentedCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < m_segmentCount; ++i)
        drawSegment(painter, i, segmentFrame(i));
}

// Where frames overlap, the lowest index takes the press. A press outside all of them goes to the
// base class, which ignores it so that it can reach the parent.
void MySegmentedCell::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_segmentCount; ++i) {
        if (segmentFrame(i).contains(event->position())) {
            Q_EMIT segmentClicked(i);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}
