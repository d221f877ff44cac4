/*
 * Drives the debit note code from invoice search to registration, with simulators standing in for
 * the fiscal printer and the back end. Notes builds the shared rig, caches invoice 1520 and yields
 * a valid input that a test can alter before handing it to emitNote. The outcome is then compared
 * with the traces it should leave: papers in the printer, notes in the back end's books, and rows
 * in the local ledger and registration queue. Tests that use Notes build their own, so printer
 * counter, database and doubt state start afresh and the first note printed gets number 8.
 */
#include "note_fixtures.h"

#include "core/money.h"
#include "data/fiscal_journals_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/debit_note.h"
#include "fiscal/typed_amount.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;
using sim::CommandFault;

namespace {

const QString kSerial = QStringLiteral("Z1B8000001");

// The dollar amount is derived from the bolívares and rounded to four decimals: 116 Bs at 40 gives
// 2.9. The rate must not be zero; input() comes here only once debitNoteLine has given a line,
// which it does not do at rate 0.
payments::PaymentLine pagoMovil(double bs, double rate)
{
    payments::PaymentLine line;
    line.method = QStringLiteral("PAGO_MOVIL");
    line.methodLabel = QStringLiteral("Pago Móvil");
    line.amountUSD = round4(bs / rate);
    line.enteredBs = bs;
    line.referenceNumber = QStringLiteral("004512");
    return line;
}

// The bill is a fixed 20 whatever `usd` says, so callers pass 20 to keep amount and bills in
// agreement. No bolívar amount is entered, which is why dollarsWithChange expects 0 Bs on this
// payment's ledger row.
payments::PaymentLine dollars(double usd)
{
    payments::PaymentLine line;
    line.method = QStringLiteral("EFECTIVO_USD");
    line.methodLabel = QStringLiteral("Efectivo USD");
    line.amountUSD = usd;
    line.isFx = true;
    line.bills = { { 20, QStringLiteral("AB12345678") } };
    return line;
}

const QList<payments::IgtfMethodInfo> kMethods = { { "EFECTIVO_BS", "efectivo", "VES" },
    { "PAGO_MOVIL", "pago_movil", "VES" }, { "EFECTIVO_USD", "efectivo", "USD" } };

// Holds one till with its printer and back end for a single test. Members are built in the order
// they are declared, not the order of the initializer list, so `rig` has to stay first: the lookup
// and the emission are both made from its parts.
struct Notes
{
    explicit Notes(test::FiscalRigOptions options = {})
        : rig(options)
        , lookup(rig.database.db(), rig.backend.client)
        , emission(DebitNoteContext { rig.station->documents(), rig.station->counters(), rig.station->binding(),
              rig.station->store(), rig.database.db(), rig.clock, rig.backend.client, [this] { ++uploads; } })
    {
        // Ties invoice 1520 to this rig's own terminal. Under another terminal's id the search
        // would refuse it, as findingTheInvoice shows, and input() would come back without an
        // invoice.
        test::cacheInvoice(rig, QStringLiteral("venta-srv-1"), QStringLiteral("1520"), rig.terminal->id);
    }

    // A charge of `amount` on invoice 1520, paid by mobile payment.
    DebitNoteInput input(const QString& amount = QStringLiteral("116,00"))
    {
        DebitNoteInput in;
        in.cashSessionId = QStringLiteral("ses-1");
        in.terminalId = rig.terminal->id;
        in.branchId = rig.terminal->branchId;
        in.cashierUserId = QStringLiteral("user-1");
        in.rate = 40;
        // The invoice comes from the real search rather than being filled in by hand, so the tests
        // also cover what the search reads from the cached ticket.
        const InvoiceSearch found = test::await(
            findAffectedInvoice(lookup, rig.database.db(), { in.terminalId, in.branchId, QStringLiteral("1520"), {} }));
        // Any other result leaves `invoice` unset instead of failing here, since this helper
        // returns a value and cannot use the QVERIFY macros. A test that depends on the invoice
        // can check it, as emitsRegistersAndRecords does.
        if (found.kind == InvoiceSearch::Kind::Found)
            in.invoice = found.invoice;
        // The amount includes VAT: at 0.16, the default 116,00 splits into a base of 100 and a tax
        // of 16.
        in.charge = { QStringLiteral("Flete"), amount, 0.16 };
        in.justification = QStringLiteral("Recargo adicional por concepto de flete y transporte de mercancía.");
        in.methods = kMethods;
        // The payment is computed from the charge so that it covers the note exactly, whatever
        // amount the test asked for. An amount that gives no line leaves the payments empty. A
        // test that changes the charge or rate afterwards keeps the payment worked out here.
        if (const auto line = debitNoteLine(in.charge, in.rate))
            in.payments = { pagoMovil(debitNoteTotal(*line, in.rate), in.rate) };
        return in;
    }

