#pragma once
// The save panel's accessory: a file-type pop-up ("PNG", "JPEG", "GIF",
// "BMP", "TIFF") and an empty area for per-type options. The view
// ("SavePanelAccessoryView") is built afresh by every loadView and placed in
// a non-native QFileDialog's layout by whoever shows the panel; choosing a
// type sets currentFileType to its short extension, which the panel observes.

#include <QObject>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

#include "Signal.h"

// The key path of the observed property.
inline constexpr const char* kQPCurrentFileType = "currentFileType";

class QPSavePanelAccessoryViewController : public QObject {
  Q_OBJECT
 public:
  explicit QPSavePanelAccessoryViewController(QObject* parent = nullptr);
  ~QPSavePanelAccessoryViewController() override;

  // The pop-up's titles, in order.
  static QStringList fileTypeTitles();

  // Builds a new view (the previous one, if any, is let go and deleted unless
  // something else owns it now); quality 0.8 and alpha on.
  void loadView();
  // The current view, loaded on first use.
  QWidget* view();
  // Selects the pop-up item with that title and returns the view.
  QWidget* viewForFileType(const QString& title);
  // Empties the per-type area.
  void updateViewForFileType(const QString& title);
  // The pop-up's action: currentFileType = the selected type's short extension.
  void fileTypeDidChange();

  // A line of explanation under the pop-up (empty hides it).
  void setNote(const QString& text);

  // Observable: empty until the pop-up changes.
  mv::Observable<QString> currentFileType;
  bool isAlphaEnabled = false;
  double imageQuality = 0.0;

  // Outlets of the current view.
  QWidget* defaultView() const { return defaultView_; }
  QWidget* jpegView() const { return jpegView_; }
  QWidget* containerView() const { return containerView_; }
  QComboBox* fileTypeButton() const { return fileTypeButton_; }
  QLabel* noteLabel() const { return noteLabel_; }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> defaultView_;
  QPointer<QWidget> jpegView_;
  QPointer<QWidget> containerView_;
  QPointer<QComboBox> fileTypeButton_;
  QPointer<QLabel> noteLabel_;
  QString note_;
};
