/*
 * Decides whether a sale may be printed from what its earlier attempt left in the journal. A row
 * with its number answers at once; an uncertain one goes, with its stored counter, to the caller's
 * check, whose verdict is written back to the journal and turned into an EarlierEmission. The
 * database and clock are held by reference across that wait, so they must outlive the task.
 */
#include "fiscal/earlier_emission.h"

#include "data/fiscal_journals_repository.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcEarlierEmission, "talmir.fiscal.earlier")

namespace {

// A failed journal write is only logged, so the verdict already obtained still reaches the caller.
template <typename Step> void bestEffort(const char* what, Step step)
{
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcEarlierEmission) << what << error.what();
    }
}

} // namespace

QString earlierEmissionUnknownText(const QString& reason)
{
    QString why = reason.trimmed();
    // The reason lands inside parentheses in mid-sentence, so "Sin papel." is shown as "(Sin
    // papel)".
    if (why.endsWith(u'.'))
        why.chop(1);
    return u"Esta venta ya intentó imprimir su factura y no se sabe si salió (%1). No se imprime otra hasta "
           "saberlo: resuélvalo en «Documentos que quedaron a medias» con la impresora conectada"_s.arg(why);
}

QCoro::Task<EarlierEmission> settleEarlierEmission(
    db::Database& db, const Clock& clock, QString clientUuid, InvoiceCounterCheck verify)
{
    EarlierEmission earlier;
    const std::optional<data::EmissionRow> row = data::findEmission(db, clientUuid);
    if (!row)
        co_return earlier;
    const bool numbered = !row->documentNumber.trimmed().isEmpty();
    // An orphan row without a number falls through to the counter check; a done row does so only
    // if it kept its counter.
    if ((row->status == u"orphan"_s || row->status == u"done"_s) && numbered) {
        earlier.state = EarlierEmission::State::Printed;
        earlier.documentNumber = row->documentNumber.trimmed();
        earlier.port = row->port;
        earlier.registered = row->status == u"done"_s;
        co_return earlier;
    }
    // A row closed with its counter and no number was closed blindly: it may hold a paper.
    const bool closedBlind = row->status == u"done"_s && row->counterBefore.has_value();
    if (row->status != u"in_flight"_s && row->status != u"orphan"_s && !closedBlind)
        co_return earlier;

    std::optional<CounterBefore> before;
    // A row without a counter is still checked, with `before` empty.
    if (row->counterBefore)
        before = CounterBefore { row->counterKind.isEmpty() ? u"invoice"_s : row->counterKind, row->machineSerial,
            row->port, row->counterBefore };
    EmissionVerdict verdict;
    try {
        verdict = co_await verify(before, clientUuid);
    } catch (const std::exception& error) {
        // A check that fails counts as unknown, which holds back the new print; taking it as not
        // printed could bring out a second invoice.
        verdict = EmissionVerdict::unknown(QString::fromUtf8(error.what()));
    }
    switch (verdict.state) {
    case EmissionVerdict::State::Printed:
        bestEffort("printed attempt not marked:",
            [&] { data::markEmissionOrphan(db, clock, clientUuid, verdict.documentNumber); });
        earlier.state = EarlierEmission::State::Printed;
        earlier.documentNumber = verdict.documentNumber;
        earlier.port = row->port;
        break;
    case EmissionVerdict::State::Unknown:
        earlier.state = EarlierEmission::State::Unknown;
        earlier.reason = verdict.reason;
        break;
    case EmissionVerdict::State::NotPrinted:
        // Whichever call clears the row, `earlier` keeps its initial None, even when the write
        // fails.
        if (closedBlind)
            bestEffort("closed attempt not cleared:", [&] { data::forgetUnprintedCounter(db, clock, clientUuid); });
        else
            bestEffort("attempt not discarded:", [&] { data::discardEmissionAttempt(db, clock, clientUuid); });
        break;
    }
    co_return earlier;
}

} // namespace talmir::fiscal
