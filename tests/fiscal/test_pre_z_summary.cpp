/*
 * Checks how the till works out its own totals for a machine since the last Z. The first tests
 * give documents to summarizePreZ or journal rows to debitNotesOfStation directly, with no storage
 * behind them. The next one fills a temporary database and lets buildLocalPreZSummary collect the
 * same kinds of input. The last two run fetchPreZSummary against a simulated server, where a valid
 * answer also updates the station's last Z, an unavailable server leads to the local summary, and
 * a refusal or malformed answer reaches the caller as an exception.
 */
#include "fiscal_fixtures.h"

#include "core/backend_error.h"
#include "core/money.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/pre_z_summary.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

namespace {

const QString kSerial = u"Z1B8000001"_s;
const QString kTerminal = u"term-1"_s;
const QString kPreZ = u"/api/v1/fiscal-z-reports/pre-z"_s;

// Builds a printed sale. The number is optional because a document may have none, and the total is
// passed separately so that a test can include IGTF in it or make it negative.
PreZDocument sale(std::optional<qint64> number, const QString& at, double exempt, double taxable, double vat,
    double total, const QJsonObject& rates = {})
{
    PreZDocument d;
    d.type = u"sale"_s;
    d.createdAt = at;
    d.fiscalDocumentNumber = number;
    d.subtotalExemptBs = exempt;
    d.subtotalTaxableBs = taxable;
    d.vatAmountBs = vat;
    d.totalBs = total;
    // Without rates the field stays unset, which differs from an empty set: a document with a
    // taxable base and no rates makes the per-rate bases incomplete.
    if (!rates.isEmpty())
        d.taxableBaseByRateBs = rates;
    return d;
}

// Removes the three machine amounts but keeps totalBs. The summary sees such a sale as one without
// machine Bs, and such a return as still waiting for its credit note.
PreZDocument withoutBreakdown(PreZDocument d)
{
    d.subtotalExemptBs.reset();
    d.subtotalTaxableBs.reset();
    d.vatAmountBs.reset();
    return d;
}

// Changes the type only. For a return the caller passes a negative total while exempt, base and
// VAT stay positive, as in 20, 3.2 and −23.2.
PreZDocument asType(PreZDocument d, const QString& type)
{
    d.type = type;
    return d;
}

// Base and rate are independent, so a document can have a base without stating its rate.
PreZDocument withIgtf(PreZDocument d, std::optional<double> base, std::optional<double> rate)
{
    d.igtfBaseBs = base;
    d.igtfRate = rate;
    return d;
}

// Goes through the real queue, so the local summary reads what the till itself would have stored.
// The function must return void because QCOMPARE leaves it with a plain return on failure.
void queueTicket(db::Database& db, const QString& id, const QString& type, const QJsonObject& payload)
{
    data::NewPendingTicket ticket;
    ticket.clientUuid = id;
    ticket.terminalId = kTerminal;
    ticket.type = type;
    ticket.payload = payload;
    QCOMPARE(data::enqueuePendingTicket(db, ticket), data::EnqueueOutcome::Queued);
}

// Returns a reference, so an answer inserted here is what the simulated server sends on the next
// request.
sim::TillBooks& booksOf(test::FiscalRig& rig)
{
    return sim::tillBooks(rig.backend.server.tenant());
}

// Uses the rig's own database, which lets a test read afterwards what a fetch stored there.
PreZSummaryContext summariesOf(test::FiscalRig& rig)
{
    return { rig.backend.client, rig.database.db(), rig.clock, rig.station->store(), [] { return kTerminal; } };
}

// A consistent answer: the sessions add up to 300.5 + 100 = 400.5, as do base and VAT (345.26 +
// 55.24), and invoices 1511 to 1514 are 4. The second session names no cashier. lastZ is a JSON
// value so that a test can pass null.
QJsonObject serverSummary(const QJsonValue& lastZ)
{
    return QJsonObject { { u"machineSerial"_s, kSerial }, { u"lastZ"_s, lastZ },
        { u"bySession"_s,
            QJsonArray { QJsonObject { { u"sessionId"_s, u"s1"_s }, { u"cashierName"_s, u"Ana"_s },
                             { u"status"_s, u"closed"_s }, { u"invoiceCount"_s, 3 }, { u"totalBs"_s, 300.5 } },
                QJsonObject { { u"sessionId"_s, u"s2"_s }, { u"status"_s, u"open"_s }, { u"invoiceCount"_s, 1 },
                    { u"totalBs"_s, 100 } } } },
        { u"byMedium"_s,
            QJsonArray { QJsonObject {
                { u"medium"_s, 1 }, { u"methods"_s, QJsonArray { u"Efectivo Bs"_s } }, { u"amountBs"_s, 400.5 } } } },
        { u"period"_s,
            QJsonObject { { u"invoiceCount"_s, 4 }, { u"firstInvoice"_s, 1511 }, { u"lastInvoice"_s, 1514 } } },
        { u"system"_s,
            QJsonObject { { u"salesNetBs"_s, 400.5 }, { u"taxableBaseBs"_s, 345.26 }, { u"vatBs"_s, 55.24 },
                { u"igtfExacto"_s, true },
                { u"basePorAlicuota"_s,
                    QJsonObject {
                        { u"ventas"_s, QJsonObject { { u"0.16"_s, 345.26 } } }, { u"completo"_s, true } } } } } };
}

} // namespace

