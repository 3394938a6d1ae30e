#pragma once
// The paint framework's floating toolbox panel and its controller. The panel
// holds the tool matrix (one button per tool of the framework), the fill-style
// and selection-transparency matrices (shown only for tools that use them),
// the front and back colour wells and the brush-size slider. The controller
// keeps the panel's own settings (tool label, size, colours, fill style,
// transparency) with the arithmetic of KVToolboxController, and lays the panel
// out for the current tool: 467 high when an option group shows, else 367,
// with the top edge kept in place.
//
// Its tool registry holds one tool of every framework class and, like every
// registry, follows the shared tool settings; the panel reads it only to know
// which options a tool shows.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "Color.h"
#include "QPToolSettings.h"
#include "QPToolbox.h"
#include "Signal.h"

class KVToolboxController;
class QKeyEvent;
class QPColorSelector;
class QPDocument;
class QPMatrix;
class QPSlider;
class QPToolboxController;

// The panel window: a tool window that never takes keyboard focus.
class QPToolboxPanel : public QWidget {
  Q_OBJECT
 public:
  explicit QPToolboxPanel(QPToolboxController& controller);
  bool canBecomeKeyWindow() const { return false; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPToolboxController& controller_;
};

class QPToolboxController : public QObject, public QPToolSettings {
  Q_OBJECT
 public:
  // The panel's controller, created on first use (with the shared settings).
  static QPToolboxController& sharedToolboxPanelController();

  // Builds the panel and sets its start values: size 3, opaque black front,
  // opaque white back, fill style 0, no transparency, the brush selected.
  explicit QPToolboxController(KVToolboxController& settings);
  ~QPToolboxController() override;

  // Every tool class of the framework, in the panel's order.
  static std::vector<QPToolbox::ToolFactory> toolClassList();
  // The panel's tool labels by matrix row, two to a row (empty for no button).
  static std::vector<QString> toolLabels();

  static constexpr int kCompactHeight = 367;
  static constexpr int kExpandedHeight = 467;
  static constexpr int kMaximumSize = 64;

  QPToolboxPanel* window() const { return panel_; }
  QPMatrix* toolMatrix() const { return toolMatrix_; }
  QPMatrix* fillMatrix() const { return fillMatrix_; }
  QPMatrix* transparencyMatrix() const { return transparencyMatrix_; }
  QPColorSelector* colorSelector() const { return colorSelector_; }
  QPSlider* sizeSlider() const { return sizeSlider_; }
  QPToolbox* toolbox() const { return toolbox_.get(); }
  QPDocument* activeDocument() const { return nullptr; }

  // Re-sets every value to itself and re-reads the tool matrix.
  void updateInfo();
  // The tool matrix's action: the tool whose cell is selected becomes current.
  void changeCurrentTool(QPMatrix* matrix);
  // Option+Down lowers the size by 1 (not below 1), Option+Up raises it by 1
  // (not above the slider's maximum); answers whether the key was used.
  bool keyDown(QKeyEvent* event);


 private:
  void buildPanel();
  void syncWidgetsWithValues();
  void layOutForTool(const QString& label);

  KVToolboxController& settings_;
  QPointer<QPToolboxPanel> panel_;
  QPMatrix* toolMatrix_ = nullptr;
  QPMatrix* fillMatrix_ = nullptr;
  QPMatrix* transparencyMatrix_ = nullptr;
  QPColorSelector* colorSelector_ = nullptr;
  QPSlider* sizeSlider_ = nullptr;
  std::unique_ptr<QPToolbox> toolbox_;

  // Keeps the panel's widgets showing the values; connected first, so the
  // widgets are up to date before any other observer hears of a change.
  mv::ConnectionList widgetSync_;
};
