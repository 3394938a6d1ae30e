// The small white spinner shown while a fill runs. Animated by a timer on the
// main thread, which the engine never blocks.
#ifndef MORVANE_KV_SPINNING_INDICATOR_H
#define MORVANE_KV_SPINNING_INDICATOR_H

#include <QTimer>
#include <QWidget>

class KVSpinningIndicator : public QWidget {
    Q_OBJECT
public:
    explicit KVSpinningIndicator(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};

#endif
