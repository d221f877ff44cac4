/*
 * Checks how a till works while its fiscal printer is out of order: the numbers taken from
 * preprinted forms, the reading of the server's state, and the reports of a failure and its
 * repair. A failure is kept as a record in local storage; it holds the first date and whether the
 * server knows, and it goes away once the repair is told. The tests run the real services over a
 * simulated server, then look at the record on one side and at the requests received on the other.
 * Calls are awaited one by one, except where overlapping is the point.
 */
#include "sync_fixture.h"

#include "fiscal/contingency.h"
#include "payments/sale_registration.h"
#include "sim/backend/fiscal_machine_desk.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

// addColumn and QFETCH carry their values in QVariant, which needs these types declared. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<talmir::fiscal::PreprintedRange>)
Q_DECLARE_METATYPE(talmir::fiscal::PreprintedForm)

namespace {

// Written without the "/api" prefix, as posts() and answerFaults() take them. The faults injected
// in http() need the full path, so the prefix is added there.
const QString kFalla = u"/v1/caja/maquina-fiscal/falla"_s;
const QString kReparada = u"/v1/caja/maquina-fiscal/reparada"_s;
const QString kEstado = u"/v1/caja/maquina-fiscal/contingencia"_s;

// By default number 101 goes with control 5001. The next form is the full text with its series,
// such as "B-00000150".
fiscal::PreprintedRange range(
    const QString& siguiente, std::optional<qint64> numberFrom = 101, std::optional<qint64> controlFrom = 5001)
{
    return { u"B"_s, siguiente, numberFrom, controlFrom, {} };
}

// The uploads' fixture with the contingency services over the same client and storage.
struct ContingencyRig : SyncFixture
{
    // The base fixture is built first, so its client, storage and clock already exist when the
    // service receives them.
    ContingencyRig()
        : contingency({ backend.client, backend.storage, clock })
    { }

    sim::FiscalMachineDesk& desk() { return sim::fiscalMachineDesk(backend.server.tenant()); }
    int failurePosts() { return posts(kFalla); }
    int repairPosts() { return posts(kReparada); }
    void offline(bool refusing = true) { http().setRefusingConnections(refusing); }
    std::optional<fiscal::PrinterFailureRecord> record() { return fiscal::readPrinterFailure(backend.storage); }

    // Date, reason, control prefix and machine are fixed, so tests vary just the series and the
    // two numbers.
    fiscal::ContingencyFormData form(const QString& series, qint64 number, qint64 control)
    {
        return { series, number, control, u"00"_s, fiscal::MOTIVO_POR_DEFECTO, u"2026-01-15T14:05:00.000Z"_s,
            u"Z1B7654321"_s };
    }

    fiscal::FiscalContingency contingency;
};

} // namespace

class TestContingency : public QObject
{
    Q_OBJECT

private slots:
    void nextFormOfARange_data()
    {
        QTest::addColumn<std::optional<fiscal::PreprintedRange>>("range");
        QTest::addColumn<fiscal::PreprintedForm>("form");
        using Form = fiscal::PreprintedForm;
        // The control moves in step with the number: 150 is 49 forms after 101, so the control is
        // 5001 + 49 = 5050.
        QTest::newRow("control follows the number")
            << std::optional(range(u"B-00000150"_s)) << Form { u"B"_s, u"150"_s, u"5050"_s };
        // Zero is no form number. The series survives, and both numbers stay blank for the cashier
        // to fill in.
        QTest::newRow("a first form of zero") << std::optional(range(u"B-0"_s)) << Form { u"B"_s, {}, {} };
        QTest::newRow("no next form") << std::optional(range({})) << Form { u"B"_s, {}, {} };
        // The text is rejected as a whole; reading it as 12 would suggest a form that may not be
        // the next one.
        QTest::newRow("letters after the dash") << std::optional(range(u"B-12A"_s)) << Form { u"B"_s, {}, {} };
        // Without a dash there is no series in the text, so the range's own is used. The control
        // is 5001 + 22 = 5023.
        QTest::newRow("a number alone") << std::optional(range(u"123"_s)) << Form { u"B"_s, u"123"_s, u"5023"_s };
        // The number is still known, but without the start of the range there is no distance to
        // add to the control.
        QTest::newRow("range start unknown")
            << std::optional(range(u"B-7"_s, std::nullopt)) << Form { u"B"_s, u"7"_s, {} };
        QTest::newRow("no range") << std::optional<fiscal::PreprintedRange>() << Form {};
    }

