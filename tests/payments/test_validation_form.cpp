/*
 * Drives a ValidationFormModel against a simulated payment server and checks the messages it
 * shows, the payment lines it hands over and the idempotency key of its requests. Each test builds
 * its own FormFixture and probes the connection before anything else. The model passes a payment
 * to a callback that records it in `offered` and answers with `takes`, so clearing that flag plays
 * a checkout that refuses the payment. Between two validations a test waits for CONEXION_LISTA
 * again, because the model retests the connection after use.
 */
#include "backend_fixture.h"

#include "payments/payment_validation_form.h"
#include "sim/backend/payment_desk.h"

#include <QSignalSpy>
#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Verdict = sim::PaymentDesk::Verdict;
using test::await;

namespace {

const QString kValidar = u"/api/v1/payment-validations/validar"_s;

// The form of a mobile payment with 120.00 Bs due at 36.5, over the simulated server.
struct FormFixture
{
    // The callbacks handed to the model capture `this` and read `takes` and `uuids` when they are
    // called, not when they are created. A test can therefore change `takes` midway, and the
    // fixture has to stay at the same address while the model lives.
    FormFixture()
        : service(backend.client, 3s)
    {
        backend.pair();
        ValidationFormContext context { service, SERVICIO_PAGO_MOVIL, u"PAGO_MOVIL"_s, 120,
            PanelMoney { 120 / 36.5, 120.0, 36.5, std::nullopt, false }, {},
            [this](const PaymentSubmission& line) {
                offered << line;
                return takes;
            },
            [] { return u"cajero-7"_s; }, [this] { return u"intento-%1"_s.arg(++uuids); } };
        model = std::make_unique<ValidationFormModel>(context);
    }

    bool validate(const QString& reference, const QString& amount = u"120"_s)
    {
        const ValidationFields fields { reference, u"04141234567"_s, {}, u"0134 - Banesco"_s, amount };
        return await(model->validate(fields));
    }

    void probe() { await(model->probe()); }

    sim::PaymentDesk& desk() { return sim::paymentDesk(backend.server.tenant()); }
    // Returns the key of the most recent validation request. last() requires a non-empty list, so
    // call this only after a validation has reached the server.
    QByteArray lastKey()
    {
        return backend.server.http().requests("POST", kValidar).last().request.header("Idempotency-Key");
    }

    // Declaration order matters: `service` is built from `backend.client`, and the model, which
    // uses the service, is destroyed before both.
    test::BackendFixture backend;
    PaymentValidationService service;
    std::unique_ptr<ValidationFormModel> model;
    QList<PaymentSubmission> offered;
    bool takes = true;
    int uuids = 0;
};

} // namespace

// A mobile payment validated with the bank through the server, as the checkout's form runs it.
class TestValidationForm : public QObject
{
    Q_OBJECT

private slots:
    void validatedPaymentBecomesALineThatCitesIt()
    {
        FormFixture f;
        f.probe();
        QCOMPARE(f.model->conexion(), CONEXION_LISTA);
        // A spy records only what is emitted after its construction, so it has to exist before the
        // payment is validated.
        QSignalSpy accepted(f.model.get(), &ValidationFormModel::accepted);
        QVERIFY(f.validate(u"00123456"_s));
        QCOMPARE(f.offered.size(), 1);
        const PaymentSubmission& line = f.offered.first();
        QCOMPARE(line.extra.paymentValidationId, f.desk().validations.first().id);
        QCOMPARE(line.details, u"Bs. 120,00 | Ref: 00123456 | Validado con SiTef"_s);
        // 120 Bs / 36.5 = 3.28767..., which the line carries with four decimals as 3.2877.
        QCOMPARE(line.amountUsd, 3.2877);
        QCOMPARE(accepted.first().first().toString(), u"Pago confirmado por el banco: Bs. 120,00, ref. 00123456."_s);
        QCOMPARE(f.lastKey(), QByteArray("intento-1"));
    }

