/*
 * Drives sales and notes through the station's emission code against a simulated printer, then
 * compares three witnesses: the returned outcome, the journal row in pending_emissions and the
 * papers the printer holds. The helpers build a charged sale whose client UUID and control number
 * come from one provisional number, so the row and the paper can be found separately. Each test
 * makes its own rig, and faults or changed replies are set before the emission they should affect.
 * A row ends as "orphan" when printed but not registered, "pending" after a definite failure,
 * "in_flight" while the result is unknown, and "done" once registered.
 */
#include "fiscal_fixtures.h"

#include "core/money.h"
#include "data/fiscal_journals_repository.h"
#include "fiscal/fiscal_emission.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;
using sim::CommandFault;

namespace {

const QString kHka = QStringLiteral("hka_fiscal");

// Rounds instead of truncating, because a decimal amount may sit just below its value as a double:
// 0.29 * 100 gives 28.999999999999996, which a plain cast would turn into 28. Comparing whole
// cents then needs no tolerance.
qint64 cents(double amount)
{
    return std::llround(amount * 100);
}

// An empty bs stands for a payment with no bolívar amount of its own, as with the dollar payment
// in the IGTF example.
FiscalPaymentInput payment(const QString& method, double usd, std::optional<double> bs, bool fx = false)
{
    FiscalPaymentInput p;
    p.method = method;
    p.amountUsd = usd;
    p.amountBs = bs;
    p.isFx = fx;
    return p;
}

// A charged sale; a single Bs payment covers the total when none is given.
SaleEmissionInput sale(const QString& provisional, const QList<FiscalLine>& lines, double rate = 36.5,
    QList<FiscalPaymentInput> payments = {})
{
    SaleEmissionInput input;
    input.clientUuid = QStringLiteral("venta-") + provisional;
    input.lines = lines;
    input.exchangeRateUsdBs = rate;
    input.customer = EmissionCustomer { QStringLiteral("V-12345678"), QStringLiteral("José Peña"), {}, {} };
    input.documentNumber = provisional;
    input.terminalCode = QStringLiteral("C01");
    // The total comes from the same documentTotalsBs that the worked examples later compare with
    // the paper, so payments and expected figures start from one calculation. The dollar amounts
    // are derived back from it and rounded to cents.
    const double total = documentTotalsBs(lines, rate).subtotalBs;
    if (payments.isEmpty())
        payments = { payment(QStringLiteral("EFECTIVO_BS"), roundCents(total / rate), total) };
    input.payments = payments;
    input.bsPaidUsd = roundCents(total / rate);
    return input;
}

const QList<FiscalLine> kShortSale = { { QStringLiteral("Acetaminofén 500 mg"), {}, 2.35, 0, {}, 2, 0.16 } };

// Reads the table directly, so it also works for a row that is already "done". The UUID is pasted
// into the SQL text, which suits only the plain "venta-" values made by sale().
QString rowStatus(test::FiscalRig& rig, const QString& clientUuid)
{
    return rig.database
        .queryRaw(QStringLiteral("SELECT status FROM pending_emissions WHERE client_uuid = '%1'").arg(clientUuid))
        .toString();
}

// Searches the in-flight and pending lists together, because a row may be in either after an
// emission. An empty result means that neither list has the sale.
std::optional<data::EmissionRow> rowOf(test::FiscalRig& rig, const QString& clientUuid)
{
    auto rows = data::listInFlightEmissions(rig.database.db());
    rows += data::listPendingEmissions(rig.database.db());
    for (const auto& row : rows) {
        if (row.clientUuid == clientUuid)
            return row;
    }
    return std::nullopt;
}

// Counts papers by the control number printed on them, not by what the journal says. This is what
// shows that a sale was printed once, or not at all, whatever its row claims.
int papersOf(test::FiscalRig& rig, const QString& provisional)
{
    return static_cast<int>(
        rig.printer.state().fiscalPapersHolding(QByteArrayLiteral("NRO DE CONTROL: ") + provisional.toLatin1()).size());
}

} // namespace

