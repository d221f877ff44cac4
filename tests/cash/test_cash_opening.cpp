/*
 * Drives the opening of a cash shift from the filled-in form to its traces on the server, in the
 * local database and on screen. The pure planning step is tested on its own for refusals and
 * amounts. The whole flow then runs against the fixture's simulated server, through a context
 * whose callbacks only record that they were called. An opening goes from the form to a plan, to
 * one request, and then to one cash_bills row per physical bill. The tests read back both ends, so
 * they also fix the conversion from cents in the request to currency units in the body.
 */
#include "cash_fixture.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_opening.h"
#include "core/notices.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Without the "/api" prefix, as the fixture's bodies() takes it. The HTTP simulator's count() and
// injectFault() need the full path, so those calls add the prefix.
const QString kOpenPath = u"/v1/cash-sessions/open"_s;

// Without a permission list the record has no "permissions" key at all, while an empty list writes
// an empty array. Both cases must stay distinct, because the permission test covers them
// separately.
SessionUser userWith(
    const QString& role, const std::optional<QStringList>& permissions, const QString& id = u"cajero-1"_s)
{
    QJsonObject record { { u"id"_s, id }, { u"role"_s, QJsonObject { { u"name"_s, role } } } };
    if (permissions)
        record.insert(u"permissions"_s, QJsonArray::fromStringList(*permissions));
    return { record };
}

// Has "cash.open", so by default an opening gets past the permission check, and a test about
// refusal must pass another user.
SessionUser cashier()
{
    return userWith(u"cajero"_s, QStringList { u"pos.sell"_s, u"cash.open"_s });
}

// What the opening's flow is handed, with every outside call counted.
struct Opening
{
    // The callbacks capture this, so an Opening must stay where it was built: a copy's callbacks
    // would still write to the first object. The context takes notices in its initializer, which
    // is why notices is declared before it.
    explicit Opening(CashFixture& f)
        : notices(f.clock)
        , context { f.cash(), notices }
    {
        context.startCashUploads = [this] { ++uploads; };
        context.lastBootstrapAt = [this] { return lastDownload; };
        context.openFirstDownload = [this](const QString& branch, const QString& terminal) {
            firstDownloads.append(branch + u'/' + terminal);
        };
        // The strings come by value because a coroutine copies its parameters into its own frame.
        // References could outlive the caller's strings once the task suspends.
        context.backgroundDownload = [this](QString branch, QString terminal) -> QCoro::Task<> {
            backgroundDownloads.append(branch + u'/' + terminal);
            co_return;
        };
    }

    // Waits for the whole flow, so a test can check the database and the counters right after it.
    OpeningResult open(CashFixture& f, const OpeningForm& form, std::optional<SessionUser> user = cashier())
    {
        // The target takes the terminal before the branch, whereas the recorded downloads read
        // branch/terminal.
        return await(abrirJornada(context, form, { f.terminalId, f.branchId, user }));
    }

    QStringList texts() const
    {
        QStringList list;
        for (const auto& notice : notices.all())
            list.append(notice.text);
        return list;
    }

    Notices notices;
    CashOpeningContext context;
    // Set by default, so the till counts as already downloaded and an opening takes the background
    // download. A test resets it to reach the first-download path.
    std::optional<QString> lastDownload = u"2026-01-15 13:00:00"_s;
    int uploads = 0;
    QStringList firstDownloads;
    QStringList backgroundDownloads;
};

// The float the last closing left: a $50 (serial F50) and a $20.
QList<PendingFloatBill> twoFloatBills()
{
    return { { u"close-50"_s, u"old"_s, USD, 50, u"F50"_s, u"2026-01-14T22:00:00.000Z"_s },
        { u"close-20"_s, u"old"_s, USD, 20, QString(), u"2026-01-14T22:00:00.000Z"_s } };
}

// Counts every row, whatever its shift, so bills recorded without a session are seen too.
qint64 billRows(CashFixture& f)
{
    return f.count(u"SELECT COUNT(*) FROM cash_bills"_s);
}

} // namespace

