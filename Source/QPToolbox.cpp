/*
 * Builds one tool per factory, files it under the label the tool itself reports, and remembers the
 * current one by a plain pointer. The map owns the tools, so that pointer is good only while its
 * entry lives. After construction a choice of tool arrives through the controller's signal: the
 * label is looked up, and the switch lets the outgoing tool finish first.
 */
#include "QPToolbox.h"

#include "KVLassoTool.h"
#include "KVToolboxController.h"
#include "QPBrushTool.h"
#include "QPEraserTool.h"
#include "QPTool.h"

std::vector<QPToolbox::ToolFactory> QPToolbox::toolClassList() {
  return {
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPBrushTool>(c); },
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPEraserTool>(c); },
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<KVLassoTool>(c); },
  };
}

KVToolboxController& QPToolbox::defaultController() { return KVToolboxController::sharedToolboxController(); }

QPToolbox::QPToolbox(mv::UndoSink* mainWindowController, KVToolboxController& controller)
    : controller_(controller) {
  build(toolClassList(), mainWindowController, nullptr);
}

QPToolbox::QPToolbox(QPDocument* document, KVToolboxController& controller) : controller_(controller) {
  build(toolClassList(), nullptr, document);
}

QPToolbox::QPToolbox(const std::vector<ToolFactory>& classes, mv::UndoSink* mainWindowController,
                     QPDocument* document, KVToolboxController& controller)
    : controller_(controller) {
  build(classes, mainWindowController, document);
}

QPToolbox::~QPToolbox() {
  // Disconnects first, so no label change can reach a registry whose tools are being destroyed.
  observation_.disconnect();
  currentTool_ = nullptr;
  toolList_.clear();
}

void QPToolbox::build(const std::vector<ToolFactory>& classes, mv::UndoSink* sink, QPDocument* document) {
  for (const auto& make : classes) {
    std::unique_ptr<QPTool> tool = make(controller_);
    if (!tool) continue;
    if (sink) tool->setMainWindowController(sink);
    if (document) tool->setDocument(document);
    const QString label = tool->description();
    // When two tools report the same label, the later one replaces and destroys the earlier.
    toolList_[label] = std::move(tool);
  }
  // Connected once the map is filled, so that a label announced from here on finds its tool.
  observation_ = controller_.currentToolChanged.connect([this](const QString& label) { currentToolLabelChanged(label); });
  // Every tool (and this registry) receives every current setting.
  controller_.updateInfo();
}

QPTool* QPToolbox::toolForLabel(const QString& label) const {
  auto it = toolList_.find(label);
  return it == toolList_.end() ? nullptr : it->second.get();
}

void QPToolbox::setCurrentTool(QPTool* tool) {
  // This also runs when tool is already current, so announcing the same label again ties up its
  // loose ends.
  if (currentTool_) currentTool_->tieUpLooseEnds();
  currentTool_ = tool;
}

void QPToolbox::tieUpLooseEndsForCurrentTool() {
  if (currentTool_) currentTool_->tieUpLooseEnds();
}

std::vector<QPTool*> QPToolbox::tools() const {
  std::vector<QPTool*> out;
  // The map sorts by label, so the order differs from that of the factories.
  for (const auto& [label, tool] : toolList_) out.push_back(tool.get());
  return out;
}

void QPToolbox::currentToolLabelChanged(const QString& label) {
  if (QPTool* tool = toolForLabel(label)) setCurrentTool(tool);
}