// A charged sale becomes its invoice through the emission runner, the real companion and the printer
// simulator: journalled before printing, settled from the reply or the printer's counter, never printed
// twice.
class TestFiscalEmission : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a sale with the kind of machine that prints it. The cases cover exempt and
    // taxed lines, discounts, and foreign currency with and without the IGTF charge.
    void workedExamples_data()
    {
        QTest::addColumn<SaleEmissionInput>("input");
        QTest::addColumn<bool>("igtfMachine");

        QTest::newRow("exempt and taxed lines") << sale(QStringLiteral("1000041"),
            { { QStringLiteral("Agua mineral 1,5 L"), {}, 1.10, 0, {}, 3, 0 },
                { QStringLiteral("Acetaminofén 500 mg x 20"), QStringLiteral("ACETAMINOFEN 500MG"), 2.35, 0, {}, 2,
                    0.16 } }) << false;

        // The figures are picked so that rounding matters: 4.99 times 1.5 is already 7.485 before
        // the discount. If the till and the printer rounded at different steps, the cent
        // comparison would show it.
        QTest::newRow("discounts at two rates") << sale(QStringLiteral("1000042"),
            { { QStringLiteral("Ibuprofeno 400 mg x 10"), {}, 4.99, 0.10, {}, 1.5, 0.16 },
                { QStringLiteral("Pan campesino"), {}, 1.25, 0.125, QStringLiteral("DESCUENTO PANADERIA"), 2, 0.08 },
                { QStringLiteral("Leche completa 1 L"), {}, 1.80, 0.05, {}, 1, 0 } },
            36.5, {}) << false;

        const QList<FiscalLine> groceries = { { QStringLiteral("Aceite de maíz 1 L"), {}, 3.40, 0, {}, 2, 0.16 },
            { QStringLiteral("Arroz 1 kg"), {}, 1.20, 0, {}, 3, 0 } };
        const double rate = 40;
        const double total = documentTotalsBs(groceries, rate).subtotalBs;
        // At a rate of 40 the 5 dollars are worth 200 Bs, and 3% of that is an IGTF of 6 Bs. The
        // mobile payment then covers what is left of the total plus the tax: total - 200 + 6.
        const double foreignBs = talmir::usdToBs(5, rate);
        const double igtf = roundCents(foreignBs * 0.03);
        SaleEmissionInput withIgtf = sale(QStringLiteral("1000043"), groceries, rate,
            { payment(QStringLiteral("EFECTIVO_USD"), 5, std::nullopt, true),
                payment(QStringLiteral("PAGO_MOVIL"), roundCents((total - foreignBs + igtf) / rate),
                    roundCents(total - foreignBs + igtf)) });
        // sale() knows nothing of foreign money, so the dollars paid, the tax, its base and its
        // rate are added by hand. They must agree with the payments above, since the paper is
        // checked against igtfBs and igtfBaseBs.
        withIgtf.fxPaidUsd = 5;
        withIgtf.igtfBs = igtf;
        withIgtf.igtfBaseBs = foreignBs;
        withIgtf.igtfRate = 0.03;
        QTest::newRow("foreign currency with IGTF") << withIgtf << true;

        // The machine closes with IGTF but the sale charged none: its dollars print as a national medium.
        SaleEmissionInput noIgtf = withIgtf;
        noIgtf.clientUuid = QStringLiteral("venta-1000044");
        noIgtf.documentNumber = QStringLiteral("1000044");
        // Only the tax and its base are cleared. The dollar payment stays, so a printed IGTF of 0
        // shows that the uncharged tax decided the matter, not the absence of dollars.
        noIgtf.igtfBs = 0;
        noIgtf.igtfBaseBs.reset();
        QTest::newRow("foreign currency, IGTF not charged") << noIgtf << true;
    }

    // Follows one sale from outcome to journal row to paper. The last part compares the printer's
    // own totals with the till's, class by class, so two errors that cancel out in the grand total
    // would still be seen.
    void workedExamples()
    {
        QFETCH(SaleEmissionInput, input);
        QFETCH(bool, igtfMachine);
        test::FiscalRigOptions options;
        // The till's settings and the printer's flag are switched together, so that both sides
        // agree on whether the document closes with IGTF.
        options.igtfEnabled = igtfMachine;
        options.igtfMedium = igtfMachine ? std::optional(1) : std::nullopt;
        if (igtfMachine)
            options.printer.flags.insert(50, 1);
        test::FiscalRig rig(options);

        const FiscalEmissionOutcome outcome = test::await(rig.station->emission().emitDocument(kHka, input));
        QVERIFY2(outcome.failures.isEmpty(), qPrintable(outcome.failures.value(0).message));
        QCOMPARE(outcome.emittedDocuments.size(), 1);
        // The simulator starts at invoice 1520, so the first one printed on a new rig is 1521. The
        // row checks below expect 1520 as counterBefore for the same reason.
        QCOMPARE(outcome.emittedDocuments[0].documentNumber, QStringLiteral("1521"));
        QCOMPARE(outcome.emittedDocuments[0].documentType, kHka);
        QCOMPARE(outcome.primaryDocumentNumber, QStringLiteral("1521"));
        QCOMPARE(outcome.primaryMethodKey, kHka);
        QCOMPARE(outcome.primaryPort, rig.port());

        const auto row = rowOf(rig, input.clientUuid);
        QVERIFY(row);
        // "orphan" is the expected end here: the invoice is printed and numbered, but nothing in
        // this test registers the sale, which is what would make the row "done".
        QCOMPARE(row->status, QStringLiteral("orphan"));
        QCOMPARE(row->documentNumber, QStringLiteral("1521"));
        QCOMPARE(row->counterBefore, 1520);
        QCOMPARE(row->machineSerial, QStringLiteral("Z1B8000001"));
        // The stored payload must rebuild the whole sale, since the row is what remains of it if
        // the till stops. Both sides are compared as JSON, which covers every field that toJson
        // writes.
        QCOMPARE(SaleEmissionInput::fromJson(QJsonDocument::fromJson(row->salePayloadJson.toUtf8()).object()).toJson(),
            input.toJson());

        // Exactly one paper, whose figures are the till's to the cent.
        const auto papers = rig.printer.state().fiscalPapersHolding(
            QByteArrayLiteral("NRO DE CONTROL: ") + input.documentNumber.toLatin1());
        // This check must come before papers[0]: QCOMPARE leaves the test function on failure, so
        // an empty list is not indexed.
        QCOMPARE(papers.size(), 1);
        const sim::PrintedTotals& printed = *papers[0].totals;
        const DocumentTotalsBs expected = documentTotalsBs(input.lines, input.exchangeRateUsdBs);
        QCOMPARE(qint64(printed.bases[sim::Exempt]), cents(expected.exemptBs));
        // The till lists bases by rate while the printer keeps one figure per VAT class, so the
        // bases are added up by class. Each base is turned into cents before adding, which keeps
        // the sums exact integers.
        qint64 general = 0, reduced = 0;
        for (const RateBaseBs& base : expected.baseByRateBs)
            (vatClassOf(base.rate) == VatClass::General ? general : reduced) += cents(base.baseBs);
        QCOMPARE(qint64(printed.bases[sim::General]), general);
        QCOMPARE(qint64(printed.bases[sim::Reduced]), reduced);
        QCOMPARE(qint64(printed.taxTotal()), cents(expected.vatBs));
        QCOMPARE(qint64(printed.total), cents(expected.subtotalBs));
        QCOMPARE(qint64(printed.igtfValue), cents(input.igtfBs));
        // A sale without IGTF has no base at all, and the paper must then show 0.
        QCOMPARE(qint64(printed.igtfBase), cents(input.igtfBaseBs.value_or(0)));
    }

    // Both cases are refused before any printer command is built, so commandsKept is false in each
    // and the row's command list stays "[]".
    void definiteFailuresWaitForAManualRetry_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("chargesIgtf");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("commandsKept");
        QTest::newRow("no printer bound")
            << false << false
            << QStringLiteral("Impresora fiscal no vinculada: Esta caja no tiene impresora "
                              "fiscal vinculada.")
            << false;
        QTest::newRow("IGTF charged, machine without IGTF")
            << true << true
            << QStringLiteral(
                   "La venta cobró IGTF y la impresora no está configurada para IGTF: la factura saldría sin él.")
            << false;
    }

    // A definite failure must leave the sale retryable: the row is "pending", keeps the same
    // message the cashier gets, and has no counterBefore. incierto is false because it is certain
    // that nothing was printed.
    void definiteFailuresWaitForAManualRetry()
    {
        QFETCH(bool, bound);
        QFETCH(bool, chargesIgtf);
        QFETCH(QString, message);
        QFETCH(bool, commandsKept);
        test::FiscalRig rig({ .bound = bound });
        SaleEmissionInput input = sale(QStringLiteral("1000051"), kShortSale);
        // The amount need not match the lines. Charging IGTF on a rig left at its default settings
        // is enough to have the sale refused.
        if (chargesIgtf)
            input.igtfBs = 3.5;

        const FiscalEmissionOutcome outcome = test::await(rig.station->emission().emitDocument(kHka, input));
        QVERIFY(outcome.emittedDocuments.isEmpty());
        QCOMPARE(outcome.failures.size(), 1);
        QVERIFY2(outcome.failures[0].message.startsWith(message), qPrintable(outcome.failures[0].message));
        QCOMPARE(outcome.failures[0].label, QStringLiteral("Factura fiscal (HKA)"));
        QVERIFY(!outcome.failures[0].incierto);
        const auto row = rowOf(rig, input.clientUuid);
        QVERIFY(row);
        QCOMPARE(row->status, QStringLiteral("pending"));
        QCOMPARE(row->commandsJson == QStringLiteral("[]"), !commandsKept);
        QCOMPARE(row->lastError, outcome.failures[0].message);
        QVERIFY(row->counterBefore == std::nullopt);
        QCOMPARE(papersOf(rig, input.documentNumber), 0);
        QVERIFY(!rig.printer.commands().contains(QByteArrayLiteral("3")));
    }

    // An unknown key gives an outcome with neither documents nor failures, and no journal row. A
    // caller that looks only at failures would not notice that nothing was emitted.
    void unknownMethodDoesNothing()
    {
        test::FiscalRig rig;
        const FiscalEmissionOutcome outcome
            = test::await(rig.station->emission().emitDocument(QStringLiteral("impresora_x"), sale("1", kShortSale)));
        QVERIFY(outcome.emittedDocuments.isEmpty());
        QVERIFY(outcome.failures.isEmpty());
        QVERIFY(!outcome.primaryMethodKey);
        QCOMPARE(rig.database.queryRaw(QStringLiteral("SELECT COUNT(*) FROM pending_emissions")).toInt(), 0);
    }

    // Known methods and enabled methods are different lists. Without a bound printer the HKA
    // method is still known, but it is not offered as enabled.
    void enabledMethods()
    {
        test::FiscalRig bound;
        const EmissionMethods enabled = test::await(bound.station->emission().getEnabledEmissionMethods());
        QCOMPARE(enabled.size(), 1);
        QCOMPARE(enabled[0]->key(), kHka);
        QCOMPARE(enabled[0]->documentLabel(), QStringLiteral("Factura"));
        test::FiscalRig unbound({ .bound = false });
        QVERIFY(test::await(unbound.station->emission().getEnabledEmissionMethods()).isEmpty());
        QCOMPARE(unbound.station->emission().getEmissionMethods().size(), 1);
    }

    // Emits the same sale three times. The first prints 1521, the second finds the orphan row and
    // returns its number, and the third meets a "done" row and is refused with incierto set. The
    // paper count stays at 1 throughout.
    void aPrintedSaleIsNeverPrintedAgain()
    {
        test::FiscalRig rig;
        const SaleEmissionInput input = sale(QStringLiteral("1000061"), kShortSale);
        QCOMPARE(test::await(rig.station->emission().emitDocument(kHka, input)).primaryDocumentNumber,
            QStringLiteral("1521"));
        // The sale comes back to the runner (its registration failed, say): the printed number, no paper.
        const FiscalEmissionOutcome again = test::await(rig.station->emission().emitDocument(kHka, input));
        QCOMPARE(again.primaryDocumentNumber, QStringLiteral("1521"));
        QVERIFY(again.failures.isEmpty());
        QCOMPARE(papersOf(rig, input.documentNumber), 1);
        // Once registered ("done"), it is refused outright.
        data::markEmissionDone(rig.database.db(), rig.clock, input.clientUuid, QStringLiteral("1521"));
        const FiscalEmissionOutcome done = test::await(rig.station->emission().emitDocument(kHka, input));
        QVERIFY(done.emittedDocuments.isEmpty());
        QCOMPARE(done.failures.size(), 1);
        QVERIFY(done.failures[0].incierto);
        QCOMPARE(papersOf(rig, input.documentNumber), 1);
        QCOMPARE(rowStatus(rig, input.clientUuid), QStringLiteral("done"));
    }

    void aPrinterSwappedMidDayDoesNotPrint()
    {
        test::FiscalRig rig;
        QCOMPARE(test::await(rig.station->emission().emitDocument(kHka, sale(QStringLiteral("1000071"), kShortSale)))
                     .primaryDocumentNumber,
            QStringLiteral("1521"));
        // The change comes after a successful emission, so a binding check made once and then
        // remembered would let the next sale through. The printer's serial has to be compared
        // again for each document.
        rig.printer.updateState([](sim::FiscalPrinterState& state) { state.serial = QStringLiteral("Z1B8000002"); });

        const SaleEmissionInput next = sale(QStringLiteral("1000072"), kShortSale);
        const FiscalEmissionOutcome outcome = test::await(rig.station->emission().emitDocument(kHka, next));
        QVERIFY(outcome.emittedDocuments.isEmpty());
        QCOMPARE(outcome.failures.size(), 1);
        QVERIFY2(outcome.failures[0].message.startsWith(QStringLiteral(
                     "Impresora fiscal no vinculada: La impresora conectada (serial Z1B8000002) no es la vinculada a "
                     "esta caja (Z1B8000001).")),
            qPrintable(outcome.failures[0].message));
        QCOMPARE(papersOf(rig, next.documentNumber), 0);
        QCOMPARE(rowStatus(rig, next.clientUuid), QStringLiteral("pending"));
    }

    void successWithoutANumberKeepsItsRow()
    {
        // The companion says the invoice printed but gives no usable number.
        test::FiscalRigOptions options;
        // Only the companion's reply is altered, after the simulator has really printed. "12A"
        // starts with digits, so a lenient parser would take it for invoice 12 instead of turning
        // to the printer's counter.
        options.emitReplyFilter = [](const QString& reply) {
            QJsonObject json = test::jsonObject(reply);
            json.insert(QStringLiteral("invoice_number"), QStringLiteral("12A"));
            return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
        };
        test::FiscalRig rig(options);
        const SaleEmissionInput input = sale(QStringLiteral("1000081"), kShortSale);
        const FiscalEmissionOutcome outcome = test::await(rig.station->emission().emitDocument(kHka, input));
        QVERIFY(outcome.failures.isEmpty());
        // The printer's counter gives the number, and the row keeps it.
        QCOMPARE(outcome.primaryDocumentNumber, QStringLiteral("1521"));
        const auto row = rowOf(rig, input.clientUuid);
        QVERIFY(row);
        QCOMPARE(row->status, QStringLiteral("orphan"));
        QCOMPARE(row->documentNumber, QStringLiteral("1521"));
        QCOMPARE(papersOf(rig, input.documentNumber), 1);
    }

    // The rows differ in what the printer shows once the companion has been stopped. That state,
    // and not the timeout itself, decides between uncertain, printed and failed. The fault kind
    // travels as an int and is cast back in the test, so it needs no metatype of its own.
    void deadlineEndsTheCompanion_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("papers");
        QTest::addColumn<bool>("incierto");
        // The printer still inside the document: whether it will print is not known.
        QTest::newRow("mid-document") << int(CommandFault::Kind::SlowAnswer) << 3 << "in_flight" << 0 << true;
        // The printer idle with its counter moved: printed.
        QTest::newRow("closing command carried out")
            << int(CommandFault::Kind::SlowAnswer) << CommandFault::kCompletingCommand << "orphan" << 1 << false;
        // The printer idle, nothing printed: a definite failure.
        QTest::newRow("first command missed") << int(CommandFault::Kind::NoAnswer) << 1 << "pending" << 0 << false;
    }

    void deadlineEndsTheCompanion()
    {
        QFETCH(int, kind);
        QFETCH(int, at);
        QFETCH(QString, status);
        QFETCH(int, papers);
        QFETCH(bool, incierto);
        test::FiscalRigOptions options;
        // The deadline has to be shorter than the 6000 ms given to the fault below. At 2500 ms the
        // companion is stopped while a slow answer is still pending, whereas a longer deadline
        // would let it finish normally.
        options.runTimings.emitDeadline = 2500ms;
        test::FiscalRig rig(options);
        sim::FiscalPrinterFaults faults;
        faults.document.at = CommandFault { CommandFault::Kind(kind), at, 6000ms };
        rig.printer.setFaults(faults);

        const SaleEmissionInput input = sale(QStringLiteral("1000091"), kShortSale);
        const FiscalEmissionOutcome outcome = test::await(rig.station->emission().emitDocument(kHka, input));
        QCOMPARE(rowStatus(rig, input.clientUuid), status);
        QCOMPARE(papersOf(rig, input.documentNumber), papers);
        // papers is 0 or 1 and so also gives the number of emitted documents. Exactly one of the
        // two lists is filled: a printed sale reports no failure even though its companion ran out
        // of time.
        QCOMPARE(outcome.emittedDocuments.size(), papers);
        QCOMPARE(outcome.failures.size(), papers ? 0 : 1);
        if (!papers) {
            QCOMPARE(outcome.failures[0].incierto, incierto);
            QVERIFY(
                outcome.failures[0].message.startsWith(QStringLiteral("Tiempo de espera agotado con la impresora")));
        }
        // Only the uncertain case may tell the cashier that printing could not be confirmed. The
        // message then holds both parts, the timeout at its start and the open document at its
        // end.
        if (incierto) {
            QVERIFY2(outcome.failures[0].message.endsWith(QStringLiteral(
                         "No se pudo confirmar si el documento se imprimió (la impresora quedó con un documento "
                         "abierto y puede que todavía lo esté imprimiendo); quedó pendiente de verificación.")),
                qPrintable(outcome.failures[0].message));
        }
    }

    // Both kinds of request are refused for having no lines, and the empty command log of the
    // printer shows that the refusal comes before any contact with it.
    void invoiceWithoutLines()
    {
        test::FiscalRig rig;
        InvoiceEmissionRequest request;
        request.port = rig.port();
        const FiscalCommandResult result = test::await(rig.station->documents().emitInvoice(request));
        QVERIFY(!result.success);
        QCOMPARE(result.message, QStringLiteral("La factura no tiene líneas"));
        QVERIFY(result.commands.isEmpty());
        NoteEmissionRequest note;
        note.port = rig.port();
        QCOMPARE(test::await(rig.station->documents().emitFiscalNote(note)).message,
            QStringLiteral("La nota no tiene líneas"));
        QCOMPARE(rig.printer.commands().size(), 0);
    }

    void notes()
    {
        test::FiscalRigOptions options;
        options.igtfEnabled = true;
        options.igtfMedium = 1;
        options.printer.flags.insert(50, 1);
        test::FiscalRig rig(options);
        // The reference below leaves its last field empty, yet the iI* command must name a
        // machine. The serial stored here is the one expected in it.
        rig.station->store().setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        NoteEmissionRequest note;
        note.port = rig.port();
        note.reference = { QStringLiteral("1520"), QStringLiteral("14/03/2026"), {} };
        // The discount is applied before the lines enter the request, so the emission and the
        // noteTaxTotals check below work from the same lines.
        note.lines = { applyLineDiscount({ QStringLiteral("Acetaminofén"), {}, 2.35, 0.1, {}, 1, 0.16 }) };
        note.exchangeRateUsdBs = 40;
        // The 2 dollars stay in the request for both notes, so the presence or absence of a "220"
        // command depends only on the kind of note.
        note.fxPaidUsd = 2;

        // A credit note without an anchored foreign amount prints no foreign payment.
        const FiscalCommandResult credit = test::await(rig.station->documents().emitFiscalNote(note));
        QVERIFY2(credit.success, qPrintable(credit.message));
        // Credit notes have a counter of their own: the simulator starts at 31, so this one is 32,
        // whatever the invoice counter says.
        QCOMPARE(credit.invoiceNumber, 32);
        QVERIFY(credit.commands.contains(QStringLiteral("iI*Z1B8000001")));
        QVERIFY(!std::any_of(credit.commands.begin(), credit.commands.end(),
            [](const QString& c) { return c.startsWith(QStringLiteral("220")); }));
        QVERIFY(credit.notaBs);
        QCOMPARE(credit.notaBs->vatBs, noteTaxTotals(note.lines, 40).vatBs);

        // A debit note keeps its foreign payment.
        note.kind = NoteKind::Debit;
        const FiscalCommandResult debit = test::await(rig.station->documents().emitFiscalNote(note));
        QVERIFY2(debit.success, qPrintable(debit.message));
        QVERIFY(std::any_of(debit.commands.begin(), debit.commands.end(),
            [](const QString& c) { return c.startsWith(QStringLiteral("220")); }));

        // A refused note names the printer's codes.
        sim::FiscalPrinterFaults faults;
        // The fault hits the first command of the document, so the note fails at its start. The
        // request is the debit note that has just printed, which leaves the lack of paper as the
        // only difference.
        faults.document.at = CommandFault { CommandFault::Kind::PaperOut, 1, {} };
        rig.printer.setFaults(faults);
        const FiscalCommandResult refused = test::await(rig.station->documents().emitFiscalNote(note));
        QVERIFY(!refused.success);
        // Totals come only with a printed note, so a caller must check success before reading
        // notaBs.
        QVERIFY(!refused.notaBs);
        QVERIFY2(refused.message.endsWith(QStringLiteral(" (error HKA 4, status 0)")), qPrintable(refused.message));
    }
};

QTEST_GUILESS_MAIN(TestFiscalEmission)
#include "test_fiscal_emission.moc"
