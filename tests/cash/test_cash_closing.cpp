/*
 * Drives CashClosing through the close of a shift whose change bill was guessed wrong.
 * shiftWithBills builds the bill journal, closingOf turns it into a counted and distributed
 * ClosingInput, and the small SQL helpers then read what the close left in cash_bills. The order
 * under test is: the server takes the close or it is queued, then the bill destinations are
 * written, and a write that did not happen stays pending until finishPendingBills. The remaining
 * tests cover the comparison of declared against expected amounts, the closing ticket and the
 * lines that set the count against the recorded stock.
 */
#include "cash_fixture.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_closing.h"
#include "cash/moment_text.h"
#include "cash/pending_float.h"
#include "core/chained_error.h"
#include "data/banknotes_repository.h"
#include "data/settings_repository.h"
#include "receipt_printer_rig.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// One pattern serves both the injected refusal and serverCloses, so the fault and the count refer
// to the same endpoint.
const QString kClosePath = u"/api/v1/cash-sessions/{id}/close"_s;

// A shift with three $20 bills in (A and B at the opening, C from a sale) and one $20 handed out as
// change: the system guessed it was C.
struct Shift
{
    // The ids are those of the journal rows: a, b and c are bills that came in, and change is the
    // row of the $20 that went out.
    CashSession session;
    QString a, b, c, change;
};

Shift shiftWithBills(CashFixture& f)
{
    Shift shift;
    // 4000 cents are the two $20 recorded just below, so the opening amount and its bills agree.
    shift.session = await(f.cash().openCashSession(f.openingOf(4000, 0))).session;
    const auto opening
        = billsFromCounts(USD, { { 20, u"2"_s } }, shift.session.id, {}, { { 20, { u"A1"_s, u"B1"_s } } });
    // The opening bills have to be recorded before the sale: the ids further down are picked by
    // position, and another order would swap A, B and C.
    data::recordCashBills(f.db(), opening);
    SaleBills sale;
    sale.bills = { { 20, u"C1"_s } };
    sale.cashSessionId = shift.session.id;
    sale.clientUuid = u"venta-1"_s;
    data::recordCashBills(f.db(), billsFromSale(sale));
    // Entries come back here as A1, B1, C1, which is what at(0), at(1) and at(2) rely on.
    const auto bills = data::billetesDelTurno(f.db(), shift.session.id, USD).entradas;
    shift.a = bills.at(0).id;
    shift.b = bills.at(1).id;
    shift.c = bills.at(2).id;
    PayoutBills payout;
    // The exit names C as its source and `sistema` as the chooser. A close may correct such a
    // guess, and the tests look for exactly that change. It needs shift.c, so the payout can be
    // built only after the entries were read back.
    payout.salen = { { 20, ChosenBy::sistema, shift.c, u"C1"_s } };
    payout.cashSessionId = shift.session.id;
    payout.reason = BillReason::change;
    data::recordCashBills(f.db(), billsFromPayout(payout));
    shift.change = data::billetesDelTurno(f.db(), shift.session.id, USD).salidas.first().id;
    return shift;
}

// The count: two $20 (A is the one missing) and a $10 nobody recorded, kept as float; B goes to the safe.
ClosingInput closingOf(CashFixture& f, const Shift& shift)
{
    // The declared 5000 cents match the count: 2 x $20 + 1 x $10 = $50. Candidates are read from
    // the journal at the moment of the call, so this has to run after shiftWithBills and before
    // the close rewrites the exit.
    ClosingInput input;
    input.session = shift.session;
    input.request = f.closingOf(shift.session.id, 5000).payload;
    input.candidates = closingCandidates(USD, data::billetesDelTurno(f.db(), shift.session.id, USD));
    input.counts.usd = { { 20, u"2"_s }, { 10, u"1"_s } };
    ManualChoices manual;
    // Three $20 came in and one went out, so two must remain, as counted. Marking A as `noEsta`
    // while C is still in the drawer says that the bill handed out was A, and the exit has to move
    // from C to A.
    manual.estados
        = { { shift.a, BillState::noEsta }, { shift.b, BillState::cajaFuerte }, { shift.c, BillState::fondo } };
    // A counted bill without a journal row has no id, so its destination is keyed by currency and
    // face.
    manual.sinRegistro = { { u"USD:10"_s, BillState::fondo } };
    // The distribution needs candidates, counts and manual choices together, so it comes last. It
    // is computed before close() is called and travels inside the input.
    input.reparto = distributeBills(input.candidates, input.counts, manual);
    return input;
}

