/*
 * Runs the payment validation service, and the menu built over it, against a simulated backend
 * over HTTP. A test first sets the simulated desk's verdicts or injects an HTTP fault, then calls
 * the service or the menu, then reads the parsed answer, the recorded request or the desk's own
 * state. Direct service calls report a failed request by throwing, while the menu turns the same
 * failures into a result with an outcome and a Spanish message. The attempt id ties the parts
 * together: it travels with the request, and the desk uses it to tell a repeat from a new payment.
 */
#include "backend_fixture.h"

#include "core/backend_messages.h"
#include "payments/payment_validation.h"
#include "payments/payment_validation_menu.h"
#include "sim/backend/payment_desk.h"
#include "sim/backend/till_books.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Verdict = sim::PaymentDesk::Verdict;
using ChangeVerdict = sim::PaymentDesk::ChangeVerdict;
using test::await;

namespace {

// Caracas is four hours behind UTC, so an answer created at 18:30:05Z is expected on the voucher
// as 2:30:05 p. m. whatever zone the test machine is in.
const QTimeZone kCaracas("America/Caracas");
// These paths serve both to inject faults and to find recorded requests, so they must match what
// the service posts: a fault on another path would not reach the call under test.
const QString kValidar = u"/api/v1/payment-validations/validar"_s;
const QString kVueltos = u"/api/v1/payment-validations/vueltos"_s;

// The simulator with this till paired, the service, and the menu over it with numbered attempt ids.
struct ValidationFixture
{
    // The timeout bounds the client's wait. The default leaves ample room for the local simulator,
    // and the time-out test shortens it to 400 ms so that a 3 s delay exceeds it.
    explicit ValidationFixture(std::chrono::milliseconds timeout = 5s)
        : service(backend.client, timeout)
        , menu(
              service, [this] { return u"menu-%1"_s.arg(++uuids); }, kCaracas)
    {
        // Pairing comes after the service and the menu are built, but before a test can send
        // anything.
        backend.pair();
    }

    // Hands out the live desk by reference, so a test can change verdicts between two calls and
    // count what the desk recorded.
    sim::PaymentDesk& desk() { return sim::paymentDesk(backend.server.tenant()); }
    sim::HttpServer& http() { return backend.server.http(); }
    // Reads the newest recorded POST, so the call under test must have reached the server first:
    // last() on an empty list is not allowed.
    QJsonObject lastBody(const QString& path) { return http().requests("POST", path).last().request.json().toObject(); }
    QByteArray lastKey(const QString& path)
    {
        return http().requests("POST", path).last().request.header("Idempotency-Key");
    }

    // Builds a mobile payment as the checkout would send it and waits for the answer. A verdict
    // such as refused comes back in the returned value; an invalid attempt, a lost connection or
    // an unreadable answer comes out of await as an exception. The document and invoice are left
    // unset, which the first request test relies on.
    PaymentValidation validate(const QString& uuid, const QString& reference, double monto = 120)
    {
        ValidationRequest request;
        request.servicio = SERVICIO_PAGO_MOVIL;
        request.origen = ORIGEN_VENTA;
        request.clientUuid = uuid;
        request.cajeroId = u"cajero-1"_s;
        request.monto = monto;
        request.referencia = reference;
        request.bancoDelCliente = u"0134"_s;
        request.telefono = u"04141234567"_s;
        request.metodo = u"PAGO_MOVIL"_s;
        return await(service.validarPago(request));
    }

    // Sends change to a fixed customer, so two calls differ just by attempt id and amount. Tests
    // pass a used id again to check that a repeat returns the first outcome.
    PaymentValidation sendChange(const QString& uuid, double monto = 50)
    {
        ChangeRequest request;
        request.origen = ORIGEN_VENTA;
        request.clientUuid = uuid;
        request.monto = monto;
        request.telefono = u"04241234567"_s;
        request.documento = u"V12345678"_s;
        request.bancoDelCliente = u"0105"_s;
        request.referenciaDeVenta = u"1000042"_s;
        return await(service.enviarVueltoPagoMovil(request));
    }

