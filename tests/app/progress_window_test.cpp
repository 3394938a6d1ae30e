// The analysis sheet and the button images.
#include "KVImages.h"
#include "KVProgressWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>

// While the sheet is up, a key press, a close request and a direct reject each leave it visible;
// it goes away through endSheet().
TEST(KVProgressWindow, OnlyTheWindowCanCloseTheSheet)
{
    QMainWindow owner;
    owner.show();
    KVProgressWindow sheet(&owner);
    sheet.beginSheet();
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    EXPECT_TRUE(sheet.isVisible());
    sheet.close();
    EXPECT_TRUE(sheet.isVisible());
    // QDialog answers Escape and close() through its virtual reject(), so this calls it directly;
    // the call through the base still reaches an override in the sheet.
    static_cast<QDialog&>(sheet).reject();
    EXPECT_TRUE(sheet.isVisible());

    sheet.endSheet();
    EXPECT_FALSE(sheet.isVisible());
    sheet.endSheet();  // not shown: nothing happens
    EXPECT_FALSE(sheet.isVisible());
    // A sheet that has ended can be begun again, even after the extra endSheet() call.
    sheet.beginSheet();
    EXPECT_TRUE(sheet.isVisible());
    sheet.endSheet();
}

TEST(KVProgressWindow, BarAndPercentage)
{
    KVProgressWindow sheet;
    sheet.setFraction(0.25f);
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.25f);
    // A quarter of the bar's range, whatever its maximum is; the integer division rounds down.
    EXPECT_EQ(sheet.bar()->value(), sheet.bar()->maximum() / 4);
    // Values above 1 are clamped rather than ignored, unlike the out-of-range percentage below.
    sheet.setFraction(1.5f);
    EXPECT_FLOAT_EQ(sheet.fraction(), 1.0f);

    // Takes whole percent, so 42 has to give a fraction of 0.42 and the label text "42%".
    sheet.setProgressWithValue(42);
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.42f);
    EXPECT_EQ(sheet.findChild<QLabel*>("m_progressPercent")->text(), "42%");
    sheet.setProgressWithValue(150);  // above 99: unchanged
    EXPECT_FLOAT_EQ(sheet.fraction(), 0.42f);
    EXPECT_EQ(sheet.findChild<QLabel*>("m_progressPercent")->text(), "42%");
}

TEST(KVImages, EveryButtonImageOfTheWindowExists)
{
    for (const char* base : {"brush", "protect", "erase", "autoMode", "horMode", "verMode", "skewMode", "open",
                             "save", "clear", "undo", "redo"}) {
        // Each button needs a plain and a selected image, so "brush" is looked up as "brush.png"
        // and "brush_.png".
        for (const char* suffix : {".png", "_.png"}) {
            const QString name = QString::fromLatin1(base) + QString::fromLatin1(suffix);
            const QPixmap image = KVImages::pixmap(name);
            EXPECT_FALSE(image.isNull()) << name.toStdString();
        }
    }
    // The selected look differs from the plain one.
    EXPECT_NE(KVImages::pixmap("brush.png").toImage(), KVImages::pixmap("brush_.png").toImage());
    // An unknown name gives a null pixmap, which is what makes the isNull() check in the loop
    // meaningful.
    EXPECT_TRUE(KVImages::pixmap("no-such-image.png").isNull());
}
