#pragma once

#include "data/payment_methods_repository.h"

#include <QFrame>

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

// "Transferir a": the bank, the account number and the holder (name or "—", document, phone) of the
// account where a method receives; or, for a method without one, the warning that says where it is set.
//
// Children: "bankAccountCard" itself, "accountTitle", "accountLines"; the warning is a notice box.
QFrame* bankAccountCard(const data::BankAccountRow& account, const ui::Theme& theme, QWidget* parent = nullptr);
// The account of a method, or the warning box when it has none (or it is not among the active accounts).
QFrame* methodAccountBox(const QString& bankAccountId, const QString& methodLabel,
    const QList<data::BankAccountRow>& accounts, const ui::Theme& theme, QWidget* parent = nullptr);

} // namespace talmir::payments
