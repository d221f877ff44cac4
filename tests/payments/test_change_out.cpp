/*
 * Sends change and refunds by mobile payment to a simulated server and checks what the till does
 * with each kind of answer. A send asks for the PIN if required, is written to the attempt
 * journal, and leaves with the attempt's id as its idempotency key. Tests steer the bank through
 * the desk's verdict and the connection through HTTP faults, then count requests and changes
 * separately, since a repeated request must not become a second change. Restarting the fixture
 * rebuilds the flow over the same storage file. One test also runs this same executable as a
 * separate till, chosen in main() by an environment variable.
 */
#include "backend_fixture.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "payments/change_out.h"
#include "payments/mobile_refund.h"
#include "payments/vuelto_connection.h"
#include "platform/clock.h"
#include "sim/backend/payment_desk.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ChangeVerdict = sim::PaymentDesk::ChangeVerdict;
using test::await;

namespace {

const QString kVueltos = u"/api/v1/payment-validations/vueltos"_s;
// Shared by the fixture and the child process, so that a restarted till can find the attempt the
// killed one left for the same sale.
const QString kSale = u"1000042"_s;
// Tells this executable to act as the till. main() tests for the same name written out as a
// literal, so the two must be kept equal.
const QString kChildVariable = u"TALMIR_CHANGE_CHILD"_s;

// The change of a sale paid 20 USD for 17.26 USD of goods: the Bs rest goes by mobile payment.
ChangeOutRequest changeOf(double montoBs, bool pidePin = true)
{
    ChangeOutRequest request;
    request.providerOffersVuelto = true;
    request.restMethod = u"PAGO_MOVIL"_s;
    // At 36.5 Bs per dollar, 182.50 Bs are 5.00 USD and 100 Bs are about 2.74.
    request.restUsd = montoBs / 36.5;
    request.montoBs = montoBs;
    // The document and the bank are given as they appear on screen. The request has to carry them
    // reduced to V12345678 and 0105, which the first test checks.
    request.datos = nuevoVuelto(u"V-12.345.678"_s);
    request.datos.telefono = u"04241234567"_s;
    request.datos.banco = u"0105 - Mercantil"_s;
    request.pidePin = pidePin;
    request.referenciaDeVenta = kSale;
    return request;
}

// The simulated server with this till paired, and the till's change flow over a storage file of its own.
struct ChangeFixture
{
    // Five seconds suit a server that answers. Tests that lose the answer pass 800 ms, to reach
    // the time-out quickly.
    explicit ChangeFixture(std::chrono::milliseconds timeout = 5s)
        : service(backend.client, timeout)
    {
        backend.pair();
        carlos = backend.server.tenant().userByName(u"carlos.rodriguez"_s)->id;
        restart();
    }

    // A new run of the till over the same storage: what was kept is read again.
    void restart()
    {
        // Taken down from the users to what they use: both flows hold the journal, and the journal
        // holds the storage. Replacing the storage first would leave a journal pointing at a
        // destroyed object.
        refund.reset();
        change.reset();
        journal.reset();
        storage = std::make_unique<LocalStorage>(backend.dir.filePath(u"till.json"_s));
        journal = std::make_unique<ChangeAttemptJournal>(storage.get());
        change = std::make_unique<ChangeOut>(services());
        refund = std::make_unique<MobileRefund>(services());
    }

    // Bundles references to the fixture's own members, so the fixture must outlive the flows and
    // stay where it is in memory. Both flows draw ids from the same counter, which restart() does
    // not reset; the ids run intento-1, intento-2 and so on, and a reused id can be told from a
    // new one.
    MobileChangeServices services()
    {
        return { service, *journal, clock, notices, supervisor.prompt(), [] { return u"cajero-7"_s; },
            [this] { return u"intento-%1"_s.arg(++uuids); } };
    }

    ChangeOutStep send(const ChangeOutRequest& request) { return await(change->mandarVuelto(request)); }

