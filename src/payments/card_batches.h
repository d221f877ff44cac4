#pragma once

#include "data/terminal_charges_repository.h"
#include "payments/card_charges.h"

#include <QList>
#include <QString>

#include <QCoroTask>

// Reading and closing the batches of the integrated card terminals, each read and close journalled in
// `terminal_batches` with the till's own totals frozen at that moment.
namespace talmir::payments {

inline const QString SETTING_ASKS_ACCOUNT = QStringLiteral("pos_terminal_asks_account");
inline const QString SETTING_BATCH_ACQUIRER = QStringLiteral("pos_terminal_batch_acquirer");

struct CardTerminalSettings
{
    bool asksAccountOnScreen = true; // the terminal asks the account type itself
    Acquirer batchAcquirer = Acquirer::Platco;

    friend bool operator==(const CardTerminalSettings&, const CardTerminalSettings&) = default;
};

// Never throws: a failed read gives {false, Platco}.
CardTerminalSettings getCardTerminalSettings(db::Database& db);

struct BatchOperationInput
{
    QString provider;
    Acquirer acquirer = Acquirer::Platco;
    QString methodCode; // empty: none
    QList<data::OpenBatchGroup> system; // the open groups; other providers' and networks' are ignored
    bool forced = false; // a close only: "FORZADO"
};

// The open batch's totals, journalled as a "report"; batches the device has already left behind are
// journalled as closed elsewhere.
QCoro::Task<AgentResult> readTerminalBatch(const CardTerminalDeps& deps, BatchOperationInput input);
// Closes the batch, journals the close (a failed one too) and prints an approved close's voucher.
QCoro::Task<AgentResult> closeTerminalBatch(const CardTerminalDeps& deps, BatchOperationInput input);
// The terminal reprints its last voucher; the returned voucher is printed on the receipt printer too.
QCoro::Task<AgentResult> reprintTerminalVoucher(const CardTerminalDeps& deps, QString provider);

// Whether two batch numbers name one batch: as numbers when both are digits ("000015" is 15).
bool sameBatch(const QString& a, const QString& b);

// The group of that batch, or all-zero totals.
data::OpenBatchGroup systemTotalsForBatch(const QList<data::OpenBatchGroup>& groups, const QString& batch);

// The groups whose batch, read as a number, is below the device's; none unless both are numbers.
QList<data::OpenBatchGroup> batchesBehind(const QList<data::OpenBatchGroup>& groups, const QString& deviceBatch);

struct BatchComparison
{
    double totalDiffBs = 0; // device minus system
    double creditDiffBs = 0;
    double debitDiffBs = 0;
    bool matches = false; // within 0.01 Bs
    bool splitMismatch = false; // the totals match but debit and credit do not

    friend bool operator==(const BatchComparison&, const BatchComparison&) = default;
};
BatchComparison compareBatchTotals(const data::OpenBatchGroup& system, const BatchTotals& device);

// The terminal does not belong to the chosen acquirer network: no failure, nothing to close there.
bool isNotRegisteredOnNetwork(const AgentResult& result);

// Only the groups of this provider (letter case ignored).
QList<data::OpenBatchGroup> groupsOfProvider(const QList<data::OpenBatchGroup>& groups, const QString& provider);
// Only the groups of this network, with those whose charges do not say theirs.
QList<data::OpenBatchGroup> groupsOfNetwork(const QList<data::OpenBatchGroup>& groups, Acquirer acquirer);

} // namespace talmir::payments
