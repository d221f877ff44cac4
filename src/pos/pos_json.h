#pragma once

// The JSON forms of the sale's records: what is stored between runs, in a parked sale's row and in
// what the office receives. Field names are the records' own; absent fields are left out. A reader
// answers nothing when the value is not of the record's shape.

#include "pos/pos_types.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace talmir::pos {

QJsonObject toJson(const PosLine& line);
QJsonObject toJson(const PosCustomer& customer);
QJsonObject toJson(const payments::PaymentLine& payment);
QJsonObject toJson(const SaleIdentity& identity);
QJsonObject toJson(const ChangeOutAttempt& attempt);
QJsonObject toJson(const StockOverride& override);
QJsonArray linesToJson(const QList<PosLine>& lines);
QJsonArray paymentsToJson(const QList<payments::PaymentLine>& payments);

std::optional<PosLine> posLineFromJson(const QJsonValue& value);
std::optional<PosCustomer> posCustomerFromJson(const QJsonValue& value);
std::optional<payments::PaymentLine> paymentFromJson(const QJsonValue& value);
std::optional<SaleIdentity> saleIdentityFromJson(const QJsonValue& value);
std::optional<ChangeOutAttempt> changeOutAttemptFromJson(const QJsonValue& value);
std::optional<StockOverride> stockOverrideFromJson(const QJsonValue& value);
// Every element must read, or the whole list is refused.
std::optional<QList<PosLine>> linesFromJson(const QJsonValue& value);
std::optional<QList<payments::PaymentLine>> paymentsFromJson(const QJsonValue& value);

} // namespace talmir::pos
