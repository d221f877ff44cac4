/*
 * Checks what stands between a cashier and closing a shift. Card charges and batch closes go
 * through batchesToClose, which lists the terminals still owing a close; closingGate turns a set
 * of conditions into boxes, blocking flags and a notice. The first tests feed both by hand, while
 * the last has readClosingConditions collect the conditions from a temporary database and the
 * given sources. A gate is a snapshot, so that test reads the conditions again after each change
 * before it looks at the result.
 */
#include "cash/closing_preconditions.h"

#include "core_await.h"
#include "data/fiscal_journals_repository.h"
#include "data/terminal_charges_repository.h"
#include "platform/clock.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

// Lets lists of moments travel through the data columns and QFETCH. The macro specialises a Qt
// template, so it has to stay at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(QList<talmir::cash::PuntoMoment>)

namespace {

// Shared by the documents that chargesAt builds and the sources the reader gets, so the charges
// belong to the shift being closed.
const QString kSession = u"ses-1"_s;

// The shift's documents as the till keeps them offline: one card payment per document on the terminal.
data::OfflineDocumentsLoader chargesAt(QList<PuntoMoment> charges)
{
    // The list is captured by value because the loader runs after chargesAt has returned. The ids
    // it is asked for are ignored: the same documents come back for any request.
    return [charges](const QStringList&) {
        QList<data::OfflineDrawerDocument> documents;
        int n = 0;
        for (const auto& charge : charges) {
            data::OfflineDrawerDocument document;
            // The counter starts again at each call, so repeated reads see the same ids, doc-1,
            // doc-2 and so on, for the same charges.
            document.id = u"doc-%1"_s.arg(++n);
            document.cashSessionId = kSession;
            // The charge's time travels as the document's creation time; the payment below is
            // given none of its own.
            document.createdAt = charge.at;
            data::OfflineDrawerPayment payment;
            payment.paymentMethod = u"PUNTO"_s;
            payment.amountUsd = 10;
            payment.posTerminalCode = charge.punto;
            document.payments << payment;
            documents << document;
        }
        return documents;
    };
}

} // namespace

class TestClosingPreconditions : public QObject
{
    Q_OBJECT

private slots:
    void batchesCountChargesAfterTheLatestClose_data()
    {
        QTest::addColumn<QList<PuntoMoment>>("cierres");
        QTest::addColumn<QList<PuntoMoment>>("cobros");
        QTest::addColumn<QStringList>("listed"); // "code:charges:unreadable"

        // The 10:00 close covers the 09:00 charge but not the 11:00 one, so P1 is listed with one
        // charge.
        QTest::newRow("charge after the close")
            << QList<PuntoMoment> { { u"P1"_s, u"2026-01-15T10:00:00Z"_s } }
            << QList<PuntoMoment> { { u"P1"_s, u"2026-01-15T09:00:00Z"_s }, { u"P1"_s, u"2026-01-15T11:00:00Z"_s } }
            << QStringList { u"P1:1:0"_s };
        // The latest readable close wins wherever it stands in the list, and the illegible one is
        // passed over. 08:00 at -04:00 is 12:00 UTC, the very instant of that close, so a charge
        // at the same moment counts as covered and nothing is listed.
        QTest::newRow("latest of several closes; a zoneless time is UTC")
            << QList<PuntoMoment> { { u"P1"_s, u"2026-01-15 12:00:00"_s }, { u"P1"_s, u"2026-01-15T08:00:00Z"_s },
                   { u"P1"_s, u"ilegible"_s } }
            << QList<PuntoMoment> { { u"P1"_s, u"2026-01-15T11:00:00Z"_s },
                   { u"P1"_s, u"2026-01-15T08:00:00-04:00"_s } }
            << QStringList {};
        QTest::newRow("no close at all") << QList<PuntoMoment> {}
                                         << QList<PuntoMoment> { { u"P2"_s, u"2026-01-15T09:00:00Z"_s } }
                                         << QStringList { u"P2:1:0"_s };
        // A charge whose time cannot be read is counted even against a much later close. The 09:00
        // charge is covered, which leaves one charge in the total, and that same one in the
        // unreadable count.
        QTest::newRow("unreadable charge time beats any close")
            << QList<PuntoMoment> { { u"P1"_s, u"2026-12-31T23:00:00Z"_s } }
            << QList<PuntoMoment> { { u"P1"_s, u"a las tres"_s }, { u"P1"_s, u"2026-01-15T09:00:00Z"_s } }
            << QStringList { u"P1:1:1"_s };
        // INT is missing from the codes the test passes to batchesToClose, so its charge is
        // dropped. P2 comes first in the input and P1 first in the result.
        QTest::newRow("integrated terminal never listed; order by code")
            << QList<PuntoMoment> {}
            << QList<PuntoMoment> { { u"P2"_s, u"2026-01-15T09:00:00Z"_s }, { u"INT"_s, u"2026-01-15T09:00:00Z"_s },
                   { u"P1"_s, u"2026-01-15T09:00:00Z"_s } }
            << QStringList { u"P1:1:0"_s, u"P2:1:0"_s };
    }

