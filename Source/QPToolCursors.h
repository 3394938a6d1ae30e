#pragma once
// Cursors of the marking tools.

#include <QCursor>
#include <QString>
#include <optional>

#include "Color.h"

// Largest cursor image we build; window systems refuse or crop bigger ones.
inline constexpr double kMaxCursorSide = 128.0;
// Below this a circle cannot be seen: a crosshair serves better.
inline constexpr double kMinCursorSide = 3.0;

// A round brush cursor of diameter d screen pixels: the oval filled with fill
// (when given) and outlined in black, hot spot in the middle. Null when d is
// outside [kMinCursorSide, kMaxCursorSide] (or not a number).
std::optional<QCursor> QPMakeOvalCursor(double d, const std::optional<mv::Color>& fill);
// Registers the canvas's image resources (":/lasso_cursor.png" ...); safe to call often.
void QPInitCanvasResources();
// A cursor from an image resource with its hot spot; null when the image is missing.
std::optional<QCursor> QPMakeImageCursor(const QString& resource, int hotX, int hotY);