    // Members are built in this order: the service needs the backend's client, and the menu needs
    // the service. The counter also stands before the menu, whose id lambda reaches it through
    // this.
    test::BackendFixture backend;
    // Raised before it is used, so the first menu attempt is menu-1 and the next menu-2.
    int uuids = 0;
    PaymentValidationService service;
    PaymentValidationMenu menu;
};

// Gives back what the call threw, or null when it returned normally. An exception_ptr keeps the
// original type and outlives the catch block, so the caller can pass it to isNetworkFailure or
// rethrow it to read the message.
std::exception_ptr failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

class TestPaymentValidation : public QObject
{
    Q_OBJECT

private slots:
    void banksAsTheSelectorsShowThem()
    {
        QCOMPARE(BANK_LIST.size(), 26);
        const auto options = bankOptions();
        QCOMPARE(options.first().label, u"0102 - Banco de Venezuela"_s);
        QCOMPARE(options.first().value, u"0102"_s);
        QCOMPARE(options.last().value, u"0191"_s);
        // The bank's name holds digits of its own. Collecting all the digits of the label would
        // give 0156100, so the code has to come from its start.
        QCOMPARE(bankCode(u"0156 - 100% Banco"_s), u"0156"_s);
    }

    void checkoutValidationCarriesItsAttemptAsIdempotencyKey()
    {
        ValidationFixture f;
        const auto answer = f.validate(u"intento-1"_s, u"12345678"_s);
        QVERIFY(answer.ok);
        QVERIFY(!answer.id.isEmpty());
        QCOMPARE(answer.montoBs, 120.0);
        // The attempt id goes out twice, as a header and as clientUuid in the body, and both must
        // carry the same value for a retry to be recognised.
        QCOMPARE(f.lastKey(kValidar), QByteArray("intento-1"));
        const QJsonObject body = f.lastBody(kValidar);
        QCOMPARE(body.value(u"clientUuid"_s).toString(), u"intento-1"_s);
        QCOMPARE(body.value(u"origen"_s).toString(), u"venta"_s);
        QCOMPARE(body.value(u"metodo"_s).toString(), u"PAGO_MOVIL"_s);
        QCOMPARE(body.value(u"cajeroId"_s).toString(), u"cajero-1"_s);
        // Fields the request left unset must be absent from the JSON, not sent as empty strings.
        QVERIFY(!body.contains(u"documento"_s));
        QVERIFY(!body.contains(u"factura"_s));
    }

    // The enum travels through the table as an int and is cast back in the test. Each row pairs a
    // verdict with the state and the finer reason expected in the answer: refused and already used
    // share the state rechazado and differ just in veredicto.
    void outcomesTheBankChooses_data()
    {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QString>("veredicto");
        QTest::newRow("refused") << int(Verdict::Refused) << u"rechazado"_s << u"no_encontrado"_s;
        QTest::newRow("already used") << int(Verdict::AlreadyUsed) << u"rechazado"_s << u"ya_usado"_s;
        QTest::newRow("bank silent") << int(Verdict::NoAnswer) << u"sin_respuesta"_s << u"banco_sin_respuesta"_s;
        QTest::newRow("not set up") << int(Verdict::Misconfigured) << u"error"_s << u"configuracion"_s;
    }

    void outcomesTheBankChooses()
    {
        QFETCH(int, verdict);
        QFETCH(QString, estado);
        QFETCH(QString, veredicto);
        ValidationFixture f;
        f.desk().verdict = static_cast<Verdict>(verdict);
        const auto answer = f.validate(u"intento-1"_s, u"87654321"_s);
        // These are answers, not failures: nothing is thrown, and the cashier still gets a message
        // to read.
        QVERIFY(!answer.ok);
        QCOMPARE(answer.estado, estado);
        QCOMPARE(answer.veredicto, veredicto);
        QVERIFY(!answer.mensaje.isEmpty());
        // An attempt that was not approved must leave no validation behind, or it could later be
        // listed as money waiting for a sale.
        QVERIFY(f.desk().validations.isEmpty());
    }