    void batchesCountChargesAfterTheLatestClose()
    {
        QFETCH(QList<PuntoMoment>, cierres);
        QFETCH(QList<PuntoMoment>, cobros);
        QFETCH(QStringList, listed);
        QStringList got;
        // The codes are passed in reverse order, so the sorted result cannot come from the order
        // of this argument.
        for (const auto& batch : batchesToClose(cierres, cobros, { u"P2"_s, u"P1"_s }))
            got << u"%1:%2:%3"_s.arg(batch.punto).arg(batch.cobros).arg(batch.sinHora);
        QCOMPARE(got, listed);
    }

    void everyConditionHasItsBoxAndBlocksWhatItMust()
    {
        ClosingConditions none;
        QVERIFY(closingGate(none).clear());
        QVERIFY(!closingGate(none).blocksConfirm);

        ClosingConditions docs;
        // An empty number still counts as a document: the title says 2 and the text names it «sin
        // número».
        docs.halfDoneDocuments = { u""_s, u"00012"_s };
        auto gate = closingGate(docs);
        QCOMPARE(gate.boxes.size(), 1);
        QCOMPARE(gate.boxes.first().title, u"Hay 2 documentos a medias: no se puede cerrar el turno."_s);
        QVERIFY(gate.boxes.first().text.startsWith(u"sin número, N° 00012. La caja se interrumpió"_s));
        QVERIFY(gate.blocksConfirm && gate.blocksAuthorise);
        docs.halfDoneDocuments = { u""_s };
        QCOMPARE(closingGate(docs).boxes.first().title, u"Hay 1 documento a medias: no se puede cerrar el turno."_s);

        ClosingConditions lots;
        // P2 has an empty label, so its text further down falls back to the code, «P2».
        lots.terminalLabels = { { u"P1"_s, u"Punto Mercantil"_s }, { u"P2"_s, u""_s } };
        // The date here leads to the wording "after its last batch close"; the P2 entry added
        // later has none and is described as having no close at all.
        lots.batches = { { u"P1"_s, 2, QDateTime::currentDateTimeUtc(), std::nullopt, 0 } };
        gate = closingGate(lots);
        QCOMPARE(
            gate.boxes.first().title, u"Falta el cierre de lote de «Punto Mercantil»: no se puede cerrar el turno."_s);
        QVERIFY(gate.boxes.first().text.startsWith(
            u"«Punto Mercantil»: 2 cobros en este turno después de su último cierre de lote. Cierre el lote"_s));
        QCOMPARE(
            gate.batchNotice, u"Falta el cierre de lote de «Punto Mercantil»: ciérralo antes de cerrar la jornada."_s);
        // Missing batch closes produce a box and a notice but leave both flags down, unlike
        // half-done documents, which raise both.
        QVERIFY(!gate.blocksConfirm && !gate.blocksAuthorise);
        lots.batches << BatchToClose { u"P2"_s, 1, std::nullopt, std::nullopt, 0 };
        gate = closingGate(lots);
        // With more than one terminal the title gives their number instead of a name, and the text
        // joins the entries with a dot.
        QCOMPARE(
            gate.boxes.first().title, u"Falta el cierre de lote de 2 puntos de venta: no se puede cerrar el turno."_s);
        QVERIFY(gate.boxes.first().text.contains(u" · «P2»: 1 cobro en este turno y ningún cierre de lote. "_s));

        ClosingConditions returns;
        returns.chargesAwaitingReturn = 1;
        gate = closingGate(returns);
        QCOMPARE(gate.boxes.first().title, u"Hay 1 cobro con la plata ya devuelta y sin nota de crédito."_s);
        // Returned money without its credit note stops the confirmation but still leaves the
        // authorisation open.
        QVERIFY(gate.blocksConfirm && !gate.blocksAuthorise);

        ClosingConditions parked;
        // Two sales, with amounts in cents: 4550 is the 45,50 of the title, made up of 1500 in
        // notes and 3050 besides, of which 1000 sits in a batch already closed.
        parked.parked = { 2, 4550, 1500, 3050, 1000 };
        gate = closingGate(parked);
        QCOMPARE(gate.boxes.first().title, u"Hay $45,50 cobrado en 2 venta(s) parqueada(s)"_s);
        QCOMPARE(gate.boxes.first().items.size(), 2);
        QVERIFY(gate.boxes.first().items.at(0).startsWith(u"$15,00 en billetes, dentro de la gaveta"_s));
        QVERIFY(gate.boxes.first().items.at(1).contains(u" De eso, $10,00 quedó en un lote ya cerrado"_s));
        // With nothing locked in a closed batch, the second item ends instead with the warning
        // that closing the batch takes away the chance to void.
        parked.parked.cardLockedUsd = 0;
        QVERIFY(
            closingGate(parked).boxes.first().items.at(1).endsWith(u" Si cierras el lote, deja de poder anularse."_s));
        QVERIFY(closingGate(parked).blocksConfirm);

        // All five causes at once. The list comparison depends on order, so a box that is missing,
        // repeated or moved fails the test.
        ClosingConditions all = docs;
        all.batches = lots.batches;
        all.chargesAwaitingReturn = 3;
        all.parked = parked.parked;
        all.pendingInvoicing = u"Hay 1 venta por facturar."_s;
        QStringList kinds;
        for (const auto& box : closingGate(all).boxes)
            kinds << box.kind;
        QCOMPARE(kinds,
            (QStringList { ClosingBoxKind::documents, ClosingBoxKind::batches, ClosingBoxKind::returns,
                ClosingBoxKind::parked, ClosingBoxKind::invoicing }));
    }

