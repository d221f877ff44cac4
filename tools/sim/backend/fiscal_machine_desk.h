#pragma once

// What the simulated server keeps of each till's fiscal machine for contingency: its state (working,
// broken, repaired with a Z pending), the branches' ranges of pre-printed forms, the reasons it lists,
// and every failure, repair and note on a form the tills reported.

#include <QJsonObject>
#include <QList>
#include <QString>

namespace talmir::sim {

struct TenantState;

struct FiscalMachineDesk
{
    // A range of pre-printed forms bought for a branch.
    struct Range
    {
        QString branchId;
        QString series;
        qint64 numberFrom = 1;
        qint64 numberTo = 1;
        qint64 controlFrom = 1;
        QString controlPrefix;
    };

    struct Event
    {
        QString terminalId;
        QJsonObject body;
    };

    struct NoteOnForm
    {
        QString noteId;
        QJsonObject body;
    };

    QList<Range> ranges;
    QList<QJsonObject> causales; // empty: the server sends none and the till uses its own
    QString registrationNumber = QStringLiteral("Z1B7654321");
    QString status = QStringLiteral("operativa"); // "averiada" after a failure report
    QString failedAt;
    QString zPendienteEstado; // "reparada" once repaired with the failure's Z pending
    QString zPendienteFallaEl;

    QList<Event> failures;
    QList<Event> repairs;
    QList<NoteOnForm> notes;
};

// The tenant's desk, made on first use.
FiscalMachineDesk& fiscalMachineDesk(TenantState& tenant);

} // namespace talmir::sim