// Declaring the element type is enough: Qt then handles QList<PreZDocument>, which the igtf table
// uses as a column.
Q_DECLARE_METATYPE(talmir::fiscal::PreZDocument)

// The till's own account of a machine's period: the numbering checks, the sums since the last Z, the
// IGTF, the debit notes of the station, the summary from the local database and the server's.
class TestPreZSummary : public QObject
{
    Q_OBJECT

private slots:
    void numberingOfThePeriod()
    {
        PreZInputs inputs;
        const QString at = u"2026-03-14T15:00:00.000Z"_s;
        // 103 is absent and 104 comes twice, which gives one gap and one duplicate. The invoice
        // count stays 4 because it counts documents, not distinct numbers.
        for (qint64 number : { 101, 102, 104, 104 })
            inputs.tickets.append(sale(number, at, 0, 100, 16, 116));
        inputs.tickets.append(withoutBreakdown(sale(std::nullopt, at, 0, 0, 0, 50))); // no machine Bs
        // A return with its amounts counts as a credit note even without a fiscal number; the next
        // one has no amounts and counts as pending.
        inputs.tickets.append(asType(sale(std::nullopt, at, 0, 10, 1.6, -11.6), u"return"_s));
        inputs.tickets.append(asType(withoutBreakdown(sale(std::nullopt, at, 0, 0, 0, -30)), u"return"_s));

        const PreZSummary s = summarizePreZ(inputs);
        QCOMPARE(s.period.invoiceCount, 4);
        QCOMPARE(s.period.firstInvoice, 101);
        QCOMPARE(s.period.lastInvoice, 104);
        QCOMPARE(s.period.invoiceGaps, 1);
        QCOMPARE(s.period.invoiceDuplicates, 1);
        QCOMPARE(s.period.creditNoteCount, 1);
        QCOMPARE(s.period.creditNotesPending, 1);
        // Only the sale is counted here. The return without amounts is already in
        // creditNotesPending.
        QCOMPARE(s.period.ticketsWithoutMachineBs, 1);
        // The return still waiting for its credit note counts in no sum.
        QCOMPARE(s.system.devolutionBs, 11.6);
        QVERIFY(!s.offline);
        QVERIFY(s.byMedium.isEmpty());
    }