    void nextFormOfARange()
    {
        QFETCH(std::optional<fiscal::PreprintedRange>, range);
        QFETCH(fiscal::PreprintedForm, form);
        QCOMPARE(fiscal::nextPreprintedForm(range), form);
    }

    void numbersOfAContingencyInvoice()
    {
        // The series is trimmed and put in capitals, and the number is padded to eight digits.
        // Nine digits are kept whole, never cut to fit.
        QCOMPARE(fiscal::formatContingencyNumber(u"a "_s, 123), u"A-00000123"_s);
        QCOMPARE(fiscal::formatContingencyNumber(u" b "_s, 7), u"B-00000007"_s);
        QCOMPARE(fiscal::formatContingencyNumber(u"C"_s, 123456789), u"C-123456789"_s);
        QCOMPARE(fiscal::formatControlNumber(u"00"_s, 4567), u"00-00004567"_s);
        // Without a prefix the dash goes too.
        QCOMPARE(fiscal::formatControlNumber({}, 12), u"00000012"_s);

        fiscal::ContingencyFormData form { u"X1"_s, 7, 12, {}, u"exportacion"_s, u"2026-01-15T14:05:00.000Z"_s, {} };
        const auto document = fiscal::contingencyEmittedDocument(form);
        QCOMPARE(document.value(u"documentType"_s).toString(), u"factura_contingencia"_s);
        QCOMPARE(document.value(u"methodKey"_s).toString(), u"contingencia"_s);
        QCOMPARE(document.value(u"documentNumber"_s).toString(), u"X1-00000007"_s);
        QCOMPARE(document.value(u"controlNumber"_s).toString(), u"00000012"_s);
        QCOMPARE(document.value(u"status"_s).toString(), u"emitted"_s);
        const auto raw = document.value(u"rawResponse"_s).toObject();
        QCOMPARE(raw.value(u"reason"_s).toString(), u"exportacion"_s);
        QCOMPARE(raw.value(u"number"_s).toInt(), 7);
        // A key that is absent reads as undefined and would fail here, so an unknown machine has
        // to be written as an explicit null.
        QVERIFY(raw.value(u"machineRegistration"_s).isNull());
    }

    // Answers of the wrong shape read as what they can say, never as a state they do not hold.
    void machineStateOfTheWrongShape()
    {
        QVERIFY(!fiscal::FiscalMachineState::fromJson(QJsonArray {}));
        QVERIFY(!fiscal::FiscalMachineState::fromJson(u"ok"_s));
        // Each part is damaged in its own way. A machine that is not an object leaves the status
        // empty; of the two ranges, the number is dropped and the object kept without its
        // unreadable start. Neither reason is usable, so the built-in list of seven takes their
        // place.
        const auto state = fiscal::FiscalMachineState::fromJson(QJsonObject {
            { u"maquina"_s, u"averiada"_s },
            { u"lotes"_s, QJsonArray { 7, QJsonObject { { u"series"_s, u"B"_s }, { u"numberFrom"_s, u"x"_s } } } },
            { u"causales"_s, QJsonArray { QJsonObject { { u"clave"_s, u"x"_s } }, u"y"_s } },
        });
        QVERIFY(state);
        QVERIFY(state->status.isEmpty());
        QCOMPARE(state->lotes.size(), 1);
        QVERIFY(!state->lotes.first().numberFrom);
        QCOMPARE(state->reasons(), fiscal::MOTIVOS_DE_CONTINGENCIA);
        QCOMPARE(fiscal::MOTIVOS_DE_CONTINGENCIA.size(), 7);
    }

