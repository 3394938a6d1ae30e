// The save panel's accessory and the panel's allowed type.
#include <gtest/gtest.h>

#include "KVSavePanel.h"
#include "QPSavePanelAccessoryViewController.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

TEST(SavePanelAccessory, PopUpItemsAndTheChosenTypesShortName)
{
    QPSavePanelAccessoryViewController accessory;
    // The type is read before the first call of view(), so this pins the state of an accessory
    // that has not been asked for its view yet.
    EXPECT_TRUE(accessory.currentFileType.get().isEmpty());
    QWidget* view = accessory.view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), "SavePanelAccessoryView");
    EXPECT_DOUBLE_EQ(accessory.imageQuality, 0.8);
    EXPECT_TRUE(accessory.isAlphaEnabled);
    QComboBox* popUp = accessory.fileTypeButton();
    ASSERT_NE(popUp, nullptr);
    QStringList items;
    for (int i = 0; i < popUp->count(); ++i)
        items << popUp->itemText(i);
    EXPECT_EQ(items, (QStringList{"PNG", "JPEG", "GIF", "BMP", "TIFF"}));

    const std::pair<const char*, const char*> expected[] = {
        {"PNG", "png"}, {"JPEG", "jpg"}, {"GIF", "gif"}, {"BMP", "bmp"}, {"TIFF", "tif"}};
    QStringList seen;
    // The list is declared before the connection, so it is destroyed after it and the lambda's
    // reference holds for as long as the connection exists.
    mv::Connection c = accessory.currentFileType.changed.connect([&](const QString& t) { seen << t; });
    for (const auto& [title, ext] : expected) {
        popUp->setCurrentIndex(popUp->findText(title));
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the
        // test emits it by hand to stand in for a click.
        Q_EMIT popUp->activated(popUp->currentIndex());
        EXPECT_EQ(accessory.currentFileType.get(), ext) << title;
    }
    // One notice for each of the five picks. The check inside the loop reads only the current
    // value and would miss a type announced twice.
    EXPECT_EQ(seen.size(), 5);

    // Choosing a type empties the per-type area.
    new QLabel("option", accessory.containerView());
    // Called directly this time, with the pop-up still on TIFF from the loop, so the next check
    // proves that the call moves the pop-up too. The label must be gone at once, since no event
    // loop runs before the search for children.
    accessory.viewForFileType("GIF");
    EXPECT_EQ(popUp->currentText(), "GIF");
    EXPECT_TRUE(accessory.containerView()->findChildren<QWidget*>().isEmpty());
}

TEST(SavePanelAccessory, EveryLoadBuildsANewView)
{
    QPSavePanelAccessoryViewController accessory;
    QPointer<QWidget> first = accessory.view();
    // Index 4 is TIFF. Moving off PNG first makes the last check meaningful: only a newly built
    // pop-up is back on PNG.
    accessory.fileTypeButton()->setCurrentIndex(4);
    accessory.loadView();
    EXPECT_TRUE(first.isNull());  // it had no owner, so it went
    ASSERT_NE(accessory.view(), nullptr);
    EXPECT_EQ(accessory.fileTypeButton()->currentText(), "PNG");
}

TEST(SavePanel, StartsWithJpegAndFollowsThePopUp)
{
    QPSavePanelAccessoryViewController accessory;
    // Both rounds share one accessory, but each panel dies at the end of its round. The first
    // round leaves the pop-up on TIFF, so the second shows that a new panel sets JPEG again and
    // can still take in the accessory's view.
    for (int round = 0; round < 2; ++round) {
        KVSavePanel panel(nullptr, accessory);
        QFileDialog* dialog = panel.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // The accessory sits inside the dialog.
        EXPECT_EQ(dialog->findChild<QWidget*>("SavePanelAccessoryView"), accessory.view());
        EXPECT_EQ(accessory.fileTypeButton()->currentText(), "JPEG") << "round " << round;
        EXPECT_EQ(panel.allowedFileTypes(), QStringList{"jpg"});
        EXPECT_EQ(dialog->defaultSuffix(), "jpg");
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Utitled") << "round " << round;

        QComboBox* popUp = accessory.fileTypeButton();
        popUp->setCurrentIndex(popUp->findText("TIFF"));
        Q_EMIT popUp->activated(popUp->currentIndex());
        EXPECT_EQ(panel.allowedFileTypes(), QStringList{"tif"});
        EXPECT_EQ(dialog->defaultSuffix(), "tif");
        // The name had no extension until now; picking a type adds one to the name field as well
        // as changing the default suffix.
        EXPECT_EQ(name->text(), "Utitled.tif");
    }
}

TEST(SavePanel, WrittenNameAlwaysCarriesAWritableExtension)
{
    // A known picture extension stays as typed, whatever its case and even when another type is
    // allowed. Any other suffix counts as part of the name, so the allowed type goes after it, and
    // a trailing dot is not doubled.
    struct Case {
        const char* typed;
        const char* allowed;
        const char* written;
    } cases[] = {
        {"/tmp/a", "jpg", "/tmp/a.jpg"},          {"/tmp/a.png", "jpg", "/tmp/a.png"},
        {"/tmp/a.JPEG", "png", "/tmp/a.JPEG"},    {"/tmp/a.Tiff", "gif", "/tmp/a.Tiff"},
        {"/tmp/a.txt", "bmp", "/tmp/a.txt.bmp"},  {"/tmp/a.", "tif", "/tmp/a.tif"},
        {"/tmp/my.photo", "gif", "/tmp/my.photo.gif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVSavePanel::pathWithAllowedType(c.typed, c.allowed), c.written) << c.typed;
}

}  // namespace
