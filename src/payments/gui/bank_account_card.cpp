/*
 * Builds the box that tells where a transfer goes: the account's card when its id is found in the
 * given list, or a warning naming the method when the id is empty or not in that list.
 */
#include "payments/gui/bank_account_card.h"

#include "payments/mobile_payment_entry.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

QFrame* bankAccountCard(const data::BankAccountRow& account, const ui::Theme& theme, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(u"bankAccountCard"_s);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto* title = ui::plainLabel(u"Transferir a"_s, card);
    title->setObjectName(u"accountTitle"_s);
    title->setFont(theme.font(ui::TextStyle::Overline));
    column->addWidget(title);
    const QStringList lines = bankAccountLines(account);
    // The lines share one label, so a single mouse selection can run across them for copying.
    auto* text = ui::plainLabel(lines.join(u'\n'), card);
    text->setObjectName(u"accountLines"_s);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    return card;
}

// The list is searched in order and the first row with the id is used. An empty id skips the
// search, so it cannot match a row whose own id is empty.
QFrame* methodAccountBox(const QString& bankAccountId, const QString& methodLabel,
    const QList<data::BankAccountRow>& accounts, const ui::Theme& theme, QWidget* parent)
{
    if (!bankAccountId.isEmpty()) {
        for (const auto& account : accounts) {
            if (account.id == bankAccountId)
                return bankAccountCard(account, theme, parent);
        }
    }
    auto* warning = ui::noticeBox(u"warning"_s, QString(), missingAccountWarning(methodLabel), parent);
    // This property tells the warning apart from an account card, as both come back as a plain
    // QFrame.
    warning->setProperty("accountWarning", true);
    return warning;
}

} // namespace talmir::payments
