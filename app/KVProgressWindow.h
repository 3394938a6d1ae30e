// The progress sheet shown over the main window while a picture opens: a
// moving busy bar while the file is decoded, then the analysis's progress.
// The user cannot dismiss it (the main window closes it when the work ends
// or fails); it has no title bar, so no window manager gives it buttons.
//
// While it is up, the window it belongs to takes no input (clicks, keys,
// wheel, drops, menus and shortcuts), except the objects let through (the
// Quit command); the window can still be closed, and a close request for the
// sheet itself is passed on as closeRequested().
#ifndef MORVANE_KV_PROGRESS_WINDOW_H
#define MORVANE_KV_PROGRESS_WINDOW_H

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QProgressBar;

class KVProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit KVProgressWindow(QWidget* parent = nullptr);
    ~KVProgressWindow() override;

    QLabel* titleField() const { return m_title; }
    QProgressBar* bar() const { return m_progressIndicator; }

    // The bar's value, 0 to 1; setting it ends the busy look.
    float fraction() const { return m_fraction; }
    void setFraction(float value);

    // A bar that moves without a value, for work of unknown length.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    // Percentage text and bar; values above 99 change nothing.
    void setProgressWithValue(int value);

    // Shows the sheet over its parent without blocking, in its normal state
    // whatever an earlier showing left.
    void beginSheet();
    // Orders the sheet out; no effect when it is not shown.
    void endSheet();

    // Input for object (an action or a widget of the owner window) still
    // passes while the sheet is up.
    void letThrough(QObject* object);

signals:
    // The window manager (or Alt+F4) asked to close the sheet.
    void closeRequested();

protected:
    void reject() override;  // Escape does not close the sheet
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOwnerInput(QObject* receiver) const;

    QLabel* m_title = nullptr;
    QLabel* m_progressPercent = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    float m_fraction = 0.0f;
    bool m_busy = false;
    bool m_allowClose = false;
    bool m_filtering = false;
    QList<QPointer<QObject>> m_letThrough;
};

#endif
