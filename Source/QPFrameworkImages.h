#pragma once
// The pictures of the framework's further tools and of the toolbox panel
// (cursors, button backgrounds, colour-well frames, the slider knob, tool
// icons), drawn in code on first use and cached by name.

#include <QCursor>
#include <QImage>
#include <QSize>
#include <QString>

// The picture of that name ("bomb-cursor.png", "pressedsmall.png", "knob",
// "icon-Ellipse", ...), or a null image for an unknown name.
QImage QPFrameworkImage(const QString& name);
// A cursor made from the named picture with its hot spot; the fallback shape
// when the picture is unknown.
QCursor QPFrameworkCursor(const QString& name, int hotX, int hotY, Qt::CursorShape fallback);
// The name of a tool's panel icon ("icon-" and the tool's label).
QString QPToolIconName(const QString& toolLabel);
// The size of the colour-well frames.
inline constexpr QSize kQPColorWellImageSize{40, 26};