    void storedRecordsThatAreNoRecord()
    {
        ContingencyRig f;
        // Four ways of not being a record: no date, no JSON at all, a date that is a number, and
        // an array.
        for (const auto& stored : { u"{}"_s, u"no es json"_s, u"{\"fecha\": 5, \"enviada\": true}"_s, u"[]"_s }) {
            f.backend.storage.setItem(fiscal::kPrinterFailureKey, stored);
            QVERIFY2(!f.record(), qPrintable(stored));
        }
        // No record: the repair has nothing to tell.
        await(f.contingency.reportPrinterRepaired());
        QCOMPARE(f.failurePosts() + f.repairPosts(), 0);
    }

    void stateAndFormsFromTheServer()
    {
        ContingencyRig f;
        f.desk().ranges.append({ f.branchId, u"B"_s, 101, 400, 5001, u"00"_s });
        // This range belongs to another branch. Two are on the server and one must come back.
        f.desk().ranges.append({ u"otra-sucursal"_s, u"Z"_s, 1, 9, 1, {} });
        f.desk().causales.append(
            QJsonObject { { u"clave"_s, u"maquina_inoperante"_s }, { u"rotulo"_s, u"Averiada"_s } });

        auto state = await(f.contingency.fetchEstadoMaquinaFiscal());
        QVERIFY(state);
        QCOMPARE(state->registrationNumber, u"Z1B7654321"_s);
        QCOMPARE(state->lotes.size(), 1);
        // A single reason from the server replaces the seven built-in ones; the lists are not
        // merged.
        QCOMPARE(state->reasons().size(), 1);
        QCOMPARE(
            fiscal::nextPreprintedForm(state->firstRange()), (fiscal::PreprintedForm { u"B"_s, u"101"_s, u"5001"_s }));

        // Offline, or an answer of the wrong shape: no state.
        f.backend.server.answerFaults().add("GET", kEstado, sim::AnswerFault::replacedBy(QJsonArray {}));
        QVERIFY(!await(f.contingency.fetchEstadoMaquinaFiscal()));
        // Removed before going offline, so that the last check depends on the connection alone.
        f.backend.server.answerFaults().clear();
        f.offline();
        QVERIFY(!await(f.contingency.fetchEstadoMaquinaFiscal()));
    }

