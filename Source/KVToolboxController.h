#pragma once
// The shared tool settings: current tool (by label), brush size, colours, fill
// style, selection transparency and cursor scale. Every registry and every tool
// observes them. Each set fires its signal synchronously, also when the value
// is unchanged: when a setter returns, every observer holds the new value.

#include <QString>
#include <cstdint>
#include <memory>

#include "Color.h"
#include "QPToolSettings.h"
#include "Signal.h"

class QPToolbox;

class KVToolboxController : public QPToolSettings {
 public:
  // The process-wide instance, created on first use and never destroyed.
  static KVToolboxController& sharedToolboxController();

  // A separate settings object (the shared one is what the application uses).
  KVToolboxController();
  ~KVToolboxController();

  // Builds the settings' own registry and sets the start values: size 10,
  // opaque black foreground, white background at alpha 0, fill style 0, no
  // selection transparency.
  void initData();

  // The source canvas's zoom factor; 0 until a picture is open.
  float cursorScaleFactor() const { return cursorScaleFactor_; }
  void setCursorScaleFactor(float f);

  // Sets every value again to itself, so every observer receives every current value.
  void updateInfo();

  QPToolbox* toolbox() const { return toolbox_.get(); }

  mv::Signal<float> cursorScaleFactorChanged;

 private:
  float cursorScaleFactor_ = 0;
  std::unique_ptr<QPToolbox> toolbox_;
};
