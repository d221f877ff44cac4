#pragma once

// The closing of a shift: the count against what the report expects, per payment method, and the close
// itself. The bills' destinations are written only once the close went through (online or queued): they
// are kept aside in the till's settings before the request, so a till that stops between the close and
// the bills records them at its next start, and a write that fails is tried again, never dropped.
//
//     CashClosing closing(cash, {});
//     const auto result = co_await closing.close(input);   // throws the server's refusal

#include "cash/bill_destinations.h"
#include "cash/cash_session.h"
#include "cash/cash_session_service.h"
#include "data/payment_methods_repository.h"
#include "data/settings_repository.h"
#include "fiscal/ticket_printer.h"

#include <QDateTime>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::cash {

inline const QString CAJERO_NO_AUTENTICADO = QStringLiteral("No hay cajero autenticado. Vuelva a iniciar sesión.");

// ---- the count against the report ----------------------------------------------------------------

struct ArqueoInput
{
    std::optional<XReport> report; // none: every expected amount is 0
    QList<data::PaymentMethodRow> methods; // the active ones
    CountMap usd;
    CountMap eur;
    std::optional<double> usdRate; // bolívares per unit
    std::optional<double> eurRate;
    QString declaredBs; // as typed
    QMap<QString, QString> declaredOther; // method key → as typed
};

// Amounts of a row in ten-thousandths of its currency, so that dollars (four decimals) and bolívares
// (two) compare without floating point.
struct ArqueoRow
{
    QString code;
    QString label;
    QString currency; // "USD", "EUR" or "VES"; the euro row compares dollars
    std::optional<qint64> declared; // none: no euro rate to convert with
    QString declaredDisplay;
    qint64 expected = 0;

    std::optional<qint64> difference() const;
    bool square() const;
};

// The keys of the other methods: the card keys where the first card method stands, the other methods in
// sort order, then whatever else the report has; without the cash and credit keys.
QStringList otherMethodKeys(const QList<data::PaymentMethodRow>& methods, const std::optional<XReport>& report);
// "USD", "EUR" or "VES" for a method key.
QString currencyOfKey(const QString& key, const QList<data::PaymentMethodRow>& methods);
// The expected amount of an other method's key as the field starts with (two decimals).
QString expectedText(const QString& key, const ArqueoInput& input);

// The counted euros in dollar cents at the two rates (bolívares per unit); none without both.
std::optional<Cents> eurosInDollars(Cents euros, std::optional<double> usdRate, std::optional<double> eurRate);

QList<ArqueoRow> arqueoRows(const ArqueoInput& input);
bool allSquare(const QList<ArqueoRow>& rows);
// "Efectivo ($): $0,00 · cuadrado", "… · faltante", "… · sobrante", or "no se pudo calcular (falta tasa €)".
QString differenceLine(const ArqueoRow& row);
QString formatRowAmount(const ArqueoRow& row, qint64 amount);

struct Authorisation
{
    QString supervisorId;
    QString at;
    QString supervisorName; // for the ticket: full name, else the id
};

// The body of the close from the count; the euro row travels only when it could be converted.
CashCloseRequest closeRequestOf(const ArqueoInput& input, const QList<ArqueoRow>& rows, const QString& cashierUserId,
    const QString& notes, const Authorisation& authorisation, const QString& now);

// The counted bills against the drawer's journal once the count is confirmed: dollars always, euros
// when `eurosToo`. Empty when the drawer had no stock and nothing differs.
struct CountedAndStock
{
    CountMap counted;
    CountMap stock;
};
QStringList billsVsJournalLines(const CountedAndStock& usd, const std::optional<CountedAndStock>& eur);

// ---- the closing ticket --------------------------------------------------------------------------

struct ClosingTicketInput
{
    CashSession session;
    QString cashier; // full name, else user name
    QString supervisor; // who authorised the close
    QDateTime now;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QList<ArqueoRow> rows;
    std::optional<XReport> report; // the shift's deposits and withdrawals
    std::optional<DestinationTotals> destinations; // with bill groups only
    QString notes;
};
// Every line fits the receipt's 44 columns: a row whose label and amounts do not fit on one line puts
// its amounts on the next, to the right.
fiscal::TicketDocument closingTicket(const ClosingTicketInput& input);

// ---- the close -----------------------------------------------------------------------------------

struct ClosingInput
{
    CashSession session;
    CashCloseRequest request;
    QList<CandidateBill> candidates;
    ClosingCounts counts;
    BillDistribution reparto;
    QString cashierName; // for the ticket
    QString supervisorName; // for the ticket
    QList<ArqueoRow> rows; // the confirmed count, for the ticket
    std::optional<XReport> report; // the confirmed count's report, for the ticket
};

struct ClosingResult
{
    CloseOutcome outcome;
    QString notice;
    int noticeSeconds = 0;
    QStringList warnings; // bills missing or exits without a bill
    Cents fondoUsd = 0; // what stays in the drawer for the next opening
    Cents fondoEur = 0;
    bool billsPending = false; // the destinations could not be written yet: they are retried
};

class CashClosing
{
public:
    struct Hooks
    {
        std::function<QString()> newUuid {};
        // Starts the upload of the bill journal; not waited for.
        std::function<void()> uploadBills {};
        // Stops the closing between the close and the bills, as a till switched off there would.
        std::function<bool()> stopAfterClose {};
        // The closing ticket; sent once the close went through, not waited for.
        fiscal::DocumentPrinter printTicket {};
        QTimeZone zone = QTimeZone::systemTimeZone();
    };

    CashClosing(CashSessionService& cash, Hooks hooks);

    QCoro::Task<ClosingResult> close(ClosingInput input);

    // Writes the destinations of every close that went through and whose bills are not written yet.
    // Returns how many closes are still waiting (their write failed, or their close has not happened).
    int finishPendingBills();

private:
    CashSessionService& m_cash;
    Hooks m_hooks;
};

inline const QString kClosingBillsKey = data::kSettingClosingBills;

} // namespace talmir::cash
