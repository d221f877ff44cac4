#pragma once

// The X report the till can produce without a connection: the shift's documents, the drawer's own
// ledger and the server's last snapshot of the session merged into totals per method key, with the
// cash expected in the drawer.

#include "data/payment_methods_repository.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace talmir::data {

// One payment of a sale or return as the offline document view gives it.
struct OfflineDrawerPayment
{
    std::optional<double> amountBs {};
    double amountUsd = 0;
    QString cardType {}; // null when none
    QString paymentMethod = QStringLiteral("OTRO");
    QString posTerminalCode {}; // null when none
};

// What the drawer needs of one normalised offline document (sale or return).
struct OfflineDrawerDocument
{
    QString id {};
    QString type = QStringLiteral("sale");
    QString createdAt {};
    QString cashSessionId {};
    double exchangeRateUsdBs = 0;
    QList<OfflineDrawerPayment> payments {};
    double totalUsd = 0;
    std::optional<double> changeBs {};
    QString changeRestMethod {}; // null when none
    std::optional<double> changeRoundingBs {};
    std::optional<double> changeUsdGiven {};
};

// Foreign-currency methods (those that carry IGTF) and cash methods.
struct MethodKinds
{
    QSet<QString> foreignCurrency {};
    QSet<QString> cash {};

    // EFECTIVO_USD, EFECTIVO_EUR and ZELLE are foreign; the three EFECTIVO_ codes are cash.
    static MethodKinds builtIn();
    static MethodKinds of(const QList<PaymentMethodRow>& methods);
};

// One movement of cash or of a payment method in the drawer's account.
struct DrawerMovement
{
    QString type {};
    QString paymentMethod {};
    double amountUsd = 0;
    double amountBs = 0;
    QString posTerminalCode {};
    QString cardType {};
};

// The movements one offline document puts in the drawer: its payments (store credit and credit left
// out), the change handed back and the change rounding.
QList<DrawerMovement> documentDrawerMovements(const OfflineDrawerDocument& document, const MethodKinds& kinds);

// The key a movement is totalled under: its method, or its card terminal's code with the card type.
QString drawerMovementKey(const DrawerMovement& movement);

// Cash that went in or out of the drawer by hand, in the currency it moved in: dollars (euros valued in
// dollars) and bolívares.
struct CashByCurrency
{
    double usd = 0;
    double bs = 0;
};

struct XReportTotals
{
    double openingUsd = 0;
    double openingBs = 0;
    double salesUsd = 0;
    double returnsUsd = 0;
    double depositsUsd = 0;
    double payoutsUsd = 0;
    // Withdrawals and deposits as they were made; none when the report does not say (the dollar figure
    // then stands alone).
    std::optional<CashByCurrency> payouts {};
    std::optional<CashByCurrency> deposits {};
    double adjustmentsUsd = 0;
    double receivablePaymentsUsd = 0;
    qint64 movementCount = 0;
    double expectedUsd = 0;
    double expectedBs = 0;
};

struct LocalXReport
{
    QMap<QString, MethodTotal> byMethod {};
    XReportTotals totals {};
    QString generatedAt {}; // ISO-8601
    bool offline = true;
};

struct DrawerExpected
{
    double expectedUsd = 0;
    double expectedBs = 0;
};

// Opening amounts plus the cash methods' totals: bolívares from EFECTIVO_BS, dollars from EFECTIVO_USD.
DrawerExpected expectedDrawerCash(const QMap<QString, MethodTotal>& byMethod, double openingUsd, double openingBs);

// Totals of a list of movements (rounded after every addition) with the opening amounts.
LocalXReport summarizeDrawerMovements(const QList<DrawerMovement>& movements, double openingUsd, double openingBs);

} // namespace talmir::data