    // The printer fails: the next form comes from the server's range, the sale goes up with it, the
    // failure is told once (however many contingency invoices follow) and the repair when it prints again.
    void printerFailureThroughItsRepair()
    {
        ContingencyRig f;
        f.desk().ranges.append({ f.branchId, u"B"_s, 101, 400, 5001, u"00"_s });
        // The sales below name this session, so it is opened on the server first.
        const auto session = f.books().openSession(f.terminalId, f.clock.now().toString(Qt::ISODateWithMs)).id;
        payments::CreateSaleMutation registration({ f.db(), f.clock, f.backend.client, f.connectivity });

        for (int sale = 0; sale < 2; ++sale) {
            // Asked again for each sale, because the server moves the range on as forms are used:
            // 101 with 5001 first, then 102 with 5002.
            const auto state = await(f.contingency.fetchEstadoMaquinaFiscal());
            const auto next = fiscal::nextPreprintedForm(state->firstRange());
            QCOMPARE(next.number, QString::number(101 + sale));
            QCOMPARE(next.control, QString::number(5001 + sale));
            const auto form = f.form(next.series, next.number.toLongLong(), next.control.toLongLong());
            const QJsonObject body {
                { u"clientUuid"_s, u"cont-%1"_s.arg(sale) },
                { u"cashSessionId"_s, session },
                { u"terminalId"_s, f.terminalId },
                { u"branchId"_s, f.branchId },
                { u"exchangeRateUsdBs"_s, 40 },
                { u"items"_s, QJsonArray {} },
                { u"payments"_s, QJsonArray {} },
                { u"emittedDocuments"_s, QJsonArray { fiscal::contingencyEmittedDocument(form) } },
            };
            // online confirms that the sale reached the server instead of waiting in the till. The
            // next turn of the loop relies on that to get a new number.
            QVERIFY(await(registration.mutateAsync(body)).online);
            await(f.contingency.reportContingencyUse(form.emittedAt));
        }
        QCOMPARE(f.books()
                     .sales.at(1)
                     .body.value(u"emittedDocuments"_s)
                     .toArray()
                     .first()
                     .toObject()
                     .value(u"documentNumber"_s),
            QJsonValue(u"B-00000102"_s));
        // Two contingency sales, one report: the record marked as sent keeps the second from
        // repeating it.
        QCOMPARE(f.failurePosts(), 1);
        QCOMPARE(f.desk().failures.first().body.value(u"fecha"_s).toString(), u"2026-01-15T14:05:00.000Z"_s);
        QCOMPARE(f.desk().failures.first().body.value(u"detalle"_s).toString(), u"Reportada por la caja al cobrar."_s);
        QCOMPARE(f.record(), (fiscal::PrinterFailureRecord { u"2026-01-15T14:05:00.000Z"_s, true, {}, {} }));
        QCOMPARE(f.desk().status, u"averiada"_s);

        await(f.contingency.reportPrinterRepaired());
        QCOMPARE(f.repairPosts(), 1);
        QCOMPARE(f.desk().repairs.first().body.value(u"detalle"_s).toString(),
            u"La impresora volvió a emitir en la caja."_s);
        QVERIFY(!f.record());
        QCOMPARE(f.desk().zPendienteEstado, u"reparada"_s);
        // With the record gone there is nothing to repair, so the total stays at one failure and
        // one repair.
        await(f.contingency.reportPrinterRepaired());
        QCOMPARE(f.failurePosts() + f.repairPosts(), 2);
    }

    // Offline, the failure waits with its first date; the next report sends that same date.
    void failureToldWhenTheServerIsBack()
    {
        ContingencyRig f;
        f.offline();
        await(f.contingency.reportContingencyUse(u"2026-01-15T10:00:00.000Z"_s));
        await(f.contingency.reportContingencyUse(u"2026-01-15T11:00:00.000Z"_s));
        // The 10:00 date wins over the 11:00 one, since the failure began with the first form
        // used.
        QCOMPARE(f.record(), (fiscal::PrinterFailureRecord { u"2026-01-15T10:00:00.000Z"_s, false, {}, {} }));

        // A repair cannot be told before its failure: nothing is sent and the record stays unsent.
        await(f.contingency.reportPrinterRepaired());
        QCOMPARE(f.record()->enviada, false);

        f.offline(false);
        // The server is back but refuses the repair. One call therefore does half the work: it
        // sends the waiting failure, then fails on the repair, and the record has to remember that
        // half.
        f.http().injectFault("POST", u"/api"_s + kReparada, sim::Fault::withStatus(503));
        await(f.contingency.reportPrinterRepaired());
        QCOMPARE(f.desk().failures.size(), 1);
        QCOMPARE(f.desk().failures.first().body.value(u"fecha"_s).toString(), u"2026-01-15T10:00:00.000Z"_s);
        QCOMPARE(f.record()->enviada, true); // the failure went up, the repair waits for the next sale

        f.http().clearFaults();
        await(f.contingency.reportPrinterRepaired());
        // The failure is not sent again with the second attempt, as the record already says the
        // server has it.
        QCOMPARE(f.failurePosts(), 1);
        QCOMPARE(f.desk().repairs.size(), 1);
        QVERIFY(!f.record());
    }

