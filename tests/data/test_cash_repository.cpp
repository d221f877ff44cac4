/*
 * Checks how a till works out its drawer without the server. Sale documents become drawer
 * movements, and the X report adds them to the last server snapshot and to the local ledger,
 * skipping what appears twice, to reach the expected cash. Sessions can be known by a local and a
 * server id, linked by a map, so rows written under either one belong to the same shift. The last
 * slots cover the rekeying of a session once uploaded and the queue of cash operations waiting to
 * be sent.
 */
#include "data/banknotes_repository.h"
#include "data/cash_repository.h"
#include "data/payment_methods_repository.h"
#include "repository_case.h"

#include <QJsonObject>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

namespace {

// Leaving out `bs` means the payment carries no bolívar amount. For cash in bolívares it is then
// derived from the document's rate, as the return test shows: 5 dollars at 40 give 200 Bs.
OfflineDrawerPayment pay(const QString& method, double usd, std::optional<double> bs = std::nullopt,
    const QString& terminal = {}, const QString& cardType = {})
{
    OfflineDrawerPayment p;
    p.paymentMethod = method;
    p.amountUsd = usd;
    p.amountBs = bs;
    p.posTerminalCode = terminal;
    p.cardType = cardType;
    return p;
}

// The creation time is fixed because a later test compares it with the time of a card charge.
// Tests for returns overwrite the type.
OfflineDrawerDocument sale(const QString& id, double totalUsd, double rate, QList<OfflineDrawerPayment> payments,
    const QString& session = u"ses-1"_s)
{
    OfflineDrawerDocument d;
    d.id = id;
    d.type = u"sale"_s;
    d.createdAt = u"2026-01-15T14:30:00Z"_s;
    d.cashSessionId = session;
    d.exchangeRateUsdBs = rate;
    d.totalUsd = totalUsd;
    d.payments = std::move(payments);
    return d;
}

// `qFuzzyCompare` uses a relative tolerance, which is of no use when one side is zero, and many
// expected amounts here are zero. Adding 1 to both sides avoids that.
bool sameMovement(const DrawerMovement& m, const QString& type, const QString& method, double usd, double bs)
{
    return m.type == type && m.paymentMethod == method && qFuzzyCompare(1 + m.amountUsd, 1 + usd)
        && qFuzzyCompare(1 + m.amountBs, 1 + bs);
}

} // namespace

class TestCashRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    QList<OfflineDrawerDocument> documents;
    // Ignores the session ids it is asked for and returns whatever `documents` holds at the time
    // of the call. Tests can fill the list late, and discarding documents of other sessions is
    // left to the code under test.
    OfflineDocumentsLoader loader = [this](const QStringList&) { return documents; };

    // The payload repeats the id the session was opened with, which lets the rekeying test tell
    // the stored payload from the row's current id.
    void openSession(const QString& id, const QString& terminal = u"caja-1"_s, double usd = 20, double bs = 400,
        const QString& syncStatus = u"synced"_s)
    {
        LocalCashSession s;
        s.id = id;
        s.terminalId = terminal;
        s.branchId = u"suc-1"_s;
        s.status = u"open"_s;
        s.openedAt = u"2026-01-15T12:00:00Z"_s;
        s.openingAmountUsd = usd;
        s.openingAmountBs = bs;
        s.payload = QJsonObject { { u"id"_s, id } };
        s.syncStatus = syncStatus;
        upsertLocalCashSession(db(), clock, s);
    }

    // `referenceId` ties a movement to an uploaded document and `clientUuid` to a ledger entry;
    // the merge test uses both to provoke duplicates.
    ServerCashMovement movement(const QString& id, const QString& type, const QString& method, double usd, double bs,
        const QString& referenceType = {}, const QString& referenceId = {}, const QString& clientUuid = {})
    {
        ServerCashMovement m;
        m.id = id;
        m.type = type;
        m.paymentMethod = method;
        m.amountUsd = usd;
        m.amountBs = bs;
        m.referenceType = referenceType;
        m.referenceId = referenceId;
        m.clientUuid = clientUuid;
        m.createdAt = u"2026-01-15T13:00:00Z"_s;
        return m;
    }

