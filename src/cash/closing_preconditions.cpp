/*
 * Decides whether a shift may close. readClosingConditions gathers the till's journals and the
 * caller's readers into one ClosingConditions; on the way, batchesToClose compares charge times
 * with batch closes for each terminal. closingGate then turns those conditions into boxes and
 * blocking flags without reading anything itself, so the same conditions give the same gate. The
 * server's batch closes come separately: fetchServerBatchCloses asks for them, latestCloses merges
 * them with those already known, and they enter the reading through its sources.
 */
#include "cash/closing_preconditions.h"

#include "cash/moment_text.h"
#include "data/fiscal_journals_repository.h"
#include "data/terminal_charges_repository.h"
#include "payments/transcribed_close.h"

#include <QMap>

#include <vector>

#include <algorithm>

namespace talmir::cash {

using namespace Qt::StringLiterals;

// Works in two passes: the first finds the latest readable close of each terminal, the second
// counts the charges that this close does not cover. A terminal gets an entry only when a charge
// survives, so one with closes but no later charges is absent from the result.
QList<BatchToClose> batchesToClose(
    const QList<PuntoMoment>& cierres, const QList<PuntoMoment>& cobros, const QStringList& noIntegrados)
{
    // A key marks a terminal as in scope, and an empty value means no close is known for it. Both
    // passes skip codes that have no key.
    QMap<QString, std::optional<QDateTime>> lastClose;
    for (const auto& code : noIntegrados)
        lastClose.insert(code, std::nullopt);
    for (const auto& close : cierres) {
        if (!lastClose.contains(close.punto))
            continue;
        const auto at = readMoment(close.at);
        // A close without a readable time is ignored, so it cannot cover any charge.
        if (!at)
            continue;
        auto& last = lastClose[close.punto];
        if (!last || *at > *last)
            last = at;
    }
    QMap<QString, BatchToClose> batches;
    for (const auto& charge : cobros) {
        if (!lastClose.contains(charge.punto))
            continue;
        const auto& last = lastClose.value(charge.punto);
        const auto at = readMoment(charge.at);
        // A charge at the very moment of the close belongs to that batch. With a close at 14:00,
        // charges at 13:50 and 14:00 are skipped and one at 14:05 counts. If either time is
        // missing the charge counts too.
        if (at && last && *at <= *last)
            continue;
        auto& batch = batches[charge.punto];
        batch.punto = charge.punto;
        batch.ultimoCierre = last;
        ++batch.cobros;
        // Unreadable charges are counted in both cobros and sinHora, which is what lets
        // soloSinHora compare the two. They never set ultimoCobro, so it stays empty when no
        // charge has a readable time.
        if (!at)
            ++batch.sinHora;
        else if (!batch.ultimoCobro || *at > *batch.ultimoCobro)
            batch.ultimoCobro = at;
    }
    // QMap keeps its keys sorted, which gives the order by code.
    return batches.values();
}

namespace {

QString labelOf(const ClosingConditions& conditions, const QString& code)
{
    const auto label = conditions.terminalLabels.value(code).trimmed();
    return label.isEmpty() ? code : label;
}

QString dollars(Cents cents)
{
    return formatForeign(USD, cents);
}

} // namespace

// Boxes are appended in a fixed order, from interrupted documents to pending invoicing, and
// several can appear at once. The flags only ever go from false to true, so a later condition
// cannot lift an earlier block.
ClosingGate closingGate(const ClosingConditions& conditions)
{
    ClosingGate gate;

    if (const auto n = conditions.halfDoneDocuments.size(); n > 0) {
        QStringList numbers;
        for (const auto& number : conditions.halfDoneDocuments)
            numbers << (number.trimmed().isEmpty() ? u"sin número"_s : u"N° "_s + number.trimmed());
        gate.boxes << ClosingBox { ClosingBoxKind::documents,
            u"Hay %1 %2 a medias: no se puede cerrar el turno."_s.arg(n).arg(n == 1 ? u"documento"_s : u"documentos"_s),
            numbers.join(u", "_s)
                + u". La caja se interrumpió mientras los imprimía y la máquina fiscal no ha dicho si salieron. "
                  u"Resuélvalos en «Documentos que quedaron a medias» y vuelva a cerrar."_s,
            {} };
        // Interrupted documents are the only condition here that also blocks authorising; the
        // others leave blocksAuthorise alone.
        gate.blocksConfirm = true;
        gate.blocksAuthorise = true;
    }

    QList<BatchToClose> batches;
    for (const auto& batch : conditions.batches) {
        // The authorisation drops only terminals whose charges are all unreadable. With 3 charges
        // and 3 unreadable the terminal is let through; with 3 charges and 2 unreadable it stays
        // listed, because one charge is known to follow the last close.
        if (conditions.unreadableChargesAuthorised && batch.soloSinHora())
            continue;
        batches << batch;
    }
    if (!batches.isEmpty()) {
        const auto title = batches.size() == 1
            ? u"Falta el cierre de lote de «%1»"_s.arg(labelOf(conditions, batches.first().punto))
            : u"Falta el cierre de lote de %1 puntos de venta"_s.arg(batches.size());
        QStringList lines;
        for (const auto& batch : batches)
            lines << u"«%1»: %2 %3 en este turno %4"_s.arg(labelOf(conditions, batch.punto))
                         .arg(batch.cobros)
                         .arg(batch.cobros == 1 ? u"cobro"_s : u"cobros"_s)
                         .arg(batch.ultimoCierre ? u"después de su último cierre de lote"_s
                                                 : u"y ningún cierre de lote"_s);
        gate.boxes << ClosingBox { ClosingBoxKind::batches, title + u": no se puede cerrar el turno."_s,
            lines.join(u" · "_s)
                + u". Cierre el lote en el aparato y transcríbalo en «Cierre de lote». Sin conexión también se puede: "
                  u"el cierre queda guardado en la caja y sube con lo demás."_s,
            {} };
        // Batches set no blocking flag: a non-empty notice is what tells the buttons to stop.
        gate.batchNotice = title + u": ciérralo antes de cerrar la jornada."_s;
        // Computed only when batches remain, since all_of is true for an empty list. A single
        // terminal with a readable later charge makes it false for the whole set.
        gate.unreadableOverridable
            = std::all_of(batches.cbegin(), batches.cend(), [](const auto& batch) { return batch.soloSinHora(); });
    }

    if (const auto n = conditions.chargesAwaitingReturn; n > 0) {
        gate.boxes << ClosingBox { ClosingBoxKind::returns,
            u"Hay %1 %2 con la plata ya devuelta y sin nota de crédito."_s.arg(n).arg(
                n == 1 ? u"cobro"_s : u"cobros"_s),
            u"Se anuló el cobro con el punto de venta pero la devolución quedó a medias: el cliente tiene su dinero, "
            u"la "
            u"mercancía no volvió al inventario y la venta sigue en el Libro. Termine esa devolución —o emita la nota "
            u"de crédito— antes de cerrar; si no, el arqueo cuadra contra un número que no es el real."_s,
            {} };
        gate.blocksConfirm = true;
    }

    // The number of parked tickets decides whether the box appears; the amounts only decide which
    // lines it lists.
    if (const auto& parked = conditions.parked; parked.ticketCount > 0) {
        QStringList items;
        if (parked.cashUsd > 0)
            items << u"%1 en billetes, dentro de la gaveta: al contarla le van a sobrar. Se termina la venta o se le "
                     u"devuelve el dinero al cliente."_s.arg(dollars(parked.cashUsd));
        if (parked.cardUsd > 0)
            items << u"%1 con el punto de venta: no está en la gaveta, ya está cobrado en el banco."_s.arg(
                         dollars(parked.cardUsd))
                    + (parked.cardLockedUsd > 0
                            ? u" De eso, %1 quedó en un lote ya cerrado: con el banco es definitivo y no se puede "
                              u"anular. La única salida es terminar esa venta y facturarla."_s.arg(
                                  dollars(parked.cardLockedUsd))
                            : u" Si cierras el lote, deja de poder anularse."_s);
        gate.boxes << ClosingBox { ClosingBoxKind::parked,
            u"Hay %1 cobrado en %2 venta(s) parqueada(s)"_s.arg(dollars(parked.totalUsd)).arg(parked.ticketCount),
            u"Esa plata todavía no es una venta: no hay factura que la respalde. Resuélvalas antes de cerrar: "
            u"búsquelas con Shift+F8."_s,
            items };
        gate.blocksConfirm = true;
    }

    // The reason text doubles as the box's title, so a blank one means there is nothing to show.
    // The supervisor's authorisation removes the box and its block together.
    if (!conditions.pendingInvoicing.trimmed().isEmpty() && !conditions.pendingInvoicingAuthorised) {
        gate.boxes << ClosingBox { ClosingBoxKind::invoicing, conditions.pendingInvoicing.trimmed(),
            u"Si la impresora fiscal está fuera de servicio, un encargado puede autorizar el cierre: las facturas "
            u"siguen en «Por facturar» para imprimirlas cuando vuelva a funcionar."_s,
            {} };
        gate.blocksConfirm = true;
    }
    return gate;
}

bool operator==(const ClosingBox& a, const ClosingBox& b)
{
    return a.kind == b.kind && a.title == b.title && a.text == b.text && a.items == b.items;
}

QString pendingInvoicingNotice(db::Database& db)
{
    const auto n = data::listPendingEmissions(db).size();
    if (n == 0)
        return {};
    if (n == 1)
        return u"Hay 1 factura fiscal sin imprimir: resuélvala en «Por facturar» antes de cerrar la jornada."_s;
    return u"Hay %1 facturas fiscales sin imprimir: resuélvalas en «Por facturar» antes de cerrar la jornada."_s.arg(n);
}

// The two authorisation flags keep their default of false here; whoever holds a supervisor's
// approval has to set them on the result before calling closingGate.
QCoro::Task<ClosingConditions> readClosingConditions(ClosingSources sources)
{
    ClosingConditions conditions;
    conditions.terminalLabels = sources.wirelessTerminals;

    for (const auto& row : data::listInFlightEmissions(sources.db))
        conditions.halfDoneDocuments << row.documentNumber;

    conditions.chargesAwaitingReturn = data::listChargesAwaitingReturn(sources.db).size();
    if (sources.parkedMoney)
        conditions.parked = sources.parkedMoney();
    if (sources.pendingInvoicing)
        conditions.pendingInvoicing = sources.pendingInvoicing();

    auto codes = sources.wirelessTerminals.keys();
    std::sort(codes.begin(), codes.end());
    // Without a shift or wireless terminals there are no charges to compare, so the batches stay
    // empty and neither list is read.
    if (!sources.sessionId.isEmpty() && !codes.isEmpty()) {
        QList<PuntoMoment> cierres;
        for (const auto& close : data::ultimosCierresTranscritos(sources.db))
            cierres << PuntoMoment { close.punto, close.at };
        // Closes from the till and the server go into one list without removing duplicates.
        // batchesToClose keeps the latest for each terminal, so their order and repetition do not
        // matter.
        cierres << sources.serverCloses;
        QList<PuntoMoment> cobros;
        for (const auto& charge : data::cobrosConPuntoDelTurno(sources.db, sources.sessionId, sources.offlineDocuments))
            cobros << PuntoMoment { charge.punto, charge.at };
        conditions.batches = batchesToClose(cierres, cobros, codes);
    }
    co_return conditions;
}

// The codes are taken by value because they are read again after each suspension, when the
// caller's list may be gone. The client is held by reference and must outlive the task.
QCoro::Task<QList<PuntoMoment>> fetchServerBatchCloses(BackendClient& client, QStringList codes)
{
    // The requests start together (a task runs as soon as it is made) and are collected in order.
    std::vector<QCoro::Task<payments::ResumenDelLote>> asked;
    asked.reserve(size_t(codes.size()));
    for (const auto& code : codes)
        asked.push_back(payments::fetchResumenDelLote(client, code));
    QList<PuntoMoment> closes;
    for (size_t k = 0; k < asked.size(); ++k) {
        // The try sits inside the loop so that one failed answer does not lose the rest: for A, B
        // and C with B failing, the closes of A and C are still returned.
        try {
            const auto resumen = co_await asked[k];
            // Tasks were added in the order of the codes, so position k names the terminal that
            // this answer belongs to.
            if (resumen.desde && !resumen.desde->trimmed().isEmpty())
                closes << PuntoMoment { codes.at(qsizetype(k)), *resumen.desde };
        } catch (const std::exception&) {
            // A terminal the server cannot tell about keeps only the till's own closes.
        }
    }
    co_return closes;
}

// Entries in known are visited first and replaced only by a strictly later time, so on a tie the
// known one stays. Closes with unreadable times are dropped from both lists.
QList<PuntoMoment> latestCloses(const QList<PuntoMoment>& known, const QList<PuntoMoment>& read)
{
    QMap<QString, PuntoMoment> latest;
    for (const auto& close : known + read) {
        const auto at = readMoment(close.at);
        if (!at)
            continue;
        const auto kept = latest.constFind(close.punto);
        // The kept time can be dereferenced without a check because only closes with a readable
        // time are inserted.
        if (kept == latest.cend() || *at > *readMoment(kept->at))
            latest.insert(close.punto, close);
    }
    return latest.values();
}

} // namespace talmir::cash
