// The save panel: a non-native QFileDialog with the file-type accessory in
// its layout. The panel's allowed type starts as "jpg" with "JPEG" shown and
// follows the accessory's pop-up while the panel is open.
#ifndef MORVANE_KV_SAVE_PANEL_H
#define MORVANE_KV_SAVE_PANEL_H

#include "Signal.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QFileDialog;
class QPSavePanelAccessoryViewController;
class QWidget;

class KVSavePanel {
public:
    // The proposed file name.
    static constexpr const char* kProposedName = "Utitled";

    // Loads a fresh accessory view into a new dialog.
    KVSavePanel(QWidget* parent, QPSavePanelAccessoryViewController& accessory);
    ~KVSavePanel();
    KVSavePanel(const KVSavePanel&) = delete;
    KVSavePanel& operator=(const KVSavePanel&) = delete;

    QFileDialog* dialog() const { return m_dialog; }
    QStringList allowedFileTypes() const { return m_allowedFileTypes; }
    void setAllowedFileTypes(const QStringList& types);

    // Runs the panel modally; true when the user confirmed.
    bool run();
    // The confirmed path (see pathWithAllowedType), or empty.
    QString chosenPath() const;

    // The file name as it will be written: kept when its extension is one of
    // the writable types (its content will follow that extension), otherwise
    // the allowed type's extension is appended.
    static QString pathWithAllowedType(const QString& typed, const QString& allowedType);

private:
    QPointer<QFileDialog> m_dialog;
    QStringList m_allowedFileTypes;
    mv::Connection m_observation;
};

#endif
