/*
 * Two modal questions about money already taken, and the coroutine through which a caller waits
 * for the first one's answer. chargeWithoutPaymentDialogPrompt packs the theme and the parent
 * window into a callable; each call builds a dialog, suspends until it ends and turns the result
 * into a ChargeWithoutPaymentChoice, with Leave standing for whatever did not end in acceptance.
 * The second dialog carries no choice: accepted or rejected is its whole answer. Both offer key
 * presses to ui::pressFocusedButton before QDialog handles them.
 */
#include "pos/gui/card_counter_dialogs.h"

#include "core/formatters.h"
#include "payments/card_charges_list.h"
#include "payments/gui/form_fields.h"
#include "pos/gui/dialog_await.h"
#include "ui/dialog_frame.h"
#include "ui/enter_key.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Amount and card type are always there; an empty card number, reference or time drops out
// together with its separator. With last digits 1234 and no reference or time, a debit charge
// reads: amount · Tarjeta de débito · ***1234.
QString chargeLine(const ChargeWithoutPayment& charge)
{
    QStringList parts { formatBs(charge.amountBs) };
    // Any type other than "credito" reads as debit, an empty one too.
    parts << (charge.cardType == u"credito" ? u"Tarjeta de crédito"_s : u"Tarjeta de débito"_s);
    if (!charge.cardLast4.isEmpty())
        parts << u"***"_s + charge.cardLast4;
    if (!charge.reference.isEmpty())
        parts << u"Nº "_s + charge.reference;
    if (!charge.createdAt.isEmpty())
        parts << payments::journalTimeText(charge.createdAt);
    return parts.join(u" · "_s);
}

// The arguments live in the coroutine's frame, so nothing the caller passed has to last until the
// cashier answers.
QCoro::Task<ChargeWithoutPaymentChoice> askWithDialog(
    ChargeWithoutPayment charge, const ui::Theme* theme, QPointer<QWidget> parent)
{
    // A window that is already gone leaves the dialog without a parent. A live one owns the dialog
    // and can destroy it during the wait, hence the guarded pointer.
    QPointer<ChargeWithoutPaymentDialog> dialog = new ChargeWithoutPaymentDialog(charge, *theme, parent);
    const QPointer<QDialog> shown(dialog.data());
    const int result = co_await awaitDialog(shown);
    ChargeWithoutPaymentChoice choice = ChargeWithoutPaymentChoice::Leave;
    // Null here means the dialog was destroyed while the question was open; the choice then stays
    // Leave and there is nothing to delete.
    if (dialog) {
        if (result == QDialog::Accepted)
            choice = dialog->choice();
        // Not deleted at once: the coroutine may be resumed from one of the dialog's own signals,
        // with its code still on the stack.
        dialog->deleteLater();
    }
    co_return choice;
}

} // namespace

