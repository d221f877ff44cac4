#pragma once

// From a saved quote to a sale: finding quotes (this till's and the server's), whether a quote was already
// honoured, the quoted price at the till, its expiry, and the one-slot registry through which the load
// dialog reaches the sales screen (which may not be open). The sale marks the quote used with
// registrarUsoDeCotizacionEnLaVenta once it is registered.

#include "documents/quotes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::data {
struct LocalQuote;
}

namespace talmir::documents {

struct QuoteListRow
{
    QString id;
    QString quoteNumber;
    QString provisionalNumber;
    QString issueDate;
    QString validUntil;
    QString recipientName;
    QString recipientDoc;
    double totalUsd = 0;
    QString status = QStringLiteral("issued");
    bool pending = false;
};

QuoteListRow quoteListRowFromLocal(const data::LocalQuote& row);

struct QuoteSearch
{
    QList<QuoteListRow> rows;
    bool serverReached = true;
};

// The branch's local quotes (50 newest, or those matching the text) plus the server's that are not
// already listed, newest first. The server's failure never blocks: the local rows are the answer.
QCoro::Task<QuoteSearch> searchQuotes(QuoteServices services, QString branchId, QString text);

struct OtherBranchQuote
{
    QString branchId;
    QString branchName;
    QString quoteNumber;
};

// The quote of another branch with that number; none on any failure or for this branch's own.
QCoro::Task<std::optional<OtherBranchQuote>> findQuoteOfOtherBranch(
    QuoteServices services, QString branchId, QString number);

// The local row's stored quote when readable, else the server's.
QCoro::Task<Quote> fetchQuote(QuoteServices services, QString id);

struct QuoteUseQuery
{
    QStringList otrosIds;
    QStringList otrosNumeros;
    QString cajaActual;
};

// The sale text of a sale that already used the quote, or none.
QCoro::Task<std::optional<QString>> findQuoteUse(QuoteServices services, Quote quote, QuoteUseQuery query);

// "<ticket> de la caja <code>" (the code only when it is another till's), else the provisional number.
std::optional<QString> saleLabel(const std::optional<ConvertedSale>& sale, const QString& cajaActual);

QString quoteAlreadyUsedMessage(const QString& saleText);

struct QuotedPriceInput
{
    double currentUnitPriceUsd = 0;
    bool expired = false;
    double quotedUnitPriceUsd = 0;
    double quotedDiscountPercent = 0;
};

// The discount fraction (0..1) that brings the current price down to the quoted net price.
double quoteDiscountFraction(const QuotedPriceInput& input);

// "YYYY-MM-DD..." as that local day at midnight; other texts as a date and time; none when unreadable.
std::optional<QDateTime> parseLocalDate(const QString& text);
// Expired once the end of that local day lies before now; empty or unreadable texts never expire.
bool isDateExpired(const QString& text, const QDateTime& now);
// es-VE short date, "—" when missing or unreadable.
QString formatShortDate(const QString& text);

// A quote handed to the sales screen, with the sale that already used it.
struct LoadedQuote
{
    Quote quote;
    std::optional<QString> usadaEn;
};

using QuoteLoader = std::function<void(const LoadedQuote&)>;
// The sales screen registers on mount and clears (empty) on unmount; the last registration wins.
void setQuoteLoader(QuoteLoader loader);
bool loadQuoteIntoCart(const LoadedQuote& quote);

struct QuoteLoadOutcome
{
    bool loaded = false;
    QString error; // shown as an error
    QString warning; // shown as a warning after a load
};

// "Cargar proforma" on a row: fetch, refuse a quote with only free items, find its use, hand it over.
QCoro::Task<QuoteLoadOutcome> cargarCotizacion(QuoteServices services, QuoteListRow row, QString cajaActual);

// What the sale records at its registration so the quote is honoured once.
struct QuoteSaleUse
{
    QString quoteId;
    QString quoteNumber;
    QString saleClientUuid;
    QString saleNumber; // the server's ticket number, else the provisional number
};

// The checkout's step after registering a sale that carries a quote reference. Never throws: a failure
// is logged ("[pos] no se pudo anotar la cotización usada:").
void registrarUsoDeCotizacionEnLaVenta(db::Database& db, const Clock& clock, const QuoteSaleUse& use);

} // namespace talmir::documents