    void silentBankIsAskedAgainUnderTheSameAttempt()
    {
        FormFixture f;
        f.probe();
        f.desk().verdict = Verdict::NoAnswer;
        QVERIFY(!f.validate(u"00123456"_s));
        QVERIFY(f.model->alert().warning);
        QCOMPARE(f.model->alert().text,
            u"El banco no respondió a tiempo. Puede reintentar: no se consulta dos veces el mismo pago."_s);
        QVERIFY(f.model->manualOffered());
        QCOMPARE(f.model->manualWarning(),
            u"Registro a mano: SiTef no pudo responder, así que el pago queda «sin validar» hasta que alguien lo "
            u"confirme contra el banco."_s);

        // The connection is tested again after every use; the button waits for it.
        QTRY_COMPARE(f.model->conexion(), CONEXION_LISTA);
        f.desk().verdict = Verdict::Validated;
        QVERIFY(f.validate(u"00123456"_s));
        // Same reference and amount after an unanswered request: the key stays at intento-1, so
        // the retry is tied to the first attempt instead of counting as a new one.
        QCOMPARE(f.lastKey(), QByteArray("intento-1"));
        // Another payment is another attempt.
        QTRY_COMPARE(f.model->conexion(), CONEXION_LISTA);
        QVERIFY(f.validate(u"00999999"_s, u"1"_s));
        QCOMPARE(f.lastKey(), QByteArray("intento-2"));
    }

    void refusedByTheCallerStaysValidatedAndUnused()
    {
        FormFixture f;
        f.probe();
        // The bank confirms the payment but the callback returns false. validate() then reports
        // failure, although the payment remains validated and can be picked later with use().
        f.takes = false;
        QVERIFY(!f.validate(u"00123456"_s));
        QTRY_COMPARE(f.model->conexion(), CONEXION_LISTA);
        const QList<UnusedPayment> unused = f.model->offered();
        QCOMPARE(unused.size(), 1);
        QCOMPARE(unused.first().referencia, u"00123456"_s);
        f.takes = true;
        QVERIFY(f.model->use(unused.first().id, unused.first().montoBs, unused.first().referencia, {}));
        // The callback records a line before answering, so the refused offer and the accepted one
        // both count.
        QCOMPARE(f.offered.size(), 2);
        // One already in the charge is not offered again.
        f.model->setDue(0, PanelMoney {}, { unused.first().id });
        QVERIFY(f.model->offered().isEmpty());
    }

    void paymentLargerThanWhatIsDueIsNotUsed()
    {
        FormFixture f;
        f.probe();
        // Two cents above the 120.00 due is already enough to block the validation.
        QVERIFY(!f.model->canValidate({ u"00123456"_s, u"04141234567"_s, {}, u"0134 - Banesco"_s, u"120.02"_s }));
        // The amount is checked before the callback runs: 150 exceeds 120, so use() fails and
        // `offered` stays empty.
        QVERIFY(!f.model->use(u"pv-x"_s, 150, u"1"_s, {}));
        QCOMPARE(f.model->alert().text,
            u"Ese pago es de Bs. 150,00 y faltan Bs. 120,00: con este medio no se puede pagar de más."_s);
        QVERIFY(!f.model->alert().warning);
        QVERIFY(f.offered.isEmpty());
    }

    void withoutTheServerOnlyTheHandWrittenFormIsLeft()
    {
        FormFixture f;
        // The constructor has already paired with the server, so only the requests from here on
        // are refused.
        f.backend.server.http().setRefusingConnections(true);
        f.probe();
        QCOMPARE(f.model->conexion(), CONEXION_SIN);
        QVERIFY(f.model->manualOffered());
        QVERIFY(!f.model->canValidate({ u"00123456"_s, u"04141234567"_s, {}, u"0134 - Banesco"_s, u"120"_s }));
        QCOMPARE(f.model->manualWarning(),
            u"Registro a mano: sin conexión, el pago queda «sin validar» hasta que alguien lo confirme contra el "
            u"banco."_s);
    }
};

// Runs the slots without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestValidationForm)
#include "test_validation_form.moc"