    sim::PaymentDesk& desk() { return sim::paymentDesk(backend.server.tenant()); }
    sim::HttpServer& http() { return backend.server.http(); }
    // Counts requests that reached the server, whatever answer they got. The changes the bank made
    // are counted apart, in desk().changes.
    int sends() { return http().count("POST", kVueltos); }
    QJsonObject lastBody() { return http().requests("POST", kVueltos).last().request.json().toObject(); }
    // Needs at least one request to have arrived, as last() on an empty list is not valid; the
    // same goes for lastBody().
    QByteArray lastKey() { return http().requests("POST", kVueltos).last().request.header("Idempotency-Key"); }
    // The list has the newest notice first, hence first() for the last one.
    QString lastNotice() { return notices.all().isEmpty() ? QString() : notices.all().first().text; }

    // The order of these members matters: the service is built on the backend's client and the
    // notices on the clock. Destruction runs the other way, so the flows go before the journal,
    // the storage and the services they refer to.
    test::BackendFixture backend;
    PaymentValidationService service;
    ManualClock clock;
    Notices notices { clock };
    test::ScriptedSupervisor supervisor;
    QString carlos;
    int uuids = 0;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<ChangeAttemptJournal> journal;
    std::unique_ptr<ChangeOut> change;
    std::unique_ptr<MobileRefund> refund;
};

// The till as a program of its own, killed while the server holds the change's answer: it sends the
// change and waits. Reads the server and its storage from the environment.
int runChangeChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto env = [](const char* name) { return qEnvironmentVariable(name); };
    // The client keeps its data in a file of its own. Only till.json is shared with the parent,
    // which reads the attempt from it after the kill.
    LocalStorage clientStorage(env("TALMIR_CHILD_DIR") + u"/child-client.json"_s);
    // Uses the pairing the parent already made, passed in through the environment, instead of
    // pairing again.
    test::MemoryCredentials credentials;
    credentials.key = env("TALMIR_CHILD_KEY");
    credentials.tenant = env("TALMIR_CHILD_TENANT");
    BackendClient client(QUrl(env("TALMIR_CHILD_URL")), clientStorage, credentials, test::quickClientSettings());
    // Long enough for the child to be still waiting when it is killed. A short time-out would let
    // it record the send as unanswered, which is another case.
    PaymentValidationService service(client, 120s);
    LocalStorage storage(env("TALMIR_CHILD_DIR") + u"/till.json"_s);
    ChangeAttemptJournal journal(&storage);
    ManualClock clock;
    Notices notices(clock);
    // The PIN prompt is left empty because the request is built with pidePin false. The fixed id
    // is what the parent looks for in the journal afterwards.
    ChangeOut change({ service, journal, clock, notices, {}, {}, [] { return u"intento-del-hijo"_s; } });
    const ChangeOutRequest request = changeOf(182.50, false);
    // Only starts the send; the event loop below carries it on. Nothing here quits that loop, so
    // the process lasts until it is killed.
    change.mandarVuelto(request);
    return app.exec();
}

} // namespace