    void sumsSinceTheLastZ()
    {
        PreZInputs inputs;
        // The closing time has milliseconds and the first sale's does not, yet both are the same
        // instant. They must be compared as times: as text, the sale would sort after the closing
        // and be let in.
        inputs.lastZ = PreZLastZ { u"38"_s, u"1500"_s, u"2026-03-14T12:00:00.000Z"_s };
        inputs.tickets = {
            sale(1500, u"2026-03-14T12:00:00Z"_s, 0, 999, 159.84, 1158.84), // at the closing itself: left out
            sale(1501, u"2026-03-14T13:00:00Z"_s, 10, 100, 16, 126, QJsonObject { { u"0"_s, 10 }, { u"0.16"_s, 100 } }),
            sale(1502, u"ayer por la tarde"_s, 0, 50, 4, 54, QJsonObject { { u"0.080"_s, 50 } }), // unreadable: kept
            asType(sale(std::nullopt, u"2026-03-14T14:00:00Z"_s, 0, 20, 3.2, -23.2, QJsonObject { { u"0.16"_s, -20 } }),
                u"return"_s),
        };
        inputs.notasDeDebito = { asType(sale(57, u"2026-03-14T14:30:00Z"_s, 0, 10, 1.6, 11.6), u"debit"_s) };

        // Two sales remain, 1501 and 1502. A time that cannot be read keeps its document in the
        // period, so a sale is not lost from the totals because of a bad date.
        const PreZSummary s = summarizePreZ(inputs);
        QCOMPARE(s.system.exemptBs, 10.0);
        QCOMPARE(s.system.taxableBaseBs, 150.0);
        QCOMPARE(s.system.vatBs, 20.0);
        QCOMPARE(s.system.salesGrossBs, 180.0);
        QCOMPARE(s.system.devolutionBs, 23.2);
        QCOMPARE(s.system.debitBs, 11.6);
        // 180 gross − 23.2 returned + 11.6 debited = 168.4.
        QCOMPARE(s.system.salesNetBs, 168.4);
        // Debit less credit: 10 − 20 = −10 for the base and 1.6 − 3.2 = −1.6 for the VAT.
        // notesBase keeps both sides apart and positive.
        QCOMPARE(s.system.notesNet->taxableBaseBs, -10.0);
        QCOMPARE(s.system.notesNet->vatBs, -1.6);
        QCOMPARE(s.system.notesBase->creditTaxableBaseBs, 20.0);
        QCOMPARE(s.system.notesBase->debitTaxableBaseBs, 10.0);
        const PreZBasePorAlicuota& bases = *s.system.basePorAlicuota;
        // Rate keys are normalized, so "0.080" is found under "0.08". The returned base arrives as
        // −20 and is kept as 20 under credito.
        QCOMPARE(bases.ventas, (RateBases { { u"0"_s, 10 }, { u"0.08"_s, 50 }, { u"0.16"_s, 100 } }));
        QCOMPARE(bases.credito, (RateBases { { u"0.16"_s, 20 } }));
        // The debit note carries no per-rate bases though it has a taxable base.
        QVERIFY(!bases.completo);
        QCOMPARE(s.period.invoiceCount, 2);
        QCOMPARE(s.period.firstInvoice, 1501);
        QCOMPARE(s.period.debitNoteCount, 1);
        // No document carries IGTF, and a known zero counts as exact.
        QVERIFY(s.system.igtfExacto);
        QCOMPARE(s.system.igtfBs, 0.0);
    }

    void igtf_data()
    {
        QTest::addColumn<QList<PreZDocument>>("sales");
        QTest::addColumn<bool>("exacto");
        QTest::addColumn<double>("igtfBs");
        const QString at = u"2026-03-14T15:00:00Z"_s;
        // The machine's figure: the base sum at the one rate, rounded once.
        QTest::newRow("bases at one rate") << QList<PreZDocument> {
            withIgtf(sale(1, at, 0, 100, 16, 119.33), 111.11, 0.03),
            withIgtf(sale(2, at, 0, 100, 16, 119.33), 111.11, std::nullopt),
        } << true << 6.67;
        // The first sale contributes 3 and the second 1 USD × 40 = 40, which makes 43. Having an
        // amount without its base is enough to make the whole figure inexact.
        QTest::newRow("IGTF paid without its base") << QList<PreZDocument> {
            withIgtf(sale(1, at, 0, 100, 16, 119), 100, 0.03),
            [] {
                PreZDocument d = withoutBreakdown(sale(2, u"2026-03-14T15:00:00Z"_s, 0, 0, 0, 0));
                d.igtfAmountUsd = 1;
                d.exchangeRateUsdBs = 40;
                return d;
            }(),
        } << false << 43.0;
        // The amounts, 3 and 2, still add up to 5, but no single rate covers the summed base, so
        // the figure is not exact.
        QTest::newRow("two rates") << QList<PreZDocument> {
            withIgtf(sale(1, at, 0, 100, 0, 103), 100, 0.03),
            withIgtf(sale(2, at, 0, 100, 0, 102), 100, 0.02),
        } << false << 5.0;
    }

