#pragma once

// A quote loaded into the sales screen's cart: the customer attached, its catalogue products entered as
// target quantities to be scanned, and its prices honoured on every change of the cart while the quote
// is neither expired nor already used. The checkout reads quoteReferenceForSale() for the sale record
// and, once the sale is registered, marks the quote used with
// documents::registrarUsoDeCotizacionEnLaVenta; an emptied cart forgets the quote.

#include "core/liveness.h"
#include "documents/customer_records.h"
#include "documents/quote_to_sale.h"
#include "documents/reservations.h"
#include "pos/price_checks.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace talmir {
class LocalStorage;
class Notices;
namespace sync {
class TaxSettings;
}
} // namespace talmir

namespace talmir::pos {

class PosStore;
class ProductEntry;

struct QuoteReference
{
    QString quoteId;
    QString quoteNumber;
};

struct QuoteInCartContext
{
    PosStore& store;
    ProductEntry& entry;
    Notices& notices;
    documents::CustomerServices customers;
    const sync::TaxSettings& tax;
    // Keeps the quote of the cart across a restart; none: nothing is kept.
    LocalStorage* storage = nullptr;
};

// The quote as a record, the form the cart keeps across a restart and a parked sale carries.
QJsonObject quoteContextRecord(const QuoteContext& context);

// The storage key of the cart's quote, kept in the form of a parked sale's quoted pricing.
inline const QString kQuoteInProgressKey = QStringLiteral("talmir.pos.cotizacionEnCurso");

class QuoteInCart : public QObject
{
    Q_OBJECT

public:
    explicit QuoteInCart(QuoteInCartContext context, QObject* parent = nullptr);
    ~QuoteInCart() override;

    // loadQuoteIntoSale: the handler the sales screen registers with setQuoteLoader.
    QCoro::Task<> loadQuoteIntoSale(documents::LoadedQuote loaded);

    const std::optional<QuoteContext>& context() const { return m_context; }
    // {quoteId, quoteNumber} when the sale honours the quote: loaded, with an id, neither expired nor used,
    // and one of its products in the cart.
    std::optional<QuoteReference> quoteReferenceForSale() const;
    void clear();
    // A parked sale's quote and reservation back in the cart.
    void restore(std::optional<QuoteContext> context, QString reservationId);

    // loadReservationIntoSale: the reserved product enters with its reserved units counted as available,
    // and the reservation's id is held for the sale until the cart empties.
    QCoro::Task<> loadReservationIntoSale(documents::Reservation reservation);
    const QString& reservationId() const { return m_reservationId; }

signals:
    // A load ended (loaded or not).
    void loadEnded();

private:
    void applyQuotedPrices();
    // Every change of the quote goes through here, so the stored copy follows it.
    void setContext(std::optional<QuoteContext> context);
    void restoreContext();

    QuoteInCartContext m_services;
    std::optional<QuoteContext> m_context;
    QString m_reservationId;
    bool m_applying = false;
    Liveness m_liveness;
};

} // namespace talmir::pos