// Change and refunds sent by mobile payment against the simulated server: the money leaves at most once,
// and a send whose answer never came is neither forgotten nor sent again under another attempt.
class TestChangeOut : public QObject
{
    Q_OBJECT

private slots:
    void sentChangeStaysWithItsSaleAndIsNeverSentAgain()
    {
        ChangeFixture f;
        f.supervisor.authorizes(f.carlos, { u"pos.vuelto"_s }, u"1234"_s);
        const ChangeOutStep step = f.send(changeOf(182.50));
        // seguir says whether the checkout may go on, and salio holds the change that left, if
        // there was one.
        QVERIFY(step.seguir);
        QCOMPARE(step.salio->estado, u"enviado"_s);
        QCOMPARE(f.lastNotice(), u"Vuelto enviado por SiTef: Bs. 182,50."_s);
        QCOMPARE(f.supervisor.asked().first().reason, u"mandar un vuelto por Pago Móvil de Bs. 182,50"_s);
        QCOMPARE(f.supervisor.asked().first().permission, u"pos.vuelto"_s);

        const QJsonObject body = f.lastBody();
        QCOMPARE(body.value(u"clientUuid"_s).toString(), u"intento-1"_s);
        // The attempt's id goes both in the body and as the idempotency key, which lets the server
        // recognise a repeat.
        QCOMPARE(f.lastKey(), QByteArray("intento-1"));
        QCOMPARE(body.value(u"autorizacion"_s).toObject(),
            (QJsonObject { { u"pin"_s, u"1234"_s }, { u"usuarioId"_s, f.carlos } }));
        QCOMPARE(body.value(u"bancoDelCliente"_s).toString(), u"0105"_s);
        QCOMPARE(body.value(u"documento"_s).toString(), u"V12345678"_s);
        QCOMPARE(body.value(u"monto"_s).toDouble(), 182.50);
        QCOMPARE(body.value(u"origen"_s).toString(), u"venta"_s);
        QCOMPARE(body.value(u"referenciaDeVenta"_s).toString(), kSale);
        QCOMPARE(body.value(u"cajeroId"_s).toString(), u"cajero-7"_s);
        // A change says which sale it belongs to and gives no motivo; a refund does the opposite.
        QVERIFY(!body.contains(u"motivo"_s));
        // The PIN travels with the request and nowhere else.
        const QString kept = *f.storage->getItem(CHANGE_ATTEMPTS_KEY);
        QVERIFY(kept.contains(u"intento-1"_s));
        QVERIFY(!kept.contains(u"autorizacion"_s) && !kept.contains(u"\"pin\""_s));

        // A cent of difference goes on with the change that left; two cents stop the checkout.
        QVERIFY(f.send(changeOf(182.51)).seguir);
        const ChangeOutStep moved = f.send(changeOf(182.52));
        QVERIFY(!moved.seguir);
        QCOMPARE(f.lastNotice(),
            u"Ya salió un vuelto de Bs. 182,50 por SiTef y ahora el vuelto es de Bs. 182,52. Deje la venta como estaba "
            u"para cobrarla."_s);
        // Three calls, one request: the later two were settled from the change already on record,
        // without going to the server.
        QCOMPARE(f.sends(), 1);

        // A restart keeps it with the sale; registering the sale is the end of it.
        f.restart();
        // The journal keeps attempts by sale, so a restarted flow has to be told the sale before
        // it can find its change.
        f.change->setSale(kSale);
        QCOMPARE(f.change->enviado()->id, step.salio->id);
        QVERIFY(f.send(changeOf(182.50)).salio);
        QCOMPARE(f.sends(), 1);
        f.change->saleFinished();
        QVERIFY(f.journal->attempts().isEmpty());
    }

