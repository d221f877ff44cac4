/*
 * Sends requests to a simulated backend and checks its answers on sign-in, token renewal, pairing,
 * PINs, tenants, idempotency keys and fiscal totals. Each test that needs a server builds its own
 * BackendFixture, so nothing carries over from one to the next; await() hands back a successful
 * answer and backendFailureOf() a refusal. Some tests also reach into fixture.server, to compare
 * an answer with what the server holds or to change its data between two requests. demoData()
 * needs no server: it calls the generator directly and checks that its output is repeatable and
 * consistent.
 */
#include "backend_fixture.h"

#include "platform/clock.h"
#include "sim/backend/bcrypt.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace talmir;
using namespace talmir::sim;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The login goes under "email" even when it is a user name. An empty branchId leaves the key out
// altogether, which is how a sign-in without a branch is sent.
QJsonObject credentials(const QString& user, const QString& password, const QString& branchId = {})
{
    QJsonObject body { { u"email"_s, user }, { u"password"_s, password } };
    if (!branchId.isEmpty())
        body.insert(u"branchId"_s, branchId);
    return body;
}

// Sorts the values so that comparisons do not depend on the order of the server's list; the
// expected lists must therefore be written in sorted order. An entry without the field adds an
// empty string and so still shows up in the comparison.
QStringList field(const QJsonArray& list, const QString& name)
{
    QStringList values;
    for (const auto& entry : list)
        values.append(entry.toObject().value(name).toString());
    values.sort();
    return values;
}

// Weights the first twelve digits 1, 3, 1, 3 and so on; the thirteenth must bring the sum to a
// multiple of ten. For 7500000000015 the sum is 7 + 3 x 5 + 3 x 1 = 25, so the check digit is 5.
// The outer % 10 turns a 10 into 0 when the sum already ends in 0. The pattern runs first because
// the code below indexes thirteen characters and takes each for a digit.
bool validEan13(const QString& code)
{
    static const QRegularExpression digits(u"^[0-9]{13}$"_s);
    if (!digits.match(code).hasMatch())
        return false;
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += code[i].digitValue() * (i % 2 == 0 ? 1 : 3);
    return (10 - sum % 10) % 10 == code[12].digitValue();
}

} // namespace

