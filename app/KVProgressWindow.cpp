#include "KVProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBarSteps = 1000;

// A dialog without a title bar of its own, so that no window manager gives
// it minimise, maximise or close buttons (some offer them on any title bar,
// whatever the window asks for).
Qt::WindowFlags sheetFlags()
{
#ifdef Q_OS_MACOS
    return Qt::Sheet | Qt::CustomizeWindowHint;
#else
    // Not Sheet | Dialog: together they make a drawer, a window of another kind.
    return Qt::Dialog | Qt::CustomizeWindowHint;
#endif
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Asked of the focus widget before a key reaches anything else, and what
    // the menu bar watches to take Alt on its own (its filter on the window
    // sees it before the key press does).
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}
}  // namespace

KVProgressWindow::KVProgressWindow(QWidget* parent) : QDialog(parent, sheetFlags())
{
    setObjectName("m_wndProgress");
    // Not modal for Qt: a modal window would make the system drop the main
    // window's close requests. The sheet blocks the window itself (eventFilter).
    setWindowModality(Qt::NonModal);
    setModal(false);

    m_title = new QLabel(this);
    m_title->setObjectName("m_wndProgressTitle");
    m_title->setAlignment(Qt::AlignCenter);

    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setObjectName("m_treeProgressIndicator");
    m_progressIndicator->setRange(0, kBarSteps);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setTextVisible(false);

    m_progressPercent = new QLabel(this);
    m_progressPercent->setObjectName("m_progressPercent");
    m_progressPercent->setAlignment(Qt::AlignCenter);
    m_progressPercent->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(m_title);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_progressPercent);
    setMinimumWidth(360);
}

KVProgressWindow::~KVProgressWindow()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void KVProgressWindow::setFraction(float value)
{
    m_fraction = std::clamp(value, 0.0f, 1.0f);
    if (m_busy) {
        m_busy = false;
        m_progressIndicator->setRange(0, kBarSteps);
    }
    m_progressIndicator->setValue(static_cast<int>(std::lround(m_fraction * kBarSteps)));
}

void KVProgressWindow::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // An empty range is the style's moving busy bar.
    if (busy)
        m_progressIndicator->setRange(0, 0);
    else
        m_progressIndicator->setRange(0, kBarSteps);
    if (!busy)
        m_progressIndicator->setValue(static_cast<int>(std::lround(m_fraction * kBarSteps)));
}

void KVProgressWindow::setProgressWithValue(int value)
{
    // Returns before anything is touched, so the text and bar keep the last value; 99 still passes
    // and sets the bar to 990.
    if (value > 99)
        return;
    m_progressPercent->setText(QString::asprintf("%.0f%%", static_cast<float>(value)));
    m_progressPercent->show();
    setFraction(static_cast<float>(value / 100.0));
}

void KVProgressWindow::beginSheet()
{
    m_allowClose = false;
    // Nothing of an earlier showing (minimised, maximised) comes back.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    if (!isVisible())
        show();
}

void KVProgressWindow::endSheet()
{
    m_allowClose = true;
    if (isVisible())
        done(QDialog::Accepted);
    m_allowClose = false;
}

void KVProgressWindow::letThrough(QObject* object)
{
    m_letThrough.append(QPointer<QObject>(object));
}

void KVProgressWindow::reject()
{
    if (m_allowClose)
        QDialog::reject();
}

void KVProgressWindow::closeEvent(QCloseEvent* event)
{
    if (m_allowClose) {
        event->accept();
        return;
    }
    event->ignore();
    // Not for the sheet to decide: the window asks what the user wants.
    QTimer::singleShot(0, this, [this] { emit closeRequested(); });
}

void KVProgressWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A sheet is not minimised apart from its window.
    if (event->type() == QEvent::WindowStateChange && isVisible() && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                setWindowState(windowState() & ~Qt::WindowMinimized);
        });
}

void KVProgressWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void KVProgressWindow::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

void KVProgressWindow::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Its own edge, as it has no frame from the window manager.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool KVProgressWindow::isOwnerInput(QObject* receiver) const
{
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return false;
    for (QObject* o = receiver; o; o = o->parent()) {
        if (m_letThrough.contains(QPointer<QObject>(o)))
            return false;
        if (o == this)
            return false;
        auto* widget = qobject_cast<QWidget*>(o);
        if (!widget || qobject_cast<QMenu*>(widget))
            continue;  // actions and menus count for the window their menu bar is in
        return widget->window() == owner;
    }
    return false;
}

bool KVProgressWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (isInput(event->type()) && isOwnerInput(watched)) {
        // Ignored, a shortcut override lets the shortcut map go on, so that
        // what is let through (Quit) still gets its shortcut.
        if (event->type() != QEvent::Shortcut)
            event->ignore();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
