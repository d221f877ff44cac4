/*
 * Follows a cash deposit or payout from the form to its traces. checkMovement decides whether the
 * form can go, movementRequest builds what is sent, and registrarMovimiento sends or queues it,
 * records the bills, prints the voucher and posts the notice. The Movement struct stands in for
 * the surroundings of that flow and keeps its uploads, papers and notices, so a test can also
 * check that something did not happen. The first tests need just a form and a shift, and the later
 * ones run against the fixture's database and server.
 */
#include "cash_fixture.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_movement.h"
#include "core/notices.h"
#include "receipt_printer_rig.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// "20:2,5:1" as a count map.
CountMap counts(const QString& text)
{
    // An empty text gives an empty map because empty parts are skipped. The count stays text, as
    // it would be when typed.
    CountMap map;
    for (const auto& part : text.split(u',', Qt::SkipEmptyParts))
        map.insert(part.section(u':', 0, 0).toInt(), part.section(u':', 1, 1));
    return map;
}

XReport reportWith(double expectedBs, double expectedUsd)
{
    XReport report;
    report.totals.expectedBs = expectedBs;
    report.totals.expectedUsd = expectedUsd;
    return report;
}

// The flow's outside world: the notices, a count of the uploads started, and a receipt printer that keeps
// every paper (the raw path has its own test below).
struct Movement
{
    // Members are initialised in the order of their declaration. notices is therefore declared
    // before context, which is built from it.
    explicit Movement(CashFixture& f)
        : notices(f.clock)
        , context { f.cash(), notices }
    {
        // Both callbacks capture `this`, so a Movement has to stay where it was built: a copy
        // would go on counting into the old object.
        context.startCashUploads = [this] { ++uploads; };
        context.printTicket = [this](fiscal::TicketDocument document) -> QCoro::Task<payments::PrintOutcome> {
            papers.append(document);
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        context.zone = Clock::caracas();
    }

    MovementResult run(const MovementForm& form, const MovementShift& shift)
    {
        // Waits for the whole flow to finish, so uploads, papers and notices can be read right
        // after run() returns.
        return await(registrarMovimiento(context, form, shift));
    }

    QStringList texts() const
    {
        QStringList list;
        for (const auto& notice : notices.all())
            list.append(notice.text);
        return list;
    }

    Notices notices;
    MovementContext context;
    int uploads = 0;
    QList<fiscal::TicketDocument> papers;
};

QString openShift(CashFixture& f, cash::Cents usd = 10000, cash::Cents bs = 100000)
{
    // The defaults, 10000 and 100000 cents, are the same $100 and Bs 1000 that shiftOf gives as
    // the opening, there in whole units.
    return await(f.cash().openCashSession(f.openingOf(usd, bs))).session.id;
}

MovementShift shiftOf(const QString& id, std::optional<double> rate = 36.5)
{
    // No report is set, so checks fall back on the opening amounts unless a test adds one. An
    // empty rate stands for a till that knows no exchange rate.
    MovementShift shift;
    shift.sessionId = id;
    shift.openingBs = 1000;
    shift.openingUsd = 100;
    shift.rate = rate;
    shift.cashierUserId = u"supervisor-1"_s;
    return shift;
}

} // namespace

class TestCashMovement : public QObject
{
    Q_OBJECT

private slots:
    void decidesWhetherItCanGo_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("method");
        // The two notations share one column, and the method of the row decides which field of the
        // form the text goes to.
        QTest::addColumn<QString>("amount"); // bolívares typed, or "face:count,..." for dollars
        QTest::addColumn<QString>("stock");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("expectedBs"); // below 0: no report at hand
        QTest::addColumn<QString>("overText");
        QTest::addColumn<bool>("canRegister");

