#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace talmir::data {

// A row of `exchange_rates` (or a server rate read into the same shape).
struct ExchangeRate
{
    QString id {};
    QString currencyFrom {};
    QString currencyTo {};
    QString source {}; // "BCV" or "manual" are the ones charged with
    double rate = 0;
    QString effectiveDate {}; // its first ten characters are the day the rate holds
    bool isOverridden = false;
    QString createdAt {};

    static ExchangeRate fromRow(const db::Row& row);
    bool operator==(const ExchangeRate&) const = default;
};

// The rate in force for a business date.
struct TasaQueRige
{
    QString dia {}; // the business date asked about
    bool diaHabil = false; // `dia` is itself a bank business day
    QString fechaRequerida {}; // the bank business day whose rate applies
    std::optional<ExchangeRate> tasa {};
    QString fechaAplicada {}; // day of `tasa`; null without one
    bool provisional = false; // `tasa` is of an earlier day than `fechaRequerida`
};

struct BankHoliday
{
    QString date {};
    QString name {};
};

// The business date YYYY-MM-DD in Caracas.
QString fechaDeCaracas(const QDateTime& moment);
QString fechaDeCaracas(const Clock& clock);

// The rule itself, over given rows and holidays. Throws std::invalid_argument for a date that is not
// YYYY-MM-DD.
TasaQueRige tasaQueRigeDe(const QList<ExchangeRate>& rows, const QString& businessDate, const QSet<QString>& holidays);

// Over the mirror; an empty business date means today in Caracas.
TasaQueRige findTasaQueRige(db::Database& db, const Clock& clock, const QString& currencyFrom = QStringLiteral("USD"),
    const QString& currencyTo = QStringLiteral("VES"), const QString& businessDate = {});

std::optional<ExchangeRate> findOperationalRate(db::Database& db, const Clock& clock,
    const QString& currencyFrom = QStringLiteral("USD"), const QString& currencyTo = QStringLiteral("VES"));

std::optional<ExchangeRate> pickOperationalRate(
    const QList<ExchangeRate>& rows, const QString& businessDate, const QSet<QString>& holidays = {});

// The rows whose source is "BCV" or "manual".
QList<ExchangeRate> soloTasasDeCobro(const QList<ExchangeRate>& rows);

QSet<QString> findLocalBankHolidays(db::Database& db);

// Replaces the calendar in one transaction: a reader never sees it empty, and a failure keeps the old one.
void replaceLocalBankHolidays(db::Database& db, const QList<BankHoliday>& holidays);

} // namespace talmir::data