class TestBackendSimulator : public QObject
{
    Q_OBJECT

private slots:
    // A wrong password and an unknown user expect the same status and text, so the answer does not
    // tell which of the two was wrong. An inactive user and one of another branch get 403 with a
    // reason of their own.
    void signIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("branch"); // -1: none sent
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("user name") << u"maria.gonzalez"_s << u"caja1234"_s << 0 << 200 << QString();
        QTest::newRow("e-mail, capitals and blanks")
            << u" MARIA.GONZALEZ@santaelena.example "_s << u"caja1234"_s << -1 << 200 << QString();
        QTest::newRow("wrong password") << u"maria.gonzalez"_s << u"caja123"_s << 0 << 401
                                        << u"Credenciales inválidas"_s;
        QTest::newRow("unknown user") << u"nadie"_s << u"caja1234"_s << 0 << 401 << u"Credenciales inválidas"_s;
        QTest::newRow("inactive user") << u"pedro.blanco"_s << u"caja1234"_s << 0 << 403
                                       << u"Su usuario está desactivado: no puede entrar a la caja. Consulte con el "
                                          u"administrador."_s;
        QTest::newRow("other branch only") << u"ana.medina"_s << u"caja1234"_s << 0 << 403
                                           << u"No tiene autorización para iniciar sesión en esta sucursal."_s;
        QTest::newRow("no password") << u"maria.gonzalez"_s << QString() << 0 << 422
                                     << u"Hay datos inválidos en el formulario"_s;
    }

    void signIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, branch);
        QFETCH(int, status);
        QFETCH(QString, message);

        BackendFixture fixture;
        const auto branchId = branch < 0
            ? QString()
            : fixture.server.tenant().data.branches[branch].toObject().value(u"id"_s).toString();
        auto call = fixture.client.post(endpoints.auth.login, credentials(user, password, branchId));
        // The rows that expect 200 all sign in as maria.gonzalez, so her name and role are
        // compared directly; a successful row for another user would need its own columns. The
        // early return keeps these rows away from the refusal checks below.
        if (status == 200) {
            const auto answer = await(std::move(call)).data.toObject();
            QVERIFY(answer.value(u"token"_s).toString().startsWith(u"at_"_s));
            QVERIFY(answer.value(u"refreshToken"_s).toString().startsWith(u"rt_"_s));
            QCOMPARE(answer.value(u"user"_s).toObject().value(u"username"_s).toString(), u"maria.gonzalez"_s);
            QCOMPARE(answer.value(u"user"_s).toObject().value(u"role"_s).toObject().value(u"name"_s).toString(),
                u"cajero"_s);
            return;
        }
        const auto failure = backendFailureOf(std::move(call));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), status);
        QCOMPARE(failure->message(), message);
    }

    void sessionLifecycle()
    {
        ManualClock clock;
        auto options = quickSimulatorOptions();
        // The simulator works with this clock, so token lifetimes pass by advance() and not by
        // waiting. The options hold only its address, which is why clock is declared before the
        // fixture and outlives it.
        options.clock = &clock;
        BackendFixture fixture(options);
        const auto session = fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        QCOMPARE(session.value(u"tokenExpires"_s).toDouble(),
            static_cast<double>(clock.now().addSecs(15 * 60).toMSecsSinceEpoch()));
        QCOMPARE(await(fixture.client.get(endpoints.auth.me)).data.toObject().value(u"fullName"_s).toString(),
            u"José Pérez"_s);

        // Past its lifetime the access token is refused, and the client renews it.
        clock.advance(std::chrono::minutes(16));
        QCOMPARE(await(fixture.client.get(endpoints.auth.me)).status, 200);
        // The 200 alone would not show a renewal; the request count proves that exactly one took
        // place inside the client.
        QCOMPARE(fixture.server.http().count("POST", u"/api/v1/auth/refresh"_s), 1);

        // A refresh token serves once: the renewal hands out a new one.
        const auto spent = session.value(u"refreshToken"_s).toString();
        // The renewal above used up the refresh token from the sign-in. It is put back beside the
        // current access token, so that the direct call below sends the spent one.
        fixture.client.tokens().store(*fixture.client.tokens().accessToken(), spent, {});
        try {
            await(fixture.client.refreshAccessToken());
            QFAIL("a spent refresh token renewed the session");
        } catch (const BackendError& error) {
            QCOMPARE(getHttpStatus(error), 401);
        }

        // Opens a second session and closes it again. The count of 1 shows that logout ends just
        // the session that asked for it, and that the refused renewal did not end the first.
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        await(fixture.client.post(endpoints.auth.logout));
        QCOMPARE(fixture.server.state().sessionCount(), 1); // the first session is still open
        QCOMPARE(getHttpStatus(*backendFailureOf(fixture.client.get(endpoints.auth.me))), 401);
    }

    // Both lists are served on the terminal's key alone, and once that key is taken away the
    // request gets 401. The names are compared in full before each loop, so the hash checks made
    // there for one named person are sure to find that person.
    void cashiersAndSupervisorsOfTheTill()
    {
        BackendFixture fixture;
        fixture.pair(u"CAJA-03"_s); // second branch; nobody signed in
        const auto cashiers = await(fixture.client.get(endpoints.authPin.cashiers)).data.toArray();
        QCOMPARE(field(cashiers, u"username"_s),
            QStringList({ u"admin"_s, u"ana.medina"_s, u"carlos.rodriguez"_s, u"dra.mendoza"_s, u"jose.perez"_s,
                u"luisa.rojas"_s, u"yolanda.suarez"_s }));
        for (const auto& entry : cashiers) {
            const auto cashier = entry.toObject();
            // The prefix stands for bcrypt variant 2b at cost 4. Such hashes are salted, so the
            // password is tested with bcryptCheck() and not by comparing strings.
            QVERIFY(cashier.value(u"passwordHash"_s).toString().startsWith(u"$2b$04$"_s));
            QVERIFY(cashier.contains(u"role"_s) && cashier.contains(u"authorizedBranchIds"_s)
                && cashier.contains(u"permissions"_s));
            if (cashier.value(u"username"_s).toString() == u"jose.perez"_s)
                QVERIFY(bcryptCheck(u"caja1234"_s, cashier.value(u"passwordHash"_s).toString()));
        }

        const auto supervisors = await(fixture.client.get(endpoints.authPin.supervisors)).data.toArray();
        QCOMPARE(field(supervisors, u"fullName"_s),
            QStringList({ u"Administración Santa Elena"_s, u"Carlos Rodríguez"_s, u"Dra. Carmen Mendoza"_s,
                u"Soporte Técnico"_s, u"Yolanda Suárez"_s }));
        for (const auto& entry : supervisors) {
            if (entry.toObject().value(u"fullName"_s).toString() == u"Carlos Rodríguez"_s)
                QVERIFY(bcryptCheck(u"1234"_s, entry.toObject().value(u"pinHash"_s).toString()));
        }

        fixture.credentials.key.reset();
        QCOMPARE(getHttpStatus(*backendFailureOf(fixture.client.get(endpoints.authPin.cashiers))), 401);
    }

    void verifyPin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("supervisor"); // empty: not valid
        QTest::newRow("supervisor") << u"1234"_s << u"Carlos Rodríguez"_s;
        QTest::newRow("pharmacist") << u"2468"_s << u"Dra. Carmen Mendoza"_s;
        QTest::newRow("nobody's") << u"0000"_s << QString();
        QTest::newRow("not digits") << u"12a4"_s << QString();
        QTest::newRow("too long") << u"1234567"_s << QString();
    }

    // A PIN that matches nobody is an ordinary answer with "valid" set to false, not a refusal, so
    // await() serves for every row. For those rows the name must come back empty, which also holds
    // if the field is absent. For a match, the answer's userId is that of the PIN's owner and not
    // of the cashier who asked.
    void verifyPin()
    {
        QFETCH(QString, pin);
        QFETCH(QString, supervisor);
        BackendFixture fixture;
        const auto cashier = fixture.signIn(u"jose.perez"_s, u"caja1234"_s).value(u"user"_s).toObject();
        const auto answer = await(fixture.client.post(endpoints.authPin.verifyPin,
                                      QJsonObject { { u"userId"_s, cashier.value(u"id"_s) }, { u"pin"_s, pin } }))
                                .data.toObject();
        QCOMPARE(answer.value(u"valid"_s).toBool(), !supervisor.isEmpty());
        QCOMPARE(answer.value(u"fullName"_s).toString(), supervisor);
        if (!supervisor.isEmpty()) {
            QCOMPARE(answer.value(u"userId"_s).toString(),
                fixture.server.tenant().userByName(pin == u"1234"_s ? u"carlos.rodriguez"_s : u"dra.mendoza"_s)->id);
            QVERIFY(answer.value(u"permissions"_s).toArray().size() > 0);
        }
    }

    void pairingAndTheTill()
    {
        BackendFixture fixture;
        // A reference to the server's live record, not a copy: the lastProvisional written further
        // down has to reach the server.
        auto& till = *fixture.server.tenant().terminalByCode(u"CAJA-02"_s);
        const QJsonObject typed { { u"code"_s, u"  "_s + till.pairingCode.toLower() + u" "_s } };
        const auto answer = await(fixture.client.post(endpoints.terminals.pair, typed)).data.toObject();
        QCOMPARE(answer.value(u"terminalId"_s).toString(), till.id);
        QCOMPARE(answer.value(u"branchId"_s).toString(), till.branchId);
        QCOMPARE(answer.value(u"terminalCode"_s).toString(), u"CAJA-02"_s);
        QCOMPARE(answer.value(u"series"_s).toInt(), 2);
        QCOMPARE(answer.value(u"apiKey"_s).toString(), till.apiKey);

        // With the default options a pairing code serves once, so the repeat gets 404. The code of
        // CAJA-04 has not been used in this test, and its refusal is a different one, 409.
        const auto again = backendFailureOf(fixture.client.post(endpoints.terminals.pair, typed));
        QCOMPARE(getHttpStatus(*again), 404);
        QVERIFY(again->message().startsWith(u"El código de emparejamiento no existe o ya fue usado"_s));
        const auto off = backendFailureOf(fixture.client.post(endpoints.terminals.pair,
            QJsonObject { { u"code"_s, fixture.server.tenant().terminalByCode(u"CAJA-04"_s)->pairingCode } }));
        QCOMPARE(getHttpStatus(*off), 409);

        // Uses the key from the answer and not the one in the server's record, so the requests
        // below prove that the key handed out works.
        fixture.credentials.key = answer.value(u"apiKey"_s).toString();
        const auto me = await(fixture.client.get(endpoints.terminals.me)).data.toObject();
        QCOMPARE(me.value(u"code"_s).toString(), u"CAJA-02"_s);
        QCOMPARE(me.value(u"series"_s).toInt(), 2);
        QVERIFY(me.value(u"isActive"_s).toBool());
        // isNull() is false for a missing key, so the field has to be present with an explicit
        // JSON null.
        QVERIFY(me.value(u"fiscalPrinterSerial"_s).isNull());
        const auto branch = me.value(u"sucursal"_s).toObject();
        QCOMPARE(branch.value(u"id"_s).toString(), till.branchId);
        QCOMPARE(branch.value(u"rif"_s).toString(), u"J-41234567-8"_s);
        QVERIFY(branch.value(u"isWithholdingAgent"_s).toBool());
        for (const auto* key : { u"name", u"address", u"phone", u"email", u"legalName", u"cityState", u"isActive" })
            QVERIFY(branch.contains(QString::fromUtf16(key)));

        QCOMPARE(await(fixture.client.get(endpoints.terminals.lastProvisional))
                     .data.toObject()
                     .value(u"lastNumber"_s)
                     .toDouble(),
            0.0);
        // A till without provisional numbers reports 0, as checked above; the value set here must
        // come back unchanged in the next answer.
        till.lastProvisional = 2000042;
        QCOMPARE(await(fixture.client.get(endpoints.terminals.lastProvisional))
                     .data.toObject()
                     .value(u"lastNumber"_s)
                     .toDouble(),
            2000042.0);
    }

    void pairingAgainRetiresTheOldKey()
    {
        auto options = quickSimulatorOptions();
        // Needed because the same code is used twice below, which is refused by default.
        options.reusablePairingCodes = true;
        BackendFixture fixture(options);
        const auto& till = fixture.pair(u"CAJA-01"_s);
        // Copied before the second pairing, while till keeps following the server's record and so
        // shows the new key afterwards.
        const auto oldKey = *fixture.credentials.key;
        fixture.pair(u"CAJA-01"_s);
        QVERIFY(*fixture.credentials.key != oldKey);
        QCOMPARE(till.apiKey, *fixture.credentials.key);

        RequestOptions withOldKey;
        // credentials.key still holds the new key, which is valid; the 401 therefore shows that
        // the header given with this one request is what the server judges.
        withOldKey.headers = { { "X-Terminal-Api-Key", oldKey.toUtf8() } };
        const auto refused = backendFailureOf(fixture.client.get(endpoints.terminals.me, withOldKey));
        QCOMPARE(getHttpStatus(*refused), 401);
        QCOMPARE(refused->response()->data.toObject().value(u"message"_s).toString(), u"Invalid terminal API key"_s);
    }

    void tenants()
    {
        auto options = quickSimulatorOptions();
        // A copy of the first tenant with another subdomain and seed. The last check of the test
        // expects the two to hold terminals with different ids.
        auto second = options.tenants.first();
        second.tenantSubdomain = u"farmacia-dos"_s;
        second.seed = 7;
        options.tenants.append(second);
        BackendFixture fixture(options);
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);

        fixture.credentials.tenant = u"farmacia-dos"_s; // the token belongs to the other tenant
        QCOMPARE(getHttpStatus(*backendFailureOf(fixture.client.get(endpoints.auth.me))), 401);
        // The same login worked at the start of the test, so the 404 for an unknown tenant and the
        // 400 for a missing one come from the tenant alone.
        fixture.credentials.tenant = u"no-existe"_s;
        const auto unknown
            = backendFailureOf(fixture.client.post(endpoints.auth.login, credentials(u"jose.perez"_s, u"caja1234"_s)));
        QCOMPARE(getHttpStatus(*unknown), 404);
        QCOMPARE(unknown->message(), u"No existe la farmacia «no-existe»."_s);
        fixture.credentials.tenant.reset();
        QCOMPARE(getHttpStatus(*backendFailureOf(
                     fixture.client.post(endpoints.auth.login, credentials(u"jose.perez"_s, u"caja1234"_s)))),
            400);
        // Each tenant has its own data.
        QVERIFY(fixture.server.state().tenant(u"farmacia-dos"_s)->data.terminals.first().id
            != fixture.server.tenant().data.terminals.first().id);
    }

    // Pairing suits this test because its code serves once: handled anew, the second request would
    // get 404, so an equal body must be the stored answer. Only the replay carries the
    // Idempotent-Replayed header, and one stored answer stands for both requests.
    void idempotencyKeys()
    {
        BackendFixture fixture;
        const auto& till = *fixture.server.tenant().terminalByCode(u"CAJA-01"_s);
        const QJsonObject body { { u"code"_s, till.pairingCode } };
        RequestOptions keyed;
        keyed.headers = { { "Idempotency-Key", "k-1" } };

        const auto first = await(fixture.client.post(endpoints.terminals.pair, body, keyed));
        const auto second = await(fixture.client.post(endpoints.terminals.pair, body, keyed));
        QCOMPARE(second.body, first.body);
        QVERIFY(first.header("Idempotent-Replayed").isEmpty());
        QCOMPARE(second.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(fixture.server.state().storedAnswerCount(), 1);

        // The same key with another request is refused; refusals are kept like any answer.
        const auto reused = backendFailureOf(
            fixture.client.post(endpoints.terminals.pair, QJsonObject { { u"code"_s, u"AAA-BBB-CCC"_s } }, keyed));
        QCOMPARE(getHttpStatus(*reused), 422);
        // Under a new key the request is handled afresh, and as the code is spent by now it is
        // refused. The repeat comes back marked as replayed, which shows that the refusal was
        // stored under k-2.
        keyed.headers = { { "Idempotency-Key", "k-2" } };
        const auto refusedOnce = backendFailureOf(fixture.client.post(endpoints.terminals.pair, body, keyed));
        const auto refusedTwice = backendFailureOf(fixture.client.post(endpoints.terminals.pair, body, keyed));
        QCOMPARE(getHttpStatus(*refusedOnce), 404);
        QCOMPARE(refusedTwice->response()->header("Idempotent-Replayed"), QByteArray("true"));
    }

    // The server's pre-Z summary of a machine holds what the machine printed, in the figures its X report
    // has: the invoices of the till bound to it (numbered when posted, or registered after), never a sale
    // left without one or printed on another machine; the returns' credit notes subtract from the net
    // sales, and a return whose note is still to print is only counted as pending; the debit notes printed
    // on it add to them, not one written on a pre-printed form.
    void preZSummaryOfAMachine()
    {
        BackendFixture fixture;
        auto& till = fixture.pair();
        // Binds the till to the machine that the query below asks for. The documents of CAJA-02,
        // which does not get this serial, have to stay out of the totals.
        till.fiscalPrinterSerial = u"Z1B8000001"_s;
        const QString other = fixture.server.tenant().terminalByCode(u"CAJA-02"_s)->id;
        // Returns the id of the created record; the sale without a number needs it, so that
        // invoice 102 can be attached to it afterwards.
        const auto post = [&](const QString& path, const QJsonObject& body) {
            return await(fixture.client.post(path, body)).data.toObject().value(u"id"_s).toString();
        };
        // Each sale comes to 20 + 100 + 16 = 136 Bs. An empty invoice leaves emittedDocuments out,
        // so the sale is posted without a number.
        const auto sale = [&](const QString& terminal, const QString& invoice) {
            QJsonObject body { { u"terminalId"_s, terminal }, { u"clientCreatedAt"_s, u"2026-01-15T13:00:00.000Z"_s },
                { u"subtotalExemptBs"_s, 20.0 }, { u"subtotalTaxableBs"_s, 100.0 }, { u"vatAmountBs"_s, 16.0 },
                { u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, 100.0 } } } };
            if (!invoice.isEmpty())
                body.insert(u"emittedDocuments"_s,
                    QJsonArray {
                        QJsonObject { { u"documentType"_s, u"factura"_s }, { u"documentNumber"_s, invoice } } });
            return post(endpoints.sales.tickets, body);
        };
        sale(till.id, u"101"_s);
        const QString later = sale(till.id, QString());
        post(endpoints.sales.attachDocument(later), QJsonObject { { u"documentNumber"_s, u"102"_s } });
        sale(till.id, QString()); // voided before it was invoiced
        sale(other, u"555"_s); // another till, another machine
        // The first return brings its printed note of 50 + 8 = 58 Bs. The second has no
        // emittedNote, so it raises the pending count and leaves the amounts alone.
        post(endpoints.sales.returns,
            QJsonObject { { u"terminalId"_s, till.id }, { u"clientCreatedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
                { u"emittedNote"_s,
                    QJsonObject { { u"documentNumber"_s, u"7"_s }, { u"exemptBs"_s, 0.0 }, { u"taxableBaseBs"_s, 50.0 },
                        { u"vatBs"_s, 8.0 }, { u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, 50.0 } } } } } });
        post(endpoints.sales.returns,
            QJsonObject { { u"terminalId"_s, till.id }, { u"clientCreatedAt"_s, u"2026-01-15T14:30:00.000Z"_s } });
        // Each note comes to 10 + 1.6 + 0.35 = 11.95 Bs. The 0.35 is 3% of the IGTF base of 11.6,
        // rounded to cents.
        const auto debitNote = [&](const QString& terminal, const QString& number) {
            post(endpoints.fiscalNotes.debitPos,
                QJsonObject { { u"terminalId"_s, terminal },
                    { u"emitted"_s,
                        QJsonObject {
                            { u"documentNumber"_s, number }, { u"emittedAt"_s, u"2026-01-15T15:00:00.000Z"_s } } },
                    { u"exemptBs"_s, 0.0 }, { u"taxableBaseBs"_s, 10.0 }, { u"vatBs"_s, 1.6 }, { u"igtfBs"_s, 0.35 },
                    { u"igtfBaseBs"_s, 11.6 }, { u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, 10.0 } } } });
        };
        debitNote(till.id, u"8"_s);
        debitNote(till.id, u"A-00000012"_s); // written on a pre-printed form
        debitNote(other, u"9"_s);

        RequestOptions query;
        query.query.append({ u"machineSerial"_s, u"Z1B8000001"_s });
        const QJsonObject summary = await(fixture.client.get(endpoints.fiscalZReports.preZ, query)).data.toObject();
        const QJsonObject period = summary.value(u"period"_s).toObject();
        QCOMPARE(period.value(u"invoiceCount"_s).toInt(), 2);
        QCOMPARE(period.value(u"firstInvoice"_s).toInt(), 101);
        QCOMPARE(period.value(u"lastInvoice"_s).toInt(), 102);
        QCOMPARE(period.value(u"creditNoteCount"_s).toInt(), 1);
        QCOMPARE(period.value(u"creditNotesPending"_s).toInt(), 1);
        QCOMPARE(period.value(u"debitNoteCount"_s).toInt(), 1);
        const QJsonObject system = summary.value(u"system"_s).toObject();
        // Gross is the two invoiced sales, 2 x 136 = 272. Net takes off the credit note and adds
        // the debit note: 272 - 58 + 11.95 = 225.95. QCOMPARE allows doubles a tiny relative
        // difference, so these sums need not match to the last bit.
        QCOMPARE(system.value(u"salesGrossBs"_s).toDouble(), 272.0);
        QCOMPARE(system.value(u"devolutionBs"_s).toDouble(), 58.0);
        QCOMPARE(system.value(u"debitBs"_s).toDouble(), 11.95);
        QCOMPARE(system.value(u"salesNetBs"_s).toDouble(), 225.95);
        QCOMPARE(system.value(u"igtfBs"_s).toDouble(), 0.35);
        // Base, VAT and exempt amount are those of the invoices alone: 2 x 100, 2 x 16 and 2 x 20.
        // The notes are kept apart in notesNet as debit minus credit, 10 - 50 = -40 and 1.6 - 8 =
        // -6.4, while notesBase holds both sides as positive figures.
        QCOMPARE(system.value(u"taxableBaseBs"_s).toDouble(), 200.0);
        QCOMPARE(system.value(u"vatBs"_s).toDouble(), 32.0);
        QCOMPARE(system.value(u"exemptBs"_s).toDouble(), 40.0);
        QCOMPARE(system.value(u"notesNet"_s).toObject().value(u"taxableBaseBs"_s).toDouble(), -40.0);
        QCOMPARE(system.value(u"notesNet"_s).toObject().value(u"vatBs"_s).toDouble(), -6.4);
        QCOMPARE(system.value(u"notesBase"_s).toObject().value(u"creditTaxableBaseBs"_s).toDouble(), 50.0);
        QCOMPARE(system.value(u"notesBase"_s).toObject().value(u"debitTaxableBaseBs"_s).toDouble(), 10.0);
        const QJsonObject bases = system.value(u"basePorAlicuota"_s).toObject();
        QVERIFY(bases.value(u"completo"_s).toBool());
        QCOMPARE(bases.value(u"ventas"_s).toObject().value(u"0.16"_s).toDouble(), 200.0);
        QCOMPARE(bases.value(u"credito"_s).toObject().value(u"0.16"_s).toDouble(), 50.0);
        QCOMPARE(bases.value(u"debito"_s).toObject().value(u"0.16"_s).toDouble(), 10.0);
    }

    // The same options must give the same data, password hashes included, so the salts have to be
    // repeatable too; the next seed must change the products. Changing the seed afterwards does
    // not touch data, and the reference date used for the lots below stays as it was.
    void demoData()
    {
        DemoDataOptions options;
        options.bcryptCost = 4;
        const auto data = generateDemoData(options);
        const auto again = generateDemoData(options);
        QCOMPARE(again.products, data.products);
        QCOMPARE(again.customers, data.customers);
        QCOMPARE(again.lots, data.lots);
        QCOMPARE(again.users.first().passwordHash, data.users.first().passwordHash);
        options.seed += 1;
        QVERIFY(generateDemoData(options).products != data.products);

        QVERIFY(data.products.size() >= 2900);
        QVERIFY(data.customers.size() == 600);
        QSet<QString> productIds, barcodes, descriptions;
        int medicines = 0, controlled = 0, antibiotics = 0, services = 0;
        for (const auto& value : data.products) {
            const auto product = value.toObject();
            // Tests presence only, so a field holding null passes; QVERIFY2 names the missing one
            // in the failure.
            for (const auto* key : { u"id", u"ean", u"internalCode", u"description", u"shortName", u"categoryId",
                     u"category", u"brandId", u"brand", u"presentation", u"taxType", u"pmvpUsd", u"requiresRecipe",
                     u"isControlled", u"isAntibiotic", u"unitOfMeasure", u"isActive", u"currentPriceUsd",
                     u"activeIngredients", u"totalStock", u"sellsFractioned", u"unitsPerPackage", u"productType",
                     u"isChronicUse", u"dailyDose", u"barcodes", u"proximosPrecios" })
                QVERIFY2(product.contains(QString::fromUtf16(key)), qPrintable(QString::fromUtf16(key)));
            productIds.insert(product.value(u"id"_s).toString());
            QVERIFY(!descriptions.contains(product.value(u"description"_s).toString()));
            descriptions.insert(product.value(u"description"_s).toString());
            QVERIFY(product.value(u"currentPriceUsd"_s).toDouble() > 0);
            for (const auto& barcode : product.value(u"barcodes"_s).toArray()) {
                const auto code = barcode.toObject().value(u"barcode"_s).toString();
                QVERIFY2(validEan13(code), qPrintable(code));
                QVERIFY(!barcodes.contains(code));
                barcodes.insert(code);
            }
            // Services leave the loop here: the checks above on fields, price and barcodes apply
            // to them, those below on the main code and the ingredients do not.
            if (product.value(u"productType"_s).toString() == u"service"_s) {
                ++services;
                continue;
            }
            QCOMPARE(product.value(u"ean"_s).toString(),
                product.value(u"barcodes"_s).toArray().first().toObject().value(u"barcode"_s).toString());
            const auto ingredients = product.value(u"activeIngredients"_s).toArray();
            if (product.value(u"internalCode"_s).toString().startsWith(u"MED-"_s)) {
                ++medicines;
                QVERIFY(!ingredients.isEmpty());
                const auto first = ingredients.first().toObject().value(u"activeIngredient"_s).toObject();
                // Accepts ATC codes of different depth, from a letter and two digits such as N02
                // down to a full code such as N02BE01.
                QVERIFY(QRegularExpression(u"^[A-Z][0-9]{2}[A-Z]{0,2}[0-9]{0,2}$"_s)
                            .match(first.value(u"atcCode"_s).toString())
                            .hasMatch());
                QVERIFY(!first.value(u"therapeuticUses"_s).toArray().isEmpty());
                controlled += product.value(u"isControlled"_s).toBool();
                antibiotics += product.value(u"isAntibiotic"_s).toBool();
            }
        }
        QVERIFY(medicines >= 2000);
        QVERIFY(controlled > 0 && antibiotics > 0);
        QCOMPARE(services, 4);

        QSet<QString> branchIds;
        for (const auto& branch : data.branches)
            branchIds.insert(branch.toObject().value(u"id"_s).toString());
        for (const auto& value : data.lots) {
            const auto lot = value.toObject();
            QVERIFY(productIds.contains(lot.value(u"productId"_s).toString()));
            QVERIFY(branchIds.contains(lot.value(u"branchId"_s).toString()));
            const auto expiry = QDate::fromString(lot.value(u"expirationDate"_s).toString(), Qt::ISODate);
            QVERIFY(expiry.isValid());
            // Compares two conditions, so the signal is checked both ways: a lot past its date
            // must say EXPIRED, and one that is not must not. A lot that expires on the reference
            // date itself is not expired yet.
            QCOMPARE(lot.value(u"expirySignal"_s).toString() == u"EXPIRED"_s, expiry < options.referenceDate);
        }

        QSet<QString> documents;
        for (const auto& value : data.customers) {
            const auto customer = value.toObject();
            // Type and number are joined because uniqueness is asked of the pair; the same number
            // may occur under two types.
            const auto document
                = customer.value(u"documentType"_s).toString() + customer.value(u"documentNumber"_s).toString();
            QVERIFY(!documents.contains(document));
            documents.insert(document);
        }

        QSet<QString> holidays;
        for (const auto& holiday : data.bankHolidays)
            holidays.insert(holiday.toObject().value(u"date"_s).toString());
        QSet<QString> currencies;
        for (const auto& value : data.exchangeRates) {
            const auto rate = value.toObject();
            const auto day = QDate::fromString(rate.value(u"effectiveDate"_s).toString(), Qt::ISODate);
            // Qt counts Monday as 1, so a value up to 5 excludes the weekend. The day is turned
            // back into ISO text because that is the form the holiday set holds.
            QVERIFY(day.dayOfWeek() <= 5 && !holidays.contains(day.toString(Qt::ISODate)));
            QVERIFY(rate.value(u"rate"_s).toDouble() > 0);
            currencies.insert(rate.value(u"currencyFrom"_s).toString());
        }
        QCOMPARE(currencies, QSet<QString>({ u"USD"_s, u"EUR"_s }));

        QCOMPARE(field(data.paymentMethods, u"code"_s),
            QStringList({ u"CREDITO"_s, u"CREDITO_FAVOR"_s, u"EFECTIVO_BS"_s, u"EFECTIVO_EUR"_s, u"EFECTIVO_USD"_s,
                u"PAGO_MOVIL"_s, u"PV-01"_s, u"TDC"_s, u"TDD"_s, u"TRANSFERENCIA"_s, u"ZELLE"_s }));
        // The pattern admits no 0 or 1 in a code, only capitals and the digits 2 to 9.
        const QRegularExpression pairingCode(u"^[A-Z2-9]{3}-[A-Z2-9]{3}-[A-Z2-9]{3}$"_s);
        for (const auto& terminal : data.terminals)
            QVERIFY(pairingCode.match(terminal.pairingCode).hasMatch());
    }
};

// Creates an application object without GUI support, which is enough for the event loop the
// network calls need; a test with widgets could not run here.
QTEST_GUILESS_MAIN(TestBackendSimulator)
#include "test_backend_simulator.moc"