    void printerMarkedBroken()
    {
        ContingencyRig f;
        f.offline();
        auto mark = await(f.contingency.markPrinterBroken(u"sup-1"_s));
        QVERIFY(!mark.enviada);
        const auto fecha = mark.fecha;
        // Even when the report cannot go out, the caller gets the date of the mark, taken from the
        // rig's clock.
        QCOMPARE(fecha, Clock::isoText(f.clock.now()));

        f.offline(false);
        // Moving the clock makes the two dates differ, so the check below can tell that the first
        // one was kept. The authorizer, in contrast, is the one from the call that got through.
        f.clock.advance(std::chrono::minutes(5));
        mark = await(f.contingency.markPrinterBroken(u"sup-2"_s));
        QVERIFY(mark.enviada);
        QCOMPARE(mark.fecha, fecha);
        const auto sent = f.desk().failures.first().body;
        QCOMPARE(sent.value(u"autorizadoPor"_s).toString(), u"sup-2"_s);
        QVERIFY(sent.value(u"detalle"_s).toString().startsWith(u"Marcada averiada al cerrar"_s));

        // Already told: no request, the same date.
        mark = await(f.contingency.markPrinterBroken(u"sup-3"_s));
        QVERIFY(mark.enviada);
        QCOMPARE(mark.fecha, fecha);
        QCOMPARE(f.failurePosts(), 1);
    }

    // Printed sales follow one another faster than the server answers: the reports take turns.
    void reportsTakeTurns()
    {
        ContingencyRig f;
        // Stored directly as unsent, so that a single repair call has two requests to make.
        fiscal::storePrinterFailure(
            f.backend.storage, fiscal::PrinterFailureRecord { u"2026-01-15T10:00:00.000Z"_s, false, {}, {} });
        // Both are started before either is awaited. If they ran side by side, each could read the
        // unsent record and post the failure again. Taking turns, the second finds no record and
        // sends nothing.
        auto first = f.contingency.reportPrinterRepaired();
        auto second = f.contingency.reportPrinterRepaired();
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(f.failurePosts(), 1);
        QCOMPARE(f.repairPosts(), 1);
        QVERIFY(!f.record());
    }

    void noteOnAPreprintedForm()
    {
        ContingencyRig f;
        // The series is normalized before it is sent: " b " arrives as "B".
        await(f.contingency.registerNoteOnPreprintedForm(u"nota-1"_s, { u" b "_s, 151, 5051 }));
        QCOMPARE(f.desk().notes.size(), 1);
        QCOMPARE(f.desk().notes.first().body.value(u"series"_s).toString(), u"B"_s);

        // A blank series, a zero number and a negative control are refused with an exception. The
        // type differs from the one a server refusal raises below, so callers can tell the two
        // apart.
        for (const fiscal::FormNumbers& bad : { fiscal::FormNumbers { u" "_s, 1, 1 },
                 fiscal::FormNumbers { u"B"_s, 0, 1 }, fiscal::FormNumbers { u"B"_s, 1, -2 } }) {
            QVERIFY_THROWS_EXCEPTION(ChainedError, await(f.contingency.registerNoteOnPreprintedForm(u"nota-2"_s, bad)));
        }
        f.http().injectFault("POST", u"/api/v1/caja/maquina-fiscal/contingencia/notas/*"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Formato ya usado"_s } }));
        QVERIFY_THROWS_EXCEPTION(
            BackendError, await(f.contingency.registerNoteOnPreprintedForm(u"nota-3"_s, { u"B"_s, 151, 5051 })));
        // Still the first note alone: none of the rejected ones left anything on the server.
        QCOMPARE(f.desk().notes.size(), 1);
    }
};

// No widgets are used here, so the tests run without a graphical application.
QTEST_GUILESS_MAIN(TestContingency)
#include "test_contingency.moc"
