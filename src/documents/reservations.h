#pragma once

// Reservations ("separados"): goods put aside for a customer in one shop to be picked up in another.
// The server keeps them; the till lists the branch's active ones, sells one through the sales screen
// (reached through a one-slot registry, since the screen may not be open) or releases it.

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
}

namespace talmir::documents {

struct Reservation
{
    QString id;
    QString productId;
    double quantity = 1;
    QString customerName;
    QString customerDoc;
    QString expiresAt; // ISO; empty when none
};

struct ReservationRequest
{
    QString productId;
    QString branchId; // the branch that holds the goods
    double quantity = 1;
    QString sourceBranchId; // the branch making the reservation
    QString customerName;
    QString customerDoc;
};

// Raise the server's failures; an answer that is not a list (or a reservation) is a failure too.
QCoro::Task<Reservation> createReservation(BackendClient& client, ReservationRequest request);
QCoro::Task<QList<Reservation>> listReservations(
    BackendClient& client, QString branchId, QString status = QStringLiteral("active"));
QCoro::Task<> cancelReservation(BackendClient& client, QString id);

using ReservationLoader = std::function<void(const Reservation&)>;
void setReservationLoader(ReservationLoader loader);
bool loadReservationIntoCart(const Reservation& reservation);

} // namespace talmir::documents
