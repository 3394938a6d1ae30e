#pragma once
// The settings the tools follow, as both settings objects keep them (the
// shared KVToolboxController and the floating panel's QPToolboxController):
// the current tool by label, the brush size, the front and back colours, the
// fill style and the selection transparency.
//
// Each set stores the value and fires its signal synchronously, also when the
// value is unchanged: when a setter returns, every observer holds the new value.

#include <QString>
#include <cstdint>

#include "Color.h"
#include "Signal.h"

class QPToolSettings {
 public:
  QPToolSettings(const QPToolSettings&) = delete;
  QPToolSettings& operator=(const QPToolSettings&) = delete;

  const QString& currentTool() const { return currentTool_; }
  void setCurrentTool(const QString& label);

  // Stroke width, stored as 2 * size - 2 for the brush size given.
  int64_t lineWidth() const { return lineWidth_; }
  void setLineWidth(int64_t size);
  // The brush size the user sees: (lineWidth + 1) / 2 + 1.
  int64_t lineWidthDisplay() const { return (lineWidth_ + 1) / 2 + 1; }
  void setLineWidthDisplay(int64_t size) { setLineWidth(size); }

  const mv::Color& foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(const mv::Color& c);
  const mv::Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const mv::Color& c);
  // 0 stroke only, 1 fill only, 2 fill and stroke.
  int fillStyle() const { return fillStyle_; }
  void setFillStyle(int style);
  bool selectionTransparency() const { return selectionTransparency_; }
  void setSelectionTransparency(bool on);

  mv::Signal<const QString&> currentToolChanged;
  mv::Signal<int64_t> lineWidthChanged;
  mv::Signal<const mv::Color&> foregroundColorChanged;
  mv::Signal<const mv::Color&> backgroundColorChanged;
  mv::Signal<int> fillStyleChanged;
  mv::Signal<bool> selectionTransparencyChanged;

 protected:
  explicit QPToolSettings(const mv::Color& background) : backgroundColor_(background) {}
  ~QPToolSettings() = default;

  // Sets size, colours, fill style and transparency again to themselves, in
  // that order, so every observer receives them.
  void reannounceValues();

 private:
  QString currentTool_;
  int64_t lineWidth_ = 0;
  mv::Color foregroundColor_{0, 0, 0, 1};
  mv::Color backgroundColor_;
  int fillStyle_ = 0;
  bool selectionTransparency_ = false;
};