private slots:
    void init()
    {
        startAfresh();
        // Qt Test runs the slots on one object, so this member would otherwise carry the documents
        // of the previous test over.
        documents.clear();
    }

    // The X report's worked examples: a 7.50 sale paid with a 10 dollar bill at 40 Bs/USD, change 100 Bs.
    void changeGoesBackInTheMethodItLeft_data()
    {
        QTest::addColumn<std::optional<double>>("changeUsdGiven");
        QTest::addColumn<int>("movements");
        // The count is the payment plus the change movements: one when the whole change goes back
        // in dollars, two when part of it does.
        QTest::newRow("no dollars given back") << std::optional<double>() << 2;
        QTest::newRow("two dollars given back") << std::optional<double>(2.0) << 3;
    }

    void changeGoesBackInTheMethodItLeft()
    {
        QFETCH(std::optional<double>, changeUsdGiven);
        QFETCH(int, movements);
        // The change is 10 - 7.50 = 2.50 dollars, which at 40 is the 100 Bs recorded below.
        auto document = sale(u"v1"_s, 7.5, 40, { pay(u"EFECTIVO_USD"_s, 10) });
        document.changeBs = 100;
        document.changeUsdGiven = changeUsdGiven;
        const auto list = documentDrawerMovements(document, MethodKinds::builtIn());
        QCOMPARE(list.size(), movements);
        QVERIFY(sameMovement(list.at(0), u"sale"_s, u"EFECTIVO_USD"_s, 10, 0));
        // With no dollars recorded as given, the full 2.50 is taken from the method paid with.
        // With 2 dollars given, they cover 80 of the 100 Bs, and the other 20 Bs, half a dollar,
        // leave as bolívar cash.
        if (!changeUsdGiven) {
            QVERIFY(sameMovement(list.at(1), u"sale"_s, u"EFECTIVO_USD"_s, -2.5, 0));
        } else {
            QVERIFY(sameMovement(list.at(1), u"sale"_s, u"EFECTIVO_USD"_s, -2, 0));
            QVERIFY(sameMovement(list.at(2), u"sale"_s, u"EFECTIVO_BS"_s, -0.5, -20));
        }

        // The same through the stored session, with the methods as configured at the till.
        PaymentMethodRow usd;
        usd.id = u"m1"_s;
        usd.code = u"EFECTIVO_USD"_s;
        usd.label = u"Dólares"_s;
        usd.kind = u"efectivo"_s;
        usd.appliesIgtf = true;
        PaymentMethodRow bs = usd;
        bs.id = u"m2"_s;
        bs.code = u"EFECTIVO_BS"_s;
        bs.appliesIgtf = false;
        // Both methods are of the cash kind and differ in `appliesIgtf`. The totals below must
        // agree with what the built-in kinds gave above.
        replaceLocalPaymentMethods(db(), { usd, bs });
        openSession(u"ses-1"_s);
        documents = { document };
        const auto report = getLocalXReport(db(), clock, u"ses-1"_s, loader);
        QVERIFY(report);
        // Dollar cash nets 10 - 2.50 = 7.50, or 10 - 2 = 8 when two dollars were handed back.
        // Sales are 7.50 in both cases, since the remaining half dollar is booked under bolívar
        // cash.
        QCOMPARE(report->byMethod.value(u"EFECTIVO_USD"_s).totalUsd, changeUsdGiven ? 8.0 : 7.5);
        QCOMPARE(report->totals.salesUsd, 7.5);
        QCOMPARE(report->totals.movementCount, movements);
        // The opening amounts of 20 dollars and 400 Bs are added: 20 + 7.50 = 27.50 or 20 + 8 =
        // 28, and 400 or 400 - 20 = 380 Bs.
        QCOMPARE(report->totals.expectedUsd, changeUsdGiven ? 28.0 : 27.5);
        QCOMPARE(report->totals.expectedBs, changeUsdGiven ? 380.0 : 400.0);
        QCOMPARE(report->generatedAt, u"2026-01-15T14:00:00.000Z"_s);
        QVERIFY(report->offline);
    }

    void changeCases_data()
    {
        QTest::addColumn<OfflineDrawerDocument>("document");
        QTest::addColumn<QString>("changeMethod");
        QTest::addColumn<double>("changeUsd");
        QTest::addColumn<double>("changeBs");

        // Paid in bolívares: the change of 20 Bs is half a dollar at 40.
        auto bs = sale(u"v"_s, 9.5, 40, { pay(u"EFECTIVO_BS"_s, 10, 400.0) });
        bs.changeBs = 20;
        QTest::newRow("bolivares") << bs << u"EFECTIVO_BS"_s << -0.5 << -20.0;

        // Change by mobile payment as the cashier chose.
        auto rest = sale(u"v"_s, 7.5, 40, { pay(u"EFECTIVO_USD"_s, 10) });
        rest.changeBs = 100;
        // The chosen method replaces dollar cash as the one that bears the change, with its amount
        // in both currencies.
        rest.changeRestMethod = u"PAGO_MOVIL"_s;
        QTest::newRow("rest method chosen") << rest << u"PAGO_MOVIL"_s << -2.5 << -100.0;

        // Cash paid but the change not recorded in bolívares: the overpaid amount.
        auto unknown = sale(u"v"_s, 7.5, 40, { pay(u"EFECTIVO_USD"_s, 10) });
        // `changeBs` stays unset, so the change comes from 10 - 7.50 and its bolívar side is zero.
        QTest::newRow("change not recorded") << unknown << u"EFECTIVO_USD"_s << -2.5 << 0.0;
    }

    void changeCases()
    {
        QFETCH(OfflineDrawerDocument, document);
        QFETCH(QString, changeMethod);
        QFETCH(double, changeUsd);
        QFETCH(double, changeBs);
        const auto list = documentDrawerMovements(document, MethodKinds::builtIn());
        // The first movement is the payment; the second is the change, which is what the rows
        // describe.
        QCOMPARE(list.size(), 2);
        QVERIFY2(sameMovement(list.at(1), u"sale"_s, changeMethod, changeUsd, changeBs),
            qPrintable(u"%1 %2 %3"_s.arg(list.at(1).paymentMethod).arg(list.at(1).amountUsd).arg(list.at(1).amountBs)));
    }

    void returnsCreditsAndRounding()
    {
        // Amounts of a return come out negative. The credit payment moves nothing in the drawer,
        // so three payments give two movements, and although they add up to more than the total,
        // no change is produced.
        OfflineDrawerDocument ret = sale(u"d1"_s, 5, 40,
            { pay(u"EFECTIVO_BS"_s, 5), pay(u"CREDITO_FAVOR"_s, 1), pay(u"TDC"_s, 2, 80.0, u"POS1"_s) });
        ret.type = u"return"_s;
        auto list = documentDrawerMovements(ret, MethodKinds::builtIn());
        QCOMPARE(list.size(), 2);
        QVERIFY(sameMovement(list.at(0), u"return"_s, u"EFECTIVO_BS"_s, -5, -200));
        QVERIFY(sameMovement(list.at(1), u"return"_s, u"TDC"_s, -2, -80));
        // No card type was given, so it is taken from the method: TDC counts as credit.
        QCOMPARE(drawerMovementKey(list.at(1)), u"POS1|credito"_s);

        // Paid by mobile payment only: whatever was overpaid did not leave the drawer.
        QCOMPARE(
            documentDrawerMovements(sale(u"v"_s, 9, 40, { pay(u"PAGO_MOVIL"_s, 10) }), MethodKinds::builtIn()).size(),
            1);

        auto tiny = sale(u"v"_s, 1, 40, { pay(u"EFECTIVO_BS"_s, 1, 40.0) });
        // A rounding this small is dropped, while 0.3 Bs becomes an adjustment with no dollar
        // amount.
        tiny.changeRoundingBs = 0.0005;
        QCOMPARE(documentDrawerMovements(tiny, MethodKinds::builtIn()).size(), 1);
        tiny.changeRoundingBs = 0.3;
        list = documentDrawerMovements(tiny, MethodKinds::builtIn());
        QCOMPARE(list.size(), 2);
        QVERIFY(sameMovement(list.at(1), u"adjustment"_s, u"EFECTIVO_BS"_s, 0, 0.3));
    }

    // Money is rounded half up on its binary value, as everywhere at the till: -0.125 Bs is -0.12, not -0.13.
    void negativeHalvesRoundUp()
    {
        auto doc = sale(u"v"_s, 1, 40, { pay(u"EFECTIVO_BS"_s, 1, 40.0) });
        // 0.125 is exact in binary, so this is a true half: -12.5 hundredths go up to -12.
        doc.changeRoundingBs = -0.125;
        const auto list = documentDrawerMovements(doc, MethodKinds::builtIn());
        QCOMPARE(list.at(1).amountBs, -0.12);
        const LocalXReport report
            = summarizeDrawerMovements({ { u"payout"_s, u"EFECTIVO_BS"_s, -0.125, -0.125, {}, {} } }, 0, 0);
        // The rounding has to be the same in the breakdown by method and in the totals.
        QCOMPARE(report.byMethod.value(u"EFECTIVO_BS"_s).totalBs, -0.12);
        QCOMPARE(report.totals.payoutsUsd, -0.12);
    }

    void cardKeys_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("cardType");
        QTest::addColumn<QString>("key");
        // A valid card type wins over the method, so TDD with "credito" is credit. With an empty
        // or unknown type the method decides: TDC is credit and TDD is debit.
        QTest::newRow("debit chosen") << u"TDD"_s << u"debito"_s << u"POS1|debito"_s;
        QTest::newRow("credit chosen") << u"TDD"_s << u"credito"_s << u"POS1|credito"_s;
        QTest::newRow("unknown type on TDC") << u"TDC"_s << QString() << u"POS1|credito"_s;
        QTest::newRow("unknown type on TDD") << u"TDD"_s << u"otro"_s << u"POS1|debito"_s;
    }

    void cardKeys()
    {
        QFETCH(QString, method);
        QFETCH(QString, cardType);
        QFETCH(QString, key);
        QCOMPARE(drawerMovementKey({ u"sale"_s, method, 1, 40, u"POS1"_s, cardType }), key);
        // Without a terminal code the card type plays no part and the key is the plain method.
        QCOMPARE(drawerMovementKey({ u"sale"_s, method, 1, 40, {}, cardType }), method);
    }

    // Snapshot, documents and ledger are merged without counting anything twice.
    void reportMergesSnapshotDocumentsAndLedger()
    {
        openSession(u"srv-1"_s, u"caja-1"_s, 10, 0);
        // Links the local id to the server's, so what was noted under loc-1 has to appear in the
        // report of srv-1.
        rememberSessionId(db(), clock, u"loc-1"_s, u"srv-1"_s);
        // m0 is not counted as a movement, because the session's opening amount already holds
        // those 10 dollars. m1 refers to a document that the loader also returns, and m2 shares
        // its client id with a ledger entry.
        guardarFotoDeLaGaveta(db(), clock, u"srv-1"_s,
            { movement(u"m0"_s, u"opening"_s, u"EFECTIVO_USD"_s, 10, 0),
                movement(u"m1"_s, u"sale"_s, u"EFECTIVO_USD"_s, 5, 0, u"sale_ticket"_s, u"v-subida"_s),
                movement(u"m2"_s, u"deposit"_s, u"EFECTIVO_BS"_s, 1, 40, {}, {}, u"dep-1"_s),
                movement(u"m3"_s, u"adjustment"_s, u"EFECTIVO_BS"_s, -0.5, -20) });
        // The same deposit as m2 in the snapshot; counting both would make deposits 2 dollars
        // instead of 1.
        anotarEnLaGaveta(db(), clock, u"loc-1"_s, { u"dep-1"_s, u"deposit"_s, u"EFECTIVO_BS"_s, 1, 40 });
        anotarEnLaGaveta(db(), clock, u"loc-1"_s, { u"pay-1"_s, u"payout"_s, u"EFECTIVO_USD"_s, -2, 0 });
        anotarEnLaGaveta(db(), clock, u"srv-1"_s, { u"nd-1"_s, u"debit_note"_s, u"EFECTIVO_USD"_s, 3, 0 });
        // Noting the same id again must change nothing: the debit note stays at 3, not 99.
        anotarEnLaGaveta(db(), clock, u"srv-1"_s, { u"nd-1"_s, u"debit_note"_s, u"EFECTIVO_USD"_s, 99, 0 });
        anotarEnLaGaveta(db(), clock, u"srv-1"_s,
            { u"abono-1"_s, u"receivable_payment"_s, u"TDD"_s, 4, 160, u"POS1"_s, u"debito"_s });
        // The first sale is already in the snapshot as m1, the second was stored under the local
        // id and counts, and the third belongs to another session.
        documents = { sale(u"v-subida"_s, 5, 40, { pay(u"EFECTIVO_USD"_s, 5) }, u"srv-1"_s),
            sale(u"v-offline"_s, 6, 40, { pay(u"EFECTIVO_USD"_s, 6) }, u"loc-1"_s),
            sale(u"v-otra"_s, 50, 40, { pay(u"EFECTIVO_USD"_s, 50) }, u"otra-sesion"_s) };

        const auto report = getLocalXReport(db(), clock, u"srv-1"_s, loader);
        QVERIFY(report);
        // Snapshot m1, m2, m3; the offline sale; the payout, the debit note and the payment on account.
        QCOMPARE(report->totals.movementCount, 7);
        QCOMPARE(report->totals.salesUsd, 14.0); // 5 + 6 + the debit note's 3
        QCOMPARE(report->totals.depositsUsd, 1.0);
        QCOMPARE(report->totals.payoutsUsd, -2.0);
        QCOMPARE(report->totals.adjustmentsUsd, -0.5);
        QCOMPARE(report->totals.receivablePaymentsUsd, 4.0);
        // Dollar cash is 5 from the snapshot, 6 from the offline sale, 3 from the debit note and
        // -2 from the payout: four movements, 12 dollars.
        QCOMPARE(report->byMethod.value(u"EFECTIVO_USD"_s).count, 4);
        QCOMPARE(report->byMethod.value(u"EFECTIVO_USD"_s).totalUsd, 12.0);
        // 40 from the deposit less the adjustment of 20.
        QCOMPARE(report->byMethod.value(u"EFECTIVO_BS"_s).totalBs, 20.0);
        QCOMPARE(report->byMethod.value(u"POS1|debito"_s).totalBs, 160.0);
        // Opening plus cash: 10 + 12 = 22 dollars and 0 + 20 = 20 Bs. The 160 Bs charged on POS1
        // are not cash and stay out.
        QCOMPARE(report->totals.expectedUsd, 22.0);
        QCOMPARE(report->totals.expectedBs, 20.0);

        // Here the opening amounts are passed in directly, giving 1 + 12 and 5 + 20.
        const DrawerExpected expected = expectedDrawerCash(report->byMethod, 1, 5);
        QCOMPARE(expected.expectedUsd, 13.0);
        QCOMPARE(expected.expectedBs, 25.0);

        // An unknown session gives no report at all, not one full of zeros.
        QCOMPARE(getLocalXReport(db(), clock, u"no-existe"_s, loader), std::nullopt);

        // Asked by the local id, the list still finds the ledger payment noted under srv-1, on
        // POS1. The charge of zero on POS3 is dropped, and the sale keeps its own creation time.
        const auto charges = cobrosConPuntoDelTurno(db(), u"loc-1"_s, [](const QStringList&) {
            return QList<OfflineDrawerDocument> { sale(
                u"v9"_s, 2, 40, { pay(u"TDD"_s, 2, 80.0, u"POS2"_s), pay(u"TDD"_s, 0, 0.0, u"POS3"_s) }, u"loc-1"_s) };
        });
        QCOMPARE(charges.size(), 2);
        QCOMPARE(charges.at(0).punto, u"POS2"_s);
        QCOMPARE(charges.at(0).at, u"2026-01-15T14:30:00Z"_s);
        QCOMPARE(charges.at(1).punto, u"POS1"_s);
    }

    void methodKindsFallBackToTheBuiltInSets()
    {
        const MethodKinds empty = loadMethodKinds(db());
        QVERIFY(empty.foreignCurrency.contains(u"ZELLE"_s));
        QVERIFY(empty.cash.contains(u"EFECTIVO_BS"_s));
        // Even without the table the built-in kinds are returned and no error reaches the caller.
        temp().execRaw(u"DROP TABLE payment_methods;"_s);
        QVERIFY(loadMethodKinds(db()).foreignCurrency.contains(u"EFECTIVO_EUR"_s));
    }

    // A failed refresh leaves the previous snapshot: the count never sees the session empty.
    void snapshotIsReplacedInOneTransaction()
    {
        guardarFotoDeLaGaveta(db(), clock, u"s1"_s, { movement(u"a"_s, u"sale"_s, u"EFECTIVO_BS"_s, 1, 40) });
        guardarFotoDeLaGaveta(db(), clock, u"s2"_s, { movement(u"z"_s, u"sale"_s, u"EFECTIVO_BS"_s, 1, 40) });
        QList<ServerCashMovement> many;
        // The new snapshot does not include row "a", so a count of 80 and not 81 proves that the
        // old one was removed first.
        for (int i = 0; i < 80; ++i)
            many.append(movement(u"b%1"_s.arg(i), u"sale"_s, u"EFECTIVO_BS"_s, 1, 40));
        guardarFotoDeLaGaveta(db(), clock, u"s1"_s, many);
        QCOMPARE(db().select(u"SELECT id FROM server_cash_movements WHERE session_id = 's1'"_s).size(), 80);

        test::failInsertsInto(temp(), u"server_cash_movements"_s, u"id"_s, u"roto"_s);
        // "c" is valid and goes before the failing row, so both the removal of the 80 rows and the
        // insert of "c" have to be undone.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            guardarFotoDeLaGaveta(db(), clock, u"s1"_s,
                { movement(u"c"_s, u"sale"_s, u"EFECTIVO_BS"_s, 1, 40),
                    movement(u"roto"_s, u"sale"_s, u"EFECTIVO_BS"_s, 1, 40) }));
        QCOMPARE(db().select(u"SELECT id FROM server_cash_movements WHERE session_id = 's1'"_s).size(), 80);
        // Replacing the snapshot of s1 must not touch another session's.
        QCOMPARE(db().select(u"SELECT id FROM server_cash_movements WHERE session_id = 's2'"_s).size(), 1);

        // Amounts may come as text and are converted; a JSON null counts as zero.
        const auto fromServer = serverCashMovementFromJson(QJsonObject { { u"id"_s, u"x"_s },
            { u"amountUsd"_s, u"12.5"_s }, { u"amountBs"_s, QJsonValue() }, { u"type"_s, u"sale"_s } });
        QCOMPARE(fromServer.amountUsd, 12.5);
        QCOMPARE(fromServer.amountBs, 0.0);
    }

    void sessionIsOnePerTerminalAndIsRekeyedWhenUploaded()
    {
        openSession(u"loc-1"_s, u"caja-1"_s, 20, 400, u"pending"_s);
        recordCashBills(db(),
            { NewCashBill { u"b1"_s, u"loc-1"_s, {}, {}, {}, {}, u"USD"_s, 20, {}, u"in"_s, u"opening"_s, {}, {}, {},
                {}, u"caja-1"_s } });
        // Marks the bill as uploaded, so the NULL checked below can only come from the rekeying.
        db().execute(u"UPDATE cash_bills SET synced_at = '2026-01-15 13:00:00'"_s);
        QCOMPARE(findLocalCashSessionByTerminal(db(), u"caja-1"_s)->syncStatus, u"pending"_s);

        // The row takes the server's id while its payload keeps the old one. The bill moves to
        // srv-1 and loses its upload mark, so it will be sent again under the new session.
        markLocalCashSessionSynced(db(), clock, u"loc-1"_s, u"srv-1"_s);
        const auto session = findLocalCashSessionByTerminal(db(), u"caja-1"_s);
        QCOMPARE(session->id, u"srv-1"_s);
        QCOMPARE(session->syncStatus, u"synced"_s);
        QCOMPARE(session->payload.value(u"id"_s).toString(), u"loc-1"_s);
        QCOMPARE(resolveSessionId(db(), u"loc-1"_s), u"srv-1"_s);
        const auto bill = db().select(u"SELECT cash_session_id, synced_at FROM cash_bills"_s).first();
        QCOMPARE(bill.value(u"cash_session_id"_s).toString(), u"srv-1"_s);
        QVERIFY(bill.value(u"synced_at"_s).isNull());
        // The session's own id goes first, followed by the local one that maps to it.
        QCOMPARE(sessionAliases(db(), u"srv-1"_s), (QStringList { u"srv-1"_s, u"loc-1"_s }));

        // A till holds one session, so opening srv-2 on caja-1 displaces srv-1.
        openSession(u"srv-2"_s, u"caja-1"_s);
        QCOMPARE(findLocalCashSessionById(db(), u"srv-1"_s), std::nullopt);
        QCOMPARE(findLocalCashSessionByTerminal(db(), u"caja-1"_s)->id, u"srv-2"_s);
        clearLocalCashSession(db(), u"caja-1"_s);
        QCOMPARE(findLocalCashSessionByTerminal(db(), u"caja-1"_s), std::nullopt);
        // The map outlives the session.
        QCOMPARE(resolveSessionId(db(), u"loc-1"_s), u"srv-1"_s);

        // A later mapping replaces the earlier one. Mapping an id to itself, or from an empty id,
        // is ignored, so the table ends with one row.
        rememberSessionId(db(), clock, u"loc-1"_s, u"srv-9"_s);
        rememberSessionId(db(), clock, u"igual"_s, u"igual"_s);
        rememberSessionId(db(), clock, {}, u"srv-8"_s);
        QCOMPARE(resolveSessionId(db(), u"loc-1"_s), u"srv-9"_s);
        QCOMPARE(db().select(u"SELECT * FROM session_id_map"_s).size(), 1);
    }

    void cashOperationQueue()
    {
        enqueuePendingCashOp(db(), clock,
            { u"op-open"_s, u"open"_s, u"caja-1"_s, u"suc-1"_s, QJsonObject { { u"openingAmountUsd"_s, 20 } },
                u"loc-1"_s });
        QVERIFY(aperturaSinSubir(db(), u"loc-1"_s));
        QVERIFY(!aperturaSinSubir(db(), u"loc-2"_s));
        // Repeating a client id is an error and does not overwrite the queued operation.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            enqueuePendingCashOp(db(), clock, { u"op-open"_s, u"open"_s, u"caja-1"_s, u"suc-1"_s, {}, u"loc-1"_s }));

        // Gives the opening an earlier time than the rest, so that it is the first in the list
        // read below.
        clock.advance(std::chrono::seconds(5));
        enqueuePendingCashOp(db(), clock,
            { u"op-abono"_s, u"receivable_payment"_s, u"caja-1"_s, u"suc-1"_s,
                QJsonObject { { u"customerId"_s, u"cli-1"_s }, { u"amountUsd"_s, 10.12345 } }, u"loc-1"_s });
        enqueuePendingCashOp(db(), clock,
            { u"op-abono2"_s, u"receivable_payment"_s, u"caja-1"_s, u"suc-1"_s,
                QJsonObject { { u"customerId"_s, u"cli-1"_s }, { u"amountUsd"_s, 5 } }, u"loc-1"_s });
        enqueuePendingCashOp(db(), clock,
            { u"op-abono3"_s, u"receivable_payment"_s, u"caja-1"_s, u"suc-1"_s,
                QJsonObject { { u"customerId"_s, u"cli-2"_s }, { u"amountUsd"_s, 7 } }, u"loc-1"_s });
        // An unreadable payload adds nothing to the sum and does not make it fail, so cli-2 comes
        // to zero.
        db().execute(u"UPDATE pending_cash_ops SET payload_json = 'roto' WHERE client_uuid = 'op-abono3'"_s);
        // 10.12345 + 5 = 15.12345, rounded to four decimals.
        QCOMPARE(sumUnsyncedReceivablePaymentsUsd(db(), u"cli-1"_s), 15.1235);
        QCOMPARE(sumUnsyncedReceivablePaymentsUsd(db(), u"cli-2"_s), 0.0);

        markCashOpSyncing(db(), u"op-open"_s);
        // While it is being sent the opening still counts as not uploaded, and so it does after a
        // failure; that ends when it is marked as synced.
        QVERIFY(aperturaSinSubir(db(), u"loc-1"_s));
        // The stored error is cut to 500 characters, and this one attempt is counted.
        markCashOpFailed(db(), u"op-open"_s, QString(900, u'e'));
        auto ops = listPendingCashOps(db());
        QCOMPARE(ops.size(), 4);
        QCOMPARE(ops.first().clientUuid, u"op-open"_s);
        QCOMPARE(ops.first().syncStatus, u"failed"_s);
        QCOMPARE(ops.first().syncAttempts, 1);
        QCOMPARE(ops.first().lastError.size(), 500);
        QCOMPARE(ops.first().payloadJson, u"{\"openingAmountUsd\":20}"_s);
        QVERIFY(aperturaSinSubir(db(), u"loc-1"_s));

        // Going back to the queue also clears the error text.
        devolverOperacionALaCola(db(), u"op-open"_s);
        ops = listPendingCashOps(db());
        QCOMPARE(ops.first().syncStatus, u"pending"_s);
        QVERIFY(ops.first().lastError.isNull());
        markCashOpSynced(db(), u"op-open"_s);
        QVERIFY(!aperturaSinSubir(db(), u"loc-1"_s));
        // A synced operation leaves the list, so three of the four remain.
        QCOMPARE(listPendingCashOps(db()).size(), 3);
    }

    void aperturaSinSubirCarriesItsMessage()
    {
        const AperturaSinSubirError error;
        QCOMPARE(error.message(), u"La apertura de este turno todavía no subió."_s);
        // The message has an accented letter, so `what()` must return it as UTF-8 for the two
        // texts to match.
        QCOMPARE(QString::fromUtf8(error.what()), error.message());
    }
};

QTEST_GUILESS_MAIN(TestCashRepository)
#include "test_cash_repository.moc"