    void igtf()
    {
        QFETCH(QList<PreZDocument>, sales);
        QFETCH(bool, exacto);
        QFETCH(double, igtfBs);
        // The empty list stands for the debit notes and nullopt for the last Z, so no sale is left
        // out by date.
        const PreZSummary s = summarizePreZ(PreZInputs { sales, {}, std::nullopt, kSerial });
        QCOMPARE(s.system.igtfExacto, exacto);
        QCOMPARE(s.system.igtfBs, igtfBs);
    }

    void debitNotesOfTheStation()
    {
        const QString at = u"2026-03-14T16:00:00.000Z"_s;
        // The journal holds its payload as JSON text, so the rows are given in that form. The
        // unreadable row below is written out by hand because this helper can only produce valid
        // JSON.
        const auto row = [](const QString& kind, const QJsonObject& payload) {
            return data::DebitNoteTrace { kind, data::jsonText(payload) };
        };
        // The complete note. The variants below are copies that each change what decides whether
        // the note is taken or how it is read.
        const QJsonObject printed { { u"terminalId"_s, kTerminal }, { u"exchangeRateUsdBs"_s, 40 },
            { u"emitted"_s, QJsonObject { { u"documentNumber"_s, u"57"_s }, { u"emittedAt"_s, at } } },
            { u"exemptBs"_s, 0 }, { u"taxableBaseBs"_s, 100 }, { u"vatBs"_s, 16 }, { u"igtfBs"_s, 3 },
            { u"igtfBaseBs"_s, 100 }, { u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, 100 } } } };
        QJsonObject otherTerminal = printed;
        otherTerminal.insert(u"terminalId"_s, u"term-2"_s);
        QJsonObject notEmitted = printed;
        notEmitted.remove(u"emitted"_s);
        // A number with letters belongs to a form and not to the machine, so this note has to be
        // skipped.
        QJsonObject onAForm = printed;
        onAForm.insert(u"emitted"_s, QJsonObject { { u"documentNumber"_s, u"A-00000012"_s }, { u"emittedAt"_s, at } });
        // Zero is no usable number: the note is still kept for its amounts, but its fiscal number
        // stays unset.
        QJsonObject numberZero = printed;
        numberZero.insert(u"emitted"_s, QJsonObject { { u"documentNumber"_s, u"0"_s }, { u"emittedAt"_s, at } });
        numberZero.remove(u"igtfBs"_s);
        // A note can also be recorded by marking it as emitted. That kind of row covers credit
        // notes too, so tipoDeNota decides, and its number and time sit at the top level instead
        // of under emitted.
        const QJsonObject markedDebit { { u"tipoDeNota"_s, u"debit"_s }, { u"terminalId"_s, kTerminal },
            { u"documentNumber"_s, u"58"_s }, { u"emittedAt"_s, at }, { u"taxableBaseBs"_s, 50 }, { u"vatBs"_s, 8 } };
        QJsonObject markedCredit = markedDebit;
        markedCredit.insert(u"tipoDeNota"_s, u"credit"_s);

        const QList<PreZDocument> notes = debitNotesOfStation(
            {
                row(u"debit_pos"_s, printed),
                row(u"debit_pos"_s, otherTerminal),
                row(u"debit_pos"_s, notEmitted),
                row(u"debit_pos"_s, onAForm),
                { u"debit_pos"_s, u"{no es json"_s },
                row(u"mark_emitted"_s, markedCredit),
                row(u"mark_emitted"_s, markedDebit),
                row(u"debit_pos"_s, numberZero),
            },
            kTerminal);
        // Kept, in the order of the rows: the complete note, the marked debit and the one numbered
        // zero. The unreadable row is skipped without stopping the others.
        QCOMPARE(notes.size(), 3);
        QCOMPARE(notes[0].type, u"debit"_s);
        QCOMPARE(notes[0].createdAt, at);
        QCOMPARE(notes[0].fiscalDocumentNumber, 57);
        // The total is the sum of the parts: 0 + 100 + 16 + 3 of IGTF. The note numbered zero lost
        // its igtfBs and gives 116.
        QCOMPARE(notes[0].totalBs, 119.0);
        QCOMPARE(notes[0].igtfBaseBs, 100.0);
        QCOMPARE(notes[0].exchangeRateUsdBs, 40.0);
        QVERIFY(notes[0].taxableBaseByRateBs.isObject());
        QCOMPARE(notes[1].fiscalDocumentNumber, 58);
        QCOMPARE(notes[1].totalBs, 58.0);
        QVERIFY(!notes[1].igtfBaseBs);
        QVERIFY(!notes[2].fiscalDocumentNumber);
        QCOMPARE(notes[2].totalBs, 116.0);
    }

    void localSummaryFromTheStation()
    {
        test::TempDatabase database;
        db::Database& db = database.db();
        ManualClock clock;
        // This Z, closed at 10:00, opens the period: the local summary starts after the last Z the
        // station holds for the machine.
        data::enqueueFiscalZ(db, clock,
            QJsonObject { { u"machineSerial"_s, kSerial }, { u"zNumber"_s, u"38"_s },
                { u"closedAt"_s, u"2026-03-14T10:00:00.000Z"_s }, { u"lastInvoiceNumber"_s, u"1500"_s } });
        const auto salePayload = [](const QString& number, const QString& serial, const QString& at) {
            return QJsonObject { { u"type"_s, u"sale"_s }, { u"clientCreatedAt"_s, at },
                { u"fiscalDocumentNumber"_s, number }, { u"fiscalMachineSerial"_s, serial },
                { u"exchangeRateUsdBs"_s, 40 }, { u"subtotalExemptBs"_s, 0 }, { u"subtotalTaxableBs"_s, 100 },
                { u"vatAmountBs"_s, 16 }, { u"totalBs"_s, 116 } };
        };
        // Of these three only v1 counts: v0 was created at 09:00, before the closing, and v2 has
        // the serial of another machine.
        queueTicket(db, u"v1"_s, u"sale"_s, salePayload(u"1501"_s, kSerial, u"2026-03-14T11:00:00.000Z"_s));
        queueTicket(db, u"v0"_s, u"sale"_s, salePayload(u"1499"_s, kSerial, u"2026-03-14T09:00:00.000Z"_s));
        queueTicket(db, u"v2"_s, u"sale"_s, salePayload(u"88"_s, u"OTRA0001"_s, u"2026-03-14T11:10:00.000Z"_s));
        // A sale on a pre-printed form: the machine never printed it, so it stays out of the machine's totals.
        QJsonObject contingency = salePayload(u"A-00000123"_s, QString(), u"2026-03-14T11:20:00.000Z"_s);
        contingency.remove(u"fiscalMachineSerial"_s);
        contingency.insert(u"emittedDocuments"_s,
            QJsonArray { QJsonObject { { u"methodKey"_s, u"contingencia"_s },
                { u"documentType"_s, u"factura_contingencia"_s }, { u"documentNumber"_s, u"A-00000123"_s },
                { u"controlNumber"_s, u"00-00004567"_s }, { u"status"_s, u"emitted"_s } } });
        queueTicket(db, u"v3"_s, u"sale"_s, contingency);
        // The amounts of a return are inside emittedNote, not at the top level: 20 + 3.2 = 23.2.
        // It names no machine serial and still counts as this period's credit note.
        queueTicket(db, u"d1"_s, u"return"_s,
            QJsonObject { { u"type"_s, u"return"_s }, { u"clientCreatedAt"_s, u"2026-03-14T11:30:00.000Z"_s },
                { u"totalBs"_s, -23.2 },
                { u"emittedNote"_s,
                    QJsonObject { { u"documentNumber"_s, u"31"_s }, { u"exemptBs"_s, 0 }, { u"taxableBaseBs"_s, 20 },
                        { u"vatBs"_s, 3.2 } } } });
        // Debit notes come from a table of their own, not from the ticket queue. This one adds 10
        // + 1.6 = 11.6.
        data::enqueueNoteRegistration(db, clock,
            { u"debit-pos:Z1B8000001:57"_s, u"debit_pos"_s, QString(), u"57"_s,
                QJsonObject { { u"terminalId"_s, kTerminal }, { u"taxableBaseBs"_s, 10 }, { u"vatBs"_s, 1.6 },
                    { u"emitted"_s,
                        QJsonObject { { u"documentNumber"_s, u"57"_s },
                            { u"emittedAt"_s, u"2026-03-14T11:40:00.000Z"_s } } } } });

        const PreZSummary s = buildLocalPreZSummary(db, kSerial, kTerminal);
        QVERIFY(s.offline);
        QCOMPARE(s.machineSerial, kSerial);
        QCOMPARE(s.lastZ->zNumber, u"38"_s);
        QCOMPARE(s.lastZ->lastInvoiceNumber, u"1500"_s);
        QCOMPARE(s.period.invoiceCount, 1);
        QCOMPARE(s.period.firstInvoice, 1501);
        QCOMPARE(s.period.creditNoteCount, 1);
        QCOMPARE(s.period.debitNoteCount, 1);
        QCOMPARE(s.system.taxableBaseBs, 100.0);
        QCOMPARE(s.system.salesGrossBs, 116.0);
        // 104.40. The gross is v1 alone, so a wrongly admitted ticket would show here as well as
        // in the count.
        QCOMPARE(s.system.salesNetBs, roundCents(116 + 11.6 - 23.2));
        QVERIFY(s.byMedium.isEmpty());
        QVERIFY(s.bySession.isEmpty());

        // An unreadable database still gives a summary: everything counts as empty.
        database.execRaw(u"DROP TABLE pending_note_registrations"_s);
        const PreZSummary degraded = buildLocalPreZSummary(db, kSerial, kTerminal);
        QVERIFY(degraded.offline);
        // Only the read of the notes fails: the debit count falls from 1 to 0 while the queued
        // tickets still give their invoice.
        QCOMPARE(degraded.period.debitNoteCount, 0);
        QCOMPARE(degraded.period.invoiceCount, 1);
    }

    void serverSummaryKeepsTheStationInStep()
    {
        // The medium is part of the rig's setup and has to reach the server as a query parameter,
        // checked below.
        test::FiscalRig rig({ .igtfMedium = 7 });
        db::Database& db = rig.database.db();
        // The station starts behind the server: its own last Z is 38, closed the evening before,
        // and the server answers with 40.
        data::enqueueFiscalZ(db, rig.clock,
            QJsonObject { { u"machineSerial"_s, kSerial }, { u"zNumber"_s, u"38"_s },
                { u"closedAt"_s, u"2026-03-13T22:00:00.000Z"_s } });
        booksOf(rig).preZ.insert(kSerial,
            serverSummary(QJsonObject { { u"zNumber"_s, 40 }, { u"closedAt"_s, u"2026-03-14T02:00:00.000Z"_s },
                { u"lastInvoiceNumber"_s, u"1510"_s } }));

        const PreZSummary s = test::await(fetchPreZSummary(summariesOf(rig), kSerial));
        QVERIFY(!s.offline);
        // The server sent the number as a JSON number, and the summary holds it as text.
        QCOMPARE(s.lastZ->zNumber, u"40"_s);
        QCOMPARE(s.bySession.size(), 2);
        QCOMPARE(s.bySession[0].cashierName, u"Ana"_s);
        QCOMPARE(s.byMedium.size(), 1);
        QCOMPARE(s.byMedium[0].methods, QStringList { u"Efectivo Bs"_s });
        QCOMPARE(s.period.lastInvoice, 1514);
        QVERIFY(s.system.basePorAlicuota->completo);
        const auto asked = rig.backend.server.http().requests("GET", kPreZ);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].request.queryValue(u"machineSerial"_s), kSerial);
        QCOMPARE(asked[0].request.queryValue(u"igtfMedium"_s), u"7"_s);

        // The server's Z 40 is now the station's last, so the next offline summary starts after it.
        const auto last = data::findLastLocalFiscalZ(db, kSerial);
        // Read through QVariant because the stored number may be a JSON number or a string; both
        // give the same text.
        QCOMPARE(last->value(u"zNumber"_s).toVariant().toString(), u"40"_s);
        QCOMPARE(data::listPendingFiscalZ(db).size(), 1); // Z 38 only: the server's came as synced
        QCOMPARE(buildLocalPreZSummary(db, kSerial, kTerminal).lastZ->closedAt, u"2026-03-14T02:00:00.000Z"_s);
    }

    void failuresOfTheServer()
    {
        test::FiscalRig rig;
        sim::HttpServer& http = rig.backend.server.http();
        // The server has a good answer ready, without a last Z. An offline result below can
        // therefore come only from the injected fault, and a Z found at the end only from a wrong
        // answer.
        booksOf(rig).preZ.insert(kSerial, serverSummary(QJsonValue::Null));

        // No answer worth waiting for: the station's own summary.
        http.injectFault("GET", kPreZ, sim::Fault::withStatus(503), 1);
        QVERIFY(test::await(fetchPreZSummary(summariesOf(rig), kSerial)).offline);

        // A refusal is not replaced by the local summary.
        http.injectFault(
            "GET", kPreZ, sim::Fault::withStatus(400, QJsonObject { { u"message"_s, u"Máquina desconocida"_s } }), 1);
        // The 400 must arrive as the server gave it, with its status. Returning the station's
        // figures instead would hide that the server rejected the request.
        try {
            test::await(fetchPreZSummary(summariesOf(rig), kSerial));
            QFAIL("a refusal must reach the caller");
        } catch (const BackendError& error) {
            QCOMPARE(error.response()->status, 400);
        }

        // Answers that are not a summary of this machine change nothing.
        const QList<QJsonObject> wrong {
            QJsonObject { { u"machineSerial"_s, kSerial }, { u"period"_s, u"x"_s }, { u"system"_s, QJsonObject {} } },
            QJsonObject { { u"machineSerial"_s, kSerial }, { u"system"_s, QJsonObject {} } },
            [] {
                // A well-formed summary, but of another machine. The serial in the answer has to
                // be compared with the one asked for.
                QJsonObject other = serverSummary(QJsonObject { { u"zNumber"_s, 99 } });
                other.insert(u"machineSerial"_s, u"OTRA0001"_s);
                return other;
            }(),
            [] {
                // The entries of bySession are numbers where objects are expected. The rest is
                // valid, so the check has to look inside the lists too.
                QJsonObject sessions = serverSummary(QJsonObject { { u"zNumber"_s, 99 } });
                sessions.insert(u"bySession"_s, QJsonArray { 1, 2 });
                return sessions;
            }(),
        };
        for (const QJsonObject& answer : wrong) {
            booksOf(rig).preZ.insert(kSerial, answer);
            // The server did answer, so this is neither the offline case nor a refusal: it has its
            // own exception type, with a message to show.
            try {
                test::await(fetchPreZSummary(summariesOf(rig), kSerial));
                QFAIL("an answer of the wrong shape must not pass for a summary");
            } catch (const PreZAnswerError& error) {
                QVERIFY(!error.message().isEmpty());
            }
        }
        // Two of the answers carried Z 99. Finding no Z shows that an answer is checked in full
        // before its last Z is stored; otherwise the next local summary would start from a wrong
        // closing.
        QVERIFY(!data::findLastLocalFiscalZ(rig.database.db(), kSerial));
    }
};

// No display is needed: the tests use only the event loop, a database and the simulated server.
QTEST_GUILESS_MAIN(TestPreZSummary)
#include "test_pre_z_summary.moc"
