/*
 * Shows one colour as a swatch and lets a left press tie it to a colour dialog shared by all
 * wells. activeWell() names the single well that receives the dialog's picks: activate() moves
 * that role here, deactivate() gives it up and closes the dialog. A pick runs from the dialog
 * through setColor() to the colorPicked signal.
 */
#include "QPColorWell.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "NotificationCenter.h"
#include "QPColorSelector.h"
#include "QPFrameworkImages.h"

namespace {
// A QPointer turns null when its well is destroyed, so a late pick from the dialog finds no
// target.
QPointer<QPColorWell>& activeWell() {
  static QPointer<QPColorWell> well;
  return well;
}
void postColorSet() { mv::NotificationCenter::defaultCenter().post(kQPColorSetNotification); }
}  // namespace

QPColorWell::QPColorWell(QWidget* parent)
    : QWidget(parent),
      hovImage_(QPFrameworkImage(QStringLiteral("hoveredwell.png"))),
      pressedImage_(QPFrameworkImage(QStringLiteral("pressedwell.png"))) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  resize(kQPColorWellImageSize);
}

QPColorWell::~QPColorWell() {
  if (activeWell() == this) activeWell() = nullptr;
}

static QPointer<QColorDialog>& colorPanelPointer() {
  static QPointer<QColorDialog> panel;
  return panel;
}

QColorDialog& QPColorWell::sharedColorPanel() {
  QPointer<QColorDialog>& panel = colorPanelPointer();
  // The dialog is made again if it was deleted, and the new one is connected afresh.
  if (!panel) {
    panel = new QColorDialog();
    panel->setOption(QColorDialog::ShowAlphaChannel, true);
    panel->setOption(QColorDialog::NoButtons, true);
    QObject::connect(panel.data(), &QColorDialog::currentColorChanged, [](const QColor& c) {
      if (QPColorWell* well = activeWell()) {
        const mv::Color picked = mv::Color::fromQColor(c);
        well->setColor(picked);
        Q_EMIT well->colorPicked(picked);
      }
    });
  }
  return *panel;
}

// Null when the parent is not a selector; the press and release handlers then skip the hand-over.
QPColorSelector* QPColorWell::selector() const { return qobject_cast<QPColorSelector*>(parentWidget()); }

void QPColorWell::setColor(const mv::Color& c) {
  postColorSet();
  color_ = c;
  update();
}

void QPColorWell::activate() {
  // The old well must step down first: its deactivate() clears activeWell() and closes the panel,
  // which is claimed and shown again below.
  if (activeWell() && activeWell() != this) activeWell()->deactivate();
  active_ = true;
  activeWell() = this;
  QColorDialog& panel = sharedColorPanel();
  {
    // activeWell() is already this well, so an unblocked change would run the pick handler and
    // emit colorPicked.
    const QSignalBlocker quiet(&panel);  // showing our colour is no pick
    panel.setCurrentColor(color_.toQColor());
  }
  panel.show();
  update();
}

void QPColorWell::deactivate() {
  postColorSet();
  active_ = false;
  if (activeWell() == this) activeWell() = nullptr;
  // The raw pointer is read instead of sharedColorPanel(), so deactivating never creates a dialog
  // just to close it.
  if (QColorDialog* panel = colorPanelPointer()) panel->close();
  update();
}

QRectF QPColorWell::swatchRect() const {
  // The bounds, never the area being redrawn: a partial redraw must not move the swatch.
  const double inset = isHovered_ ? 3 : 4;
  // A 40 x 26 well gives a swatch of 32 x 18 at (4.5, 4.5), or 34 x 20 at (3.5, 3.5) when hovered.
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  return QRectF(r.x() + 0.5, r.y() + 0.5, r.width(), r.height());
}

void QPColorWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (active_)
    p.drawImage(0, 0, pressedImage_);
  else if (isHovered_)
    p.drawImage(0, 0, hovImage_);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath swatch;
  swatch.addRoundedRect(swatchRect(), 4, 4);
  p.fillPath(swatch, color_.toQColor());
  p.setPen(QPen(QColor(128, 128, 128), 1.0));
  p.drawPath(swatch);
}

void QPColorWell::mousePressEvent(QMouseEvent* event) {
  postColorSet();
  if (event->button() == Qt::LeftButton) {
    if (active_)
      deactivate();
    else
      activate();
  }
  if (QPColorSelector* s = selector()) s->wellPressed();
  // Accepting keeps Qt from passing the press to the selector, whose own handler would call
  // updateWells() again.
  event->accept();
}

void QPColorWell::mouseReleaseEvent(QMouseEvent* event) {
  postColorSet();
  if (QPColorSelector* s = selector()) s->wellReleased();
  event->accept();
}
