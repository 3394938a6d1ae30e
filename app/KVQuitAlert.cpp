/*
 * Builds the quit question and turns the answer into a bool: confirm() shows the box from
 * create(), reads which button ended it, and deletes it.
 */
#include "KVQuitAlert.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace KVQuitAlert {

QMessageBox* create(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("quitAlert"));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setText(QStringLiteral("Quit the app?"));
    box->setInformativeText(QStringLiteral("Are you sure you want to quit the app?"));
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    quit->setObjectName(QStringLiteral("quitButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(quit);
    box->setEscapeButton(cancel);
    return box;
}

bool confirm(QWidget* parent)
{
    QMessageBox* box = create(parent);
    // Without a parent there is no window to block, so the whole application is blocked instead.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->exec();
    // Read before the delete, as the buttons belong to the box. Escape counts as Cancel, so it
    // gives false.
    const bool quit = box->clickedButton() != nullptr
                      && box->clickedButton()->objectName() == QLatin1String("quitButton");
    delete box;
    return quit;
}

}  // namespace KVQuitAlert
