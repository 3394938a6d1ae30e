// What a failing comparison of Qt values prints: the value, not its bytes.
// The printers come with every source of the Qt test programs (see
// tests/CMakeLists.txt); the include says where they are.
#include <gtest/gtest.h>

#include "../support/QtPrinters.h"

#include <QStringList>

#include <string>

namespace {

TEST(QtPrinters, ShowValuesNotBytes)
{
    EXPECT_EQ(::testing::PrintToString(QString("Tutorial")), "\"Tutorial\"");
    EXPECT_EQ(::testing::PrintToString(QString()), "\"\"");
    EXPECT_EQ(::testing::PrintToString(QString("say \"no\"\n")), "\"say \\\"no\\\"\\n\"");
    EXPECT_EQ(::testing::PrintToString(QStringList{"a.png", "b.png"}), "{ \"a.png\", \"b.png\" }");
    EXPECT_EQ(::testing::PrintToString(QByteArray("MVBM\x01", 5)), "\"MVBM\\x1\" (5 bytes)");
    EXPECT_EQ(::testing::PrintToString(QByteArray(300, 'x')), "\"" + std::string(256, 'x') + "\"... (300 bytes)");
    EXPECT_EQ(::testing::PrintToString(QUrl("qrc:/tutorial/index.html")), "QUrl(\"qrc:/tutorial/index.html\")");
    EXPECT_EQ(::testing::PrintToString(QRect(1, 2, 30, 40)), "QRect(1, 2, 30 x 40)");
    EXPECT_EQ(::testing::PrintToString(QRectF(0.5, 2, 3, 4)), "QRectF(0.5, 2, 3 x 4)");
    EXPECT_EQ(::testing::PrintToString(QPoint(-3, 7)), "QPoint(-3, 7)");
    EXPECT_EQ(::testing::PrintToString(QPointF(1.25, 2)), "QPointF(1.25, 2)");
    EXPECT_EQ(::testing::PrintToString(QSize(800, 600)), "QSize(800 x 600)");
    EXPECT_EQ(::testing::PrintToString(QSizeF(0.5, 1)), "QSizeF(0.5 x 1)");
    EXPECT_EQ(::testing::PrintToString(QColor(255, 0, 0, 128)), "QColor(#80ff0000)");
    EXPECT_EQ(::testing::PrintToString(QColor()), "QColor(invalid)");
}

}  // namespace
