/*
 * Shows progress on a sheet the user cannot dismiss. setProgressWithValue() writes the text and
 * passes the value to setFraction(), which moves the bar. reject() and closeEvent() both refuse
 * while m_allowClose is false; endSheet() raises it just for its own done() call.
 */
#include "KVProgressWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBarSteps = 1000;
}

KVProgressWindow::KVProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("m_wndProgress");
    setWindowModality(Qt::WindowModal);
    setModal(true);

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

void KVProgressWindow::setFraction(float value)
{
    m_fraction = std::clamp(value, 0.0f, 1.0f);
    // Rounds to the nearest of 1000 steps: 0.42 gives 420, and a product just below a whole step
    // does not fall one short.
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
    if (!isVisible())
        open();
}

void KVProgressWindow::endSheet()
{
    m_allowClose = true;
    if (isVisible())
        done(QDialog::Accepted);
    m_allowClose = false;
}

void KVProgressWindow::reject()
{
    if (m_allowClose)
        QDialog::reject();
}

void KVProgressWindow::closeEvent(QCloseEvent* event)
{
    // This override replaces QDialog's handler, so the flag has to be tested here as well as in
    // reject().
    if (m_allowClose)
        event->accept();
    else
        event->ignore();
}
