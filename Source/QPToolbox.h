#pragma once
// The registry of one canvas: one tool of each registered class under the
// tool's label, and which of them is current. It follows the settings'
// current tool; an unknown label keeps the current tool.

#include <QString>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Signal.h"
#include "UndoSink.h"

class KVToolboxController;
class QPDocument;
class QPTool;

class QPToolbox {
 public:
  using ToolFactory = std::function<std::unique_ptr<QPTool>(KVToolboxController&)>;

  // The classes of a canvas's registry: brush, eraser, lasso.
  static std::vector<ToolFactory> toolClassList();

  // Registry of the source canvas: the tools send their undo requests to the sink.
  explicit QPToolbox(mv::UndoSink* mainWindowController,
                     KVToolboxController& controller = defaultController());
  // Registry whose tools get a document instead (null for none).
  explicit QPToolbox(QPDocument* document, KVToolboxController& controller = defaultController());
  // Registry whose tools record nothing (no undo receiver, no document).
  explicit QPToolbox(std::nullptr_t, KVToolboxController& controller = defaultController())
      : QPToolbox(static_cast<QPDocument*>(nullptr), controller) {}
  // Registry of other tool classes (the framework's further tools).
  QPToolbox(const std::vector<ToolFactory>& classes, mv::UndoSink* mainWindowController,
            QPDocument* document, KVToolboxController& controller = defaultController());
  ~QPToolbox();
  QPToolbox(const QPToolbox&) = delete;
  QPToolbox& operator=(const QPToolbox&) = delete;

  QPTool* toolForLabel(const QString& label) const;
  QPTool* currentTool() const { return currentTool_; }
  // Ties up the current tool's loose ends, then makes tool current.
  void setCurrentTool(QPTool* tool);
  void tieUpLooseEndsForCurrentTool();

  std::vector<QPTool*> tools() const;
  KVToolboxController& sharedController() const { return controller_; }

 private:
  static KVToolboxController& defaultController();
  void build(const std::vector<ToolFactory>& classes, mv::UndoSink* sink, QPDocument* document);
  void currentToolLabelChanged(const QString& label);

  KVToolboxController& controller_;
  std::map<QString, std::unique_ptr<QPTool>> toolList_;
  QPTool* currentTool_ = nullptr;
  mv::Connection observation_;
};