qint64 closeRows(CashFixture& f, const QString& sessionId)
{
    // Rows with reason `close` are the destinations written by a closing. Zero means that nothing
    // was written yet, and a number above three for this shift would mean that they were written
    // twice.
    return f.count(u"SELECT COUNT(*) FROM cash_bills WHERE cash_session_id = ? AND reason = 'close'"_s, { sessionId });
}

QString exitSource(CashFixture& f, const QString& exitId)
{
    // Source and chooser are joined into one text, such as "<id of A>:cierre", so a single
    // comparison catches a change in either. first() needs the exit row to exist.
    return f.db()
        .select(u"SELECT from_bill_id || ':' || chosen_by FROM cash_bills WHERE id = ?"_s, { exitId })
        .first()
        .first()
        .toString();
}

QStringList floatSerials(CashFixture& f)
{
    // Each bill becomes "face:serial". The found $10 has no serial and reads "10:", so an
    // unexpected serial would show up as well.
    QStringList serials;
    for (const auto& bill : data::fondoPendienteLocal(f.db(), f.terminalId))
        serials << u"%1:%2"_s.arg(bill.denomination).arg(bill.serial);
    return serials;
}

int serverCloses(CashFixture& f)
{
    return f.http().count("POST", kClosePath);
}

} // namespace

class TestCashClosing : public QObject
{
    Q_OBJECT

private slots:
    void arqueoComparesInIntegerUnits()
    {
        // The euro entry carries 20.0 as its dollar value, and PAGO_MOVIL carries both 10 dollars
        // and 365.5 bolívares. The 365.5 is what the declared text is built from.
        XReport report;
        // In cents 50.004 becomes 5000, equal to the one $50 counted, so the row is square.
        // Comparing the doubles directly would report a shortage.
        report.totals.expectedUsd = 50.004;
        report.totals.expectedBs = 1000;
        report.byMethod.insert(u"EFECTIVO_EUR"_s, { 1, 20.0, 0 });
        report.byMethod.insert(u"PAGO_MOVIL"_s, { 3, 10, 365.5 });
        report.byMethod.insert(u"ZELLE"_s, { 1, 12.5, 0 });
        ArqueoInput input;
        input.report = report;
        input.usd = { { 50, u"1"_s } };
        input.eur = { { 20, u"1"_s } };
        input.declaredBs = u"1000,00"_s;
        // Both texts are taken from expectedText, so these two rows are square by construction.
        // The second half of the test then overwrites ZELLE to force a difference.
        input.declaredOther = { { u"PAGO_MOVIL"_s, expectedText(u"PAGO_MOVIL"_s, input) },
            { u"ZELLE"_s, expectedText(u"ZELLE"_s, input) } };
        QCOMPARE(input.declaredOther.value(u"PAGO_MOVIL"_s), u"365.50"_s);

        auto rows = arqueoRows(input);
        QStringList codes;
        for (const auto& row : rows)
            codes << row.code;
        // The three cash rows come first, in the order dollars, euros, bolívares, followed by the
        // other methods of the report.
        QCOMPARE(codes,
            (QStringList { u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"ZELLE"_s }));
        QVERIFY(rows.at(0).square()); // 0.004 short
        QVERIFY(!rows.at(1).declared); // no euro rate
        QCOMPARE(differenceLine(rows.at(1)), u"Efectivo (€): no se pudo calcular (falta tasa €)"_s);
        QVERIFY(rows.at(2).square() && rows.at(3).square() && rows.at(4).square());
        // The request leaves out the euro amount that could not be converted, since sending zero
        // would look like a declared zero. The bills themselves still go: one $50 and one €20 give
        // the two denominations.
        auto request = closeRequestOf(input, rows, u"cajero-1"_s, u"  "_s, { u"sup"_s, u"t"_s }, u"now"_s);
        QVERIFY(!request.declaredByMethod.contains(u"EFECTIVO_EUR"_s));
        QCOMPARE(request.closingDeclaredUsd, Cents(5000));
        QCOMPARE(request.declaredByMethod.value(u"PAGO_MOVIL"_s), Cents(36550));
        QCOMPARE(request.cashDenominations.size(), 2);

        // 50.006 rounds to 5001 cents against 5000 counted, so the difference is -1 cent. Together
        // with 50.004 above, this pins down the rounding on both sides of the half cent.
        report.totals.expectedUsd = 50.006;
        input.report = report;
        input.usdRate = 40;
        // With both rates the euros convert through bolívares: 20 x 44 / 40 = $22, or 2200 cents.
        // Against the $20 expected that is a surplus.
        input.eurRate = 44;
        // 10 declared against 12.5 expected makes the last row short.
        input.declaredOther.insert(u"ZELLE"_s, u"10"_s);
        rows = arqueoRows(input);
        QVERIFY(!rows.at(0).square());
        QCOMPARE(differenceLine(rows.at(0)), u"Efectivo ($): "_s + formatForeign(USD, -1) + u" · faltante"_s);
        QCOMPARE(rows.at(1).declaredDisplay, formatForeign(EUR, 2000) + u" ≈ "_s + formatForeign(USD, 2200));
        QVERIFY(differenceLine(rows.at(1)).endsWith(u" · sobrante"_s)); // $22 against $20
        QVERIFY(differenceLine(rows.at(4)).endsWith(u" · faltante"_s));
        QVERIFY(!allSquare(rows));
        request = closeRequestOf(input, rows, u"cajero-1"_s, u"x"_s, { u"sup"_s, u"t"_s }, u"now"_s);
        // Converted euros are declared in dollar cents, 2200, and not as the 2000 euro cents that
        // were counted.
        QCOMPARE(request.declaredByMethod.value(u"EFECTIVO_EUR"_s), Cents(2200));
    }

