/*
 * Turns a ticket number typed by the cashier, or the id of a sale whose return was interrupted,
 * into the context, lines and preselected refund method of a return. The first path parks the
 * cart, asks for the supervisor's PIN, then finds the sale and checks it; the second reads the
 * till's own row, with no prompt and no server. Both end in loadedReturnOf, so a restored return
 * is put together the same way as a fresh one. An empty optional means no return was started. The
 * coroutines go back to the members after each wait, so the ReturnStart object and the services it
 * refers to must outlive a running call.
 */
#include "pos/return_start.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/notices.h"
#include "data/branches_repository.h"
#include "data/catalog_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "pos/return_rules.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcReturnStart, "talmir.pos.returns.start")

namespace {

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

// The number of the first contingency invoice among the sale's emitted documents. A missing or
// malformed list reads as an empty array and gives an empty number, which callers take as not
// invoiced.
QString contingencyNumberOf(const QJsonObject& sale)
{
    for (const auto& entry : sale.value(u"emittedDocuments"_s).toArray()) {
        const QJsonObject document = entry.toObject();
        if (textOf(document, u"type"_s) == u"factura_contingencia"_s)
            return textOf(document, u"documentNumber"_s);
    }
    return {};
}

// A refusal the cashier reads; it leaves the screen as it was.
struct Refusal
{
    QString text;
    std::chrono::milliseconds duration;
};

// A line the sale's record left without its description (an older server, a copy cut short) takes the
// one of this till's catalogue: the cashier picks the units by name, and the credit note prints it.
QList<ReturnLine> named(db::Database& db, QList<ReturnLine> lines)
{
    // Only lines with a product id can be looked up; a nameless line without one keeps its blank
    // name.
    QStringList unnamed;
    for (const auto& line : lines) {
        if (line.name.trimmed().isEmpty() && !line.productId.isEmpty())
            unnamed << line.productId;
    }
    // The usual case: each line that could be looked up already has its name, so the catalogue is
    // not read.
    if (unnamed.isEmpty())
        return lines;
    QHash<QString, QString> names;
    try {
        names = data::findLocalProductNamesByIds(db, unnamed);
    } catch (const std::exception& error) {
        // A name is a convenience here, so a failed read is logged and the return goes on with the
        // blanks.
        qCWarning(lcReturnStart) << "names of the returned lines not read:" << error.what();
    }
    for (auto& line : lines) {
        if (line.name.trimmed().isEmpty())
            line.name = names.value(line.productId).trimmed();
    }
    return lines;
}

} // namespace

ReturnStart::ReturnStart(ReturnStartServices services, ReturnStartPrompts prompts)
    : m_services(std::move(services))
    , m_prompts(std::move(prompts))
{ }

// The order is fixed: the cart is parked before the PIN is asked, and the sale is looked up only
// once the PIN is valid. A PIN cancelled after the parking therefore leaves the earlier sale
// parked. The number is taken by value because the coroutine still needs it after its waits.
QCoro::Task<std::optional<LoadedReturn>> ReturnStart::handlePickInvoice(QString number)
{
    number = number.trimmed();
    if (number.isEmpty() || m_services.terminalId.isEmpty())
        co_return std::nullopt;
    // The sale in progress is parked under the same rules as a park by hand: a refusal stops the return.
    if (m_services.cartHasLines && m_services.cartHasLines()) {
        // With lines in the cart and no way to park them, the return is refused rather than mixing
        // them with the sale in progress.
        if (!m_services.parkCurrentSale) {
            m_services.notices.error(u"Suspenda o vacíe la venta en curso antes de iniciar una devolución."_s);
            co_return std::nullopt;
        }
        // No notice is given here on a refusal, since the parking has already said why.
        const bool parked = co_await m_services.parkCurrentSale();
        if (!parked)
            co_return std::nullopt;
        m_services.notices.info(u"Venta actual pausada para procesar la devolución."_s);
    }
    // Without a supervisor prompt nobody can authorise the return, so it does not start.
    if (!m_prompts.supervisor)
        co_return std::nullopt;
    const payments::PinRequest pin { u"iniciar la devolución del ticket #%1"_s.arg(number), u"pos.return"_s };
    const auto authorization = co_await m_prompts.supervisor(pin);
    if (!authorization || !authorization->valid)
        co_return std::nullopt;
    co_return co_await load(number);
}

