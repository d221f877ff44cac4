#include "pos/gui/card_refund_list.h"

#include "core/formatters.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

QString cardRefundCardName(const ReturnCardCharge& charge)
{
    QString name = charge.cardBrand.isEmpty() ? u"tarjeta"_s : charge.cardBrand;
    if (!charge.cardLast4.isEmpty())
        name += u" ***"_s + charge.cardLast4;
    return name;
}

CardRefundList::CardRefundList(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
{
    setObjectName(u"cardRefundList"_s);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    // Inside the column's scroll area the boxes keep their full height: the column scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setVisible(false);
}

QList<QPushButton*> CardRefundList::voidButtons() const
{
    return findChildren<QPushButton*>(u"cardVoidButton"_s);
}

void CardRefundList::setCharges(
    const QList<ReturnCardCharge>& charges, double pendingUsd, double rate, const QSet<QString>& busy)
{
    QStringList key;
    for (const auto& charge : charges) {
        const auto verdict = cardVoidCheck(charge, pendingUsd, rate);
        key << charge.id << verdict.reason << (busy.contains(charge.id) ? u"1"_s : u"0"_s);
    }
    const QString shown = key.join(u'\x1f');
    if (shown == m_shown && isHidden() == charges.isEmpty())
        return;
    m_shown = shown;

    // A button that had focus hands it back to the list's next one once rebuilt.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    setVisible(!charges.isEmpty());
    if (charges.isEmpty())
        return;

    QPushButton* firstEnabled = nullptr;
    for (const auto& charge : charges) {
        auto* box = new QFrame(this);
        box->setObjectName(u"cardRefundBox"_s);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* head = new QHBoxLayout;
        auto* what = ui::plainLabel(u"Devolver a la tarjeta"_s, box);
        what->setFont(m_theme.font(ui::TextStyle::Subtitle2));
        head->addWidget(what);
        head->addStretch(1);
        auto* amount = ui::plainLabel(formatBs(charge.amountBs), box);
        amount->setObjectName(u"cardRefundAmount"_s);
        amount->setFont(m_theme.font(ui::TextStyle::Subtitle2));
        head->addWidget(amount);
        column->addLayout(head);

        QString card = cardRefundCardName(charge);
        if (!charge.reference.isEmpty())
            card += u" · Nº "_s + charge.reference;
        if (!charge.batch.isEmpty())
            card += u" · lote "_s + charge.batch;
        auto* cardRow = new QHBoxLayout;
        auto* cardLabel = ui::plainLabel(card, box);
        cardLabel->setObjectName(u"cardRefundCard"_s);
        cardLabel->setWordWrap(true);
        cardRow->addWidget(cardLabel, 1);
        if (!charge.provider.isEmpty()) {
            auto* badge = ui::plainLabel(charge.provider.toUpper(), box);
            badge->setObjectName(u"cardRefundProvider"_s);
            badge->setFont(m_theme.font(ui::TextStyle::Overline));
            cardRow->addWidget(badge);
        }
        column->addLayout(cardRow);

        const auto verdict = cardVoidCheck(charge, pendingUsd, rate);
        if (verdict.ok) {
            auto* button = new QPushButton(u"Anular el cobro y reembolsar"_s, box);
            button->setObjectName(u"cardVoidButton"_s);
            button->setProperty("chargeId", charge.id);
            button->setProperty("variant", u"outlined"_s);
            button->setEnabled(!busy.contains(charge.id));
            const QString id = charge.id;
            connect(button, &QPushButton::clicked, this, [this, id] { emit voidRequested(id); });
            column->addWidget(button);
            if (!firstEnabled && button->isEnabled())
                firstEnabled = button;
        } else {
            auto* reason = ui::plainLabel(verdict.reason, box);
            reason->setObjectName(u"cardVoidReason"_s);
            reason->setWordWrap(true);
            column->addWidget(reason);
        }
        m_rows->addWidget(box);
    }
    auto* other = ui::plainLabel(u"O reintegre por otra vía:"_s, this);
    other->setObjectName(u"otherRefundCaption"_s);
    other->setFont(m_theme.font(ui::TextStyle::Overline));
    m_rows->addWidget(other);
    if (hadFocus && firstEnabled)
        firstEnabled->setFocus();
}

CardRefundConfirmDialog::CardRefundConfirmDialog(
    const ReturnCardCharge& charge, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"cardRefundConfirmDialog"_s);
    setWindowTitle(u"¿Anular el cobro?"_s);
    setFixedWidth(theme.px(520));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    auto* heading = ui::plainLabel(u"¿Anular el cobro?"_s, this);
    heading->setObjectName(u"dialogTitle"_s);
    heading->setFont(theme.font(ui::TextStyle::H6));
    layout->addWidget(heading);
    auto* text = ui::plainLabel(
        u"Se le devuelven %1 a la tarjeta %2."_s.arg(formatBs(charge.amountBs), cardRefundCardName(charge)), this);
    text->setObjectName(u"cardVoidText"_s);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* box = new QFrame(this);
    box->setObjectName(u"notice"_s);
    box->setProperty("kind", u"warning"_s);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    auto* warning = ui::plainLabel(u"La anulación no se puede deshacer. Después de esto hay que terminar la "
                                   "devolución para que quede la nota de crédito y la mercancía vuelva al "
                                   "inventario."_s,
        box);
    warning->setObjectName(u"cardVoidWarning"_s);
    warning->setWordWrap(true);
    row->addWidget(warning, 1);
    layout->addWidget(box);

    auto* buttons = new QHBoxLayout;
    auto* back = new QPushButton(u"Volver"_s, this);
    back->setObjectName(u"backButton"_s);
    back->setDefault(true);
    auto* confirm = new QPushButton(u"Anular y reembolsar"_s, this);
    confirm->setObjectName(u"confirmVoidButton"_s);
    confirm->setAutoDefault(true);
    confirm->setProperty("variant", u"contained"_s);
    confirm->setProperty("color", u"error"_s);
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    // An irreversible step: the cashier moves to it on purpose (Tab), Enter alone goes back.
    back->setFocus();
}

} // namespace talmir::pos::gui
