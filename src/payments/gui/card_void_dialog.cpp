/*
 * Asks the user to confirm the void of a card charge and holds the dialog open while the void
 * runs. ask() shows the payment, and the void button only emits voidRequested(); the receiver has
 * to call setVoiding(true) and later setVoiding(false), because nothing here follows the request
 * itself. While m_voiding is set, reject() and closeEvent() refuse to close, and kept() is emitted
 * only by a dismissal outside a void.
 */
#include "payments/gui/card_void_dialog.h"

#include "payments/gui/form_fields.h"
#include "ui/enter_key.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

CardVoidDialog::CardVoidDialog(const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"cardVoidDialog"_s);
    setWindowTitle(u"Anular el cobro con tarjeta"_s);
    setModal(true);
    setMinimumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto* title = ui::plainLabel(u"Anular el cobro con tarjeta"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    QFrame* warning = ui::noticeBox(u"warning"_s, QString(),
        u"Este pago YA se le cobró al cliente en el punto de venta. Quitarlo del sistema no le devuelve la plata: hay "
        u"que anularlo en el equipo."_s,
        this);
    warning->setProperty("part", u"voidWarning"_s);
    column->addWidget(warning);
    m_line = ui::plainLabel(QString(), this);
    m_line->setObjectName(u"voidLine"_s);
    m_line->setWordWrap(true);
    ui::useMonoFont(m_line, theme, 13);
    column->addWidget(m_line);
    auto* explanation = ui::plainLabel(u"Se le va a pedir la anulación al punto de venta. Si la confirma, el pago se "
                                       u"quita; si no, el pago se mantiene porque el cobro sigue hecho."_s,
        this);
    explanation->setObjectName(u"voidExplanation"_s);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_keep = button(u"keepButton"_s, u"Dejarlo como está"_s, false, this);
    m_void = button(u"voidButton"_s, u"Anular el cobro"_s, true, this);
    buttons->addWidget(m_keep);
    buttons->addWidget(m_void);
    column->addLayout(buttons);
    connect(m_keep, &QPushButton::clicked, this, &CardVoidDialog::reject);
    connect(m_void, &QPushButton::clicked, this, [this] {
        if (!m_voiding)
            emit voidRequested();
    });
}

void CardVoidDialog::ask(const PaymentLine& line)
{
    ui::setPlainText(m_line, line.methodLabel + u"\n"_s + line.details);
    // Clears what an earlier void may have left behind, so a reused dialog opens with live
    // buttons. It must come before setFocus(), since a disabled button cannot take focus.
    setVoiding(false);
    show();
    raise();
    activateWindow();
    // Focus starts on the choice that changes nothing, so a hasty key press does not void the
    // charge.
    m_keep->setFocus();
}

void CardVoidDialog::setVoiding(bool voiding)
{
    m_voiding = voiding;
    m_keep->setEnabled(!voiding);
    m_void->setEnabled(!voiding);
    m_void->setText(voiding ? u"Anulando…"_s : u"Anular el cobro"_s);
}

// Escape, the keep button and, through QDialog::closeEvent(), the window's close button all end
// here, so kept() covers the three.
void CardVoidDialog::reject()
{
    if (m_voiding)
        return;
    QDialog::reject();
    emit kept();
}

void CardVoidDialog::keyPressEvent(QKeyEvent* event)
{
    // Tried before QDialog, which would otherwise send Enter to its default button whatever has
    // focus.
    if (ui::pressFocusedButton(this, event))
        return event->accept();
    QDialog::keyPressEvent(event);
}

void CardVoidDialog::closeEvent(QCloseEvent* event)
{
    if (m_voiding) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace talmir::payments
