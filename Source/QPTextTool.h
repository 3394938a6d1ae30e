#pragma once
// The text tool ("Text") works in two clicks: the first asks for text (it
// posts "QPText" with the front colour), the text arrives with "QPTextEntered"
// (user-info key "newText") and follows the pointer as a preview in the
// overlay, and the second click stamps it into the main image. Measuring and
// drawing go through the layer's font service.

#include <optional>

#include "FontService.h"
#include "NotificationCenter.h"
#include "QPPaintTool.h"

inline const QString kQPTextNotification = QStringLiteral("QPText");
inline const QString kQPTextEnteredNotification = QStringLiteral("QPTextEntered");
inline const QString kQPNewTextKey = QStringLiteral("newText");

class QPTextTool : public QPPaintTool {
 public:
  explicit QPTextTool(KVToolboxController& controller,
                      mv::NotificationCenter& center = mv::NotificationCenter::defaultCenter());

  QString description() const override { return QStringLiteral("Text"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  const mv::BezierPath* pathFromPoint(QPointF, QPointF) override { return nullptr; }
  void createCursor() override { customCursor_ = QCursor(Qt::IBeamCursor); }
  bool shouldShowContextualMenu() const override { return true; }
  void mouseHasMoved(QPointF p) override;
  void tieUpLooseEnds() override;

  // "QPTextEntered": the string under "newText" (an mv::AttributedString, or a
  // QString drawn in the default font and the front colour) replaces the text.
  void insertText(const mv::Notification& notification);

  bool canInsert() const { return canInsert_; }
  const std::optional<mv::AttributedString>& stringToInsert() const { return stringToInsert_; }
  void setFontService(mv::FontService* service) { fontService_ = service; }
  mv::FontService& fontService() const { return fontService_ ? *fontService_ : mv::defaultFontService(); }

  // Where the string lands for the pointer at p: the box the tool redisplays
  // and the top-left corner of the string's layout box.
  struct Placement {
    mv::Rect box;
    QPointF textOrigin;
  };
  Placement placementAt(QPointF p, const mv::AttributedString& s) const;

 private:
  void drawString(mv::Bitmap* target, QPointF p);

  mv::NotificationCenter& center_;
  bool canInsert_ = false;
  std::optional<mv::AttributedString> stringToInsert_;
  mv::FontService* fontService_ = nullptr;
  mv::Connection textEntered_;
};
