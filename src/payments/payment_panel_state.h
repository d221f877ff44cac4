#pragma once

// What the per-method panel (PaymentMethodPanel) is given: the till's services, which stay for its life,
// and the state of the charge, which the caller sets again whenever it changes.

#include "data/banknotes_repository.h"
#include "data/payment_methods_repository.h"
#include "payments/card_charges.h"
#include "payments/card_entry.h"
#include "payments/payment_amounts.h"
#include "payments/payment_entry_model.h"
#include "payments/payment_methods_offered.h"
#include "payments/payment_services.h"
#include "payments/payment_submission.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace talmir {
class LocalStorage;
class Notices;
} // namespace talmir

namespace talmir::payments {

class CardTerminalRegistry;
class PaymentValidationService;
struct MobileChangeServices;

// The till's services the forms use. Pointers left null switch their part off: no validation service,
// no validation with the bank (manual entry only); no refund services, refunds by mobile payment are
// recorded by hand; no storage, no remembered batch numbers.
struct PaymentPanelSetup
{
    PaymentServices services;
    QList<data::BankAccountRow> bankAccounts;
    const CardTerminalRegistry* providers = nullptr;
    PaymentValidationService* validation = nullptr;
    MobileChangeServices* refunds = nullptr;
    LocalStorage* storage = nullptr;
    std::function<QString()> cajeroId {};
    UuidSource newUuid {};
    Notices* notices = nullptr;
};

// The charge as the panel sees it.
struct PaymentPanelState
{
    QString method;
    std::optional<ActivePaymentMethod> methodConfig;
    QList<ActivePaymentMethod> posTerminals; // the active methods of kind "punto_venta"
    PanelMoney money; // remainingUSD, remainingBsExact, the USD and EUR rates, returnMode
    PaymentCustomer customer;
    double storeCreditUsd = 0; // left to use in this charge
    QMap<double, qint64> usdStock; // the drawer's dollar bills by denomination (refunds)
    QList<data::DrawerBill> enGaveta; // the drawer's dollar bills (refunds)
    QStringList elegidos; // the drawer bills the cashier chose (refunds)
    bool terminalAsksAccount = true;
    QStringList validacionesEnLaVenta; // validation ids already in the charge
    QString cashSessionId;
};

// The caller's side of the panel.
struct PaymentPanelCallbacks
{
    SubmitPayment onSubmit; // answers whether the line went in
    ChargeCard onChargeCard; // none: no integrated card charges
    std::function<void(const QStringList&)> onSetElegidos; // none: no bill choice
};

} // namespace talmir::payments
