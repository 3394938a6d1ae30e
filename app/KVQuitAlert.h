// The question asked before the main window closes: "Quit the app?", with
// "Quit" as the default button and "Cancel".
#ifndef MORVANE_KV_QUIT_ALERT_H
#define MORVANE_KV_QUIT_ALERT_H

class QMessageBox;
class QWidget;

namespace KVQuitAlert {

// A new alert (not shown); the caller owns it.
QMessageBox* create(QWidget* parent);
// Runs the alert modally; true when the user chose "Quit".
bool confirm(QWidget* parent);

}  // namespace KVQuitAlert

#endif