    // A charge without a readable time would keep the batch listed for ever: a supervisor lets it through,
    // but only when nothing else keeps that terminal listed.
    void aSupervisorLiftsBatchesHeldOnlyByUnreadableTimes()
    {
        ClosingConditions conditions;
        // One charge, and that one unreadable: since both counts are equal, no readable charge
        // holds the terminal and the override is offered.
        conditions.batches = { { u"P1"_s, 1, std::nullopt, std::nullopt, 1 } };
        auto gate = closingGate(conditions);
        QVERIFY(gate.unreadableOverridable);
        conditions.unreadableChargesAuthorised = true;
        QVERIFY(closingGate(conditions).clear());

        // P2 has two charges and one unreadable time, so a readable charge still holds it. The
        // authorisation removes P1 and leaves P2 in the box.
        conditions.batches << BatchToClose { u"P2"_s, 2, std::nullopt, std::nullopt, 1 };
        gate = closingGate(conditions);
        QCOMPARE(gate.boxes.size(), 1);
        QVERIFY(gate.boxes.first().title.contains(u"«P2»"_s));
        // Without the authorisation the override is not offered for this mix, because P2 would
        // stay listed even after it.
        conditions.unreadableChargesAuthorised = false;
        QVERIFY(!closingGate(conditions).unreadableOverridable);
    }

