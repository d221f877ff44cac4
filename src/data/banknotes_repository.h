#pragma once

// Foreign-currency banknotes that enter and leave the drawer, one row per bill: the drawer's live
// inventory, the float handed from a closing to the next opening, and the upload of the journal.

#include "db/database.h"
#include "platform/clock.h"

#include <QSet>
#include <QString>

namespace talmir::data {

// A row of `cash_bills`. Optional texts are null when absent.
struct CashBillRow
{
    QString id {};
    QString cashSessionId {};
    QString clientUuid {};
    QString provisionalNumber {};
    QString customerDoc {};
    QString customerName {};
    QString currency {};
    double denomination = 0;
    QString serial {};
    QString direction {}; // "in" or "out"
    QString reason {};
    QString notes {};
    QString fromBillId {};
    QString chosenBy {};
    QString destination {};
    QString terminalId {};
    QString createdAt {};
    QString syncedAt {};
    QString syncError {};
    QString syncErrorAt {};
};

// A bill to record; an empty id gets a new UUID, a blank serial is stored as NULL.
struct NewCashBill
{
    QString id {};
    QString cashSessionId {};
    QString clientUuid {};
    QString provisionalNumber {};
    QString customerDoc {};
    QString customerName {};
    QString currency = QStringLiteral("USD");
    double denomination = 0;
    QString serial {};
    QString direction {};
    QString reason {};
    QString notes {};
    QString fromBillId {};
    QString chosenBy {};
    QString destination {};
    QString terminalId {};
};

// All the bills land together or none does.
void recordCashBills(db::Database& db, const QList<NewCashBill>& bills);

struct DrawerBill
{
    QString id {};
    double denomination = 0;
    QString serial {};
    QString customerName {};
    QString createdAt {};
};
// The bills in the drawer now: entered and not pointed to by any exit; largest first, then oldest.
QList<DrawerBill> billetesEnGaveta(
    db::Database& db, const QString& sessionId, const QString& currency = QStringLiteral("USD"));

struct ShiftBills
{
    struct Entrada
    {
        QString id {};
        double denomination = 0;
        QString serial {};
    };
    struct Salida
    {
        QString id {};
        double denomination = 0;
        QString fromBillId {};
        QString chosenBy {};
    };
    QList<Entrada> entradas {};
    QList<Salida> salidas {};
};
ShiftBills billetesDelTurno(
    db::Database& db, const QString& sessionId, const QString& currency = QStringLiteral("USD"));

struct BillStock
{
    QString currency {};
    double denomination = 0;
    qint64 count = 0;
};
// Bills present per currency and denomination (in minus out), only positive counts.
QList<BillStock> getBillStock(db::Database& db, const QString& sessionId);

// The float the till's last closing left for the next opening and that no opening took in yet.
QList<CashBillRow> fondoPendienteLocal(db::Database& db, const QString& terminalId);

// Those of the given float bills already taken in by an opening.
QSet<QString> fondoYaRecibido(db::Database& db, const QStringList& billIds);

bool cierreDeBilletesAnotado(db::Database& db, const QString& sessionId);

struct ClosingChoice
{
    QString salidaId {};
    QString fromBillId {};
    QString serial {};
};
// The exits of a closing re-pointed to the bills that really left; they go up again.
void asentarEleccionDelCierre(db::Database& db, const QList<ClosingChoice>& choices);

// Up to 50 bills whose serial contains the text (case-blind, literal), newest first.
QList<CashBillRow> findBillBySerial(db::Database& db, const QString& text);
QList<CashBillRow> listBillsForSale(db::Database& db, const QString& saleClientUuid);

QList<CashBillRow> billetesSinSubir(db::Database& db, const Clock& clock, int limit = 200, bool retryRejected = false);
void marcarBilletesSubidos(db::Database& db, const Clock& clock, const QStringList& ids);

} // namespace talmir::data
