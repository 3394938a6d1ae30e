// The question before quitting: its texts, its buttons and its answers.
#include <gtest/gtest.h>

#include "KVQuitAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

// Checks the quit question in two ways: by looking at a box that is created but never shown, and
// by running confirm and clicking a button in it. Since confirm returns only once it is answered,
// the click has to be queued before the call.
TEST(QuitAlert, TextsAndButtons)
{
    std::unique_ptr<QMessageBox> box(KVQuitAlert::create(nullptr));
    EXPECT_EQ(box->text(), "Quit the app?");
    EXPECT_EQ(box->informativeText(), "Are you sure you want to quit the app?");
    QStringList titles;
    for (QAbstractButton* b : box->buttons())
        titles << b->text();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Quit"}));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Quit");
    ASSERT_NE(box->escapeButton(), nullptr);
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
}

// Answers the alert once it is up.
void answerWith(const QString& button)
{
    // The zero timer fires once confirm runs its event loop, when the box is up. The text is
    // captured by value because the caller's temporary string is gone by then.
    QTimer::singleShot(0, [button] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "quitAlert" && w->isVisible()) {
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == button)
                        b->click();
            }
        }
    });
}

TEST(QuitAlert, ConfirmAnswersTheChosenButton)
{
    answerWith("Cancel");
    EXPECT_FALSE(KVQuitAlert::confirm(nullptr));
    answerWith("Quit");
    EXPECT_TRUE(KVQuitAlert::confirm(nullptr));
}

}  // namespace