QCoro::Task<std::optional<LoadedReturn>> ReturnStart::load(QString typed)
{
    auto& notices = m_services.notices;
    // Provisional numbers are a T, one to three letters or digits, a hyphen and digits, in either
    // case: "t1a-25" is looked up as "T1A-25". Whatever does not match must be digits only, and it
    // is searched exactly as typed, leading zeros included.
    static const QRegularExpression provisional(
        QRegularExpression::anchoredPattern(u"T[A-Z0-9]{1,3}-\\d+"_s), QRegularExpression::CaseInsensitiveOption);
    const bool isProvisional = provisional.match(typed).hasMatch();
    const QString number = isProvisional ? typed.toUpper() : typed;
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"_s));
    if (!isProvisional && !digits.match(number).hasMatch()) {
        notices.error(u"Número de ticket inválido."_s);
        co_return std::nullopt;
    }

    try {
        // Several sales carry the number: the cashier picks one.
        QList<fiscal::SaleSearchMatch> matches;
        try {
            // This search only serves to detect an ambiguous number. When it fails, the list stays
            // empty and the lookup by number below still gets its chance, so the error is logged
            // and not shown.
            matches
                = co_await m_services.lookup.searchSalesByNumber(m_services.terminalId, m_services.branchId, number);
        } catch (const std::exception& error) {
            qCInfo(lcReturnStart) << "sale search failed:" << error.what();
        }
        std::optional<QString> pickedId;
        // Zero or one match needs no choice and goes on by number; only a pick among several is
        // loaded by its id, because the number alone would not tell them apart.
        if (matches.size() > 1) {
            if (!m_prompts.pickSale)
                co_return std::nullopt;
            const auto picked = co_await m_prompts.pickSale(matches);
            if (!picked)
                co_return std::nullopt;
            pickedId = picked->id;
        }

        fiscal::SaleTicket found;
        if (pickedId) {
            const QString id = *pickedId;
            found = co_await m_services.lookup.findSaleById(id);
        } else {
            found = co_await m_services.lookup.findSaleByNumber(m_services.terminalId, m_services.branchId, number);
        }
        // A copy, because the invoice fields the server gives further down are written into it
        // before the context is built.
        QJsonObject sale = found.record;

        // Shows the reason and yields the empty result, so that each check below can refuse in a
        // single statement.
        const auto refuse = [&](const Refusal& refusal) {
            notices.error(refusal.text, refusal.duration);
            return std::optional<LoadedReturn>();
        };
        const QString type = textOf(sale, u"type"_s);
        const QString status = textOf(sale, u"status"_s);
        if (type == u"return"_s)
            co_return refuse(
                { u"El %1 es una devolución, no una venta. Busque el número de la factura original."_s.arg(number),
                    8s });
        // Tested before the unfinished status: a voided sale is not "finalized" either, and would
        // otherwise be reported as left incomplete.
        if (status == u"voided"_s)
            co_return refuse({ u"La venta %1 está anulada: ya se le devolvió todo al cliente."_s.arg(number), 8s });
        if (type == u"sale"_s && status != u"finalized"_s)
            co_return refuse(
                { u"La venta %1 quedó sin terminar, así que no hay nada que devolver."_s.arg(number), 8s });
        if (type != u"sale"_s)
            co_return refuse({ u"El %1 no es una venta que se pueda devolver."_s.arg(number), 8s });

        const QString saleTerminal = textOf(sale, u"terminalId"_s);
        // A sale that does not name its terminal passes; only a different terminal is refused.
        if (!saleTerminal.isEmpty() && saleTerminal != m_services.terminalId) {
            QString where = u"la caja donde se emitió"_s;
            try {
                // The terminal's name only makes the message clearer. If the row is missing or
                // cannot be read, the general wording stays and the refusal is the same; a
                // terminal without a name is shown by its code.
                if (const auto terminal = data::findLocalTerminal(m_services.db, saleTerminal)) {
                    where = u"la caja \"%1\" (código %2)"_s.arg(
                        terminal->name.isEmpty() ? terminal->code : terminal->name, terminal->code);
                }
            } catch (const std::exception&) { }
            co_return refuse(
                { u"Esta factura se emitió en %1. La devolución debe hacerse en esa misma caja: la nota de "
                  "crédito se imprime en su máquina fiscal."_s.arg(where),
                    9s });
        }

        // The invoice number is sought in three places, in this order: the sale's own field, its
        // contingency invoice, and the server's copy of the sale.
        QString fiscalNumber = textOf(sale, u"fiscalDocumentNumber"_s);
        if (fiscalNumber.isEmpty())
            fiscalNumber = contingencyNumberOf(sale);
        // A record that came from the backend is already the server's word, so only the other
        // sources are asked about again. The flag separates "the server says there is no invoice"
        // from "the server could not be asked", which get different messages.
        if (fiscalNumber.isEmpty() && found.source != u"backend"_s) {
            bool answered = false;
            if (m_services.client) {
                try {
                    const QString path = endpoints.sales.ticketById(textOf(sale, u"id"_s));
                    const BackendResponse response = co_await m_services.client->get(path);
                    // Set as soon as a response arrives: even a body that is not an object counts
                    // as an answer without an invoice.
                    answered = true;
                    if (response.data.isObject()) {
                        const QJsonObject server = response.data.toObject();
                        fiscalNumber = textOf(server, u"fiscalDocumentNumber"_s);
                        if (fiscalNumber.isEmpty())
                            fiscalNumber = contingencyNumberOf(server);
                        if (!fiscalNumber.isEmpty()) {
                            // The context is built from this record, so the number, date and
                            // documents are carried over together. The number itself may be empty
                            // here when the invoice was found among the contingency documents.
                            sale.insert(u"fiscalDocumentNumber"_s, textOf(server, u"fiscalDocumentNumber"_s));
                            sale.insert(u"fiscalDocumentDate"_s, server.value(u"fiscalDocumentDate"_s));
                            sale.insert(u"emittedDocuments"_s, server.value(u"emittedDocuments"_s));
                        }
                    }
                } catch (const BackendError& error) {
                    // An error that carries a response means the server was reached and did
                    // answer; without one the question stays open.
                    answered = error.response().has_value();
                }
            }
            // Still unknown, so the cashier is told to try again later. This is also the way out
            // when there is no client, since the flag is then never set.
            if (fiscalNumber.isEmpty() && !answered)
                co_return refuse(
                    { u"En esta caja la venta %1 no tiene factura, y no se pudo consultar al servidor si se "
                      "facturó después. Vuelva a intentarlo cuando haya conexión."_s.arg(number),
                        12s });
        }
        // Here the sale is known to have no invoice, and a credit note needs one to refer to; the
        // message gives the two ways forward.
        if (fiscalNumber.isEmpty()) {
            co_return refuse({ u"La venta %1 está Pendiente de emisión de documento fiscal: no se le puede hacer una "
                               "devolución. Si se reversa completa, anúlela desde Documentos → Por facturar. Si el "
                               "cliente devuelve sólo una parte, emita primero su factura ahí mismo y después haga la "
                               "devolución, que sale con su nota de crédito."_s.arg(number),
                14s });
        }

        const QJsonArray items = sale.value(u"items"_s).toArray();
        // Refused only when no item at all has a positive price; one priced item is enough to go
        // on. An empty list is excluded because all_of would be true for it, and it is left to the
        // check for remaining lines below.
        const bool allFree = !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const QJsonValue& item) {
            return !(data::jsonNumberOr(item.toObject().value(u"unitPriceUsd"_s)) > 0);
        });
        if (allFree)
            co_return refuse({ u"Ticket %1 tiene precios en cero (datos corruptos). Recupera stock vía ajuste de "
                               "inventario en el admin."_s.arg(number),
                8s });

        // Quantities already returned, by item, so that a second return of the same ticket offers
        // only what is left.
        QMap<QString, double> returned;
        try {
            returned = data::getReturnedQuantitiesByItem(m_services.db, textOf(sale, u"id"_s));
        } catch (const std::exception&) { }
        LoadedReturn loaded;
        loaded.lines = named(m_services.db, returnableLines(sale, returned));
        if (loaded.lines.isEmpty())
            co_return refuse(
                { u"Ticket %1 ya fue devuelto completamente (incluyendo devoluciones offline en cola)."_s.arg(number),
                    6s });

        QString provisionalNumber;
        try {
            // The provisional number is known only from the till's own row; without that row it
            // stays empty and the return goes on.
            if (const auto row = data::findLocalSaleByAnyId(m_services.db, textOf(sale, u"id"_s)))
                provisionalNumber = row->provisionalNumber;
        } catch (const std::exception&) { }
        const bool pending = found.source == u"pending"_s;
        // Replaces the whole struct; the lines worked out above are passed by value, so they
        // survive the assignment.
        loaded = loadedReturnOf(sale, pending, number, provisionalNumber, loaded.lines);
        notices.success(
            u"Modo devolución · ticket %1%2."_s.arg(number, pending ? u" (guardado sin conexión)"_s : QString()));
        co_return loaded;
    } catch (const fiscal::SaleLookupError& error) {
        notices.error(u"No se pudo cargar el ticket: %1"_s.arg(error.message()));
    } catch (const std::exception& error) {
        notices.error(u"No se pudo cargar el ticket: %1"_s.arg(errorMessage(error)));
    }
    co_return std::nullopt;
}