ChargeWithoutPaymentDialog::ChargeWithoutPaymentDialog(
    const ChargeWithoutPayment& charge, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"chargeWithoutPaymentDialog"_s);
    setWindowTitle(u"Cobro aprobado sin pago"_s);
    setModal(true);
    setMinimumWidth(theme.px(520));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ui::dialogTitle(u"Cobro aprobado sin pago"_s, theme, this));
    QFrame* warning = ui::noticeBox(u"warning"_s, u"Esta venta ya se le cobró a la tarjeta"_s,
        u"El punto de venta aprobó este cobro de la venta, pero el pago no llegó a la lista: la caja se detuvo en "
        u"medio. La tarjeta no se cobra otra vez. Devuélvalo a la venta, o anúlelo si el cliente ya no paga con "
        u"esa tarjeta."_s,
        this);
    column->addWidget(warning);
    auto* line = ui::plainLabel(chargeLine(charge), this);
    line->setObjectName(u"chargeText"_s);
    line->setWordWrap(true);
    ui::useMonoFont(line, theme, 13);
    column->addWidget(line);

    auto* buttons = new QHBoxLayout;
    auto* leave = payments::button(u"leaveButton"_s, u"Volver"_s, false, this);
    auto* voidCharge = payments::button(u"voidChargeButton"_s, u"Anularlo (devolver la plata)"_s, false, this);
    voidCharge->setProperty("color", u"error"_s);
    // Only its operation number voids a charge on the terminal.
    voidCharge->setVisible(!charge.reference.isEmpty());
    auto* back = payments::button(u"backToSaleButton"_s, u"Devolverlo a la venta"_s, true, this);
    buttons->addWidget(leave);
    buttons->addStretch(1);
    buttons->addWidget(voidCharge);
    buttons->addWidget(back);
    column->addLayout(buttons);

    // The choice is stored before accept(), because accept() ends the dialog and whoever waits for
    // it may read choice() straight away.
    const auto answer = [this](ChargeWithoutPaymentChoice choice) {
        m_choice = choice;
        accept();
    };
    connect(back, &QPushButton::clicked, this, [answer] { answer(ChargeWithoutPaymentChoice::BackToSale); });
    connect(voidCharge, &QPushButton::clicked, this, [answer] { answer(ChargeWithoutPaymentChoice::Void); });
    // Leaving goes through reject(), as Esc does, so m_choice keeps its initial Leave.
    connect(leave, &QPushButton::clicked, this, &QDialog::reject);
    back->setDefault(true);
    // The "Volver" button was created first and so comes first in the tab order; without this line
    // it could get the initial focus.
    back->setFocus(Qt::OtherFocusReason);
}

void ChargeWithoutPaymentDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

ChargeWithoutPaymentPrompt chargeWithoutPaymentDialogPrompt(const ui::Theme& theme, QWidget* parent)
{
    // The theme is held by address and must outlive the prompt; the window is guarded and may go
    // away earlier.
    return [theme = &theme, window = QPointer<QWidget>(parent)](
               ChargeWithoutPayment charge) -> QCoro::Task<ChargeWithoutPaymentChoice> {
        // The lambda is no coroutine itself: it passes its captures on as arguments, so the prompt
        // object may be destroyed while a question is open.
        return askWithDialog(std::move(charge), theme, window);
    };
}

// The dialog only asks. Taking the payment off the sale is up to the caller, once the result is
// Accepted.
ValidatedPaymentDialog::ValidatedPaymentDialog(
    const payments::PaymentLine& payment, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"validatedPaymentDialog"_s);
    setWindowTitle(u"Quitar un pago validado"_s);
    setModal(true);
    setMinimumWidth(theme.px(500));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ui::dialogTitle(u"Quitar un pago validado"_s, theme, this));
    QFrame* warning = ui::noticeBox(u"warning"_s, u"El banco ya confirmó este pago"_s,
        u"El dinero está en la cuenta del comercio. Si lo quita de la venta, queda validado y sin usar: se puede "
        u"usar en otro cobro de esta caja (aparece en «Pagos ya validados, sin usar») y se ve en «Menú del punto "
        u"de venta» → «Pagos validados sin usar». Quitarlo no le devuelve la plata al cliente: si se va sin "
        u"comprar, devuélvasela con «Vuelto por Pago Móvil» del mismo menú."_s,
        this);
    // The label gets a name of its own in place of the generic one. The notice box must contain a
    // QLabel called "noticeText", since the result is used directly.
    warning->findChild<QLabel*>(u"noticeText"_s)->setObjectName(u"validatedText"_s);
    column->addWidget(warning);
    auto* line = ui::plainLabel(payment.methodLabel + u"\n"_s + payment.details, this);
    line->setObjectName(u"paymentText"_s);
    line->setWordWrap(true);
    ui::useMonoFont(line, theme, 13);
    column->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keep = payments::button(u"keepButton"_s, u"Dejarlo"_s, false, this);
    auto* remove = payments::button(u"removeButton"_s, u"Quitar el pago"_s, true, this);
    buttons->addWidget(keep);
    buttons->addWidget(remove);
    column->addLayout(buttons);
    connect(keep, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &QDialog::accept);
    keep->setFocus(Qt::OtherFocusReason);
}

// QDialog would send Enter to its default button; asking the focused button first is what makes
// the focus on "Dejarlo" count.
void ValidatedPaymentDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

} // namespace talmir::pos::gui
