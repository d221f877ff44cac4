/*
 * Words the texts a cashier reads about voiding a sale and carries out the void of a sale the
 * server holds. The texts are plain functions of their input, while the void is a coroutine with a
 * fixed order: it reads the till's shift, asks the server, and only after the server accepted
 * touches local data. Each local step has its own try block, so one that fails is logged and the
 * next still runs. The shift read at the start also decides whether the drawer steps happen at
 * all.
 */
#include "pos/sale_void.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "data/cash_repository.h"
#include "data/quotes_repository.h"
#include "data/tickets_repository.h"
#include "fiscal/sale_void.h"

#include <QJsonObject>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcVoid, "talmir.pos.void")

QString methodName(const QString& code)
{
    static const QHash<QString, QString> names { { u"PAGO_MOVIL"_s, u"Pago Móvil"_s },
        { u"TDC"_s, u"tarjeta de crédito"_s }, { u"TDD"_s, u"tarjeta de débito"_s },
        { u"TRANSFERENCIA"_s, u"transferencia"_s }, { u"ZELLE"_s, u"Zelle"_s } };
    // A code missing from the table is shown as it came, so a new payment method still appears in
    // the warning.
    return names.value(code, code);
}

} // namespace

QStringList nonRefundableMethods(const QStringList& codes)
{
    static const QStringList undone { u"EFECTIVO_BS"_s, u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"CREDITO"_s,
        u"CREDITO_FAVOR"_s };
    QStringList names;
    for (const QString& code : codes) {
        if (code.isEmpty() || undone.contains(code))
            continue;
        // Duplicates are dropped by display name, not by code: TDD, EFECTIVO_BS, TDD, ZELLE gives
        // "tarjeta de débito" and "Zelle".
        const QString name = methodName(code);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QString nonRefundableText(const QStringList& codes)
{
    const QStringList names = nonRefundableMethods(codes);
    if (names.isEmpty())
        return {};
    return u"Esta venta se cobró con %1: anularla no le devuelve ese dinero al cliente. Emita su factura y haga la "
           "devolución, que reintegra por el mismo medio."_s.arg(names.join(u" y "_s));
}

QString saleTitle(const SaleResult& result)
{
    if (result.ticketNumber)
        return u"Ticket #"_s + *result.ticketNumber;
    return u"Ticket "_s + result.provisionalNumber;
}

bool voidReasonReady(const QString& reason)
{
    return reason.trimmed().size() >= 5;
}

// The strings are taken by value because the coroutine still needs them after it suspends, when
// the caller's own may be gone.
QCoro::Task<> voidRegisteredSale(OnlineVoidServices services, QString saleId, QString clientUuid, QString reason,
    std::optional<QString> supervisorUserId)
{
    std::optional<data::LocalCashSession> session;
    try {
        session = data::findLocalCashSessionByTerminal(services.db, services.terminalId);
        // A shift in another state counts as none: the request then carries no cashSessionId, and
        // both drawer steps are skipped.
        if (session && session->status != u"open"_s)
            session.reset();
    } catch (const std::exception& error) {
        qCInfo(lcVoid) << "till's shift not read:" << error.what();
    }
    QJsonObject body { { u"reason"_s, reason } };
    if (supervisorUserId && !supervisorUserId->isEmpty())
        body.insert(u"cashierUserId"_s, *supervisorUserId);
    if (session)
        body.insert(u"cashSessionId"_s, session->id);
    const QString path = endpoints.sales.voidTicket(saleId);
    // A throw here leaves the function before any local record has changed.
    co_await services.client.post(path, body);

    try {
        data::markLocalSaleTicketVoided(services.db, saleId);
    } catch (const std::exception& error) {
        qCInfo(lcVoid) << "local mirror not marked voided:" << error.what();
    }
    if (session) {
        const fiscal::SaleVoidContext context { services.db, services.clock, services.client, {},
            services.uploadDrawer };
        try {
            // Without a client uuid the sale is looked up by its server id.
            fiscal::voidSale(context, clientUuid.isEmpty() ? saleId : clientUuid, session->id);
        } catch (const std::exception& error) {
            qCWarning(lcVoid) << "the sale's bills did not go back out:" << error.what();
        }
    }
    try {
        // The quote's use is released under both ids of the sale, listed once when they are equal.
        QStringList ids { saleId };
        if (!clientUuid.isEmpty() && clientUuid != saleId)
            ids << clientUuid;
        data::olvidarUsoLocalDeCotizacion(services.db, ids);
    } catch (const std::exception& error) {
        qCInfo(lcVoid) << "quote use not forgotten:" << error.what();
    }
    if (session && services.refreshDrawer) {
        try {
            co_await services.refreshDrawer(session->id);
        } catch (const std::exception& error) {
            qCInfo(lcVoid) << "drawer account not refreshed:" << error.what();
        }
    }
}

} // namespace talmir::pos
