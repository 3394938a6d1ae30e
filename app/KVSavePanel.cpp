/*
 * Builds a save dialog around the accessory's file-type control and keeps name, filter and suffix
 * in step with it. A non-empty type from the accessory goes to setAllowedFileTypes(), which stores
 * it and rewrites the typed name. After run() returns true, chosenPath() takes the selected file
 * and lets pathWithAllowedType() add an extension where it finds none that can be written.
 */
#include "KVSavePanel.h"

#include "ImageWriter.h"
#include "QPSavePanelAccessoryViewController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>

namespace {

QString filterFor(const QString& type)
{
    switch (mv::imageWriteTypeForExtension(type)) {
    case mv::ImageWriteType::Png: return QStringLiteral("PNG (*.png)");
    case mv::ImageWriteType::Jpeg: return QStringLiteral("JPEG (*.jpg *.jpeg *.jpe)");
    case mv::ImageWriteType::Gif: return QStringLiteral("GIF (*.gif)");
    case mv::ImageWriteType::Bmp: return QStringLiteral("BMP (*.bmp)");
    case mv::ImageWriteType::Tiff: return QStringLiteral("TIFF (*.tif *.tiff)");
    }
    return QStringLiteral("PNG (*.png)");
}

}  // namespace

KVSavePanel::KVSavePanel(QWidget* parent, QPSavePanelAccessoryViewController& accessory)
{
    // Every save starts with a new accessory view showing "JPEG".
    accessory.loadView();
    QWidget* view = accessory.viewForFileType(QStringLiteral("JPEG"));

    m_dialog = new QFileDialog(parent, QStringLiteral("Save"));
    m_dialog->setObjectName(QStringLiteral("savePanel"));
    // A native dialog has no Qt layout or child widgets to reach, and the code below needs both.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    // The accessory's pop-up is the one file-type control (the dialog's own
    // filter still narrows the listing to the chosen type).
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
        if (auto* own = m_dialog->findChild<QWidget*>(QLatin1String(name)))
            own->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(m_dialog->layout()))
        grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    else if (m_dialog->layout())
        m_dialog->layout()->addWidget(view);
    setAllowedFileTypes({QStringLiteral("jpg")});
    m_dialog->selectFile(QString::fromLatin1(kProposedName));

    m_observation = accessory.currentFileType.changed.connect([this](const QString& type) {
        if (!type.isEmpty())
            setAllowedFileTypes({type});
    });
}

KVSavePanel::~KVSavePanel()
{
    // The callback holds this, so it is cut off before the panel goes. The QPointer is null if the
    // parent has already deleted the dialog, and deleting null does nothing.
    m_observation.disconnect();
    delete m_dialog.data();
}

void KVSavePanel::setAllowedFileTypes(const QStringList& types)
{
    // Stored before the early return, so an empty list is kept too; chosenPath() then falls back
    // to "png".
    m_allowedFileTypes = types;
    if (!m_dialog || types.isEmpty())
        return;
    const QString type = types.first();
    m_dialog->setNameFilter(filterFor(type));
    m_dialog->setDefaultSuffix(type);
    // The typed name follows the new type, as a native save panel does. The
    // name field is set directly: selectFile() leaves it alone while it has focus.
    auto* nameField = m_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = nameField ? nameField->text() : QString();
    // Without a slash this is -1, so folder is empty and file is the whole text.
    const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
    const QString folder = typed.left(slash + 1);
    const QString file = typed.mid(slash + 1);
    if (!file.isEmpty()) {
        // Drops the last extension alone: "photo.v2.jpg" becomes "photo.v2.png" for type "png". A
        // name like ".jpg" has no base and is kept whole, giving ".jpg.png".
        QString base = QFileInfo(file).completeBaseName();
        if (base.isEmpty())
            base = file;
        nameField->setText(folder + base + QLatin1Char('.') + type);
    }
}

bool KVSavePanel::run()
{
    return m_dialog && m_dialog->exec() == QDialog::Accepted;
}

QString KVSavePanel::chosenPath() const
{
    if (!m_dialog)
        return {};
    const QStringList files = m_dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return {};
    return pathWithAllowedType(files.first(), m_allowedFileTypes.value(0, QStringLiteral("png")));
}

QString KVSavePanel::pathWithAllowedType(const QString& typed, const QString& allowedType)
{
    bool known = false;
    // Called for the known flag; the returned type is not used. With "jpg" allowed, "a.gif" stays,
    // while "a" and "a." both become "a.jpg".
    mv::imageWriteTypeForExtension(QFileInfo(typed).suffix(), &known);
    if (known)
        return typed;
    if (typed.endsWith(QLatin1Char('.')))
        return typed + allowedType;
    return typed + QLatin1Char('.') + allowedType;
}