    // Counts by the printer's own label for the paper, so other kinds of document do not add to
    // the result. It reads the simulator's state directly and therefore works even when the
    // simulated printer has lost power.
    int debitPapers() const
    {
        int papers = 0;
        for (const auto& paper : rig.printer.state().printed)
            papers += paper.what == QStringLiteral("nota de debito") ? 1 : 0;
        return papers;
    }

    sim::TillBooks& books() { return sim::tillBooks(rig.backend.server.tenant()); }

    // The column name is pasted into the SQL text, because a bound value cannot stand for a
    // column; pass only literal column names. The query does not choose between notes, so it suits
    // tests that leave a single debit note row.
    QString registration(const QString& column)
    {
        return rig.database
            .queryRaw(QStringLiteral("SELECT %1 FROM pending_note_registrations WHERE kind = 'debit_pos'").arg(column))
            .toString();
    }

    // Declared first so that it is destroyed last, after the lookup and the emission built from
    // it.
    test::FiscalRig rig;
    TillSaleLookup lookup;
    // Raised by the callback given to `emission`. Being declared before it, the counter outlives
    // the object that holds the callback.
    int uploads = 0;
    DebitNoteEmission emission;
};

// Timings under which a printer without power is given up on quickly.
test::FiscalRigOptions quickToGiveUp()
{
    test::FiscalRigOptions options;
    // The limits must be in the options before the rig is built. Pass the result to the Notes
    // constructor; changing a copy later has no effect on a running rig.
    options.hkaTimings.enqProbe = 2s;
    options.hkaTimings.detectionStatus = 2s;
    options.hkaTimings.status = 3s;
    options.hkaTimings.reportAnswer = 5s;
    return options;
}

} // namespace

