#pragma once

// What the X report dialog shows of the shift's report: the cash the drawer should hold now, the
// shift's figures, the split by payment method, and the warnings about a report made offline and about
// money collected on parked sales.

#include "cash/cash_session.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace talmir::cash {

// Money taken on the terminal's parked sales (they are not sales yet).
struct ParkedMoneyFigures
{
    qint64 ticketCount = 0;
    double totalUsd = 0;
    double cashUsd = 0;
};

struct XReportFigure
{
    QString label;
    QString value;
};

struct XReportMethodRow
{
    QString key;
    QString label;
    QString count;
    QString usd;
    QString bs;
};

struct XReportView
{
    QString offlineWarning; // empty unless computed at the till
    QString parkedWarning; // empty without parked sales
    QString expectedUsd; // "Esperado USD"
    QString expectedBs; // "Esperado Bs"
    QList<XReportFigure> figures; // Apertura USD, Ventas, ... Movs
    QList<XReportMethodRow> methods;
    QString generated; // "Generado: lun, 16 mar., 10:20 a. m."
};

inline const QString X_REPORT_OFFLINE = QStringLiteral(
    "Calculado en esta caja, sin conexión: lo que el servidor ya tenía asentado más lo que la caja hizo "
    "desde entonces. Al volver la conexión lo confirma el servidor.");
inline const QString X_FISCAL_IMPRESO = QStringLiteral("Reporte X fiscal impreso en la máquina.");

// The parked-sales warning; empty when no sale is parked.
QString parkedMoneyWarning(const ParkedMoneyFigures& parked);

XReportView xReportView(const XReport& report, const std::optional<ParkedMoneyFigures>& parked,
    const QHash<QString, QString>& labelsByCode = {}, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace talmir::cash
