/*
 * Talks to the server about reservations and hands one over to whoever registered a loader. The
 * coroutines post or read through the client, and those that return reservations share one JSON
 * parser, which treats a row without an id as unreadable. The hand-over needs no server:
 * setReservationLoader fills a process-wide slot, and loadReservationIntoCart calls what it finds
 * there or returns false.
 */
#include "documents/reservations.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

ReservationLoader& reservationSlot()
{
    static ReservationLoader loader;
    return loader;
}

std::optional<Reservation> reservationFromJson(const QJsonValue& value)
{
    // A value that is not an object becomes an empty one here, so null, text or an array ends at
    // the missing id and gives nullopt.
    const auto o = value.toObject();
    const QString id = o.value(u"id"_s).toString();
    if (id.isEmpty())
        return std::nullopt;
    Reservation r;
    r.id = id;
    r.productId = o.value(u"productId"_s).toString();
    const auto quantity = o.value(u"quantity"_s);
    // Only a finite JSON number counts: 2.5 stays 2.5, while a missing quantity or the text "2"
    // becomes 1. Zero and negative numbers pass through unchanged.
    r.quantity = quantity.isDouble() && std::isfinite(quantity.toDouble()) ? quantity.toDouble() : 1;
    r.customerName = o.value(u"customerName"_s).toString();
    r.customerDoc = o.value(u"customerDoc"_s).toString();
    r.expiresAt = o.value(u"expiresAt"_s).toString();
    return r;
}

} // namespace

QCoro::Task<Reservation> createReservation(BackendClient& client, ReservationRequest request)
{
    QJsonObject body { { u"productId"_s, request.productId }, { u"branchId"_s, request.branchId },
        { u"quantity"_s, request.quantity }, { u"sourceBranchId"_s, request.sourceBranchId },
        { u"customerName"_s, request.customerName }, { u"customerDoc"_s, request.customerDoc } };
    const QString path = endpoints.reservations.root;
    const QJsonValue value = body;
    const auto answer = co_await client.post(path, value);
    const auto created = reservationFromJson(answer.data);
    if (!created)
        throw ChainedError(u"El servidor respondió una reserva que no se puede leer."_s);
    co_return *created;
}

QCoro::Task<QList<Reservation>> listReservations(BackendClient& client, QString branchId, QString status)
{
    RequestOptions options;
    options.query.append({ u"branchId"_s, branchId });
    options.query.append({ u"status"_s, status });
    const QString path = endpoints.reservations.root;
    const auto answer = co_await client.get(path, options);
    QList<Reservation> list;
    // An empty answer is an empty list; anything else that is not a list is a failure, never "none".
    if (answer.data.isNull() || (answer.data.isString() && answer.data.toString().trimmed().isEmpty()))
        co_return list;
    QJsonArray rows;
    if (answer.data.isArray())
        rows = answer.data.toArray();
    else if (answer.data.isObject() && answer.data.toObject().value(u"data"_s).isArray())
        rows = answer.data.toObject().value(u"data"_s).toArray();
    else
        throw ChainedError(u"El servidor respondió las reservas de una forma que no se puede leer."_s);
    for (const auto& row : rows) {
        // A row without an id is left out and the others are kept, so the list can be shorter than
        // the answer.
        if (const auto reservation = reservationFromJson(row))
            list.append(*reservation);
    }
    co_return list;
}

QCoro::Task<> cancelReservation(BackendClient& client, QString id)
{
    const QString path = endpoints.reservations.cancel(id);
    const QJsonValue body = QJsonObject {};
    co_await client.post(path, body);
}

void setReservationLoader(ReservationLoader loader)
{
    reservationSlot() = std::move(loader);
}

bool loadReservationIntoCart(const Reservation& reservation)
{
    // Called through a copy, so a loader that replaces the slot while it runs does not destroy the
    // function being executed.
    const ReservationLoader loader = reservationSlot();
    if (!loader)
        return false;
    loader(reservation);
    return true;
}

} // namespace talmir::documents