// A debit note made at the till, through the real companion on the printer simulator and the back-end
// simulator: the charge read as typed, the note printed once with the printer's own totals, recorded in
// the drawer and registered online or queued.
class TestDebitNote : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the typed text and VAT rate, then the expected split in bolívares. A base of
    // -1 is a marker for theChargeAsTyped, not an amount.
    void theChargeAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("vat");
        QTest::addColumn<double>("base"); // -1: no line
        QTest::addColumn<double>("tax");
        QTest::addColumn<QString>("error");

        QTest::newRow("comma decimal") << "116,00" << 0.16 << 100.0 << 16.0 << "";
        // The base is rounded to cents: 100 / 1.16 = 86.2069, so 86.21, and the tax is 13.79. The
        // two add up to the 100 typed, so no cent is lost in the split.
        QTest::newRow("whole amount") << "100" << 0.16 << 86.21 << 13.79 << "";
        QTest::newRow("thousands and decimals") << "1.234,56" << 0.16 << 1064.28 << 170.28 << "";
        // A dot followed by three digits separates thousands, so this is 1160 and not 1.16: 1160 /
        // 1.16 = 1000. In the next row a single digit follows the dot, which makes it a decimal
        // point.
        QTest::newRow("thousands only") << "1.160" << 0.16 << 1000.0 << 160.0 << "";
        // With a rate of 0 the whole amount is exempt, so the base expected here arrives in
        // exemptBs, not in taxableBaseBs.
        QTest::newRow("dot decimal") << "116.5" << 0.0 << 116.5 << 0.0 << "";
        QTest::newRow("reduced rate") << "108" << 0.08 << 100.0 << 8.0 << "";
        QTest::newRow("zero") << "0,00" << 0.16 << -1.0 << 0.0 << "El «Monto» tiene que ser mayor que cero.";
        QTest::newRow("three decimals") << "116,555" << 0.16 << -1.0 << 0.0
                                        << "El «Monto» se escribe en bolívares, con hasta 2 decimales: 1.234,56.";
        QTest::newRow("two commas") << "1,2,3" << 0.16 << -1.0 << 0.0
                                    << "El «Monto» se escribe en bolívares, con hasta 2 decimales: 1.234,56.";
        // An empty field gives no line but no error text either, unlike the rows above. An empty
        // error is therefore not proof that the amount can be used.
        QTest::newRow("empty") << "" << 0.16 << -1.0 << 0.0 << "";
    }

    void theChargeAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(double, vat);
        QFETCH(double, base);
        QFETCH(double, tax);
        QFETCH(QString, error);
        QCOMPARE(chargeAmountError(typed), error);
        const auto line = debitNoteLine({ QStringLiteral("Flete"), typed, vat }, 40);
        // Line and error are checked separately because they can differ: the empty row has
        // neither.
        QCOMPARE(line.has_value(), base >= 0);
        // Rows without a line end here; reading through the empty optional below would be
        // undefined behaviour.
        if (!line)
            return;
        QCOMPARE(line->quantity, 1.0);
        QCOMPARE(line->name, QStringLiteral("Flete"));
        const NoteTaxTotals totals = noteTaxTotals({ *line }, 40);
        // Adding the exempt part lets one comparison serve both taxed and exempt rows.
        QCOMPARE(totals.taxableBaseBs + totals.exemptBs, base);
        QCOMPARE(totals.vatBs, tax);
        QCOMPARE(debitNoteTotal(*line, 40), roundCents(base + tax));
        // A charge without a name still gets a line, under the name «Cargo». Refusing a missing
        // concept is left to the checks in emitNote, which checksBeforePrinting covers.
        QCOMPARE(debitNoteLine({ QString(), typed, vat }, 40)->name, QStringLiteral("Cargo"));
        // Prices are held in dollars, so without a rate there is no way to convert the typed
        // bolívares and no line is given.
        QVERIFY(!debitNoteLine({ QStringLiteral("Flete"), typed, vat }, 0));
    }

    void emitsRegistersAndRecords()
    {
        Notes notes;
        const DebitNoteInput input = notes.input();
        // Stops the test here if the search failed, before the optional is dereferenced in the
        // next check.
        QVERIFY(input.invoice);
        QCOMPARE(affectedInvoiceCaption(*input.invoice), QStringLiteral("Factura 1520 · 05/03/2026 · María Pérez"));

        const DebitNoteOutcome outcome = test::await(notes.emission.emitNote(input));
        QCOMPARE(outcome.kind, DebitNoteOutcome::Kind::Emitted);
        QVERIFY2(outcome.message.isEmpty(), qPrintable(outcome.message));

        // One paper, with the printer's own totals equal to the till's.
        QCOMPARE(notes.debitPapers(), 1);
        const sim::PrintedPaper paper = notes.rig.printer.state().printed.last();
        // The number comes from the printer's counter. It reappears below in the summary, the
        // client identifier, the registration and the ledger id, so these have to agree.
        QCOMPARE(paper.number, quint64(8));
        // The reference to the affected invoice goes out ahead of the rest of the note. The
        // invoice number is padded to 12 digits, and the customer's name, María Pérez in the
        // caption, is sent in capitals without accents.
        QCOMPARE(paper.commands.mid(0, 5),
            QList<QByteArray>(
                { "iF*000000001520", "iD*05/03/2026", "iI*Z1B8000001", "iR*V-12345678", "iS*MARIA PEREZ" }));
        // The printer keeps its totals in whole cents: 10000 is a base of 100.00 and 1600 a tax of
        // 16.00.
        QCOMPARE(paper.totals->bases[sim::General], quint64(10000));
        QCOMPARE(paper.totals->taxes[sim::General], quint64(1600));

        const DebitNoteSummary summary = *outcome.summary;
        QCOMPARE(summary.notaNumero, QStringLiteral("8"));
        QCOMPARE(summary.facturaAfectada, QStringLiteral("1520"));
        QCOMPARE(summary.facturaFecha, QStringLiteral("05/03/2026"));
        QCOMPARE(summary.baseBs, 100.0);
        QCOMPARE(summary.ivaBs, 16.0);
        QCOMPARE(summary.totalBs, 116.0);
        // 116 Bs at a rate of 40 is 2.90 dollars.
        QCOMPARE(summary.totalUsd, 2.9);
        QCOMPARE(summary.metodo, QStringLiteral("Pago Móvil"));
        QCOMPARE(summary.referencia, QStringLiteral("004512"));
        QVERIFY(!summary.enCola);

        // Registered once, and traced as registered.
        QCOMPARE(notes.books().debitNotes.size(), 1);
        const QJsonObject body = notes.books().debitNotes.first().body;
        // Built from the machine serial and the printed number, so the same paper gives the same
        // identifier when it is sent later from the queue.
        QCOMPARE(body.value("clientUuid").toString(), QStringLiteral("debit-pos:Z1B8000001:8"));
        QCOMPARE(body.value("affectedInvoiceNumber").toString(), QStringLiteral("1520"));
        // The back end gets the date in ISO form, while the paper and the summary carry it as
        // 05/03/2026.
        QCOMPARE(body.value("affectedInvoiceDate").toString(), QStringLiteral("2026-03-05"));
        QCOMPARE(body.value("affectedMachineSerial").toString(), kSerial);
        QCOMPARE(body.value("affectedTicketId").toString(), QStringLiteral("venta-srv-1"));
        QCOMPARE(body.value("customerRif").toString(), QStringLiteral("V-12345678"));
        QCOMPARE(body.value("taxableBaseBs").toDouble(), 100.0);
        QCOMPARE(body.value("vatBs").toDouble(), 16.0);
        QCOMPARE(body.value("taxableBaseByRateBs").toObject().value("0.16").toDouble(), 100.0);
        QCOMPARE(body.value("emitted").toObject().value("documentNumber").toString(), QStringLiteral("8"));
        // The unit price includes VAT: it is the 116 charged divided by the rate, not the base of
        // 100.
        QCOMPARE(body.value("lines").toArray().first().toObject().value("unitPriceUsd").toDouble(), 116.0 / 40);
        const QJsonObject paid = body.value("payments").toArray().first().toObject();
        QCOMPARE(paid.value("amountBs").toDouble(), 116.0);
        QCOMPARE(paid.value("referenceNumber").toString(), QStringLiteral("004512"));
        // With an exact payment the change field is left out altogether rather than sent as zero.
        QVERIFY(!body.contains("vueltoBs"));
        QCOMPARE(notes.registration("sync_status"), QStringLiteral("synced"));

        // The drawer knows what came in.
        QCOMPARE(notes.rig.database.queryRaw("SELECT COUNT(*) FROM cash_ledger WHERE kind = 'debit_note'").toInt(), 1);
        // A payment's ledger id is the note's client identifier followed by the position of the
        // payment, here 0 for the first.
        QCOMPARE(notes.rig.database.queryRaw("SELECT amount_bs FROM cash_ledger WHERE id = 'debit-pos:Z1B8000001:8:0'")
                     .toDouble(),
            116.0);
        // The callback passed to the emission has to run once for the one note emitted.
        QCOMPARE(notes.uploads, 1);
    }

    void dollarsWithChange()
    {
        // 100 Bs paid with a 20-dollar bill at 40: 700 Bs handed back; no IGTF for a branch that does not
        // collect it, and the note prints no foreign-currency payment.
        Notes notes;
        DebitNoteInput input = notes.input(QStringLiteral("100"));
        // Replaces the exact mobile payment that input() worked out. The bill is worth 20 × 40 =
        // 800 Bs against a charge of 100, which leaves the 700 of change.
        input.payments = { dollars(20) };
        const DebitNoteOutcome outcome = test::await(notes.emission.emitNote(input));
        QCOMPARE(outcome.kind, DebitNoteOutcome::Kind::Emitted);
        const sim::PrintedPaper paper = notes.rig.printer.state().printed.last();
        QCOMPARE(paper.commands.mid(paper.commands.size() - 2), QList<QByteArray>({ "3", "101" }));
        QCOMPARE(outcome.summary->igtfBs, 0.0);
        QCOMPARE(outcome.summary->totalBs, 100.0);
        // Change is a row of its own with a negative amount, since bolívares leave the drawer. The
        // payment row holds 0 Bs because what came in was dollars, and the bill itself is recorded
        // by serial in cash_bills.
        QCOMPARE(notes.rig.database.queryRaw("SELECT amount_bs FROM cash_ledger WHERE id LIKE '%:vuelto'").toDouble(),
            -700.0);
        QCOMPARE(notes.rig.database.queryRaw("SELECT amount_bs FROM cash_ledger WHERE id LIKE '%:0'").toDouble(), 0.0);
        QCOMPARE(notes.rig.database.queryRaw("SELECT serial FROM cash_bills WHERE reason = 'debit_note'").toString(),
            QStringLiteral("AB12345678"));
        QCOMPARE(notes.books().debitNotes.first().body.value("vueltoBs").toDouble(), 700.0);
    }

    void registrationFallsBackToTheQueue_data()
    {
        QTest::addColumn<int>("status"); // 0: no connection
        QTest::addColumn<QString>("warning");

        // Both outages expect an empty message, as the queued registration needs nothing from the
        // cashier. A refusal does: its text carries the server's reason and warns against issuing
        // the note again.
        QTest::newRow("server unreachable") << 0 << "";
        QTest::newRow("server down") << 503 << "";
        QTest::newRow("refused") << 422
                                 << "La nota de débito N° 8 ya se imprimió, pero el servidor no la aceptó: Factura "
                                    "anulada. Quedó en «Pendientes», a la vista, para resolverla. No la vuelva a "
                                    "emitir.";
    }

    void registrationFallsBackToTheQueue()
    {
        QFETCH(int, status);
        QFETCH(QString, warning);
        Notes notes;
        const DebitNoteInput input = notes.input();
        const QString route = QStringLiteral("/api/v1/fiscal-notes/debit-pos");
        // The fault has to be in place before emitNote, which registers the note as part of the
        // same call. Status 503 sends the same body text as 422, so the empty warning expected for
        // it also shows that the text is not passed on for an outage.
        if (status == 0)
            notes.rig.backend.server.http().injectFault("POST", route, sim::Fault::refuse());
        else
            notes.rig.backend.server.http().injectFault(
                "POST", route, sim::Fault::withStatus(status, QJsonObject { { "message", "Factura anulada" } }));

        const DebitNoteOutcome outcome = test::await(notes.emission.emitNote(input));
        // The paper is already out, so the outcome is Emitted whatever the server answers; enCola
        // tells that the registration is still waiting.
        QCOMPARE(outcome.kind, DebitNoteOutcome::Kind::Emitted);
        QCOMPARE(outcome.message, warning);
        QVERIFY(outcome.summary->enCola);
        QCOMPARE(notes.debitPapers(), 1);
        QCOMPARE(notes.registration("sync_status"), QStringLiteral("pending"));
        QCOMPARE(notes.registration("document_number"), QStringLiteral("8"));
        const auto payload = data::parseJsonObject(notes.registration("payload_json"));
        // The queued payload has to keep the identifier tied to the printed number, so that a
        // later send still refers to this note.
        QCOMPARE(payload->value("clientUuid").toString(), QStringLiteral("debit-pos:Z1B8000001:8"));
        QCOMPARE(notes.rig.database.queryRaw("SELECT COUNT(*) FROM cash_ledger").toInt(), 1);
    }

    void aLostAnswerIsReadFromTheCounter()
    {
        // The companion's answer never says the note printed; the printer's counter does.
        test::FiscalRigOptions options;
        // Every emission answer is replaced by a failure while the printer itself works normally.
        // The note must still come out as Emitted with number 8, once on paper and once in the
        // books.
        options.emitReplyFilter = [](const QString&) {
            return QStringLiteral("{\"success\":false,\"message\":\"Sin respuesta de la impresora\"}");
        };
        Notes notes(options);
        const DebitNoteOutcome outcome = test::await(notes.emission.emitNote(notes.input()));
        QCOMPARE(outcome.kind, DebitNoteOutcome::Kind::Emitted);
        QCOMPARE(outcome.summary->notaNumero, QStringLiteral("8"));
        QCOMPARE(outcome.summary->totalBs, 116.0);
        QCOMPARE(notes.debitPapers(), 1);
        QCOMPARE(notes.books().debitNotes.size(), 1);
    }

    void aNoteInDoubtIsNeverPrintedTwice()
    {
        // The power goes right after the note prints: nobody can tell. The next try asks the counter first.
        Notes notes(quickToGiveUp());
        sim::FiscalPrinterFaults faults;
        // The cut comes after the command that completes the document, so the paper exists
        // although its confirmation never arrives.
        faults.document.at = CommandFault { CommandFault::Kind::PowerCutAfter, CommandFault::kCompletingCommand, 0ms };
        notes.rig.printer.setFaults(faults);
        // One input serves all three tries, as when the cashier presses the button again with
        // nothing changed.
        const DebitNoteInput input = notes.input();

        const DebitNoteOutcome first = test::await(notes.emission.emitNote(input));
        QCOMPARE(first.kind, DebitNoteOutcome::Kind::Uncertain);
        QVERIFY2(first.message.startsWith("No se sabe si la nota de débito salió: "), qPrintable(first.message));
        QVERIFY(notes.emission.inDoubt());
        // The simulator can see the paper that the till cannot confirm. Nothing may be registered
        // while the doubt lasts, because the note's number is not known yet.
        QCOMPARE(notes.debitPapers(), 1);
        QVERIFY(notes.books().debitNotes.isEmpty());

        // Still without power: still in doubt, nothing sent.
        const DebitNoteOutcome again = test::await(notes.emission.emitNote(input));
        // Either answer is acceptable without power. What must hold is that the doubt survives the
        // failed try; losing it would let the next one print a second note.
        QVERIFY(again.kind == DebitNoteOutcome::Kind::Uncertain || again.kind == DebitNoteOutcome::Kind::Refused);
        QVERIFY(notes.emission.inDoubt());

        notes.rig.printer.restorePower();
        const DebitNoteOutcome settled = test::await(notes.emission.emitNote(input));
        // The third try settles the first one: it reports number 8 and registers it, and the count
        // of papers stays at one.
        QCOMPARE(settled.kind, DebitNoteOutcome::Kind::Emitted);
        QCOMPARE(settled.summary->notaNumero, QStringLiteral("8"));
        QCOMPARE(notes.debitPapers(), 1);
        QCOMPARE(notes.books().debitNotes.size(), 1);
        QVERIFY(!notes.emission.inDoubt());
    }

    void aFailureThatPrintedNothingMayBeRetried()
    {
        Notes notes;
        // Without paper the printer fails before a note comes out, so the till can be sure that
        // nothing was printed.
        notes.rig.printer.updateState([](sim::FiscalPrinterState& state) { state.paperOut = true; });
        const DebitNoteInput input = notes.input();
        const DebitNoteOutcome failed = test::await(notes.emission.emitNote(input));
        QCOMPARE(failed.kind, DebitNoteOutcome::Kind::NotPrinted);
        QVERIFY2(failed.message.startsWith("No se pudo imprimir la nota de débito: "), qPrintable(failed.message));
        QVERIFY(failed.message.endsWith(". Los pagos siguen cobrados: reintente."));
        QCOMPARE(failed.duration, kPrintFailureNotice);
        // This is the difference from a power cut: with no doubt left behind, the next try is free
        // to print.
        QVERIFY(!notes.emission.inDoubt());
        QCOMPARE(notes.debitPapers(), 0);

        notes.rig.printer.updateState([](sim::FiscalPrinterState& state) { state.paperOut = false; });
        // The same input, payments included, goes through once there is paper, so the customer is
        // not charged again.
        QCOMPARE(test::await(notes.emission.emitNote(input)).kind, DebitNoteOutcome::Kind::Emitted);
        QCOMPARE(notes.debitPapers(), 1);
    }

    void checksBeforePrinting_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");

        QTest::newRow("no cash session") << "session"
                                         << "No hay sesión de caja abierta.";
        QTest::newRow("no rate") << "rate"
                                 << "No hay tasa USD/Bs vigente.";
        QTest::newRow("no concept") << "concept"
                                    << "Escriba el «Concepto del cargo» y un «Monto (Bs, IVA incl.)» válido.";
        QTest::newRow("amount not above zero")
            << "amount"
            << "Escriba el «Concepto del cargo» y un «Monto (Bs, IVA incl.)» válido.";
        // The row applies « abc », five characters with its spaces but three without them, so it
        // falls short of the minimum only because the text is trimmed first.
        QTest::newRow("short justification") << "short"
                                             << "Elija un «Motivo» o escriba la justificación (mín. 5 caracteres).";
        QTest::newRow("blanks left") << "blanks"
                                     << "Complete los datos entre corchetes [ ] en la justificación.";
        // 100 Bs paid against a total of 116 leaves 16.00 to collect.
        QTest::newRow("not covered") << "uncovered"
                                     << "Falta cobrar Bs 16.00 antes de emitir la nota.";
        QTest::newRow("nothing paid") << "unpaid"
                                      << "Falta cobrar Bs 116.00 antes de emitir la nota.";
        QTest::newRow("dollars without IGTF on the printer")
            << "igtf"
            << "La impresora no está configurada para IGTF: la nota saldría sin el impuesto que se cobró. Quite el "
               "pago en divisa y cóbrela en bolívares, o pida a soporte técnico que active el IGTF en la máquina.";
        QTest::newRow("another machine") << "binding"
                                         << "No se pudo obtener el serial de la máquina fiscal o la fecha de la "
                                            "factura.";
    }

    void checksBeforePrinting()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        test::FiscalRigOptions options;
        // The binding case must be set up before the rig exists, so it is handled here and has no
        // branch in the chain below. The terminal is then given a serial other than that of the
        // rig's printer.
        options.bound = change != QStringLiteral("binding");
        Notes notes(options);
        if (change == QStringLiteral("binding"))
            notes.rig.terminal->fiscalPrinterSerial = QStringLiteral("Z1B8999999");
        // Starts from an input that would print, so the refusal can be put down to the change made
        // next.
        DebitNoteInput input = notes.input();
        if (change == QStringLiteral("session"))
            input.cashSessionId.reset();
        else if (change == QStringLiteral("rate"))
            input.rate = 0;
        else if (change == QStringLiteral("concept"))
            input.charge.concepto = QStringLiteral("  ");
        else if (change == QStringLiteral("amount"))
            input.charge.amountText = QStringLiteral("0");
        else if (change == QStringLiteral("short"))
            input.justification = QStringLiteral(" abc ");
        else if (change == QStringLiteral("blanks"))
            input.justification = QStringLiteral("Retraso de [N° de días] días");
        else if (change == QStringLiteral("uncovered"))
            input.payments = { pagoMovil(100, 40) };
        else if (change == QStringLiteral("unpaid"))
            input.payments.clear();
        else if (change == QStringLiteral("igtf")) {
            // The bill is worth 800 Bs, well over the 116 due, so the refusal cannot come from a
            // shortfall. The same payment prints in dollarsWithChange, where percibeIgtf is left
            // alone.
            input.percibeIgtf = true;
            input.payments = { dollars(20) };
        }
        const DebitNoteOutcome outcome = test::await(notes.emission.emitNote(input));
        QCOMPARE(outcome.kind, DebitNoteOutcome::Kind::Refused);
        QCOMPARE(outcome.message, message);
        // A refusal must leave no trace on paper, in the back end or in the drawer, so the cashier
        // can correct the input and try again.
        QCOMPARE(notes.debitPapers(), 0);
        QVERIFY(notes.books().debitNotes.isEmpty());
        QCOMPARE(notes.rig.database.queryRaw("SELECT COUNT(*) FROM cash_ledger").toInt(), 0);
    }

    void findingTheInvoice()
    {
        Notes notes;
        db::Database& db = notes.rig.database.db();
        const QString terminal = notes.rig.terminal->id;
        const QString branch = notes.rig.terminal->branchId;
        // `picked` names the ticket chosen among several matches; by default none is chosen.
        const auto search = [&](const QString& text, std::optional<QString> picked = {}) {
            return test::await(findAffectedInvoice(notes.lookup, db, { terminal, branch, text, picked }));
        };
        // The server has no search for sales here: a failure counts as no match.
        QCOMPARE(search(QStringLiteral("  ")).kind, InvoiceSearch::Kind::Nothing);
        const InvoiceSearch found = search(QStringLiteral("1520"));
        QCOMPARE(found.kind, InvoiceSearch::Kind::Found);
        QCOMPARE(found.invoice.ticketId, QStringLiteral("venta-srv-1"));
        QCOMPARE(found.invoice.customerDocument, QStringLiteral("V-12345678"));

        // An invoice of another till is refused, even found here.
        data::upsertLocalSaleTicket(db, notes.rig.clock,
            { QStringLiteral("venta-srv-2"), 46, QStringLiteral("2000007"), QStringLiteral("otra-caja"), branch,
                QStringLiteral("ses-9"), {}, QStringLiteral("finalized"), QStringLiteral("sale"), 5, 40,
                QStringLiteral("2026-03-05T19:00:00.000Z"),
                QJsonObject {
                    { "items", QJsonArray() }, { "payments", QJsonArray() }, { "fiscalDocumentNumber", "777" } } });
        const InvoiceSearch other = search(QStringLiteral("777"));
        QCOMPARE(other.kind, InvoiceSearch::Kind::Refused);
        QCOMPARE(other.message,
            QStringLiteral("Esta factura se emitió en otra caja. La nota de débito se hace en esa misma caja: se "
                           "imprime en su máquina fiscal."));
        QCOMPARE(other.duration, kOtherTerminalNotice);

        // A sale without invoice, and a return.
        data::upsertLocalSaleTicket(db, notes.rig.clock,
            { QStringLiteral("venta-3"), 47, QStringLiteral("1000050"), terminal, branch, QStringLiteral("ses-1"), {},
                QStringLiteral("finalized"), QStringLiteral("sale"), 5, 40, QStringLiteral("2026-03-05T19:00:00.000Z"),
                QJsonObject { { "items", QJsonArray() }, { "payments", QJsonArray() } } });
        // Found by the ticket's third field, not by an invoice number, since its payload has no
        // fiscalDocumentNumber. That lack is what gets it refused.
        QCOMPARE(search(QStringLiteral("1000050")).message,
            QStringLiteral("Esa venta no tiene factura fiscal — no se le puede hacer una nota de débito."));
        data::upsertLocalSaleTicket(db, notes.rig.clock,
            { QStringLiteral("dev-4"), 48, {}, terminal, branch, QStringLiteral("ses-1"), {},
                QStringLiteral("finalized"), QStringLiteral("return"), 5, 40,
                QStringLiteral("2026-03-05T19:00:00.000Z"),
                QJsonObject { { "items", QJsonArray() }, { "payments", QJsonArray() } } });
        // Found by the second field, the ticket number; the third is empty here. The refusal
        // quotes the stored ticket type.
        QCOMPARE(search(QStringLiteral("48")).message,
            QStringLiteral("El ticket 48 no es una factura válida (type=return)."));

        // Nowhere at all.
        const InvoiceSearch missing = search(QStringLiteral("99999"));
        QCOMPARE(missing.kind, InvoiceSearch::Kind::Refused);
        QVERIFY2(missing.message.startsWith("No se encontró la factura: "), qPrintable(missing.message));
    }

    void twoSalesWithOneNumber()
    {
        // Offline, the local matches are the search: two sales of the branch carry invoice 1520.
        Notes notes;
        db::Database& db = notes.rig.database.db();
        const QString terminal = notes.rig.terminal->id;
        const QString branch = notes.rig.terminal->branchId;
        // The number is stored as 00001520 and still has to match a search for 1520, so leading
        // zeros do not count. Its later date tells it apart from the cached invoice.
        data::upsertLocalSaleTicket(db, notes.rig.clock,
            { QStringLiteral("venta-srv-9"), 52, QStringLiteral("1000090"), terminal, branch, QStringLiteral("ses-1"),
                {}, QStringLiteral("finalized"), QStringLiteral("sale"), 7, 40,
                QStringLiteral("2026-03-06T19:00:00.000Z"),
                QJsonObject { { "items", QJsonArray() }, { "payments", QJsonArray() },
                    { "fiscalDocumentNumber", "00001520" }, { "fiscalDocumentDate", "2026-03-06" } } });
        notes.rig.backend.server.http().setRefusingConnections(true);
        const InvoiceSearch pick
            = test::await(findAffectedInvoice(notes.lookup, db, { terminal, branch, QStringLiteral("1520"), {} }));
        QCOMPARE(pick.kind, InvoiceSearch::Kind::Pick);
        QCOMPARE(pick.matches.size(), 2);
        QVERIFY(pick.matches[0].coincidePor.contains(QStringLiteral("factura")));

        // The same search is repeated with the id of the chosen ticket, which turns the Pick into
        // a Found.
        const InvoiceSearch chosen = test::await(findAffectedInvoice(
            notes.lookup, db, { terminal, branch, QStringLiteral("1520"), QStringLiteral("venta-srv-9") }));
        QCOMPARE(chosen.kind, InvoiceSearch::Kind::Found);
        QCOMPARE(chosen.invoice.ticketId, QStringLiteral("venta-srv-9"));
        QCOMPARE(chosen.invoice.invoiceDate, QStringLiteral("2026-03-06"));
        // This ticket's payload names no customer, so the name stays empty; it must not be
        // borrowed from the other sale with the same number.
        QVERIFY(chosen.invoice.customerName.isEmpty());
    }

    void theMethodsNotOffered()
    {
        QList<data::PaymentMethodRow> methods;
        data::PaymentMethodRow zelle;
        zelle.code = QStringLiteral("ZELLE_BANCO");
        zelle.appliesIgtf = true;
        methods << zelle;
        // The lists are compared in order. CREDITO_FAVOR is left out whatever the flags; the other
        // methods are added only in the last case, with the first flag true and the second false.
        QCOMPARE(excludedDebitNoteMethods(methods, false, false), QStringList({ "CREDITO_FAVOR" }));
        QCOMPARE(excludedDebitNoteMethods(methods, true, true), QStringList({ "CREDITO_FAVOR" }));
        // ZELLE_BANCO comes from the rows passed in, through its appliesIgtf mark. The three codes
        // after it are not in those rows, so the function has to add them itself.
        QCOMPARE(excludedDebitNoteMethods(methods, true, false),
            QStringList({ "CREDITO_FAVOR", "ZELLE_BANCO", "EFECTIVO_USD", "EFECTIVO_EUR", "ZELLE" }));
    }
};

// Supplies main() and runs the private slots, feeding those that have a matching _data slot one
// row at a time. The class is declared in a .cpp file, so the moc output has to be included after
// it.
QTEST_MAIN(TestDebitNote)
#include "test_debit_note.moc"