    void paymentIsValidatedOnceAndTheSilentBankIsAskedAgain()
    {
        ValidationFixture f;
        // The verdict is tied to the reference, not to the attempt, so the same payment can be
        // silent first and answered later within one test.
        f.desk().verdictByReference.insert(u"11112222"_s, Verdict::NoAnswer);
        QCOMPARE(f.validate(u"intento-1"_s, u"11112222"_s).estado, ESTADO_SIN_RESPUESTA);

        // The same attempt, once the bank answers, is the payment validated.
        f.desk().verdictByReference.remove(u"11112222"_s);
        const auto retried = f.validate(u"intento-1"_s, u"11112222"_s);
        QVERIFY(retried.ok);
        // Two queries, one unanswered and one answered: the silent outcome was not stored as the
        // final answer of intento-1.
        QCOMPARE(f.desk().bankQueries, 2);

        // Asked again it is the same answer; another attempt at the same payment is refused as used.
        QCOMPARE(f.validate(u"intento-1"_s, u"11112222"_s).id, retried.id);
        const auto again = f.validate(u"intento-2"_s, u"11112222"_s);
        QVERIFY(!again.ok);
        QCOMPARE(again.veredicto, u"ya_usado"_s);
        // Four calls for one payment leave one record. The second call made it, the third got it
        // back by attempt id, and intento-2 was turned away by the reference already taken.
        QCOMPARE(f.desk().validations.size(), 1);
    }

    void timeOutOnTheClientIsANetworkFailure()
    {
        ValidationFixture f(400ms);
        // The server would answer after 3 s but the client gives up after 400 ms, so the failure
        // arises on the client's side without any reply.
        f.http().injectFault("POST", kValidar, sim::Fault::delayed(3s));
        const auto failure = failureOf([&] { f.validate(u"intento-1"_s, u"12345678"_s); });
        QVERIFY(failure);
        QVERIFY(isNetworkFailure(failure));

        // Through the menu the same time-out becomes a result instead of an exception, with a
        // message that names the action that failed. No reply was read, so raw stays null.
        const auto result = await(f.menu.validarDesdeMenu(SERVICIO_PAGO_MOVIL,
            { { u"monto"_s, u"10"_s }, { u"referencia"_s, u"12345678"_s }, { u"origen"_s, u"0102"_s },
                { u"telefono"_s, u"04141234567"_s } },
            u"cajero-1"_s));
        QVERIFY(!result.approved);
        QCOMPARE(result.outcome, u"terminal_error"_s);
        QCOMPARE(result.message,
            u"Sin conexión con el servidor: no se pudo validar el pago. Sin conexión no hay validación con SiTef."_s);
        QVERIFY(result.raw.isNull());
    }

    // Each row breaks a single rule, so the expected message does not depend on which check runs
    // first. A blank id counts as missing, and not-a-number needs its own care because comparing
    // it with zero as "not greater" and as "less or equal" gives different results.
    void attemptsWithoutTheirKeyOrAmountNeverLeave_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<double>("monto");
        QTest::addColumn<QString>("message");
        QTest::newRow("no attempt id") << u" "_s << 10.0 << FALTA_CLAVE_DEL_INTENTO;
        QTest::newRow("zero") << u"intento-1"_s << 0.0 << MONTO_INVALIDO;
        QTest::newRow("not a number") << u"intento-1"_s << std::nan("") << MONTO_INVALIDO;
    }

