// A rounded panel filled with a pattern colour and outlined in black; without
// a pattern colour it draws nothing.
#ifndef MORVANE_MY_BACKGROUND_VIEW_H
#define MORVANE_MY_BACKGROUND_VIEW_H

#include <QBrush>
#include <QPainterPath>
#include <QWidget>

#include <optional>

class MyBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit MyBackgroundView(QWidget* parent = nullptr);

    float m_fRadius() const { return m_radius; }
    void setM_fRadius(float radius);
    const std::optional<QBrush>& m_backgroundPatternColor() const { return m_pattern; }
    void setM_backgroundPatternColor(const std::optional<QBrush>& pattern);

    // The outline: a rectangle with corners rounded by the radius (at most
    // half the shorter side).
    QPainterPath createBezierPathForRect(const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_radius = 0.0f;
    std::optional<QBrush> m_pattern;
};

#endif
