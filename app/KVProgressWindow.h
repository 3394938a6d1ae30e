// The progress sheet shown over the main window while a newly opened image is
// analysed. It is window-modal and cannot be dismissed by the user: the
// main window closes it when the analysis ends or fails.
#ifndef MORVANE_KV_PROGRESS_WINDOW_H
#define MORVANE_KV_PROGRESS_WINDOW_H

#include <QDialog>

class QLabel;
class QProgressBar;

class KVProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit KVProgressWindow(QWidget* parent = nullptr);

    QLabel* titleField() const { return m_title; }
    QProgressBar* bar() const { return m_progressIndicator; }

    // The bar's value, 0 to 1.
    float fraction() const { return m_fraction; }
    void setFraction(float value);

    // Percentage text and bar; values above 99 change nothing.
    void setProgressWithValue(int value);

    // Shows the sheet over its parent without blocking.
    void beginSheet();
    // Orders the sheet out; no effect when it is not shown.
    void endSheet();

protected:
    void reject() override;  // Escape does not close the sheet
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_progressPercent = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    float m_fraction = 0.0f;
    bool m_allowClose = false;
};

#endif