    // Read from the till's own journals: each box goes once its cause is resolved.
    void conditionsClearWhenTheirCauseIsResolved()
    {
        TempDatabase temp;
        ManualClock clock;
        data::EmissionAttempt emission;
        emission.clientUuid = u"em-1"_s;
        emission.ticketClientUuid = u"tk-1"_s;
        emission.methodKey = u"factura"_s;
        emission.port = u"COM1"_s;
        // An attempt that was begun and has neither finished nor failed is what the reader reports
        // as a half-done document.
        QCOMPARE(data::beginEmissionAttempt(temp.db(), clock, emission), data::JournalWrite::Written);

        ClosingSources sources { temp.db(), kSession, u"term-1"_s, { { u"P1"_s, u"Punto 1"_s } } };
        sources.offlineDocuments = chargesAt({ { u"P1"_s, u"2026-01-15T13:00:00Z"_s } });

        auto gate = closingGate(await(readClosingConditions(sources)));
        QCOMPARE(gate.boxes.size(), 2);
        QCOMPARE(gate.boxes.at(0).title, u"Hay 1 documento a medias: no se puede cerrar el turno."_s);
        QCOMPARE(gate.boxes.at(1).kind, ClosingBoxKind::batches);
        QVERIFY(gate.boxes.at(1).text.contains(u"y ningún cierre de lote"_s));

        // Finishing the attempt under the same client id removes the documents box and leaves the
        // batches box untouched.
        data::markEmissionDone(temp.db(), clock, u"em-1"_s, u"00000123"_s);
        gate = closingGate(await(readClosingConditions(sources)));
        QCOMPARE(gate.boxes.size(), 1);
        QCOMPARE(gate.boxes.first().kind, ClosingBoxKind::batches);

        // The server's summary reports a close after the charge.
        sources.serverCloses = { { u"P1"_s, u"2026-01-15T13:30:00Z"_s } };
        // The 13:30 close reported by the server is later than the 13:00 charge, so the terminal
        // drops out.
        QVERIFY(closingGate(await(readClosingConditions(sources))).clear());

        // A later charge lists it again, until a close is transcribed at the till.
        sources.serverCloses.clear();
        sources.offlineDocuments = chargesAt({ { u"P1"_s, u"2026-01-15T13:00:00Z"_s } });
        // The charge is still the 13:00 one; with the server's closes emptied, nothing covers it
        // any more.
        QVERIFY(!closingGate(await(readClosingConditions(sources))).clear());
        // The server's list stays empty from here on, so it is the close written in the till's own
        // journal that clears the gate.
        data::anotarCierreTranscrito(temp.db(), clock, { u"t1"_s, u"P1"_s, u"7"_s, 10, 20, u"caj-1"_s, 1, false });
        QVERIFY(closingGate(await(readClosingConditions(sources))).clear());

        // An invoice that failed to print waits in «Por facturar»: the count cannot be confirmed until it
        // is printed there.
        sources.pendingInvoicing = [&temp] { return pendingInvoicingNotice(temp.db()); };
        // Fresh ids make this a second attempt, separate from em-1, which is already done.
        emission.clientUuid = u"em-2"_s;
        emission.ticketClientUuid = u"tk-2"_s;
        QCOMPARE(data::beginEmissionAttempt(temp.db(), clock, emission), data::JournalWrite::Written);
        // A failed attempt no longer counts as half-done: the gate shows a single box, of the
        // invoicing kind, rather than one under documents.
        data::markEmissionFailed(temp.db(), clock, u"em-2"_s, u"sin papel"_s);
        gate = closingGate(await(readClosingConditions(sources)));
        QCOMPARE(gate.boxes.size(), 1);
        QCOMPARE(gate.boxes.first().kind, ClosingBoxKind::invoicing);
        QCOMPARE(gate.boxes.first().title,
            u"Hay 1 factura fiscal sin imprimir: resuélvala en «Por facturar» antes de cerrar la jornada."_s);
        QVERIFY(gate.blocksConfirm);
        // An attempt marked as failed can still be marked done, and that empties the invoicing
        // notice.
        data::markEmissionDone(temp.db(), clock, u"em-2"_s, u"00000124"_s);
        QVERIFY(closingGate(await(readClosingConditions(sources))).clear());
    }
};

// Runs on a core application, so no display is needed. The moc include must follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestClosingPreconditions)
#include "test_closing_preconditions.moc"
