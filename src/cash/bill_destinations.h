#pragma once

// Where each foreign bill that came in during the shift goes at the closing: it stays as float for the
// next opening of this till ("fondo"), it goes to the safe ("caja_fuerte"), or it is not there
// ("no_esta"). The count tells which bills left, so the closing also re-points the shift's exits that
// nobody chose by hand to the bills found missing. Only dollars and euros; bolívares go by total.

#include "cash/cash_counting.h"
#include "data/banknotes_repository.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace talmir::cash {

namespace BillState {
inline const QString fondo = QStringLiteral("fondo");
inline const QString cajaFuerte = QStringLiteral("caja_fuerte");
inline const QString noEsta = QStringLiteral("no_esta");
} // namespace BillState

struct CandidateBill
{
    QString currency;
    int denomination = 0;
    QString id;
    QString serial;
    bool provisional = false; // an exit the system chose already names it

    friend bool operator==(const CandidateBill&, const CandidateBill&) = default;
};

// The shift's incoming bills of one currency, less those an exit chosen by the cashier names.
QList<CandidateBill> closingCandidates(const QString& currency, const data::ShiftBills& shift);

struct ClosingCounts
{
    CountMap usd;
    CountMap eur; // empty when the closing does not count euros

    const CountMap& of(const QString& currency) const { return currency == EUR ? eur : usd; }
};

// What the cashier chose on the closing screen.
struct ManualChoices
{
    QString modo; // empty, "fondo" or "caja_fuerte"
    QHash<QString, QString> estados; // bill id → state
    QHash<QString, QString> sinRegistro; // group key → "fondo" or "caja_fuerte"
};

struct BillDistribution
{
    QHash<QString, QString> estados;
    QSet<QString> elegidosPorElCajero;
    QHash<QString, QString> sinRegistro;
};

struct BillGroup
{
    QString clave; // "USD:20"
    QString currency;
    int denomination = 0;
    QList<CandidateBill> billetes;
    qint64 contados = 0;
    qint64 fondo = 0;
    qint64 cajaFuerte = 0;
    qint64 noEstan = 0;
    qint64 sinDecidir = 0;
    qint64 marcadosDeMas = 0;
    qint64 sinRegistro = 0; // counted bills without an incoming row
};

QString groupKey(const QString& currency, int denomination);

BillDistribution distributeBills(
    const QList<CandidateBill>& candidatos, const ClosingCounts& conteo, const ManualChoices& manual);
// Dollars first, then euros, each by denomination descending.
QList<BillGroup> groupBillsForClose(
    const QList<CandidateBill>& candidatos, const ClosingCounts& conteo, const BillDistribution& reparto);
// At most one per group; the count cannot be confirmed while any is left.
QStringList closeBillProblems(const QList<BillGroup>& grupos, const BillDistribution& reparto);

struct DestinationTotals
{
    Cents fondoUsd = 0;
    Cents fondoEur = 0;
    Cents cajaFuerteUsd = 0;
    Cents cajaFuerteEur = 0;
};
DestinationTotals destinationTotals(const QList<BillGroup>& grupos, const BillDistribution& reparto);

QSet<QString> presentBillIds(const BillDistribution& reparto);

// The journal rows of the closing: an outgoing "close" row per bill kept or sent to the safe, and for a
// counted bill without incoming row a "found" row plus its "close" row.
QList<data::NewCashBill> closeBillRows(const QString& cashSessionId, const QString& terminalId,
    const QList<BillGroup>& grupos, const BillDistribution& reparto, const std::function<QString()>& newUuid);

struct Unexplained
{
    int denomination = 0;
    qint64 ausentesSinSalida = 0;
    qint64 salidasSinOrigen = 0;
};
struct Reconciliation
{
    QList<data::ClosingChoice> asignaciones;
    QList<Unexplained> sinExplicar;
};
// One currency: pairs the bills found missing with the exits nobody chose by hand.
Reconciliation reconcileOutgoingBills(const data::ShiftBills& turno, const QSet<QString>& presentes);
// The warnings for what the pairing could not explain.
QStringList unexplainedWarnings(const QString& currency, const QList<Unexplained>& sinExplicar);

} // namespace talmir::cash