// The single place where a LoadedReturn is put together, for a fresh return and for a restored
// one. It checks nothing: callers have already decided that the sale can be returned.
LoadedReturn loadedReturnOf(const QJsonObject& sale, bool isPending, const QString& number,
    const QString& provisionalNumber, QList<ReturnLine> lines)
{
    LoadedReturn loaded;
    loaded.lines = std::move(lines);
    loaded.context = returnContextFromSale(sale, isPending, number, provisionalNumber);
    // The counter placeholders go only into the display fields, each on its own; the context keeps
    // its empty values, so an absent customer can still be recognised there.
    loaded.customerDoc = loaded.context.customerRif.isEmpty() ? u"MOSTRADOR"_s : loaded.context.customerRif;
    loaded.customerName = loaded.context.customerName.isEmpty() ? u"Mostrador"_s : loaded.context.customerName;
    const QStringList allowed = allowedRefundMethods(loaded.context.originalPaymentMethods);
    const QString first = loaded.context.originalPaymentMethods.value(0);
    // The sale's first method is kept when the rules allow it, else the first allowed one is
    // taken. A sale paid first with a method outside the list gets EFECTIVO_BS, or EFECTIVO_USD if
    // ZELLE was also used.
    loaded.refundMethod = allowed.contains(first) ? first : (allowed.isEmpty() ? u"EFECTIVO_BS"_s : allowed.first());
    return loaded;
}

