/*
 * Checks how the fiscal printer's status reply is parsed and how an invoice is judged printed, not
 * printed or unknown from the counter read before it. Parsing is tested on bare JSON, while the
 * other tests go through a FiscalRig, which joins the station, its database and a simulated
 * printer. For a verdict, the test first sets the printer's last number, then stores whoever else
 * holds the next number, and only then asks the station. Each data row gets a new rig, so no
 * journal row or counter passes from one case to the next.
 */
#include "fiscal_fixtures.h"

#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "fiscal/fiscal_counters.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using State = EmissionVerdict::State;

// QTest keeps table values in QVariant, so the nested enum must be a known metatype before
// addColumn<State> and QFETCH(State, ...) can compile.
Q_DECLARE_METATYPE(talmir::fiscal::EmissionVerdict::State)

// The printer's counters and the check that decides from them whether an invoice printed.
class TestFiscalCounters : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin two levels of strictness. A malformed invoice or credit-note counter rejects
    // the whole reply, but an unreadable Z counter only becomes 0 and leaves the rest usable.
    void parsesTheStatus_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("read");
        QTest::addColumn<qulonglong>("lastInvoice");
        QTest::addColumn<qulonglong>("zCounter");
        // Numbers and digit texts are mixed on purpose: last_credit_note is "31" as text while its
        // neighbours are numbers, and both forms must be accepted. The later rows copy this reply
        // and spoil one field, so a rejection can come only from that field.
        const QJsonObject ok { { "ok", true }, { "last_invoice", 1520 }, { "last_credit_note", "31" },
            { "last_debit_note", 7 }, { "z_counter", 87 }, { "serial", "Z1B8000001" } };
        QTest::newRow("numbers and digit texts") << ok << true << 1520ull << 87ull;
        QJsonObject missing { { "ok", true } };
        QTest::newRow("missing counters are 0") << missing << true << 0ull << 0ull;
        QJsonObject badZ = ok;
        badZ.insert("z_counter", "abc");
        QTest::newRow("an unreadable Z counter is 0") << badZ << true << 1520ull << 0ull;
        // These are values that cannot be taken as a counter: negative, not digits, fractional,
        // boolean, or too large. 9007199254740992 is 2^53, where a double stops telling
        // neighbouring integers apart, so a JSON number of that size may already have lost its
        // last digit.
        for (const QJsonValue& bad : { QJsonValue("-1"), QJsonValue("abc"), QJsonValue(1.5), QJsonValue(-1),
                 QJsonValue(9007199254740992.0), QJsonValue(true) }) {
            QJsonObject reply = ok;
            reply.insert("last_invoice", bad);
            // QJsonDocument takes only an object or an array at its root, so the value is wrapped
            // in an array. The quotes survive in the row name, which keeps ["-1"] and [-1] apart
            // in the test log.
            QTest::addRow(
                "last invoice %s", qPrintable(QJsonDocument(QJsonArray { bad }).toJson(QJsonDocument::Compact)))
                << reply << false << 0ull << 0ull;
        }
        QJsonObject badNote = ok;
        badNote.insert("last_credit_note", "x");
        QTest::newRow("bad credit-note counter") << badNote << false << 0ull << 0ull;
        QJsonObject refused = ok;
        refused.insert("ok", false);
        QTest::newRow("ok false") << refused << false << 0ull << 0ull;
    }

    void parsesTheStatus()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, read);
        QFETCH(qulonglong, lastInvoice);
        QFETCH(qulonglong, zCounter);
        const auto status = parseFiscalStatus(reply);
        QCOMPARE(status.has_value(), read);
        // A rejected reply leaves the optional empty, so the figures are read only when a status
        // is expected. The zeros in the rejected rows are just fillers.
        if (read) {
            QCOMPARE(status->lastInvoice, lastInvoice);
            QCOMPARE(status->zCounter, zCounter);
        }
    }

    // The expected figures are the simulator's starting state. Other tests count from them: the
    // next invoice after 1520 is 1521 and the next credit note after 31 is 32.
    void readsThePrinter()
    {
        test::FiscalRig rig;
        const auto status = test::await(rig.station->counters().readFiscalStatus(rig.port()));
        QVERIFY(status);
        QCOMPARE(status->lastInvoice, 1520u);
        QCOMPARE(status->lastCreditNote, 31u);
        QCOMPARE(status->serial, QStringLiteral("Z1B8000001"));
        QCOMPARE(status->rif, QStringLiteral("J-31234567-8"));
    }

    // Invoice before + 1 is the one in question, so with 100 before, the sale's number would be
    // 101. A printer still at 100 printed nothing. At 101 or beyond, the verdict depends on
    // whether another sale on the same machine already holds 101.
    void verifiesAnInvoice_data()
    {
        QTest::addColumn<int>("before"); // -1: not read
        QTest::addColumn<QString>("beforeSerial");
        QTest::addColumn<int>("printerLast"); // -1: the printer does not answer
        QTest::addColumn<QString>("holder"); // who else holds invoice before + 1
        QTest::addColumn<QString>("clientUuid");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("detail"); // the number, or the reason

        const QString serial = QStringLiteral("Z1B8000001");
        const QString sale = QStringLiteral("venta-a");
        QTest::newRow("counter unmoved") << 100 << serial << 100 << "" << sale << State::NotPrinted << "";
        QTest::newRow("counter one up") << 100 << serial << 101 << "" << sale << State::Printed << "101";
        QTest::newRow("others came after, ours free") << 100 << serial << 103 << "" << sale << State::Printed << "101";
        QTest::newRow("others came after, ours registered elsewhere")
            << 100 << serial << 103 << "ticket" << sale << State::NotPrinted << "";
        QTest::newRow("others came after, ours printed for a sale not yet registered")
            << 100 << serial << 103 << "orphan" << sale << State::NotPrinted << "";
        QTest::newRow("one up, printed for another sale not yet registered")
            << 100 << serial << 101 << "orphan" << sale << State::NotPrinted << "";
        QTest::newRow("one up, registered by another sale")
            << 100 << serial << 101 << "ticket" << sale << State::NotPrinted << "";
        QTest::newRow("a row of another machine holds the number")
            << 100 << serial << 103 << "orphan of another machine" << sale << State::Printed << "101";
        // With no client UUID and the counter at 103, the verdict stays Unknown even though nobody
        // is recorded as holding 101. The same figures with a sale given are settled as Printed.
        QTest::newRow("without the sale, others came after")
            << 100 << serial << 103 << ""
            << "" << State::Unknown << "Después salieron otras facturas (la última es la 103).";
        QTest::newRow("another printer") << 100 << "Z1B7000099" << 101 << "" << sale << State::Unknown
                                         << "La impresora conectada (Z1B8000001) no es la que emitió (Z1B7000099).";
        QTest::newRow("no counter before")
            << -1 << serial << 101 << "" << sale << State::Unknown << "No se leyó el correlativo antes de emitir.";
        QTest::newRow("printer silent") << 100 << serial << -1 << "" << sale << State::Unknown
                                        << "La impresora fiscal no responde.";
    }

    void verifiesAnInvoice()
    {
        QFETCH(int, before);
        QFETCH(QString, beforeSerial);
        QFETCH(int, printerLast);
        QFETCH(QString, holder);
        QFETCH(QString, clientUuid);
        QFETCH(State, state);
        QFETCH(QString, detail);

        test::FiscalRigOptions options;
        // For the silent printer the counter stays at 100, but the fault set below keeps it from
        // being reported. That case also takes the fast timings, since it has to wait out a reply
        // that does not come.
        options.printer.lastInvoice = printerLast < 0 ? 100 : printerLast;
        options.hkaTimings = printerLast < 0 ? test::fastHkaTimings() : test::patientHkaTimings();
        test::FiscalRig rig(options);
        if (printerLast < 0) {
            sim::FiscalPrinterFaults silent;
            silent.status.silent = true;
            rig.printer.setFaults(silent);
        }
        db::Database& db = rig.database.db();
        if (holder == QStringLiteral("ticket")) {
            data::NewPendingTicket ticket;
            ticket.clientUuid = QStringLiteral("venta-b");
            ticket.cashSessionId = QStringLiteral("sesion-1");
            ticket.terminalId = QStringLiteral("caja-1");
            ticket.branchId = QStringLiteral("sucursal-1");
            // The queued ticket carries its number padded as "00000101", while the number looked
            // for is 101. The NotPrinted rows therefore hold only if the two are matched by value
            // and not as text.
            ticket.payload = { { "clientUuid", "venta-b" }, { "fiscalDocumentNumber", "00000101" },
                { "fiscalMachineSerial", "Z1B8000001" } };
            data::enqueuePendingTicket(db, ticket);
        } else if (holder.startsWith(QStringLiteral("orphan"))) {
            data::EmissionAttempt other;
            other.clientUuid = other.ticketClientUuid = QStringLiteral("venta-b");
            other.methodKey = QStringLiteral("hka_fiscal");
            other.counterBefore = 100;
            other.counterKind = QStringLiteral("invoice");
            other.machineSerial
                = holder == QStringLiteral("orphan") ? QStringLiteral("Z1B8000001") : QStringLiteral("Z1B7000099");
            // The attempt must be written before it can be marked, because marking works on the
            // row of that client UUID. Afterwards venta-b holds number 101 on the chosen machine
            // without being registered.
            QCOMPARE(data::beginEmissionAttempt(db, rig.clock, other), data::JournalWrite::Written);
            data::markEmissionOrphan(db, rig.clock, QStringLiteral("venta-b"), QStringLiteral("101"));
        }

        std::optional<CounterBefore> counter;
        // A negative before leaves the optional empty, which is how the verifier is told that the
        // counter was not read. Passing -1 on would make it look like a real reading.
        if (before >= 0)
            counter = CounterBefore { QStringLiteral("invoice"), beforeSerial, rig.port(), before };
        const EmissionVerdict verdict = test::await(rig.station->counters().verifyInvoiceCounter(counter, clientUuid));
        QCOMPARE(verdict.state, state);
        // One column serves two fields: the document number when Printed, otherwise the reason.
        // NotPrinted rows expect an empty reason, so only Unknown explains itself.
        QCOMPARE(state == State::Printed ? verdict.documentNumber : verdict.reason, detail);
    }
};

QTEST_GUILESS_MAIN(TestFiscalCounters)
#include "test_fiscal_counters.moc"
