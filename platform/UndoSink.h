#pragma once
// Where the marking tools send their undo requests: before a stroke paints
// anything, the tool asks the sink to record the current state. The main
// window controller implements it (it snapshots the mask and rectangles into
// its undo manager and registers the inverse call).

#include <QByteArray>
#include <optional>

#include "Geometry.h"

namespace mv {

// Snapshot data of a bitmap, or none.
using ImageData = std::optional<QByteArray>;

class UndoSink {
 public:
  virtual ~UndoSink() = default;
  // Records the current state as one undo step, then restores the given data
  // (none restores nothing) and, when setSelection holds, the two rectangles.
  // A tool sends no data, zero rectangles and false: "record, change nothing".
  virtual void handleUndoWithImageData(const ImageData& mainData, const ImageData& maskData, const Rect& frame,
                                       const Rect& selection, bool setSelection, const Rect& maskRect) = 0;
};

}  // namespace mv
