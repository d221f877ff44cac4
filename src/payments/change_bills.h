#pragma once

// Which drawer bills leave when dollars go out as change or as a cash refund: each outgoing bill is
// tied to a bill that came in, named by the cashier or picked by the system (oldest first).

#include "data/banknotes_repository.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace talmir::payments {

inline const QString ELEGIDO_POR_CAJERO = QStringLiteral("cajero");
inline const QString ELEGIDO_POR_SISTEMA = QStringLiteral("sistema");

// The dollar bills a refund may be made of, largest first.
inline const QList<double> USD_SUGGESTION_DENOMS { 100, 50, 20, 10, 5, 2, 1 };

// One bill that leaves the drawer. The caller records it as an outgoing `cash_bills` row with
// chosen_by = elegidoPor.
struct ChangeBill
{
    double denomination = 0;
    QString elegidoPor; // "cajero" or "sistema"
    QString fromBillId; // the drawer bill that leaves; empty when the drawer has none of it
    QString serial; // that bill's serial; empty when none

    friend bool operator==(const ChangeBill&, const ChangeBill&) = default;
};

// Each denomination as many times as its count, largest first; counts of 0 or less give nothing.
QList<double> billsFromCountMap(const QMap<double, int>& counts);

// One outgoing bill per denomination, in the list's order: the first chosen drawer bill of that
// denomination, else the oldest free one, else a bill of the system with no drawer bill behind it.
// A drawer bill leaves at most once. `drawer` is in the drawer's order (largest, then oldest).
QList<ChangeBill> assignChangeBills(
    const QList<double>& denominations, const QList<data::DrawerBill>& drawer, const QStringList& chosenIds);

// The chosen ids that still fit: bills still in the drawer, at most as many per denomination as leave.
QStringList validChosenBills(
    const QList<double>& denominations, const QList<data::DrawerBill>& drawer, const QStringList& chosenIds);

// The bills that make up the amount from what the drawer holds, largest first (greedy, whole cents);
// what cannot be made stays out.
QMap<double, qint64> suggestBills(double amount, const QMap<double, qint64>& stock);

// "$20", "$100".
QString dollarBillLabel(double denomination);

} // namespace talmir::payments
