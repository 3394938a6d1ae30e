// Small helpers shared by the window tests: waiting on the event loop, mouse
// events in canvas coordinates, and acting on a window once it shows.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "MainWindowController.h"
#include "QPPaintView.h"

namespace windowtest {

// Runs the event loop until done() holds; false when ms pass first.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets queued events settle for a moment (for "nothing more happens" checks).
inline void settle(int ms = 60)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A mouse event at a point of the picture, whatever the canvas's zoom.
inline void mouse(QPPaintView* view, QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button,
                  Qt::MouseButtons buttons)
{
    const QPointF p = canvasPoint * view->scaleFactor();
    QMouseEvent event(type, p, view->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// One stroke of the left button through the points (press at the first,
// release at the last), in picture coordinates.
inline void stroke(QPPaintView* view, const std::vector<QPointF>& points)
{
    mouse(view, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i)
        mouse(view, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

// Opens the file in the window and serves the event loop until the open has
// ended; true when the picture came in (false when it did not start, failed,
// or ms passed first).
inline bool openFile(MainWindowController& w, const QUrl& url, int ms = 30000)
{
    if (!w.openFileWithURL(url))
        return false;
    return waitUntil([&w] { return !w.isOpening(); }, ms) && w.lastOpenSucceeded();
}

// No request waits or runs.
inline bool isIdle(MainWindowController& w) { return w.requests().empty() && w.engineWorker().isIdle(); }

// Runs the event loop until the window is idle; false when ms pass first.
inline bool waitForIdle(MainWindowController& w, int ms = 5000)
{
    return waitUntil([&w] { return isIdle(w); }, ms);
}

// Runs f on the first visible top-level widget of that object name once it is up.
inline void whenVisible(const QString& objectName, std::function<void(QWidget*)> f)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, objectName, f] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == objectName && w->isVisible()) {
                timer->stop();
                timer->deleteLater();
                f(w);
                return;
            }
        }
    });
    timer->start();
}

// Fills the save panel as a user would: the type in the accessory's pop-up,
// the name typed into the name field. With confirmReplace, the question
// whether to replace an existing file is answered yes. Then accepts it (or
// rejects it when the panel lacks either control).
inline void answerSavePanel(QWidget* panel, const QString& type, const QString& path, bool confirmReplace = false)
{
    auto* dialog = qobject_cast<QFileDialog*>(panel);
    auto* popUp = dialog ? dialog->findChild<QComboBox*>("fileTypeButton") : nullptr;
    auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!popUp || !name) {
        if (dialog)
            dialog->reject();
        return;
    }
    popUp->setCurrentIndex(popUp->findText(type));
    Q_EMIT popUp->activated(popUp->currentIndex());
    name->setText(path);
    if (confirmReplace) {
        auto* confirm = new QTimer;
        confirm->setInterval(5);
        QObject::connect(confirm, &QTimer::timeout, [confirm] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->button(QMessageBox::Yes)) {
                    box->button(QMessageBox::Yes)->click();
                    confirm->deleteLater();
                    return;
                }
        });
        confirm->start();
    }
    QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace windowtest
