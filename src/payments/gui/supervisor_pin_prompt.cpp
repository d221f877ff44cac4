#include "payments/gui/supervisor_pin_prompt.h"

#include "payments/gui/supervisor_pin_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace talmir::payments {

namespace {

// The PIN is asked over the dialog that asks for it (the closing, a movement): a dialog of the window
// under it would open behind or unfocused, and the keys would not reach its field.
QWidget* ownerOf(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* up = modal; up && window; up = up->parentWidget()) {
        if (up == window)
            return modal;
    }
    return window;
}

QCoro::Task<std::optional<data::SupervisorAuthorization>> askWithDialog(
    SupervisorPinServices services, ui::Theme theme, QPointer<QWidget> parent, PinRequest request)
{
    QPointer<SupervisorPinDialog> dialog = new SupervisorPinDialog(services, theme, ownerOf(parent));
    // The flow resumes from the event loop once the dialog is done with, or gone with its window.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog, &QDialog::finished, &relay, [&relay] { relay.start(0); });
    QObject::connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    dialog->ask(request);
    co_await qCoro(&relay, &QTimer::timeout);

    std::optional<data::SupervisorAuthorization> answer;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted)
            answer = dialog->authorization();
        dialog->deleteLater();
    }
    co_return answer;
}

} // namespace

SupervisorPinPrompt supervisorPinDialogPrompt(SupervisorPinServices services, ui::Theme theme, QWidget* parent)
{
    return [services, theme, window = QPointer<QWidget>(parent)](
               PinRequest request) -> QCoro::Task<std::optional<data::SupervisorAuthorization>> {
        return askWithDialog(services, theme, window, request);
    };
}

} // namespace talmir::payments
