#pragma once

// Quotes ("cotizaciones", printed as "PROFORMA"): price offers in USD for a named recipient. They touch
// neither stock nor the drawer. Saved on the server or, without a connection, locally under a number of
// the till's own ("COT-" and the till's next provisional number), which the upload later replaces.

#include "platform/clock.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::documents {

inline constexpr int QUOTE_VALIDITY_DAYS = 7;

// A line of the editor, kept as typed.
struct QuoteEditorLine
{
    QString key;
    QString productId; // empty: a free line
    QString sku;
    QString description;
    QString quantity = QStringLiteral("1");
    QString unitPriceUsd = QStringLiteral("0"); // VAT included
    QString vatRate = QStringLiteral("0.16"); // "0", "0.16" or "0.08"
    QString discountPercent = QStringLiteral("0");
};

// A text of the editor as a number; what is not a finite number counts 0.
double editorNumber(const QString& text);

struct QuoteLineFigures
{
    double quantity = 0;
    double unitPriceUsd = 0;
    double discountPercent = 0;
    double vatRate = 0;
};

struct QuoteTotals
{
    QList<double> lineTotals;
    double subtotalUsd = 0;
    double taxUsd = 0;
    double totalUsd = 0;
};

QuoteTotals quoteTotals(const QList<QuoteLineFigures>& lines);
double quoteLineSubtotal(const QuoteEditorLine& line);
// "YYYY-MM-DD" plus 7 calendar days.
QString defaultQuoteValidity(const QString& day);

// "Válida hasta" as the field shows it ("DD/MM/AAAA", possibly with the mask's blanks): an empty field
// takes the default of `todayIso` + 7 days; a complete date from today on is the validity; anything else
// (incomplete, impossible, past) is refused with its reason and no validity.
struct QuoteValidity
{
    QString validUntil; // "YYYY-MM-DD"; empty when refused
    QString refusal;
};
QuoteValidity quoteValidity(const QString& typed, const QString& todayIso);

// What is wrong with the lines a quote keeps (a description and a quantity above 0): a negative price or
// a discount outside 0 to 100 %. None when they can be quoted.
std::optional<QString> quoteLinesProblem(const QList<QuoteEditorLine>& lines);

struct QuoteItem
{
    QString id;
    QString productId;
    QString sku;
    QString description;
    double quantity = 0;
    double unitPriceUsd = 0;
    double discountPercent = 0;
    double vatRate = 0;
    double subtotalUsd = 0;
};

struct ConvertedSale
{
    QString ticketNumber;
    QString terminalCode;
    QString provisionalNumber;
};

struct Quote
{
    QString id;
    QString quoteNumber;
    QString provisionalNumber;
    QString branchId;
    QString cashierUserId;
    QString customerId;
    QString createdAt;
    QString issueDate;
    QString validUntil;
    double exchangeRateUsdBs = 0;
    QString recipientName;
    QString recipientDoc;
    QString recipientNotes;
    QString notes;
    QString discountReason;
    QString discountAuthorizedByUserId;
    QString discountAuthorizedByName;
    QString status = QStringLiteral("issued");
    std::optional<ConvertedSale> convertedSale;
    QList<QuoteItem> items;
    double subtotalUsd = 0;
    double taxUsd = 0;
    double totalUsd = 0;
};

// None when the value is not a quote (no object, or no items list).
std::optional<Quote> quoteFromJson(const QJsonValue& value);
QJsonObject quoteToJson(const Quote& quote);

// The body of POST quotes (without enLinea).
struct QuotePayload
{
    QString branchId;
    QString terminalId;
    QString cashierUserId;
    QString customerId;
    QString recipientName;
    QString recipientDoc;
    QString recipientNotes;
    QString notes;
    QString validUntil;
    double exchangeRateUsdBs = 0;
    QString discountReason;
    QString discountAuthorizedByUserId;
    QList<QuoteEditorLine> lines; // only those with a description and a quantity above 0
};

QJsonObject quotePayloadJson(const QuotePayload& payload);

struct QuoteServices
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
};

struct SavedQuote
{
    bool online = false;
    Quote quote;
};

// Online with `clientUuid` as the idempotency key; on a retryable failure stored locally as "pending"
// under "COT-" + the till's next provisional number. Raises other refusals; nothing is stored then.
QCoro::Task<SavedQuote> saveQuote(
    QuoteServices services, QString clientUuid, QuotePayload payload, QString terminalId, QString terminalCode);

// The quote made offline from the payload.
Quote buildOfflineQuote(const QString& clientUuid, const QString& number, const QuotePayload& payload,
    const QString& createdAtIso, const QString& issueDate);

} // namespace talmir::documents