    void attemptsWithoutTheirKeyOrAmountNeverLeave()
    {
        QFETCH(QString, uuid);
        QFETCH(double, monto);
        QFETCH(QString, message);
        ValidationFixture f;
        const auto validation = failureOf([&] { f.validate(uuid, u"12345678"_s, monto); });
        const auto change = failureOf([&] { f.sendChange(uuid, monto); });
        // Validation and change must refuse the same input with the same message. The failure must
        // not pass for a lost connection, since nothing was tried over the network.
        for (const auto& failure : { validation, change }) {
            QVERIFY(failure);
            QVERIFY(!isNetworkFailure(failure));
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                QCOMPARE(errorMessage(error), message);
            }
        }
        // The wildcard covers both endpoints. Zero requests shows that the input is checked before
        // sending, not refused by the server.
        QCOMPARE(f.http().count("POST", u"/api/v1/payment-validations/*"_s), 0);
    }

    void unusedValidationIsListedForReview()
    {
        ValidationFixture f;
        // Two validated payments of different amounts, 120 and 75.5, so the entry that remains can
        // be told apart by amount as well as by id.
        const auto used = f.validate(u"intento-1"_s, u"12345678"_s, 120);
        const auto unused = f.validate(u"intento-2"_s, u"99990001"_s, 75.5);
        QCOMPARE(await(f.menu.pagosValidadosSinUsar()).message,
            u"2 pago(s) validado(s) que ninguna venta usó: el dinero está en el banco."_s);

        // A sale that cites the first takes it off the list.
        sim::tillBooks(f.backend.server.tenant())
            .sales.append({ u"sale-1"_s,
                QJsonObject { { u"payments"_s, QJsonArray { QJsonObject { { u"paymentValidationId"_s, used.id } } } } },
                u"sale-1"_s });
        // A payment counts as used once a stored sale holds its id as paymentValidationId among
        // its payments. With 120 cited, the entry of 75.5 is left.
        const auto list = await(f.service.listarPagosSinUsar());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().id, unused.id);
        QCOMPARE(list.first().montoBs, 75.5);

        const auto result = await(f.menu.pagosValidadosSinUsar());
        QVERIFY(result.approved);
        QCOMPARE(result.message, u"1 pago(s) validado(s) que ninguna venta usó: el dinero está en el banco."_s);
        // The creation time comes from the server and changes with every run, so the expected text
        // is built from the answer instead of being written out.
        const QString moment = esVeDateTime(unused.creadoEl, kCaracas);
        // The reference went out with eight digits, 99990001, and is listed with twelve,
        // 000099990001.
        QCOMPARE(*result.voucher, moment + u"  Pago móvil  Bs 75.50\n  Ref 000099990001"_s);
        QVERIFY(result.raw.isNull());

        sim::tillBooks(f.backend.server.tenant())
            .sales.append({ u"sale-2"_s,
                QJsonObject {
                    { u"payments"_s, QJsonArray { QJsonObject { { u"paymentValidationId"_s, unused.id } } } } },
                u"sale-2"_s });
        // Once both payments are cited the list is empty, which has a message of its own instead
        // of a count of zero.
        QCOMPARE(await(f.menu.pagosValidadosSinUsar()).message, u"No hay pagos validados sin usar en esta caja."_s);
    }

    // Null is read as an empty list. An object around the list, or an entry lacking its id or
    // amount, must fail the whole listing: read as empty, it would tell the cashier that no money
    // is waiting.
    void listsThatAreNotListsFailInsteadOfEmptying_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty answer") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("an object") << QJsonValue(QJsonObject { { u"data"_s, QJsonArray {} } }) << true;
        QTest::newRow("entry without id") << QJsonValue(QJsonArray { QJsonObject { { u"montoBs"_s, 5 } } }) << true;
        QTest::newRow("entry without amount")
            << QJsonValue(QJsonArray { QJsonObject { { u"id"_s, u"pv-1"_s } } }) << true;
    }

    void listsThatAreNotListsFailInsteadOfEmptying()
    {
        QFETCH(QJsonValue, body);
        QFETCH(bool, fails);
        ValidationFixture f;
        // The status is 200 in every row, so the shape of the body alone decides between success
        // and failure.
        f.http().injectFault("GET", u"/api/v1/payment-validations/sin-usar"_s, sim::Fault::withStatus(200, body));
        const auto result = await(f.menu.pagosValidadosSinUsar());
        QCOMPARE(!result.approved, fails);
        if (fails) {
            QCOMPARE(result.outcome, u"terminal_error"_s);
            QCOMPARE(result.message, RESPUESTA_ILEGIBLE);
        }
    }

    // Follows form values to the JSON that leaves. The form's origen is the customer's bank and
    // becomes bancoDelCliente, while the origen on the wire says that the attempt came from the
    // menu.
    void menuRequestsCarryTheFormsValues()
    {
        ValidationFixture f;
        const auto mobile = await(f.menu.validarDesdeMenu(SERVICIO_PAGO_MOVIL,
            { { u"monto"_s, u"150,5"_s }, { u"referencia"_s, u"4455"_s }, { u"origen"_s, u"0134"_s },
                { u"receptor"_s, u"0105"_s }, { u"telefono"_s, u"04141234567"_s }, { u"fecha"_s, u"2026-01-15"_s },
                { u"factura"_s, u"  "_s } },
            QString()));
        QVERIFY(mobile.approved);
        QCOMPARE(mobile.outcome, u"approved"_s);
        QVERIFY(mobile.voucher->startsWith(u"PAGO MOVIL - SiTef\n"_s));
        const QJsonObject body = f.lastBody(kValidar);
        // The whole object is compared, so an extra field fails too. The amount typed as 150,5
        // leaves as the number 150.5, and the blank invoice and the empty cashier leave no field
        // at all.
        QCOMPARE(body,
            (QJsonObject { { u"servicio"_s, u"pago_movil"_s }, { u"origen"_s, u"menu"_s },
                { u"clientUuid"_s, u"menu-1"_s }, { u"monto"_s, 150.5 }, { u"referencia"_s, u"4455"_s },
                { u"bancoDelCliente"_s, u"0134"_s }, { u"bancoReceptor"_s, u"0105"_s },
                { u"telefono"_s, u"04141234567"_s }, { u"fecha"_s, u"2026-01-15"_s } }));

        // A second attempt from the same menu takes the next id. The invoice typed as " F-12 " is
        // trimmed, and a transfer without a phone sends no telefono.
        const auto transfer = await(f.menu.validarDesdeMenu(SERVICIO_TRANSFERENCIA,
            { { u"monto"_s, u"20"_s }, { u"referencia"_s, u"123456789012"_s }, { u"origen"_s, u"0102"_s },
                { u"documento"_s, u"J123456789"_s }, { u"factura"_s, u" F-12 "_s } },
            u"cajero-9"_s));
        QVERIFY(transfer.approved);
        const QJsonObject second = f.lastBody(kValidar);
        QCOMPARE(second.value(u"clientUuid"_s).toString(), u"menu-2"_s);
        QCOMPARE(second.value(u"factura"_s).toString(), u"F-12"_s);
        QCOMPARE(second.value(u"cajeroId"_s).toString(), u"cajero-9"_s);
        QVERIFY(!second.contains(u"telefono"_s));

        // With no end date the report covers the single day of desde, so hasta goes out as
        // 2026-01-15 as well.
        const auto report
            = await(f.menu.reporteDePagos({ { u"desde"_s, u"2026-01-15"_s }, { u"hasta"_s, QString() } }, true));
        QVERIFY(report.approved);
        QCOMPARE(f.lastBody(u"/api/v1/payment-validations/reporte"_s),
            (QJsonObject {
                { u"desde"_s, u"2026-01-15"_s }, { u"detallado"_s, true }, { u"hasta"_s, u"2026-01-15"_s } }));

        // The bank is picked by its label but sent as a number: "0105 - Mercantil" gives the code
        // 0105, then 105 without its leading zero.
        const auto closed = await(f.menu.cierrePorBanco({ { u"banco"_s, u"0105 - Mercantil"_s } }, u"cajero-9"_s));
        QVERIFY(closed.approved);
        QCOMPARE(f.lastBody(u"/api/v1/payment-validations/cierre"_s),
            (QJsonObject { { u"banco"_s, 105 }, { u"cajeroId"_s, u"cajero-9"_s } }));
        // Closing the same bank again finds an empty batch. The bare code 0105 is accepted just
        // like the full label, and the server's words become the message.
        const auto repeated = await(f.menu.cierrePorBanco({ { u"banco"_s, u"0105"_s } }, QString()));
        QVERIFY(!repeated.approved);
        QCOMPARE(repeated.message, u"LOTE VACIO"_s);

        f.desk().connects = false;
        const auto test = await(f.menu.probarConexionDePagos());
        QVERIFY(!test.approved);
        // A connection test answered with a no is rejected; terminal_error is what other tests
        // expect when the request itself fails or cannot be read.
        QCOMPARE(test.outcome, u"rejected"_s);
        QVERIFY(!test.voucher);
    }

    // A message sent by the server takes precedence. Without one, the text is derived from the
    // status 422 by the same function the expected value calls.
    void menuFailuresSayWhatCouldNotBeDone_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server's message")
            << QJsonValue(QJsonObject { { u"message"_s, u"Servicio suspendido"_s } }) << u"Servicio suspendido"_s;
        QTest::newRow("no message") << QJsonValue() << backendErrorMessage(QJsonValue(), 422);
    }

    void menuFailuresSayWhatCouldNotBeDone()
    {
        QFETCH(QJsonValue, body);
        QFETCH(QString, message);
        ValidationFixture f;
        // The fault answers in place of the desk, so the desk's change verdict plays no part here.
        f.http().injectFault("POST", kVueltos, sim::Fault::withStatus(422, body));
        const auto result = await(f.menu.mandarVueltoDesdeMenu(
            { { u"monto"_s, u"50"_s }, { u"telefono"_s, u"04241234567"_s }, { u"documento"_s, u"V1234567"_s },
                { u"banco"_s, u"0105"_s }, { u"emisor"_s, u"0134"_s } },
            u"cajero-1"_s));
        QVERIFY(!result.approved);
        QCOMPARE(result.outcome, u"terminal_error"_s);
        QCOMPARE(result.message, message);
    }

    void changeIsSentOnceAndItsOpenOutcomeMayHaveLeft()
    {
        ValidationFixture f;
        const auto sent = f.sendChange(u"vuelto-1"_s);
        QVERIFY(sent.ok);
        // Change that is confirmed and change of unknown outcome both count as possibly gone; a
        // refused one does not. The distinction matters because money that may have left must not
        // be sent again under a new attempt.
        QVERIFY(vueltoPudoSalir(sent));
        QCOMPARE(f.lastKey(kVueltos), QByteArray("vuelto-1"));

        f.desk().changeVerdict = ChangeVerdict::Unknown;
        const auto open = f.sendChange(u"vuelto-2"_s);
        QVERIFY(!open.ok);
        QCOMPARE(open.estado, ESTADO_NO_SE_SABE);
        QVERIFY(vueltoPudoSalir(open));
        // Repeating the attempt never sends a second change.
        QCOMPARE(f.sendChange(u"vuelto-2"_s).id, open.id);
        // Three calls, two changes: vuelto-1 and vuelto-2 made one each, and the repeat of
        // vuelto-2 returned the first one's id.
        QCOMPARE(f.desk().changes.size(), 2);

        f.desk().changeVerdict = ChangeVerdict::Refused;
        QVERIFY(!vueltoPudoSalir(f.sendChange(u"vuelto-3"_s)));

        // An answer that cannot be read counts as a change that may have left.
        f.http().injectFault("POST", kVueltos, sim::Fault::withStatus(200, QJsonObject { { u"estado"_s, 3 } }));
        // An unreadable payment validation throws, but an unreadable change comes back as an
        // unknown outcome. The state here is the number 3 instead of text, and the status 200
        // gives no proof that the money stayed.
        const auto unreadable = f.sendChange(u"vuelto-4"_s);
        QCOMPARE(unreadable.estado, ESTADO_NO_SE_SABE);
        QCOMPARE(unreadable.mensaje, VUELTO_RESPUESTA_ILEGIBLE);
    }

    // The list holds what each look-up will find, in order. Unknown leaves a change open, while
    // Sent and Refused both settle it, so Unknown, Sent, Unknown counts as 2 of 3 still open.
    void reviewLooksUpEachUnconfirmedChangeInTurn_data()
    {
        QTest::addColumn<QList<int>>("found");
        QTest::addColumn<bool>("approved");
        QTest::addColumn<QString>("message");
        QTest::newRow("two still open") << QList<int> {
            int(ChangeVerdict::Unknown), int(ChangeVerdict::Sent), int(ChangeVerdict::Unknown)
        } << false << u"2 de 3 siguen sin confirmar: los resuelve el administrador mirando la cuenta."_s;
        QTest::newRow("all resolved") << QList<int> { int(ChangeVerdict::Sent), int(ChangeVerdict::Refused),
            int(ChangeVerdict::Sent) } << true
                                      << u"Se resolvieron los 3 vuelto(s)."_s;
    }

    void reviewLooksUpEachUnconfirmedChangeInTurn()
    {
        QFETCH(QList<int>, found);
        QFETCH(bool, approved);
        QFETCH(QString, message);
        ValidationFixture f;
        // Asked before any change exists, the review has nothing to look up and says so.
        QCOMPARE(await(f.menu.revisarVueltosSinConfirmar()).message, u"No hay vueltos sin confirmar en esta caja."_s);

        // The changes are sent as unknown so that all three await review. Their amounts are 10, 11
        // and 12, which lets the voucher check identify the first.
        f.desk().changeVerdict = ChangeVerdict::Unknown;
        QStringList ids;
        for (int i = 0; i < 3; ++i)
            ids << f.sendChange(u"vuelto-%1"_s.arg(i), 10 + i).id;
        // The look-up verdicts are queued apart from changeVerdict, which decides how a new change
        // ends.
        for (int verdict : found)
            f.desk().lookupVerdicts.append(static_cast<ChangeVerdict>(verdict));

        const auto result = await(f.menu.revisarVueltosSinConfirmar());
        QCOMPARE(result.approved, approved);
        QCOMPARE(result.message, message);
        // Comparing with the ids as sent checks the order and that no change is skipped or looked
        // up twice.
        QCOMPARE(f.desk().lookups, ids);
        const QStringList entries = result.voucher->split(u'\n');
        // Two lines per change, a heading and an indented result, make six lines for three
        // changes.
        QCOMPARE(entries.size(), 6);
        QVERIFY2(entries.at(0).endsWith(u"  Bs 10.00  V-000001"_s), qPrintable(entries.at(0)));
        QCOMPARE(entries.at(1),
            u"  "_s
                + (found.first() == int(ChangeVerdict::Unknown) ? u"Todavía no aparece en el reporte del banco."_s
                                                                : u"Vuelto enviado."_s));
    }

    void reviewLooksUpAHundredAtMost()
    {
        ValidationFixture f;
        f.desk().changeVerdict = ChangeVerdict::Unknown;
        // The loop includes its upper bound and so sends one change more than the review will look
        // up.
        for (int i = 0; i <= maxChangesReviewed; ++i)
            f.sendChange(u"vuelto-%1"_s.arg(i));
        const auto result = await(f.menu.revisarVueltosSinConfirmar());
        QCOMPARE(f.desk().lookups.size(), maxChangesReviewed);
        QVERIFY(!result.approved);
        // The limit is 100, and 101 changes were sent. No look-up verdicts are queued, and those
        // 100 come out settled, so the one beyond the limit is reported as still open instead of
        // being dropped from the count.
        QCOMPARE(result.message, u"1 de 101 siguen sin confirmar: los resuelve el administrador mirando la cuenta."_s);
    }

    void reviewEndsAtTheFirstFailedLookUp()
    {
        ValidationFixture f;
        f.desk().changeVerdict = ChangeVerdict::Unknown;
        f.sendChange(u"vuelto-1"_s);
        // Injected after the change was sent and on the paths below vueltos, so what fails is the
        // look-up, not the sending.
        f.http().injectFault("POST", u"/api/v1/payment-validations/vueltos/*"_s, sim::Fault::refuse());
        const auto result = await(f.menu.revisarVueltosSinConfirmar());
        QVERIFY(!result.approved);
        QCOMPARE(result.message,
            u"Sin conexión con el servidor: no se pudo revisar los vueltos. Sin conexión no hay validación con SiTef."_s);
        // A connection lost midway gives the failure alone, with no partial voucher that could be
        // taken for a finished review.
        QVERIFY(!result.voucher);
    }

    void voucherText_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("voucher");
        // The bank's reference, 000000001234, is printed in place of the typed 1234. The
        // underscore in sin_respuesta becomes a space.
        QTest::newRow("made from the answer")
            << QJsonObject { { u"ok"_s, false }, { u"tipo"_s, u"pago_movil"_s }, { u"montoBs"_s, 120.5 },
                   { u"referencia"_s, u"1234"_s }, { u"referenciaDelBanco"_s, u"000000001234"_s },
                   { u"estado"_s, u"sin_respuesta"_s }, { u"creadoEl"_s, u"2026-01-15T18:30:05Z"_s } }
            << u"PAGO MOVIL - SiTef\n15/1/2026, 2:30:05 p. m.\nMonto: Bs 120.50\nReferencia: 000000001234\n"
               u"Estado: sin respuesta"_s;
        // A code of 0 is a real value and must be printed, not treated as missing. Amount, date
        // and state are absent from the answer, and so are their lines.
        QTest::newRow("change with bank's words")
            << QJsonObject { { u"ok"_s, true }, { u"id"_s, u"vu-1"_s }, { u"tipo"_s, u"vuelto"_s },
                   { u"referencia"_s, u"77"_s }, { u"autorizacion"_s, u"A9"_s }, { u"factura"_s, u"V-1"_s },
                   { u"codigo"_s, 0 }, { u"textoDelBanco"_s, u"APROBADA"_s } }
            << u"VUELTO POR PAGO MOVIL - SiTef\nReferencia: 77\nAutorización: A9\nFactura: V-1\n"
               u"Respuesta de SiTef: 0 · APROBADA"_s;
        // A voucher written by the server is kept as it is, and the bank's words are added below
        // it.
        QTest::newRow("server's own voucher") << QJsonObject { { u"ok"_s, true }, { u"id"_s, u"pv-1"_s },
            { u"voucher"_s, u"COMPROBANTE\nOK"_s }, { u"textoDelBanco"_s, u"APROBADA"_s } }
                                              << u"COMPROBANTE\nOK\nRespuesta de SiTef: APROBADA"_s;
        // A voucher of blanks counts as none, so the text is made from the answer. With no kind
        // given, the heading falls back to a transfer.
        QTest::newRow("unknown kind is a transfer")
            << QJsonObject { { u"ok"_s, false }, { u"voucher"_s, u"  "_s } } << u"TRANSFERENCIA - SiTef"_s;
    }

    void voucherText()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, voucher);
        const auto parsed = paymentValidationFrom(answer);
        QVERIFY(parsed);
        QCOMPARE(validationVoucherText(*parsed, kCaracas), voucher);
    }

    // The ok field must be a real boolean, and a validated payment must have an id, since a sale
    // cites it by that id. An answer with ok false may lack one, as some voucher rows show.
    void answersThatAreNoValidation_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::newRow("a list") << QJsonValue(QJsonArray {});
        QTest::newRow("ok as text") << QJsonValue(QJsonObject { { u"ok"_s, u"true"_s } });
        QTest::newRow("validated without id") << QJsonValue(QJsonObject { { u"ok"_s, true } });
    }

    void answersThatAreNoValidation()
    {
        QFETCH(QJsonValue, answer);
        QVERIFY(!paymentValidationFrom(answer));
        ValidationFixture f;
        // The same bodies are tried through the service with status 200. The caller must get an
        // exception, and not one that would be reported as a lost connection.
        f.http().injectFault("POST", kValidar, sim::Fault::withStatus(200, answer));
        const auto failure = failureOf([&] { f.validate(u"intento-1"_s, u"12345678"_s); });
        QVERIFY(failure);
        QVERIFY(!isNetworkFailure(failure));
    }
};

// The class is declared in a .cpp with Q_OBJECT, so the generated moc code has to be included
// here, after the class.
QTEST_MAIN(TestPaymentValidation)
#include "test_payment_validation.moc"
