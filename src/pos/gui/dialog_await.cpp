/*
 * The first of finished() or destroyed() starts a zero-delay timer, so the coroutine resumes from
 * the event loop and not inside the dialog's own signal; the QPointer tells both cases apart.
 */
#include "pos/gui/dialog_await.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace talmir::pos::gui {

QCoro::Task<int> awaitDialog(QPointer<QDialog> dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog, &QDialog::finished, &relay, [&relay] { relay.start(0); });
    QObject::connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    dialog->open();
    co_await qCoro(&relay, &QTimer::timeout);
    co_return dialog ? dialog->result() : int(QDialog::Rejected);
}

} // namespace talmir::pos::gui