class TestCashOpening : public QObject
{
    Q_OBJECT

private slots:
    // A missing permission list grants nothing: only the administrator opens without "cash.open".
    void whoMayOpen_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("hasList");
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<bool>("may");
        QTest::newRow("administrator, no list") << u"administrador"_s << false << QStringList() << true;
        QTest::newRow("cash.open") << u"cajero"_s << true << QStringList { u"cash.open"_s } << true;
        QTest::newRow("no list at all") << u"cajero"_s << false << QStringList() << false;
        QTest::newRow("a list without it") << u"cajero"_s << true << QStringList { u"pos.sell"_s } << false;
        // A role other than the administrator's gives no right by itself: the supervisor also
        // needs the permission in the list.
        QTest::newRow("an empty list") << u"supervisor"_s << true << QStringList() << false;
    }

    void whoMayOpen()
    {
        QFETCH(QString, role);
        QFETCH(bool, hasList);
        QFETCH(QStringList, permissions);
        QFETCH(bool, may);
        // When hasList is false the permissions column is ignored, and the user record is built
        // without the key.
        const auto user = userWith(role, hasList ? std::optional(permissions) : std::nullopt);
        QCOMPARE(mayOpenCashSession(user), may);
        // Nobody signed in is refused, whatever the row says about roles.
        QVERIFY(!mayOpenCashSession(std::nullopt));
    }

    // The form starts with several faults at once, and each step mends just the one reported. The
    // next refusal then shows which check follows: unanswered bills, missing explanation, negative
    // bolívares, and last the absent cashier.
    void refusalsInTheScreensOrder()
    {
        OpeningForm form;
        form.fondo = twoFloatBills();
        form.bolivares = u"-5"_s;
        const OpeningTarget nobody { u"T1"_s, u"B1"_s, std::nullopt };
        QCOMPARE(planOpening(form, nobody, {}).refusal,
            u"Falta decir si están 2 billetes del fondo que dejó el cierre anterior."_s);
        // Every bill now has an answer, but one is noEsta, so the plan asks for the note next.
        form.answers = { { u"close-50"_s, FloatAnswer::esta }, { u"close-20"_s, FloatAnswer::noEsta } };
        QCOMPARE(planOpening(form, nobody, {}).refusal,
            u"Escriba en «Qué pasó con los billetes que faltan» por qué no están."_s);
        form.missingNote = u"Se los llevó el encargado"_s;
        QCOMPARE(planOpening(form, nobody, {}).refusal, BS_NEGATIVO);
        form.bolivares = u"abc"_s; // not a number: 0
        QCOMPARE(planOpening(form, nobody, {}).refusal, SIN_CAJERO_AUTENTICADO);
        const auto plan = planOpening(form, { u"T1"_s, u"B1"_s, cashier() }, u"2026-01-15T14:00:00.000Z"_s);
        QVERIFY(plan.refusal.isEmpty());
        QCOMPARE(plan.request.openingAmountBs, 0);
        // In cents: only the $50 answered esta counts, giving 5000. The $20 answered noEsta adds
        // nothing.
        QCOMPARE(plan.request.openingAmountUsd, 5000);
    }

    // The float answered bill by bill plus what is counted: one request, then every bill in one go.
    void opensOnlineWithTheFloatAndTheCount()
    {
        CashFixture f;
        Opening opening(f);
        OpeningForm form;
        form.fondo = twoFloatBills();
        form.answers = { { u"close-50"_s, FloatAnswer::esta }, { u"close-20"_s, FloatAnswer::noEsta } };
        form.missingNote = u" Se los llevó el encargado "_s;
        // One counted $20 on top of the $50 kept from the float makes the 70.0 expected in the
        // body. Two €10 bills make 20.0. The spaces around the serial and the notes are there to
        // prove they are trimmed.
        form.usd = { { 20, u"1"_s } };
        form.usdSerials = { { 20, { u" AB1 "_s } } };
        form.eur = { { 10, u"2"_s } };
        form.bolivares = u"150.5"_s;
        form.notes = u"  Turno de la mañana "_s;

        const OpeningResult result = opening.open(f, form);
        QVERIFY2(result.opened, qPrintable(result.error));
        QVERIFY(result.online);
        QCOMPARE(result.sessionId, f.books().sessions.first().id);

        const auto body = f.bodies("POST", kOpenPath).first();
        QCOMPARE(body.value(u"cashierUserId"_s).toString(), u"cajero-1"_s);
        QCOMPARE(body.value(u"openingAmountUsd"_s).toDouble(), 70.0);
        QCOMPARE(body.value(u"openingAmountEur"_s).toDouble(), 20.0);
        QCOMPARE(body.value(u"openingAmountBs"_s).toDouble(), 150.5);
        // The cashier's own note comes first, then the sum missing from the float and its
        // explanation, each trimmed before joining.
        QCOMPARE(body.value(u"notes"_s).toString(),
            u"Turno de la mañana · Faltaron del fondo anterior: $20. Se los llevó el encargado"_s);
        const QJsonArray denominations = body.value(u"openingDenominations"_s).toArray();
        // Three entries: the $50 from the float, the counted $20 and the €10 bills, which share
        // one entry with a quantity. The missing $20 is not declared.
        QCOMPARE(denominations.size(), 3);
        QCOMPARE(denominations.at(0).toObject().value(u"denomination"_s).toInt(), 50);
        QCOMPARE(denominations.at(2).toObject().value(u"currency"_s).toString(), EUR);

        const auto rows = f.db().select(u"SELECT cash_session_id, currency, denomination, direction, reason, "
                                        "from_bill_id, serial, notes, terminal_id FROM cash_bills ORDER BY rowid"_s);
        // One row per bill, not per denomination: two for the float, one for the counted $20 and
        // two for the €10 bills. The checks by index rely on the insertion order given by rowid.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0).value(u"from_bill_id"_s).toString(), u"close-50"_s);
        QCOMPARE(rows.at(0).value(u"cash_session_id"_s).toString(), result.sessionId);
        QCOMPARE(rows.at(0).value(u"reason"_s).toString(), BillReason::opening);
        QCOMPARE(rows.at(0).value(u"serial"_s).toString(), u"F50"_s);
        // The missing bill leaves as an outgoing row without a session, so it is not charged to
        // the shift being opened.
        QVERIFY(rows.at(1).value(u"cash_session_id"_s).isNull());
        QCOMPARE(rows.at(1).value(u"reason"_s).toString(), BillReason::missing);
        QCOMPARE(rows.at(1).value(u"direction"_s).toString(), BillDirection::out);
        QCOMPARE(rows.at(1).value(u"notes"_s).toString(), u"Se los llevó el encargado"_s);
        QCOMPARE(rows.at(2).value(u"serial"_s).toString(), u"AB1"_s);
        // A counted bill has no earlier row to point to. from_bill_id is what tells float bills
        // from newly counted ones.
        QVERIFY(rows.at(2).value(u"from_bill_id"_s).isNull());
        QCOMPARE(rows.at(3).value(u"currency"_s).toString(), EUR);
        QCOMPARE(rows.at(4).value(u"reason"_s).toString(), BillReason::opening);
        // The float it took in is no longer offered.
        QCOMPARE(data::fondoYaRecibido(f.db(), { u"close-50"_s, u"close-20"_s }).size(), 2);

        QCOMPARE(opening.uploads, 1);
        QCOMPARE(opening.texts(), QStringList { SESION_ABIERTA });
        QCOMPARE(opening.backgroundDownloads, QStringList { f.branchId + u'/' + f.terminalId });
        QVERIFY(opening.firstDownloads.isEmpty());
    }

    void offlineTheBillsGoUnderTheClientIdUntilTheOpeningGoesUp()
    {
        CashFixture f;
        Opening opening(f);
        f.offline();
        OpeningForm form;
        // No serials are given, and the two bills still get a row each.
        form.usd = { { 20, u"2"_s } };
        const OpeningResult result = opening.open(f, form);
        QVERIFY2(result.opened, qPrintable(result.error));
        QVERIFY(!result.online);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills WHERE cash_session_id = ?"_s, { result.sessionId }), 2);
        QCOMPARE(opening.texts(), QStringList { SESION_ABIERTA });

        f.offline(false);
        // The bills were stored under the client id, so the upload has to give them the server's
        // id once the opening has one. The checks below look for it both in the local rows and in
        // what the server received.
        f.upload();
        QCOMPARE(f.books().sessions.size(), 1);
        const QString serverId = f.books().sessions.first().id;
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_bills WHERE cash_session_id = ? AND synced_at IS NOT NULL"_s,
                     { serverId }),
            2);
        QCOMPARE(f.books().bills.size(), 2);
        for (const auto& uploaded : f.books().bills)
            QCOMPARE(uploaded.value(u"cashSessionId"_s).toString(), serverId);
    }

    void aTillThatNeverDownloadedOpensTheFirstDownload()
    {
        CashFixture f;
        Opening opening(f);
        opening.lastDownload.reset();
        // An empty form is enough to open: no float to answer and nothing counted.
        const OpeningResult result = opening.open(f, {});
        QVERIFY(result.opened);
        QVERIFY(result.firstDownload);
        QCOMPARE(opening.firstDownloads, QStringList { f.branchId + u'/' + f.terminalId });
        QVERIFY(opening.backgroundDownloads.isEmpty());
    }

    // Refused by the server, by the float or for the user: the message, and nothing recorded.
    void refusedOpeningsRecordNothing()
    {
        CashFixture f;
        Opening opening(f);
        OpeningForm form;
        form.usd = { { 20, u"1"_s } };

        // Refused before any request goes out, hence the count of zero posts.
        OpeningResult result = opening.open(f, form, userWith(u"cajero"_s, std::nullopt));
        QCOMPARE(result.error, SIN_PERMISO_PARA_ABRIR);
        QCOMPARE(f.http().count("POST", u"/api"_s + kOpenPath), 0);

        f.http().injectFault("POST", u"/api"_s + kOpenPath,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Monto inválido"_s } }));
        // The same form with a permitted user now reaches the server and gets its 422. The
        // server's own message must come out both as the result's error and as a notice.
        result = opening.open(f, form);
        QVERIFY(!result.opened);
        QCOMPARE(result.error, u"Monto inválido"_s);
        QCOMPARE(billRows(f), 0);
        QCOMPARE(opening.uploads, 0);
        // Looks for the text instead of comparing the whole list, since both attempts share one
        // Notices.
        QVERIFY(opening.texts().contains(u"Monto inválido"_s));
        QVERIFY(!opening.texts().contains(SESION_ABIERTA));
    }
};

// Runs the tests on an event loop without a GUI, which the awaited tasks need. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestCashOpening)
#include "test_cash_opening.moc"