    // Online: the exit is re-pointed and the destinations written after the server took the close; the
    // float is what the next opening receives.
    void onlineCloseWritesTheBillsOnlyAfterTheClose()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        int uploads = 0;
        // The hooks are positional. Just the second is set here, the one that starts the uploads,
        // and the close has to work with the others empty.
        CashClosing closing(f.cash(), { {}, [&uploads] { ++uploads; }, {} });
        const auto result = await(closing.close(closingOf(f, shift)));

        QVERIFY(result.outcome.online);
        QCOMPARE(result.notice, u"Sesión cerrada"_s);
        QCOMPARE(serverCloses(f), 1);
        // Both parts of the exit change: the source goes from C to A, and the chooser from
        // `sistema` to `cierre`.
        QCOMPARE(exitSource(f, shift.change), shift.a + u":cierre"_s);
        QCOMPARE(closeRows(f, shift.session.id), 3); // B to the safe, C and the found $10 as float
        QCOMPARE(floatSerials(f), (QStringList { u"20:C1"_s, u"10:"_s }));
        // The float is C's $20 plus the found $10, 3000 cents. B is left out because it goes to
        // the safe.
        QCOMPARE(result.fondoUsd, Cents(3000));
        QVERIFY(!result.billsPending);
        QCOMPARE(uploads, 1);
        // Once the bills are written the stored plan must be gone. A missing setting and an empty
        // list both count as nothing pending.
        QCOMPARE(data::getLocalSetting(f.db(), kClosingBillsKey).value_or(u"[]"_s), u"[]"_s);
    }

    void aRefusedCloseWritesNoBills()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        // The server answers 422 with a message of its own, and that text must reach the caller
        // unchanged through ChainedError.
        f.http().injectFault("POST", kClosePath,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Sin permiso para cerrar"_s } }));
        int papers = 0;
        CashClosing::Hooks hooks;
        // The hook counts papers and reports success, so a ticket printed despite the refusal
        // would show in the count.
        hooks.printTicket = [&papers](fiscal::TicketDocument) -> QCoro::Task<payments::PrintOutcome> {
            ++papers;
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        CashClosing closing(f.cash(), hooks);
        // If close() did not throw, the message would stay empty and the comparison below would
        // fail, so no separate check for the exception is needed.
        QString message;
        try {
            await(closing.close(closingOf(f, shift)));
        } catch (const ChainedError& error) {
            message = error.message();
        }
        QCOMPARE(message, u"Sin permiso para cerrar"_s);
        QCOMPARE(papers, 0);
        QCOMPARE(closeRows(f, shift.session.id), 0);
        QCOMPARE(exitSource(f, shift.change), shift.c + u":sistema"_s);
        // The returned number is how many closings still wait for their bills. The plan is stored
        // even though the server refused, but it must not be applied while the shift is open.
        QCOMPARE(closing.finishPendingBills(), 1); // kept until that shift really closes

        auto noCashier = closingOf(f, shift);
        // Without a cashier the error is the till's own constant and not the server's refusal
        // text, which tells the two failures apart.
        noCashier.request.cashierUserId.clear();
        message.clear();
        try {
            await(closing.close(noCashier));
        } catch (const ChainedError& error) {
            message = error.message();
        }
        QCOMPARE(message, CAJERO_NO_AUTENTICADO);
    }

    // The closing ticket goes to the receipt printer once the close went through, laid out under the
    // branch's header: each row expected against declared, the bills' destinations and the signature.
    void theClosingTicketReachesTheReceiptPrinter()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        ReceiptPrinterRig printers(f.db(), f.clock, f.branchId);
        const fiscal::DocumentPrinter raw = printers.documents();
        sim::PrintSink& sink = printers.sink;
        QList<fiscal::TicketDocument> papers;
        CashClosing::Hooks hooks;
        // The wrapper keeps a copy of the document before handing it to the real printer. The
        // bytes that reach the sink can then be compared with a layout of that same document.
        hooks.printTicket = [&papers, raw](fiscal::TicketDocument document) {
            papers << document;
            return raw(document);
        };
        // The subtitle holds a local time, so the zone is fixed to match the momentText call in
        // the expectation.
        hooks.zone = Clock::caracas();
        CashClosing closing(f.cash(), hooks);

        auto input = closingOf(f, shift);
        ArqueoInput count;
        count.usd = input.counts.usd;
        count.declaredBs = u"0"_s;
        // $50 counted against an expected 0 leaves the dollar row off balance, which is what
        // brings the `CIERRE CON DESCUADRE` note onto the paper.
        input.rows = arqueoRows(count); // no report: $50 against nothing expected
        input.cashierName = u"María González"_s;
        input.request.notes = u"Billete roto"_s;
        const auto result = await(closing.close(input));
        QVERIFY(result.outcome.online);
        // The job is waited for, up to 20 seconds, before the sink is read. Calling jobs().first()
        // earlier could find an empty list.
        QVERIFY(sink.waitForJobs(1, 20s));
        QCOMPARE(papers.size(), 1);
        const auto& paper = papers.first();
        QCOMPARE(sink.jobs().first(), ReceiptPrinterRig::laidOut(paper));

        QCOMPARE(paper.title, u"CIERRE DE CAJA"_s);
        QCOMPARE(paper.subtitle, u"María González · "_s + momentText(f.clock.now(), Clock::caracas()));
        QStringList rows;
        for (const auto& row : paper.rows)
            rows << row.label + u" = "_s + row.value;
        // The two last rows come from the distribution and not from the count: C and the $10 stay
        // as float, 3000 cents, and B goes to the safe, 2000 cents. Together they are the $50
        // declared.
        QCOMPARE(rows,
            (QStringList { u"Apertura USD = "_s + formatForeign(USD, 4000), u"Apertura Bs = Bs. 0,00"_s,
                u"Efectivo ($) = "_s + formatForeign(USD, 0) + u" / "_s + formatForeign(USD, 5000),
                u"Efectivo (Bs) = Bs. 0,00 / Bs. 0,00"_s,
                u"Divisa que queda de fondo = "_s + formatForeignSummary(3000, 0),
                u"Divisa a la caja fuerte = "_s + formatForeignSummary(2000, 0) }));
        // QVERIFY leaves the test on failure, so the highlight is not dereferenced when it is
        // absent.
        QVERIFY(paper.highlight);
        QCOMPARE(paper.highlight->label, u"Declarado en efectivo"_s);
        QCOMPARE(paper.highlight->value, formatForeign(USD, 5000));
        QCOMPARE(paper.highlight->sub, u"Bs. 0,00"_s);
        QCOMPARE(paper.notes,
            (QStringList { u"Cada renglon: esperado / declarado."_s,
                u"CIERRE CON DESCUADRE. Autorizado por supervisor."_s, u"Nota: Billete roto"_s,
                u"Firma del cajero: ______________________"_s }));
    }

    // After the confirmation the counted bills are set against the journal's stock.
    void billsAgainstTheJournal_data()
    {
        // Each row gives the dollar count, the recorded stock, whether a euro pile was counted
        // too, and the exact lines expected.
        QTest::addColumn<CountMap>("counted");
        QTest::addColumn<CountMap>("stock");
        QTest::addColumn<bool>("euros");
        QTest::addColumn<QStringList>("lines");
        const QString drift = u"Esto no es plata que falte: si los totales cuadran, el dinero está. Significa que el "
                              u"inventario de billetes se desfasó durante el turno, y es de ahí que el vuelto decide "
                              u"qué puede dar. Puede cerrar igual, pero conviene anotarlo."_s;
        // With no stock and nothing counted there is nothing to compare, so not even the line that
        // says both agree appears.
        QTest::newRow("no stock, nothing counted") << CountMap {} << CountMap {} << false << QStringList {};
        QTest::newRow("as recorded")
            << CountMap { { 20, u"2"_s } } << CountMap { { 20, u"2"_s } } << false
            << QStringList { u"El desglose por billete coincide con lo que el sistema tenía registrado."_s };
        QTest::newRow("drifted") << CountMap { { 20, u"1"_s }, { 10, u"1"_s } } << CountMap { { 20, u"2"_s } } << false
                                 << QStringList { u"Los billetes no son los que el sistema esperaba"_s,
                                        u"$20: contó 1, esperaba 2 (-1) · $10: contó 1, esperaba 0 (+1)"_s, drift };
        // The dollars agree here, but one euro bill without a record is enough to replace the
        // agreement line with the warning. Just the face that differs is listed.
        QTest::newRow("euros too") << CountMap { { 20, u"2"_s } } << CountMap { { 20, u"2"_s } } << true
                                   << QStringList { u"Los billetes no son los que el sistema esperaba"_s,
                                          u"€50: contó 1, esperaba 0 (+1)"_s, drift };
    }

    void billsAgainstTheJournal()
    {
        QFETCH(CountMap, counted);
        QFETCH(CountMap, stock);
        QFETCH(bool, euros);
        QFETCH(QStringList, lines);
        std::optional<CountedAndStock> eur;
        // The euro side is one €50 counted against an empty stock, hence "contó 1, esperaba 0
        // (+1)". When the optional is empty, euros take no part.
        if (euros)
            eur = CountedAndStock { { { 50, u"1"_s } }, {} };
        QCOMPARE(billsVsJournalLines({ counted, stock }, eur), lines);
    }

    // A failed write of the destinations keeps them for the next try.
    void destinationsThatFailAreRetried()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        // The trigger aborts inserts into cash_bills, so it has to be created after
        // shiftWithBills, which needs to insert there itself.
        f.db().execute(
            u"CREATE TEMP TRIGGER no_bills BEFORE INSERT ON cash_bills BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"_s);
        CashClosing closing(f.cash(), {});
        const auto result = await(closing.close(closingOf(f, shift)));
        QVERIFY(result.outcome.online);
        // The close stands although its bills failed: the server already took it, so the failure
        // is reported as pending work and not as an error.
        QVERIFY(result.billsPending);
        QCOMPARE(closeRows(f, shift.session.id), 0);
        // The re-pointing goes with the rows: all or nothing.
        QCOMPARE(exitSource(f, shift.change), shift.c + u":sistema"_s);

        // With the trigger gone the retry succeeds and returns 0, meaning none pending. The second
        // call below must find nothing to do: three rows stay three.
        f.db().execute(u"DROP TRIGGER no_bills"_s);
        QCOMPARE(closing.finishPendingBills(), 0);
        QCOMPARE(closeRows(f, shift.session.id), 3);
        QCOMPARE(exitSource(f, shift.change), shift.a + u":cierre"_s);
        QCOMPARE(closing.finishPendingBills(), 0);
        QCOMPARE(closeRows(f, shift.session.id), 3);
    }

    // Offline, and the till stops between the close and the bills: after the restart the bills are
    // written once and the close goes up once.
    void offlineCloseSurvivesAStopAndGoesUpOnce()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        // The connection is cut after the shift was opened online, so just the close has to wait
        // in the queue.
        f.offline();
        {
            // The third hook returning true makes the close end before the bills are written. The
            // inner block destroys this CashClosing before the restart, so what survives can come
            // from the database alone.
            CashClosing closing(f.cash(), { {}, {}, [] { return true; } });
            const auto result = await(closing.close(closingOf(f, shift)));
            QVERIFY(!result.outcome.online);
            QCOMPARE(closeRows(f, shift.session.id), 0);
        }
        f.restart();
        // The settings download at the start never replaces what the till keeps for itself.
        data::replaceLocalSettings(f.db(), f.clock, { { kClosingBillsKey, u"[]"_s }, { u"igtf_pct"_s, u"3"_s } });
        CashClosing closing(f.cash(), {});
        // The next opening writes them before it offers the float.
        PendingFloatContext opening { f.db(), f.backend.client, [&closing] { closing.finishPendingBills(); } };
        // loadPendingFloat runs the hook first, so the float it offers already includes bills that
        // were still unwritten when the till stopped.
        const auto offered = await(loadPendingFloat(opening, f.terminalId));
        QStringList serials;
        for (const auto& bill : offered)
            serials << u"%1:%2"_s.arg(bill.denomination).arg(bill.serial);
        QCOMPARE(serials, (QStringList { u"20:C1"_s, u"10:"_s }));
        QCOMPARE(closeRows(f, shift.session.id), 3);
        QCOMPARE(floatSerials(f), (QStringList { u"20:C1"_s, u"10:"_s }));
        // The plan was consumed by the opening, so repeated calls return 0 and add no rows.
        QCOMPARE(closing.finishPendingBills(), 0);
        QCOMPARE(closing.finishPendingBills(), 0);
        QCOMPARE(closeRows(f, shift.session.id), 3);

        f.offline(false);
        // Two uploads in a row check that a close already delivered is not sent again: the server
        // must have seen exactly one.
        f.upload();
        f.upload();
        QCOMPARE(serverCloses(f), 1);
        QVERIFY(!f.books().sessions.first().open);
        QVERIFY(!f.cash().hasQueuedClose(f.terminalId));
    }

    void offlineNotice()
    {
        CashFixture f;
        const auto shift = shiftWithBills(f);
        f.offline();
        CashClosing closing(f.cash(), {});
        const auto result = await(closing.close(closingOf(f, shift)));
        QCOMPARE(result.notice, u"Caja cerrada sin conexión. Se enviará al servidor cuando vuelva la conexión."_s);
        QCOMPARE(result.noticeSeconds, 6);
        // Being offline does not delay the bills. Without the stop hook the three rows are written
        // as soon as the close is queued.
        QCOMPARE(closeRows(f, shift.session.id), 3);
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so the generated .moc has to be
// included at the end of that same file.
QTEST_GUILESS_MAIN(TestCashClosing)
#include "test_cash_closing.moc"
