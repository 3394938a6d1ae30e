/*
 * Builds the accessory widgets on demand and turns a choice in the pop-up into a file extension
 * for observers. The view starts without a parent, so this object owns it until a panel's layout
 * adopts it. The outlets are guarded pointers that go null with their widgets, while the note text
 * is held here and outlives any one view.
 */
#include "QPSavePanelAccessoryViewController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "QPImageTools.h"

QPSavePanelAccessoryViewController::QPSavePanelAccessoryViewController(QObject* parent) : QObject(parent) {}

QPSavePanelAccessoryViewController::~QPSavePanelAccessoryViewController() {
  // A view that no panel took over is ours to delete.
  if (view_ && !view_->parent()) delete view_.data();
}

QStringList QPSavePanelAccessoryViewController::fileTypeTitles() {
  return {QStringLiteral("PNG"), QStringLiteral("JPEG"), QStringLiteral("GIF"), QStringLiteral("BMP"),
          QStringLiteral("TIFF")};
}

void QPSavePanelAccessoryViewController::loadView() {
  if (view_) {
    // An unparented view can go at once. One that sits under a parent is deleted later, from the
    // event loop, so its owner isn't left with a dead child in the middle of a call.
    if (!view_->parent())
      delete view_.data();
    else
      view_->deleteLater();
  }
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("SavePanelAccessoryView"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 4, 0, 0);

  auto* defaultView = new QWidget(view);
  defaultView->setObjectName(QStringLiteral("defaultView"));
  auto* row = new QHBoxLayout(defaultView);
  row->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral("File type:"), defaultView);
  auto* popUp = new QComboBox(defaultView);
  popUp->setObjectName(QStringLiteral("fileTypeButton"));
  caption->setBuddy(popUp);
  row->addStretch(1);
  row->addWidget(caption);
  row->addWidget(popUp);
  row->addStretch(1);
  column->addWidget(defaultView);

  auto* container = new QWidget(view);
  container->setObjectName(QStringLiteral("containerView"));
  new QVBoxLayout(container);
  container->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(container);

  auto* jpegView = new QWidget(view);
  jpegView->setObjectName(QStringLiteral("jpegView"));
  jpegView->hide();

  auto* note = new QLabel(view);
  note->setObjectName(QStringLiteral("noteLabel"));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignHCenter);
  column->addWidget(note);

  view_ = view;
  defaultView_ = defaultView;
  jpegView_ = jpegView;
  containerView_ = container;
  fileTypeButton_ = popUp;
  noteLabel_ = note;

  popUp->addItems(fileTypeTitles());
  // The activated signal comes from the user's choice only, so selecting an item in code leaves
  // currentFileType as it was.
  connect(popUp, &QComboBox::activated, this, [this] { fileTypeDidChange(); });
  // Carries a note set before loading, or on the previous view, over to the new label; an empty
  // note hides it.
  setNote(note_);
  imageQuality = 0.8;
  isAlphaEnabled = true;
}

QWidget* QPSavePanelAccessoryViewController::view() {
  // The pointer is null before first use and again after an owning panel has destroyed the view;
  // either way a new one is built, with quality and alpha back at their defaults.
  if (!view_) loadView();
  return view_;
}

QWidget* QPSavePanelAccessoryViewController::viewForFileType(const QString& title) {
  view();
  const int index = fileTypeButton_->findText(title);
  // An unknown title gives -1 and leaves the selection alone.
  if (index >= 0) fileTypeButton_->setCurrentIndex(index);
  updateViewForFileType(title);
  return view_;
}

void QPSavePanelAccessoryViewController::updateViewForFileType(const QString&) {
  if (!containerView_) return;
  const auto children = containerView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Only direct children are deleted, each taking its own subtree along. The container's layout
  // isn't a widget, so it stays for later use.
  for (QWidget* child : children) delete child;
}

void QPSavePanelAccessoryViewController::fileTypeDidChange() {
  if (!fileTypeButton_) return;
  const QString title = fileTypeButton_->currentText();
  currentFileType = QPImageTools::convertFileType(title);
  updateViewForFileType(title);
}

void QPSavePanelAccessoryViewController::setNote(const QString& text) {
  note_ = text;
  if (!noteLabel_) return;
  noteLabel_->setText(text);
  noteLabel_->setVisible(!text.isEmpty());
}
