#pragma once
// The shared tool settings: current tool (by label), brush size, colours, fill
// style, selection transparency and cursor scale. Every registry and every tool
// observes them. Each set fires its signal synchronously, also when the value
// is unchanged: when a setter returns, every observer holds the new value.

#include <QString>
#include <cstdint>
#include <memory>

#include "Color.h"
#include "Signal.h"

class QPToolbox;

class KVToolboxController {
 public:
  // The process-wide instance, created on first use and never destroyed.
  static KVToolboxController& sharedToolboxController();

  // A separate settings object (the shared one is what the application uses).
  KVToolboxController();
  ~KVToolboxController();
  KVToolboxController(const KVToolboxController&) = delete;
  KVToolboxController& operator=(const KVToolboxController&) = delete;

  // Builds the settings' own registry and sets the start values: size 10,
  // opaque black foreground, white background at alpha 0, fill style 0, no
  // selection transparency.
  void initData();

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
  // The source canvas's zoom factor; 0 until a picture is open.
  float cursorScaleFactor() const { return cursorScaleFactor_; }
  void setCursorScaleFactor(float f);

  // Sets every value again to itself, so every observer receives every current value.
  void updateInfo();

  QPToolbox* toolbox() const { return toolbox_.get(); }

  mv::Signal<const QString&> currentToolChanged;
  mv::Signal<int64_t> lineWidthChanged;
  mv::Signal<const mv::Color&> foregroundColorChanged;
  mv::Signal<const mv::Color&> backgroundColorChanged;
  mv::Signal<int> fillStyleChanged;
  mv::Signal<bool> selectionTransparencyChanged;
  mv::Signal<float> cursorScaleFactorChanged;

 private:
  QString currentTool_;
  int64_t lineWidth_ = 0;
  mv::Color foregroundColor_{0, 0, 0, 1};
  mv::Color backgroundColor_{1, 1, 1, 0};
  int fillStyle_ = 0;
  bool selectionTransparency_ = false;
  float cursorScaleFactor_ = 0;
  std::unique_ptr<QPToolbox> toolbox_;
};