    void unknownOutcomeBlocksASecondSendLikeASentOne()
    {
        ChangeFixture f;
        f.desk().changeVerdict = ChangeVerdict::Unknown;
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s);
        const ChangeOutStep step = f.send(changeOf(100));
        QVERIFY(step.seguir);
        // An unknown outcome is an answer too: the checkout goes on and the change counts as
        // possibly gone, which is why the next send adds neither a request nor a prompt.
        QCOMPARE(step.salio->estado, u"no_se_sabe"_s);
        QCOMPARE(f.lastNotice(),
            u"El banco no confirmó el vuelto: pudo haber salido. La venta se cobra igual; el vuelto queda para revisar."_s);
        QVERIFY(f.send(changeOf(100)).seguir);
        QCOMPARE(f.sends(), 1);
        QCOMPARE(f.supervisor.asked().size(), 1);
    }

    void refusedChangeIsDroppedForGood()
    {
        ChangeFixture f;
        f.desk().changeVerdict = ChangeVerdict::Refused;
        // Two authorisations are scripted because the second try is a new change and asks for the
        // PIN again.
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s).authorizes(f.carlos, {}, u"1234"_s);
        QVERIFY(!f.send(changeOf(100)).seguir);
        const Aviso refused { false, u"El vuelto no salió: El banco rechazó el vuelto: no salió dinero."_s };
        QCOMPARE(*f.change->aviso(), refused);
        QCOMPARE(f.lastNotice(), refused.texto);
        // The refusal is definite, no money left, so nothing is kept to retry or look into.
        QVERIFY(f.journal->attempts().isEmpty());
        QVERIFY(!f.change->intentoPendiente());

        // The next try is another change.
        f.desk().changeVerdict = ChangeVerdict::Sent;
        QVERIFY(f.send(changeOf(100)).salio);
        // A new id is essential here: under intento-1 the retry would count as the same attempt
        // and not as a new change.
        QCOMPARE(f.lastKey(), QByteArray("intento-2"));
    }

    void wrongPinIsRefusedByTheServerAndNothingLeaves()
    {
        ChangeFixture f;
        // The prompt accepts any PIN; it is the server that rejects 0000. As nothing left, the
        // attempt is dropped as after a refusal by the bank.
        f.supervisor.authorizes(f.carlos, {}, u"0000"_s);
        QVERIFY(!f.send(changeOf(100)).seguir);
        QCOMPARE(f.change->aviso()->texto, u"El PIN no autoriza mandar vueltos."_s);
        QVERIFY(f.desk().changes.isEmpty());
        QVERIFY(f.journal->attempts().isEmpty());
    }

    // Two ways of losing the answer, one by silence and one by an error. Neither tells the till
    // whether the bank moved the money, so both must end the same way.
    void unansweredChangeIsAskedAgainUnderItsOwnId_data()
    {
        QTest::addColumn<bool>("serverError");
        QTest::newRow("time-out") << false;
        QTest::newRow("server error after sending") << true;
    }

    void unansweredChangeIsAskedAgainUnderItsOwnId()
    {
        QFETCH(bool, serverError);
        // The till gives up at 800 ms while the answer is held for 3 s, so the time-out is certain
        // to come first.
        ChangeFixture f(800ms);
        if (serverError)
            f.http().injectFault("POST", kVueltos, sim::Fault::withStatus(502));
        else
            f.http().injectFault("POST", kVueltos, sim::Fault::lateAnswer(3s));
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s).authorizes(f.carlos, {}, u"1234"_s);
        QVERIFY(!f.send(changeOf(182.50)).seguir);
        QCOMPARE(*f.change->aviso(), (Aviso { true, VUELTO_SIN_RESPUESTA }));
        QCOMPARE(f.lastNotice(), VUELTO_SIN_RESPUESTA);
        QVERIFY(f.change->intentoPendiente());
        // Kept in the journal with its id, which is what makes the repeat below the same attempt.
        QCOMPARE(f.journal->attempts().first().state, ChangeAttempt::State::Unanswered);

        f.http().clearFaults();
        const ChangeOutStep again = f.send(changeOf(182.50));
        QVERIFY(again.seguir);
        // Two requests with one key and a single change: the server answers the second from the
        // first instead of paying twice.
        QCOMPARE(f.sends(), 2);
        const auto requests = f.http().requests("POST", kVueltos);
        QCOMPARE(requests.at(0).request.header("Idempotency-Key"), requests.at(1).request.header("Idempotency-Key"));
        // The bank moved the money once.
        QCOMPARE(f.desk().changes.size(), 1);
    }

    void cancelledPinOrManualModeSendsNothing()
    {
        ChangeFixture f;
        f.supervisor.cancels();
        // Without the PIN the change is not sent and the checkout stops, because the customer is
        // still owed the money.
        QVERIFY(!f.send(changeOf(100)).seguir);
        ChangeOutRequest manual = changeOf(100);
        manual.datos.modo = MODO_MANUAL;
        const ChangeOutStep step = f.send(manual);
        // In manual mode, as with cash below, nothing goes through the provider: the checkout
        // continues and there is no sent change to attach.
        QVERIFY(step.seguir && !step.salio);
        ChangeOutRequest cash = changeOf(100);
        cash.restMethod = u"EFECTIVO_BS"_s;
        QVERIFY(f.send(cash).seguir);
        ChangeOutRequest incomplete = changeOf(100);
        incomplete.datos.telefono = u"0424"_s;
        // Four digits are not a phone number. The data is checked before anything is sent, and the
        // notice says what is missing.
        QVERIFY(!f.send(incomplete).seguir);
        QCOMPARE(f.lastNotice(), u"Falta el teléfono del cliente: 11 dígitos, 04…"_s);
        QCOMPARE(f.sends(), 0);
    }

    void aChangeThatCannotBeRecordedIsNotSent()
    {
        ChangeFixture f;
        // A journal without storage cannot keep an attempt. Sending anyway would leave no trace if
        // the till closed before the answer, so the change must be refused before any request
        // leaves.
        ChangeAttemptJournal nowhere(nullptr);
        MobileChangeServices services = f.services();
        ChangeOut change({ f.service, nowhere, f.clock, f.notices, services.supervisorPin, {}, {} });
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s);
        QVERIFY(!await(change.mandarVuelto(changeOf(100))).seguir);
        QCOMPARE(f.sends(), 0);
        QVERIFY(f.lastNotice().startsWith(u"No se pudo anotar el vuelto en la caja antes de mandarlo"_s));
    }

    // The till is a real process killed while the server holds the answer of a change the bank already sent.
    void killedTillLeavesItsChangeForReview()
    {
        ChangeFixture f;
        // The server carries out the change at once and holds back only the answer, longer than
        // the test needs.
        f.http().injectFault("POST", kVueltos, sim::Fault::lateAnswer(120s));
        QProcess till;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, u"1"_s);
        env.insert(u"TALMIR_CHILD_URL"_s, f.backend.server.url().toString());
        env.insert(u"TALMIR_CHILD_KEY"_s, *f.backend.credentials.key);
        env.insert(u"TALMIR_CHILD_TENANT"_s, *f.backend.credentials.tenant);
        env.insert(u"TALMIR_CHILD_DIR"_s, f.backend.dir.path());
        till.setProcessEnvironment(env);
        till.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same test executable; the variable set above makes main() act as the till.
        till.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(till.waitForStarted(30'000));
        // The kill must wait until the request has arrived. Any earlier and it could hit a till
        // that had not sent anything yet.
        QTRY_COMPARE_WITH_TIMEOUT(f.sends(), 1, 60'000);
        QCOMPARE(f.desk().changes.size(), 1);
        // kill() gives the child no chance to tidy up, so only what it had already written to disk
        // survives. That is why the attempt has to be recorded before the request goes out.
        till.kill();
        QVERIFY(till.waitForFinished(30'000));
        f.http().clearFaults();

        // The next run finds the send, shows it for review and sends nothing by itself.
        f.restart();
        f.change->setSale(kSale);
        const QList<ChangeAttempt> pending = f.change->toReview();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().clientUuid, u"intento-del-hijo"_s);
        QCOMPARE(pending.first().montoBs, 182.50);
        QCOMPARE(pending.first().request.telefono, u"04241234567"_s);
        // Blocked even though the customer is still waiting: the bank may have paid already.
        // Choosing cash for the rest, just below, is blocked for the same reason, as it could pay
        // the change twice.
        QVERIFY(!f.send(changeOf(182.50, false)).seguir);
        QVERIFY(f.lastNotice().startsWith(u"Un vuelto de Bs. 182,50 de esta venta se mandó por SiTef y la caja se "
                                          u"cerró antes de la respuesta"_s));
        ChangeOutRequest cash = changeOf(182.50, false);
        cash.restMethod = u"EFECTIVO_BS"_s;
        QVERIFY(!f.send(cash).seguir);
        QCOMPARE(f.sends(), 1);

        // Reviewing asks again under the same attempt: the bank's answer, not a second change.
        QCOMPARE(await(f.change->revisar(pending.first().clientUuid, false)), ReviewOutcome::Out);
        // The question is itself a second request. What keeps it from paying again is the key, the
        // same one the killed process used.
        QCOMPARE(f.sends(), 2);
        QCOMPARE(f.lastKey(), QByteArray("intento-del-hijo"));
        QCOMPARE(f.desk().changes.size(), 1);
        QVERIFY(f.change->toReview().isEmpty());
        // The attempt has turned into the sale's sent change, so the checkout goes on without a
        // third request.
        const ChangeOutStep step = f.send(changeOf(182.50, false));
        QVERIFY(step.seguir);
        QCOMPARE(step.salio->estado, u"enviado"_s);
        QCOMPARE(f.sends(), 2);
    }

    void changeThatDropsLeavesItsUnansweredSendForReview()
    {
        ChangeFixture f(800ms);
        f.http().injectFault("POST", kVueltos, sim::Fault::refuse());
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s);
        QVERIFY(!f.send(changeOf(50)).seguir);
        // Even a refused connection leaves the attempt pending: the till treats any send without
        // an answer as one that may have gone out.
        QVERIFY(f.change->intentoPendiente());
        // The checkout no longer needs this change, so its warning and its pending state go, but
        // the attempt itself moves to the list to be looked into.
        f.change->changeDropped();
        QVERIFY(!f.change->aviso());
        QVERIFY(!f.change->intentoPendiente());
        QCOMPARE(f.change->toReview().size(), 1);
    }

    void refundLeavesOnceAndReachesTheReturn()
    {
        ChangeFixture f;
        f.supervisor.authorizes(f.carlos, {}, u"1234"_s);
        QList<PaymentSubmission> lines;
        const RefundFields fields { {}, u"04241234567"_s, u"V12345678"_s, u"0105 - Mercantil"_s, u"100"_s,
            MODO_PROVEEDOR };
        // The dollars are the bolivars at the day's rate: 100 / 36.5 = 2.7397.
        const PanelMoney money { 2.7397, 100.0, 36.5, std::nullopt, true };
        // The callback hands over the payment line for the return, and its answer says whether the
        // return took it. That answer decides between Recorded and NotRecorded.
        const RefundOutcome outcome = await(f.refund->enviar(fields, money, true, [&](const PaymentSubmission& line) {
            lines << line;
            return true;
        }));
        QCOMPARE(outcome, RefundOutcome::Recorded);
        QCOMPARE(f.supervisor.asked().first().reason, u"mandar un reembolso por Pago Móvil de Bs. 100,00"_s);
        QCOMPARE(f.lastBody().value(u"motivo"_s).toString(), u"reembolso"_s);
        QVERIFY(!f.lastBody().contains(u"referenciaDeVenta"_s));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().method, u"PAGO_MOVIL"_s);
        QVERIFY(lines.first().details.startsWith(u"Bs. 100,00 | Reembolso por SiTef | Ref: VU"_s));
        QVERIFY(lines.first().details.endsWith(u" | Bco: 0105 | Tel: 04241234567 | CI: V12345678"_s));
        // Ties the line in the return to the change the server made, so the two can be matched
        // later.
        QCOMPARE(lines.first().extra.paymentValidationId, f.desk().changes.first().id);
        QCOMPARE(lines.first().amountUsd, 2.7397);
        QCOMPARE(f.lastNotice(), u"Reembolso enviado por SiTef: Bs. 100,00."_s);
        // Once the return has the line there is nothing left to follow up, and the attempt is
        // cleared.
        QVERIFY(f.journal->attempts().isEmpty());
    }

    void refundTheReturnDidNotTakeIsToldUntilItIs()
    {
        ChangeFixture f;
        const RefundFields fields { {}, u"04241234567"_s, u"V12345678"_s, u"0105 - Mercantil"_s, u"60"_s,
            MODO_PROVEEDOR };
        const PanelMoney money { 1.6438, 60.0, 36.5, std::nullopt, true };
        // The money is out but the return did not take the line. This must not look like a failed
        // send, or the user would send it again.
        QCOMPARE(await(f.refund->enviar(fields, money, false, [](const PaymentSubmission&) { return false; })),
            RefundOutcome::NotRecorded);
        const Notice told = f.notices.all().first();
        // Without a duration the notice does not go away on a timer, since its text holds the
        // reference the administrator needs.
        QVERIFY(!told.duration);
        QVERIFY(told.text.startsWith(u"El reembolso de Bs. 60,00 salió por SiTef (ref. VU"_s));
        QVERIFY(told.text.endsWith(u"No lo mande otra vez: avísele al administrador con esa referencia."_s));

        // Kept across a restart; no new refund goes out until it is dealt with.
        f.restart();
        QCOMPARE(f.refund->toReview().size(), 1);
        // The callback would accept this time, but the earlier refund is still open, so the new
        // one stops before it is sent.
        QCOMPARE(await(f.refund->enviar(fields, money, false, [](const PaymentSubmission&) { return true; })),
            RefundOutcome::Blocked);
        int taken = 0;
        const QString uuid = f.refund->toReview().first().clientUuid;
        // Offers the same line to the return again. The server's answer is already known, so the
        // request count stays at one.
        QCOMPARE(await(f.refund->revisar(uuid, money, false,
                     [&](const PaymentSubmission& line) {
                         ++taken;
                         return line.extra.paymentValidationId == f.desk().changes.first().id;
                     })),
            RefundOutcome::Recorded);
        QCOMPARE(taken, 1);
        QCOMPARE(f.sends(), 1);
        QVERIFY(f.refund->toReview().isEmpty());
    }

    void unansweredRefundRepeatsItsAttemptForTheSameData()
    {
        ChangeFixture f(800ms);
        f.http().injectFault("POST", kVueltos, sim::Fault::lateAnswer(3s));
        RefundFields fields { {}, u"04241234567"_s, u"V12345678"_s, u"0105 - Mercantil"_s, u"60"_s, MODO_PROVEEDOR };
        const PanelMoney money { 1.6438, 60.0, 36.5, std::nullopt, true };
        const auto accept = [](const PaymentSubmission&) { return true; };
        QCOMPARE(await(f.refund->enviar(fields, money, false, accept)), RefundOutcome::NoAnswer);
        QCOMPARE(*f.refund->aviso(), (Aviso { true, REEMBOLSO_SIN_RESPUESTA }));
        // Asked with the fields, because a refund counts as the pending one only while its data is
        // the same.
        QVERIFY(f.refund->intentoPendiente(fields));
        f.http().clearFaults();
        // Same fields, so the attempt repeats under intento-1 and the server returns the change it
        // had already made during the late answer.
        QCOMPARE(await(f.refund->enviar(fields, money, false, accept)), RefundOutcome::Recorded);
        const auto requests = f.http().requests("POST", kVueltos);
        QCOMPARE(requests.at(1).request.header("Idempotency-Key"), QByteArray("intento-1"));
        QCOMPARE(f.desk().changes.size(), 1);
        // Other data is another refund.
        fields.montoBs = u"61"_s;
        // Only the typed amount differs, since money still says 60; that is enough for a new
        // attempt with a new id.
        QCOMPARE(await(f.refund->enviar(fields, money, false, accept)), RefundOutcome::Recorded);
        QCOMPARE(f.lastKey(), QByteArray("intento-2"));
    }

    void connectionCountsTheUnconfirmedChanges()
    {
        ChangeFixture f;
        // An unconfirmed change is what the server counts as pending for this till, hence the one
        // expected below.
        f.desk().changeVerdict = ChangeVerdict::Unknown;
        QVERIFY(f.send(changeOf(30, false)).seguir);
        VueltoConnection connection(f.service);
        // Nothing is asked until the connection is made active; before that it reports that it is
        // still trying.
        QCOMPARE(connection.conexion(), CONEXION_PROBANDO);
        connection.setActive(true);
        QTRY_COMPARE(connection.conexion(), CONEXION_LISTA);
        QCOMPARE(connection.pendientes(), 1);
        f.http().setRefusingConnections(true);
        // The lost connection is noticed by asking again. The last known count stays, so the
        // warning can still say that one change is unconfirmed.
        connection.reprobar();
        QTRY_COMPARE_WITH_TIMEOUT(connection.conexion(), CONEXION_SIN, 15'000);
        QCOMPARE(pendientesText(connection.pendientes(), false),
            u"Esta caja tiene 1 vuelto(s) que no se sabe si salieron. Revíselos en el «Menú del punto de venta» → "
            u"«Revisar vueltos sin confirmar»."_s);
    }
};

int main(int argc, char** argv)
{
    // Decided before any application object exists, since a process may hold only one
    // QCoreApplication and the child creates its own. This choice is also why main() is written
    // out instead of using Qt Test's macro.
    if (qEnvironmentVariableIsSet("TALMIR_CHANGE_CHILD"))
        return runChangeChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestChangeOut test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_change_out.moc"
