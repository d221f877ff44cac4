/*
 * Asks for the reason of a sale void and hands it on through the confirmed signal, without
 * carrying out the void itself. Each edit and each call of setBusy() goes through refresh(), which
 * derives the hint and the enabled state of the controls from the trimmed text and the busy flag.
 * The owner is expected to call setBusy(true) while it works and setBusy(false) if the cashier may
 * try again.
 */
#include "fiscal/gui/sale_void_dialog.h"

#include "fiscal/gui/note_dialog_parts.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {
// Counted after trimming, so padding with spaces does not reach it. The number is also written out
// in the placeholder and the hint, which must change with it.
constexpr int kMinimumReason = 5;
}

SaleVoidDialog::SaleVoidDialog(const QString& ref, bool serverSale, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    const QString title = u"Anular la venta "_s + ref;
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(theme.px(520));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(dialogHeading(title, u"pos:warning"_s, theme, this));
    auto* text = new QLabel(u"Se reversa completa: la mercancía vuelve al inventario y el dinero sale de la gaveta de "
                            u"este turno, por los mismos medios con que se cobró."_s,
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (serverSale) {
        auto* note = captionLine(u"Si el cliente devuelve sólo una parte, no la anule: toque «Facturar» y después haga "
                                 u"la devolución, que sale con su nota de crédito."_s,
            theme, this, u"voidPartialNote"_s);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    m_reason = new QLineEdit(this);
    m_reason->setObjectName(u"voidReason"_s);
    m_reason->setPlaceholderText(u"Mínimo 5 caracteres"_s);
    layout->addWidget(labelledField(u"Motivo de la anulación"_s, m_reason, this));
    m_hint = errorLine(this, u"voidReasonHint"_s);
    m_hint->setText(u"El «Motivo de la anulación» lleva al menos 5 caracteres."_s);
    layout->addWidget(m_hint);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"voidCancel"_s);
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(u"Anular la venta"_s, this);
    m_confirm->setObjectName(u"voidConfirm"_s);
    m_confirm->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_reason, &QLineEdit::textChanged, this, &SaleVoidDialog::refresh);
    connect(m_reason, &QLineEdit::returnPressed, m_confirm, &QPushButton::click);
    connect(m_cancel, &QPushButton::clicked, this, &SaleVoidDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Once the owner has called setBusy(true), no further confirmation goes out until it is
        // released.
        if (!m_busy && m_confirm->isEnabled())
            emit confirmed(reason());
    });
    // Sets the starting state: with an empty reason the confirm button is disabled and the hint
    // hidden.
    refresh();
    m_reason->setFocus();
}

QString SaleVoidDialog::reason() const
{
    return m_reason->text().trimmed();
}

void SaleVoidDialog::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void SaleVoidDialog::reject()
{
    // The cancel button, Esc and closing the window come through here, so the dialog stays open
    // while the void is running.
    if (!m_busy)
        QDialog::reject();
}

void SaleVoidDialog::refresh()
{
    const int typed = static_cast<int>(reason().size());
    // An empty field shows no hint, as nothing wrong has been typed yet. For example, "  abc "
    // trims to 3 characters, which shows the hint and keeps the button off, while "error" has 5
    // and clears both.
    m_hint->setVisible(typed > 0 && typed < kMinimumReason);
    m_confirm->setEnabled(!m_busy && typed >= kMinimumReason);
    m_cancel->setEnabled(!m_busy);
    m_reason->setEnabled(!m_busy);
    // Disabling the field took its focus away, so it is given back once the dialog is free. The
    // visibility test leaves the call from the constructor out of this.
    if (!m_busy && !m_reason->hasFocus() && isVisible())
        m_reason->setFocus();
}

} // namespace talmir::fiscal