// Runs without waits, prompts or notices: a failure is at most logged, and the caller just gets no
// return. The type, status, terminal and invoice checks of a fresh start are not repeated.
std::optional<LoadedReturn> restoreReturn(db::Database& db, const QString& saleId)
{
    if (saleId.isEmpty())
        return std::nullopt;
    std::optional<data::LocalSaleTicketRow> row;
    try {
        row = data::findLocalSaleByAnyId(db, saleId);
    } catch (const std::exception& error) {
        qCWarning(lcReturnStart) << "sale of the return not read:" << error.what();
        return std::nullopt;
    }
    if (!row)
        return std::nullopt;
    auto sale = data::parseJsonObject(row->payloadJson);
    // A row cut short, without items or without payments, is not rebuilt.
    if (!sale || sale->value(u"items"_s).toArray().isEmpty() || sale->value(u"payments"_s).toArray().isEmpty())
        return std::nullopt;
    // The id is the key for the returned quantities just below and part of the record the context
    // is built from, so a payload without one takes the id it was found by.
    if (textOf(*sale, u"id"_s).isEmpty())
        sale->insert(u"id"_s, saleId);
    // A sale that has no ticket number yet is shown by its id.
    const QString number = row->ticketNumber ? QString::number(*row->ticketNumber) : saleId;
    QMap<QString, double> returned;
    try {
        returned = data::getReturnedQuantitiesByItem(db, textOf(*sale, u"id"_s));
    } catch (const std::exception&) { }
    // The row's sync status stands in for the lookup's source in telling whether the sale is still
    // pending.
    LoadedReturn loaded = loadedReturnOf(*sale, row->syncStatus == u"pending"_s, number, row->provisionalNumber,
        named(db, returnableLines(*sale, returned)));
    // The card data of the sale's payments comes from the lookup, which is not run again here.
    loaded.context.puntoDelOriginal.clear();
    return loaded;
}

} // namespace talmir::pos
