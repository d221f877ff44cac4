#pragma once

// A flow's wait on a dialog: the dialog is opened (window-modal, never exec()) and the flow resumes
// from the event loop once it finished, or went away with its window.

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

namespace talmir::pos::gui {

// The dialog's result; QDialog::Rejected when it was destroyed first.
QCoro::Task<int> awaitDialog(QPointer<QDialog> dialog);

} // namespace talmir::pos::gui