        const QString payout = MovementType::payout;
        const QString deposit = MovementType::deposit;
        const QString bs = MovementMethod::bolivares;
        const QString usd = MovementMethod::dolares;
        const QString reason = u"Barrido a caja fuerte"_s;
        // 1000 requested against 999.99 expected is one full cent over, so the payout is refused
        // with the available amount in the text.
        QTest::newRow("a cent more than the drawer")
            << payout << bs << u"1000"_s << QString() << reason << 36.5 << 999.99
            << u"No puede retirar más de lo que hay en bolívares (Bs 999,99)."_s << false;
        // 999.999 rounds to 100000 cents, the same as the amount typed, so nothing is over.
        // Together with the row above this fixes the comparison at whole cents.
        QTest::newRow("a thousandth more is rounding")
            << payout << bs << u"1000"_s << QString() << reason << 36.5 << 999.999 << QString() << true;
        // With a negative expectedBs no report is attached, and the limit becomes the opening of
        // Bs 1000, which 1000.01 exceeds.
        QTest::newRow("without a report the opening stands")
            << payout << bs << u"1000.01"_s << QString() << reason << 36.5 << -1.0
            << u"No puede retirar más de lo que hay en bolívares (Bs 1.000,00)."_s << false;
        QTest::newRow("a deposit is never over")
            << deposit << bs << u"50000"_s << QString() << reason << 36.5 << 10.0 << QString() << true;
        // There is no text for this refusal: overText stays empty while canRegister is false, so a
        // caller cannot rely on the text alone.
        QTest::newRow("bolívares need a rate")
            << deposit << bs << u"100"_s << QString() << reason << 0.0 << 10.0 << QString() << false;
        // Dollars are checked face by face and not by total. Two $20 are refused because the
        // drawer holds just one, whatever the $5 bills add up to.
        QTest::newRow("two $20 with one in the drawer")
            << payout << usd << u"20:2"_s << u"20:1,5:3"_s << reason << 36.5 << 0.0
            << u"No hay esos billetes en la gaveta: falta $20."_s << false;
        // Both faces fall short, 2 against 1 and 4 against 3, and the text switches to the plural.
        QTest::newRow("short of two faces") << payout << usd << u"20:2,5:4"_s << u"20:1,5:3"_s << reason << 36.5 << 0.0
                                            << u"No hay esos billetes en la gaveta: faltan $20, $5."_s << false;
        QTest::newRow("bills the drawer has")
            << payout << usd << u"20:1,5:3"_s << u"20:1,5:3"_s << reason << 36.5 << 0.0 << QString() << true;
        QTest::newRow("dollars go without a rate")
            << deposit << usd << u"50:1"_s << QString() << reason << 0.0 << 0.0 << QString() << true;
        // The reason is measured without its surrounding blanks, so " ab " has two letters and is
        // too short.
        QTest::newRow("a reason of two letters")
            << deposit << bs << u"100"_s << QString() << u" ab "_s << 36.5 << 10.0 << QString() << false;
        QTest::newRow("nothing typed") << deposit << usd << QString() << QString() << reason << 36.5 << 0.0 << QString()
                                       << false;
    }

    void decidesWhetherItCanGo()
    {
        QFETCH(QString, type);
        QFETCH(QString, method);
        QFETCH(QString, amount);
        QFETCH(QString, stock);
        QFETCH(QString, reason);
        QFETCH(double, rate);
        QFETCH(double, expectedBs);
        MovementForm form;
        form.type = type;
        form.method = method;
        if (method == MovementMethod::dolares)
            form.counts = counts(amount);
        else
            form.bolivares = amount;
        form.stock = counts(stock);
        form.reason = reason;
        MovementShift shift = shiftOf(u"s"_s, rate);
        // A negative value leaves the report empty, which is a different case from a report that
        // expects zero.
        if (expectedBs >= 0)
            shift.report = reportWith(expectedBs, 0);

        const MovementCheck check = checkMovement(form, shift);
        QTEST(check.overText, "overText");
        // The flag and the text must agree in each row: a withdrawal over the limit has an
        // explanation, and nothing else sets one.
        QCOMPARE(check.overWithdrawal, !check.overText.isEmpty());
        QTEST(check.canRegister, "canRegister");
    }

    void linesTheDialogShows()
    {
        // The untouched form is a deposit in bolívares. 3650 / 36.5 = $100, and without a rate the
        // hint says so instead of showing a number.
        MovementForm form;
        form.bolivares = u"3650"_s;
        QCOMPARE(checkMovement(form, shiftOf(u"s"_s)).hint, u"≈ $100,00"_s);
        QCOMPARE(checkMovement(form, shiftOf(u"s"_s, std::nullopt)).hint, u"Sin tasa"_s);
        form.type = MovementType::payout;
        QCOMPARE(checkMovement(form, shiftOf(u"s"_s)).availableLine, u"Disponible en la pila: Bs 1.000,00"_s);

        form.method = MovementMethod::dolares;
        // 50 + 2 x 1 = $52, and 52 x 36.5 = Bs 1898, the two figures of the hint.
        form.counts = counts(u"50:1,1:2"_s);
        form.stock = counts(u"50:2,20:1"_s);
        const auto check = checkMovement(form, shiftOf(u"s"_s));
        QCOMPARE(check.hint, u"Total: $52,00 · ≈ Bs 1.898,00"_s);
        QCOMPARE(check.stockLine, u"En la gaveta: 2×$50 · 1×$20"_s);
        // The outgoing list has one entry for each bill and not one for each face, so the two $1
        // appear separately.
        QCOMPARE(check.outgoing, (QList<double> { 50, 1, 1 }));
        form.stock.clear();
        QCOMPARE(checkMovement(form, shiftOf(u"s"_s)).stockLine, u"En la gaveta: ningún billete"_s);
    }

    void theRequestAsSent()
    {
        MovementForm form;
        form.bolivares = u"3650"_s;
        // The blanks around the reason are removed before it is sent as notes.
        form.reason = u"  Fondo de cambio  "_s;
        auto request = movementRequest(form, shiftOf(u"s"_s));
        QCOMPARE(request.type, MovementType::deposit);
        QCOMPARE(request.paymentMethod, u"EFECTIVO_BS"_s);
        // The two amounts use different units: amountUsd is in dollars, 100.0, while amountBs is
        // in cents, so Bs 3650 travels as 365000.
        QCOMPARE(request.amountUsd, 100.0);
        QCOMPARE(request.amountBs, 365000);
        QCOMPARE(request.exchangeRateUsed, std::optional(36.5));
        QCOMPARE(request.notes, u"Fondo de cambio"_s);
        QCOMPARE(request.cashierUserId, u"supervisor-1"_s);

        form.type = MovementType::payout;
        // A payout is the same movement with both signs turned. The form keeps positive amounts,
        // and the sign comes from the type.
        request = movementRequest(form, shiftOf(u"s"_s));
        QCOMPARE(request.amountUsd, -100.0);
        QCOMPARE(request.amountBs, -365000);

        form.bolivares = u"100"_s; // 2.7397260... dollars: four decimals
        QCOMPARE(movementRequest(form, shiftOf(u"s"_s)).amountUsd, -2.7397);

        form.type = MovementType::deposit;
        form.method = MovementMethod::dolares;
        form.counts = counts(u"50:1,1:2"_s);
        // A dollar movement needs no rate: its bolívar amount is 0 and the rate stays unset,
        // instead of going out as zero.
        request = movementRequest(form, shiftOf(u"s"_s, std::nullopt));
        QCOMPARE(request.paymentMethod, u"EFECTIVO_USD"_s);
        QCOMPARE(request.amountUsd, 52.0);
        QCOMPARE(request.amountBs, 0);
        QVERIFY(!request.exchangeRateUsed);
    }

    void aDollarDepositRecordsEachBill()
    {
        CashFixture f;
        Movement movement(f);
        const QString shift = openShift(f);
        MovementForm form;
        form.method = MovementMethod::dolares;
        form.counts = counts(u"50:1,1:2"_s);
        // The serial has blanks around it to show that they are trimmed. The two $1 get none,
        // which is allowed.
        form.serials = { { 50, { u" QA1 "_s } } };
        form.reason = u"Fondo de cambio"_s;
        const auto result = movement.run(form, shiftOf(shift));
        // The error text is passed as the failure message, so a refusal explains itself in the
        // test output.
        QVERIFY2(result.registered, qPrintable(result.error));
        QVERIFY(result.online);

        const auto sent = f.bodies("POST", u"/v1/cash-sessions/{id}/movements"_s).first();
        QCOMPARE(sent.value(u"amountUsd"_s).toDouble(), 52.0);
        QCOMPARE(sent.value(u"amountBs"_s).toDouble(), 0.0);
        // rowid gives the order of insertion, so the first row is the $50, the one with a serial.
        const auto rows = f.db().select(
            u"SELECT denomination, direction, reason, notes, serial, cash_session_id FROM cash_bills ORDER BY rowid"_s);
        // One row for each bill: one $50 and two $1 make three. The shift opened by openShift
        // added no bill rows of its own.
        QCOMPARE(rows.size(), 3);
        for (const auto& row : rows) {
            QCOMPARE(row.value(u"direction"_s).toString(), BillDirection::in);
            QCOMPARE(row.value(u"reason"_s).toString(), BillReason::movement);
            QCOMPARE(row.value(u"notes"_s).toString(), u"Fondo de cambio"_s);
            QCOMPARE(row.value(u"cash_session_id"_s).toString(), shift);
        }
        QCOMPARE(rows.first().value(u"serial"_s).toString(), u"QA1"_s);
        QCOMPARE(movement.uploads, 1);
        QCOMPARE(movement.texts(), QStringList { u"Carga de efectivo registrado."_s });

        QCOMPARE(movement.papers.size(), 1);
        const auto& paper = movement.papers.first();
        QCOMPARE(paper.title, u"CARGA DE EFECTIVO"_s);
        // Rows are read by position: index 1 is the method and index 2 the reason.
        QCOMPARE(paper.rows.at(1).value, u"Efectivo ($)"_s);
        QCOMPARE(paper.rows.at(2).value, u"Fondo de cambio"_s);
        QCOMPARE(paper.highlight->label, u"Ingresa a la gaveta"_s);
        QCOMPARE(paper.highlight->value, u"$52,00"_s);
        QCOMPARE(
            paper.notes, (QStringList { u"Entrega: ______________________"_s, u"Recibe:  ______________________"_s }));
    }

    // The bills that leave are the ones picked, then the drawer's oldest.
    void aDollarPayoutTakesTheDrawersBills()
    {
        CashFixture f;
        Movement movement(f);
        const QString shift = openShift(f);
        // Two bills of the same face can be told apart by their id alone, which is what makes the
        // choice of bill visible below.
        data::recordCashBills(
            f.db(), billsFromCounts(USD, counts(u"20:2"_s), shift, {}, { { 20, { u"OLD"_s, u"NEW"_s } } }));
        MovementForm form;
        form.type = MovementType::payout;
        form.method = MovementMethod::dolares;
        form.counts = counts(u"20:2"_s);
        // Stock and drawer have to be read after the bills were recorded and before the movement
        // runs: the check uses the counts, and the choice uses the individual bills.
        form.stock = stockToCounts(data::getBillStock(f.db(), shift), USD);
        form.drawer = data::billetesEnGaveta(f.db(), shift, USD);
        // The newer bill is picked on purpose. Going by age alone would take at(0) first, so the
        // order of the rows below shows that the pick comes first.
        form.picked = { form.drawer.at(1).id };
        form.reason = u"Barrido de divisa"_s;
        QVERIFY(movement.run(form, shiftOf(shift)).registered);

        // The picked bill leaves as `cajero`. The second $20 was requested but not picked, so the
        // flow fills it with the remaining bill and marks it `sistema`.
        const auto out = f.db().select(u"SELECT from_bill_id, chosen_by, serial, notes FROM cash_bills "
                                       "WHERE direction = 'out' ORDER BY rowid"_s);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).value(u"from_bill_id"_s).toString(), form.drawer.at(1).id);
        QCOMPARE(out.at(0).value(u"chosen_by"_s).toString(), ChosenBy::cajero);
        QCOMPARE(out.at(1).value(u"from_bill_id"_s).toString(), form.drawer.at(0).id);
        QCOMPARE(out.at(1).value(u"chosen_by"_s).toString(), ChosenBy::sistema);
        QCOMPARE(out.at(1).value(u"notes"_s).toString(), u"Barrido de divisa"_s);
        // Both bills that came in are now matched by an exit, so no stock is left for the shift.
        QVERIFY(data::getBillStock(f.db(), shift).isEmpty());
        QCOMPARE(movement.papers.first().title, u"RETIRO DE EFECTIVO"_s);
        QCOMPARE(movement.papers.first().highlight->label, u"Sale de la gaveta"_s);
    }

    void offlineItIsQueuedAndStillPrinted()
    {
        CashFixture f;
        Movement movement(f);
        const QString shift = openShift(f);
        // The shift is opened while still online, so the movement is the one thing left to queue.
        f.offline();
        MovementForm form;
        form.type = MovementType::payout;
        form.bolivares = u"365"_s;
        form.reason = u"Pago a proveedor"_s;
        const auto result = movement.run(form, shiftOf(shift));
        QVERIFY(result.registered);
        QVERIFY(!result.online);
        QCOMPARE(movement.texts(), QStringList { u"Retiro encolado — se sube al reconectar."_s });
        // The movement waits as one row in cash_ledger. cash_bills stays empty because a bolívar
        // movement has no individual bills.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger WHERE session_id = ?"_s, { shift }), 1);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills"_s), 0);
        // Starting an upload makes no sense without a connection, so the counter stays at zero
        // while the voucher is still printed.
        QCOMPARE(movement.uploads, 0);
        QCOMPARE(movement.papers.first().highlight->value, u"Bs. 365,00"_s);
    }

    void refusedMovementsLeaveNoTrace()
    {
        CashFixture f;
        Movement movement(f);
        const QString shift = openShift(f);
        MovementForm form;
        form.method = MovementMethod::dolares;
        form.counts = counts(u"20:1"_s);
        // Two letters are too few for a reason, so this attempt fails with MOTIVO_CORTO before any
        // fault is set up.
        form.reason = u"ok"_s;
        QCOMPARE(movement.run(form, shiftOf(shift)).error, MOTIVO_CORTO);

        form.reason = u"Fondo de cambio"_s;
        f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/movements"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Turno cerrado"_s } }));
        QCOMPARE(movement.run(form, shiftOf(shift)).error, u"Turno cerrado"_s);
        // The 422 has to be cleared first, so that the next attempt meets the 409.
        f.http().clearFaults();
        f.http().injectFault(
            "POST", u"/api/v1/cash-sessions/{id}/movements"_s, sim::Fault::withStatus(409, QJsonObject {}));
        // The 409 comes with an empty body, so there is no server text to pass on. The result must
        // still carry some error, because a caller tells failure by it.
        QVERIFY(!movement.run(form, shiftOf(shift)).error.isEmpty());

        // The checks come after all three refusals, so one pass covers them together: no bill, no
        // queued row, no paper, no notice and no upload. An answer that refuses is not treated
        // like a lost connection, which would have queued the movement.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills"_s), 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger"_s), 0);
        QVERIFY(movement.papers.isEmpty());
        QVERIFY(movement.texts().isEmpty());
        QCOMPARE(movement.uploads, 0);
    }

    // The voucher goes through the till's one receipt printer, under the branch's header; a station
    // without a printer gets its one answer.
    void theVoucherReachesTheReceiptPrinter()
    {
        CashFixture f;
        const QString shift = openShift(f);
        Movement movement(f);
        ReceiptPrinterRig printers(f.db(), f.clock, f.branchId);
        // This replaces the recording callback, so movement.papers stays empty and the paper has
        // to be read from the printer's sink.
        movement.context.printTicket = printers.documents();

        MovementForm form;
        form.bolivares = u"100"_s;
        form.reason = u"Fondo de cambio"_s;
        QVERIFY(movement.run(form, shiftOf(shift)).error.isEmpty());
        QVERIFY(printers.sink.waitForJobs(1, 20s));
        // The voucher is built again from the same form, the amount 100 and the fixture's clock.
        // The bytes can match just because that clock, and not the system's, supplies the printed
        // moment.
        const auto paper = movementVoucher(form, 100, f.clock.now(), Clock::caracas());
        QCOMPARE(printers.sink.jobs().first(), ReceiptPrinterRig::laidOut(paper));
        QVERIFY(printers.sink.jobs().first().contains("J-31234567-8"));
        QVERIFY(printers.sink.jobs().first().contains("Valencia, Carabobo"));

        // A rig built with `false` has no printer. The call still returns an outcome, marked as
        // failed with NO_RECEIPT_PRINTER, and does not throw.
        ReceiptPrinterRig nowhere(f.db(), f.clock, f.branchId, false);
        QCOMPARE(await(nowhere.documents()(paper)), (payments::PrintOutcome { false, payments::NO_RECEIPT_PRINTER }));
    }
};

// The guiless main starts a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCashMovement)
#include "test_cash_movement.moc"
