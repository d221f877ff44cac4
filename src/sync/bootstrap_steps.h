#pragma once

// The work of the bootstrap's smaller steps: the lists the server sends whole (branches, terminals,
// prescribers, conditions, payment methods, accounts, supervisors, rates), the quotes, the settings,
// the payment services and the till's open shift. A mirror is replaced only by a readable, non-empty
// list: an empty answer keeps what the till had, an unreadable one fails the step.

#include "sync/sync_context.h"
#include "sync/tax_settings.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

namespace talmir::sync {

inline const QString kSettingPaymentServices = QStringLiteral("pos_servicios_de_pago");

// The list of a mirror's answer (bare, or under "data"); throws "La lista de <what> llegó ilegible: se
// conserva la que había." when the answer holds none.
QJsonArray mirrorList(const QJsonValue& answer, const QString& what);
// mirrorList without the entries that carry no id (they neither stand for a record nor remove one).
QJsonArray mirrorEntries(const QJsonValue& answer, const QString& what);

// A setting's text as the till stores the server's configuration: texts as they are, numbers in their
// shortest form, booleans "true"/"false", objects and lists as JSON; none for null.
std::optional<QString> settingText(const QJsonValue& value);

QCoro::Task<qint64> pullBranches(SyncContext& context, const QString& ownBranchId);
QCoro::Task<qint64> pullTerminals(SyncContext& context, const QString& ownTerminalId);
QCoro::Task<qint64> pullQuotes(SyncContext& context, const QString& branchId);
QCoro::Task<qint64> pullPrescribers(SyncContext& context);
QCoro::Task<qint64> pullClinicalConditions(SyncContext& context);
QCoro::Task<qint64> pullPromotions(SyncContext& context);
// Never fails: an unavailable configuration keeps the last snapshot (count 0).
QCoro::Task<qint64> pullConfig(SyncContext& context, TaxSettings& taxes);
QCoro::Task<qint64> pullExchangeRates(SyncContext& context);
QCoro::Task<qint64> pullPaymentMethods(SyncContext& context);
QCoro::Task<qint64> pullBankAccounts(SyncContext& context);
// Never fails (count 1, or 0 when unavailable).
QCoro::Task<qint64> pullPaymentServices(SyncContext& context);
QCoro::Task<qint64> pullSupervisors(SyncContext& context);
// The till's open shift, unless a closing or an opening of this till still waits in the queue.
QCoro::Task<qint64> pullCashSession(SyncContext& context, const QString& terminalId);

} // namespace talmir::sync
