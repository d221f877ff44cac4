/*
 * Takes credit and debit notes left on the server through the till's whole path: loading the list,
 * deciding whether this printer may print a note, printing it, and confirming its number to the
 * server or to a local queue. The tests look at both ends, the simulated printer's papers and the
 * server's books, and at the local row that links them. That row keeps a printed note from being
 * offered again while the server has not heard of it. A last group covers notes filled in by hand
 * on preprinted forms, where the till proposes, checks and sends the form's numbers.
 */
#include "fiscal_fixtures.h"

#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/pending_note_printing.h"
#include "fiscal/preprinted_note_form.h"
#include "sim/backend/note_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;

namespace {

// The serial the simulated printer starts with, so a note carrying it belongs to the connected
// machine.
const QString kSerial = QStringLiteral("Z1B8000001");

// A note that cannot be read becomes an empty one instead of stopping here; the test that uses
// this checks the id first to catch that.
PendingNote noteOf(const QJsonObject& json)
{
    const auto note = PendingNote::fromJson(json);
    return note.value_or(PendingNote {});
}

QJsonObject noteJson(const QString& invoice, const QString& serial, QJsonValue deContingencia = {})
{
    QJsonObject json { { "id", "n-1" }, { "type", "credit" }, { "affectedInvoiceNumber", invoice },
        { "affectedMachineSerial", serial }, { "lines", QJsonArray() } };
    if (!deContingencia.isUndefined())
        json.insert("deContingencia", deContingencia);
    return json;
}

struct Desk
{
    // Builds the desk from parts of the rig. Members are initialised in the order they are
    // declared, not in the order written here, so the rig has to stay declared before the desk.
    Desk()
        : desk(PendingNotesContext { rig.station->documents(), rig.station->counters(), rig.station->store(),
            rig.backend.client, rig.database.db(), rig.clock })
    { }

    sim::NoteDesk& server() { return sim::noteDesk(rig.backend.server.tenant()); }
    sim::TillBooks& books() { return sim::tillBooks(rig.backend.server.tenant()); }

    // Takes the kind of paper as the simulator names it, and counts what was printed whether or
    // not it was confirmed.
    int papers(const QString& what) const
    {
        int count = 0;
        for (const auto& paper : rig.printer.state().printed)
            count += paper.what == what ? 1 : 0;
        return count;
    }

    // Reads one column of the local confirmation row. The row's id is the note's id behind a fixed
    // prefix, and this helper has note nc-1 built in, so tests using another id would not find
    // their row.
    QString trace(const QString& column)
    {
        return rig.database
            .queryRaw(
                QStringLiteral("SELECT %1 FROM pending_note_registrations WHERE client_uuid = 'mark-emitted:nc-1'")
                    .arg(column))
            .toString();
    }

    test::FiscalRig rig;
    PendingNotesDesk desk;
};

// Queues an operation of this till that has not gone up yet. The type is a parameter so that a
// sale can be queued as a counterexample to the returns.
void queueReturn(db::Database& db, const QString& id, const QString& terminal, const QJsonObject& payload,
    const QString& type = QStringLiteral("return"))
{
    data::NewPendingTicket ticket;
    ticket.clientUuid = id;
    ticket.cashSessionId = QStringLiteral("ses-1");
    ticket.terminalId = terminal;
    ticket.branchId = QStringLiteral("suc-1");
    ticket.exchangeRateUsdBs = 40;
    ticket.payload = payload;
    ticket.type = type;
    data::enqueuePendingTicket(db, ticket);
}

} // namespace

// The notes the server leaves for the till to print: which of them this till may print, printing one on
// the real companion and printer simulator at most once, and its confirmation online or queued.
class TestPendingNotes : public QObject
{
    Q_OBJECT

private slots:
    void whichNotesPrintHere_data()
    {
        QTest::addColumn<QJsonObject>("note");
        // A dash stands for no paired printer, because the column is a plain string and an empty
        // one would not say the same; the test turns it into nullopt.
        QTest::addColumn<QString>("paired"); // "-": none
        QTest::addColumn<bool>("contingency");
        QTest::addColumn<bool>("otherMachine");

        QTest::newRow("own machine") << noteJson("1520", kSerial) << kSerial << false << false;
        // Serials are compared without regard to case or outer spaces, so a note typed differently
        // still belongs to this machine.
        QTest::newRow("case and spaces aside") << noteJson("1520", " z1b8000001 ") << kSerial << false << false;
        QTest::newRow("another machine") << noteJson("1520", "Z1B8000002") << kSerial << false << true;
        // Without a paired serial there is nothing to compare with, so the note is not held back
        // at this stage; the same applies when the note itself has no serial.
        QTest::newRow("no paired serial") << noteJson("1520", "Z1B8000002") << "-" << false << false;
        QTest::newRow("no serial on the note") << noteJson("1520", "") << kSerial << false << false;
        QTest::newRow("contingency number") << noteJson("A-00000012", kSerial) << kSerial << true << false;
        // What the server says outranks the form of the number, in both directions: false clears a
        // number that looks like contingency, and true marks a plain one. The number decides when
        // the server gives neither.
        QTest::newRow("contingency number, the server says no")
            << noteJson("A-00000012", kSerial, false) << kSerial << false << false;
        QTest::newRow("the server says contingency") << noteJson("1520", kSerial, true) << kSerial << true << false;
        // A note whose invoice number is blank counts as contingency and so stays off the fiscal
        // printer.
        QTest::newRow("blank number") << noteJson("  ", kSerial) << kSerial << true << false;
    }

    void whichNotesPrintHere()
    {
        QFETCH(QJsonObject, note);
        QFETCH(QString, paired);
        QFETCH(bool, contingency);
        QFETCH(bool, otherMachine);
        const PendingNote read = noteOf(note);
        // Makes sure the note was really read; a default note would otherwise go through the two
        // rules and give a misleading result.
        QCOMPARE(read.id, QStringLiteral("n-1"));
        QCOMPARE(isContingencyNote(read), contingency);
        QCOMPARE(isOfAnotherMachine(read, paired == "-" ? std::nullopt : std::optional<QString>(paired)), otherMachine);
    }

    void notesThatCannotBeRead()
    {
        // Four ways to be unreadable: no id, an unknown type, no lines at all, and a line without
        // its unit price. One bad line is enough to reject the whole note, since printing it with
        // a gap would give a wrong total.
        QVERIFY(!PendingNote::fromJson({ { "type", "credit" }, { "lines", QJsonArray() } }));
        QVERIFY(!PendingNote::fromJson({ { "id", "n" }, { "type", "refund" }, { "lines", QJsonArray() } }));
        QVERIFY(!PendingNote::fromJson({ { "id", "n" }, { "type", "debit" } }));
        QVERIFY(!PendingNote::fromJson({ { "id", "n" }, { "type", "debit" },
            { "lines", QJsonArray { QJsonObject { { "name", "X" }, { "quantity", 1 } } } } }));
        // Less essential fields are read leniently: a numeric id becomes text, a price sent as
        // text becomes a number, and an unreadable discount or tax rate becomes zero instead of
        // rejecting the note.
        const auto read = PendingNote::fromJson({ { "id", 7 }, { "type", "debit" },
            { "lines",
                QJsonArray { QJsonObject { { "name", "X" }, { "unitPriceUsd", "2.5" }, { "quantity", 2 },
                    { "discount", "n/a" }, { "vatRate", "?" } } } },
            { "facturaAfectada", QJsonObject { { "control", "00077" }, { "totalBs", 1160 } } } });
        QVERIFY(read);
        QCOMPARE(read->id, QStringLiteral("7"));
        QCOMPARE(read->lines.first().unitPriceUsd, 2.5);
        QCOMPARE(read->lines.first().discount, 0.0);
        QCOMPARE(read->lines.first().vatRate, 0.0);
        QCOMPARE(read->affectedControl, QStringLiteral("00077"));
        QCOMPARE(affectedDateForPrinter(QStringLiteral("2026-03-05")), QStringLiteral("05/03/2026"));
        // An incomplete date gives an empty text, not a partly filled one.
        QCOMPARE(affectedDateForPrinter(QStringLiteral("2026-03")), QString());
    }

    void theServersList()
    {
        Desk d;
        d.server().addNote("nc-1", "credit", "1520", kSerial);
        // The returned reference points at the server's own copy of the note, so this insert moves
        // the second note to another branch, and loading by branch must leave it out.
        d.server().addNote("nd-2", "debit", "1519", kSerial).insert("branchId", "otra-sucursal");
        const PendingNotesList list = test::await(d.desk.load(d.rig.terminal->branchId, d.rig.terminal->id));
        QVERIFY2(list.warning.isEmpty(), qPrintable(list.warning));
        QCOMPARE(list.notes.size(), 1);
        QCOMPARE(list.notes.first().id, QStringLiteral("nc-1"));
        QCOMPARE(list.port, d.rig.port());
        // Nothing has been paired in this rig, so the list reports a port but no serial.
        QCOMPARE(list.pairedSerial, std::nullopt);

        // An empty answer is an empty list; an answer of another shape is a failure, never an empty list.
        auto& faults = d.rig.backend.server.answerFaults();
        faults.add("GET", "/v1/fiscal-notes/pending", sim::AnswerFault::replacedByText(QByteArray()));
        PendingNotesList empty = test::await(d.desk.load(QString(), d.rig.terminal->id));
        QVERIFY(empty.notes.isEmpty());
        QVERIFY(empty.warning.isEmpty());
        faults.clear();
        // Two wrong shapes: a list wrapped in an object, and a proper list whose one item lacks
        // its type and lines. The second shows that an unreadable note fails the whole list
        // instead of being dropped silently.
        for (const QJsonValue& wrong : { QJsonValue(QJsonObject { { "notes", QJsonArray() } }),
                 QJsonValue(QJsonArray { QJsonObject { { "id", "x" } } }) }) {
            faults.add("GET", "/v1/fiscal-notes/pending", sim::AnswerFault::replacedBy(wrong));
            const PendingNotesList failed = test::await(d.desk.load(QString(), d.rig.terminal->id));
            QVERIFY(failed.notes.isEmpty());
            QCOMPARE(failed.warning,
                QStringLiteral("El servidor contestó una lista de notas pendientes que no se "
                               "puede leer."));
            // Removed at the end of each round so that the next wrong answer is the one the server
            // gives.
            faults.clear();
        }
    }

    void offlineCountsTheReturnsStillToGoUp()
    {
        Desk d;
        db::Database& db = d.rig.database.db();
        const QString terminal = d.rig.terminal->id;
        // Of the six rows, two count: dev-1, which has no note, and dev-3, whose note has an empty
        // number. The others fall out because the note already has number 32, the till is another
        // one, the operation is a sale, or the payload cannot be read.
        queueReturn(db, "dev-1", terminal, { { "refunds", QJsonArray() } });
        queueReturn(db, "dev-2", terminal, { { "emittedNote", QJsonObject { { "documentNumber", "32" } } } });
        queueReturn(db, "dev-3", terminal, { { "emittedNote", QJsonObject { { "documentNumber", "" } } } });
        queueReturn(db, "dev-4", "otra-caja", { { "refunds", QJsonArray() } });
        queueReturn(db, "venta-5", terminal, { { "items", QJsonArray() } }, "sale");
        queueReturn(db, "dev-6", terminal, {});
        // The payload is damaged in the table afterwards, since queueing takes a JSON object and
        // could not store broken text. Such a row must be passed over without breaking the count.
        db.execute("UPDATE pending_tickets SET payload_json = 'no es json' WHERE client_uuid = 'dev-6'");
        QCOMPARE(countReturnsAwaitingNote(db, terminal), 2);

        // With the server out of reach the desk cannot know of any notes, so the warning must
        // admit that and add the two returns counted locally.
        d.rig.backend.server.http().setRefusingConnections(true);
        const PendingNotesList list = test::await(d.desk.load(d.rig.terminal->branchId, terminal));
        QVERIFY(list.notes.isEmpty());
        QCOMPARE(list.warning,
            QStringLiteral("No se pudo consultar el servidor: las notas pendientes de imprimir se ven con conexión, y "
                           "puede haber alguna. Además, 2 devolución(es) de esta caja esperan subir; su nota de "
                           "crédito aparecerá aquí cuando suban."));
    }

    void printsAndConfirmsOnce()
    {
        Desk d;
        d.server().addNote("nc-1", "credit", "1520", kSerial);
        // The note is loaded from the server instead of built by hand, so printing starts from
        // exactly what a till would have received.
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        const PendingNotePrint printed = test::await(d.desk.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        QCOMPARE(printed.kind, PendingNotePrint::Kind::Printed);
        QCOMPARE(printed.success, QStringLiteral("Nota de crédito N° 32 emitida"));
        QVERIFY(printed.warning.isEmpty());

        QCOMPARE(d.papers("nota de credito"), 1);
        const sim::PrintedPaper paper = d.rig.printer.state().printed.last();
        // The header commands come first and in this order. The affected invoice 1520 is padded
        // with zeros to twelve digits, and its date is written day first.
        QCOMPARE(paper.commands.mid(0, 5),
            QList<QByteArray>(
                { "iF*000000001520", "iD*05/03/2026", "iI*Z1B8000001", "iR*V-12345678", "iS*MARIA PEREZ" }));
        QCOMPARE(paper.commands.mid(paper.commands.size() - 2), QList<QByteArray>({ "3", "101" }));
        // The printer counts in hundredths: 34483 plus 5517 is 40000, or 400.00 Bs. The tax is 16%
        // of the base, 5517.28 before rounding, and the server must receive the same figures as
        // 344.83 and 55.17.
        QCOMPARE(paper.totals->bases[sim::General], quint64(34483));
        QCOMPARE(paper.totals->taxes[sim::General], quint64(5517));

        QCOMPARE(d.books().emittedNotes.size(), 1);
        const QJsonObject body = d.books().emittedNotes.first().body;
        QCOMPARE(body.value("documentNumber").toString(), QStringLiteral("32"));
        QCOMPARE(body.value("taxableBaseBs").toDouble(), 344.83);
        QCOMPARE(body.value("vatBs").toDouble(), 55.17);
        QCOMPARE(body.value("terminalId").toString(), d.rig.terminal->id);
        // The kind of note is kept in the local row, as checked just below, but is taken out of
        // the body sent to the server.
        QVERIFY(!body.contains("tipoDeNota"));
        // The local row is there even though the confirmation went through online, marked as
        // synced; it is not written just for failures.
        QCOMPARE(d.trace("sync_status"), QStringLiteral("synced"));
        QCOMPARE(
            data::parseJsonObject(d.trace("payload_json"))->value("tipoDeNota").toString(), QStringLiteral("credit"));
        QVERIFY(test::await(d.desk.load({}, d.rig.terminal->id)).notes.isEmpty());
    }

    // Both rows end with a printed note and a queued confirmation. They differ in the warning: a
    // lost connection needs nobody's attention, while a refusal has to be shown so that someone
    // resolves it.
    void theConfirmationFallsBackToTheQueue_data()
    {
        QTest::addColumn<int>("status"); // 0: no connection
        QTest::addColumn<QString>("warning");

        QTest::newRow("network") << 0 << "";
        QTest::newRow("refused") << 409
                                 << "Nota impresa (N° 32) pero no se registró en el servidor: La nota N° 32 ya se "
                                    "imprimió, pero el servidor no la aceptó: Nota ya emitida. Quedó en «Pendientes», "
                                    "a la vista, para resolverla. No la vuelva a imprimir.";
    }

    void theConfirmationFallsBackToTheQueue()
    {
        QFETCH(int, status);
        QFETCH(QString, warning);
        Desk d;
        d.server().addNote("nc-1", "credit", "1520", kSerial);
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        // The server's route pattern with the note id as a placeholder, so the fault hits the
        // confirmation and leaves the loading of notes alone.
        const QString route = QStringLiteral("/api/v1/fiscal-notes/{noteId}/emit");
        if (status == 0)
            d.rig.backend.server.http().injectFault("POST", route, sim::Fault::refuse());
        else
            d.rig.backend.server.http().injectFault(
                "POST", route, sim::Fault::withStatus(status, QJsonObject { { "message", "Nota ya emitida" } }));
        const PendingNotePrint printed = test::await(d.desk.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        // The paper came out, so the result is Printed even though the server did not take the
        // confirmation; any other kind might invite a second print.
        QCOMPARE(printed.kind, PendingNotePrint::Kind::Printed);
        QCOMPARE(printed.warning, warning);
        // The row stays pending in both cases, even after the refusal with 409, so that the number
        // is not lost.
        QCOMPARE(d.trace("sync_status"), QStringLiteral("pending"));
        QCOMPARE(d.trace("kind"), QStringLiteral("mark_emitted"));
        QCOMPARE(d.trace("note_id"), QStringLiteral("nc-1"));
        QCOMPARE(d.papers("nota de credito"), 1);

        // The server still lists it, not having heard; this till printed it, so it is not offered again.
        d.rig.backend.server.http().clearFaults();
        const PendingNotesList again = test::await(d.desk.load({}, d.rig.terminal->id));
        QVERIFY(again.warning.isEmpty());
        QVERIFY(again.notes.isEmpty());
    }

    void refusedBeforeThePrinter_data()
    {
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");

        // This note also belongs to another machine, yet the message is about contingency: that
        // rule is applied before the comparison of serials, because sending the user to the other
        // printer would be no help.
        QTest::newRow("contingency") << "A-00000012"
                                     << "Z1B8000002"
                                     << "COM3"
                                     << "Esta nota es de una factura de contingencia: no se imprime en la máquina "
                                        "fiscal. Llénala en un formato de contingencia y regístrala aquí.";
        // The port is a single space and must count as missing. The serial is again another
        // machine's, which shows that the port is checked before the machine.
        QTest::newRow("no port") << "1520"
                                 << "Z1B8000002"
                                 << " "
                                 << "No hay puerto de impresora fiscal configurado.";
        QTest::newRow("another machine")
            << "1520"
            << "Z1B8000002"
            << "COM3"
            << "Esta nota es de la máquina Z1B8000002. Debe imprimirse en esa misma máquina fiscal.";
    }

    void refusedBeforeThePrinter()
    {
        QFETCH(QString, invoice);
        QFETCH(QString, serial);
        QFETCH(QString, port);
        QFETCH(QString, error);
        Desk d;
        d.server().addNote("nc-1", "credit", invoice, serial);
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        const PendingNotePrint printed = test::await(d.desk.print(note, port, kSerial, d.rig.terminal->id));
        QCOMPARE(printed.kind, PendingNotePrint::Kind::Refused);
        QCOMPARE(printed.error, error);
        // A refusal is decided from the note, the port and the paired serial, before any paper is
        // produced.
        QVERIFY(d.rig.printer.state().printed.isEmpty());
    }

    void aNoteInDoubtIsAskedBeforeItPrintsAgain()
    {
        // The companion's answer is lost and then the printer cannot be asked: the note is in doubt. Asked
        // again after a restart with the printer back, its counter shows the note came out: no second paper.
        Desk d;
        d.server().addNote("nc-1", "credit", "1520", kSerial);
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        sim::FiscalPrinterFaults faults;
        // The power fails just after the completing command: the note is on paper, but the till
        // has neither an answer nor a printer to ask.
        faults.document.at
            = sim::CommandFault { sim::CommandFault::Kind::PowerCutAfter, sim::CommandFault::kCompletingCommand, 0ms };
        d.rig.printer.setFaults(faults);
        const PendingNotePrint doubt = test::await(d.desk.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        QCOMPARE(doubt.kind, PendingNotePrint::Kind::Uncertain);
        QVERIFY2(doubt.error.startsWith("No se sabe si la nota salió: "), qPrintable(doubt.error));
        QCOMPARE(d.papers("nota de credito"), 1);

        d.rig.printer.restorePower();
        // A second desk over the same database and store plays the part of the till started again.
        // The first desk's memory is not available to it, so the doubt must have been saved to be
        // settled here.
        PendingNotesDesk restarted(PendingNotesContext { d.rig.station->documents(), d.rig.station->counters(),
            d.rig.station->store(), d.rig.backend.client, d.rig.database.db(), d.rig.clock });
        const PendingNotePrint settled = test::await(restarted.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        QCOMPARE(settled.kind, PendingNotePrint::Kind::Printed);
        QCOMPARE(settled.success, QStringLiteral("Nota de crédito N° 32 emitida"));
        QCOMPARE(d.papers("nota de credito"), 1);
        // Settling the doubt also confirms the note, once, with the number found on the printer.
        QCOMPARE(d.books().emittedNotes.size(), 1);
    }

    // The connected printer must be the machine of the invoice the note corrects, and the number it gives
    // must not be another document's.
    void theNoteOnlyPrintsOnItsMachineUnderANewNumber()
    {
        Desk d;
        d.server().addNote("nc-1", "credit", "1520", kSerial);
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        // Swaps the machine behind the port. The note and the paired serial still agree, so the
        // early checks pass and the difference can be noticed only by asking the printer itself.
        d.rig.printer.updateState([](sim::FiscalPrinterState& state) { state.serial = QStringLiteral("Z1B8000099"); });
        const PendingNotePrint swapped = test::await(d.desk.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        // NotPrinted differs from Refused in how far it got: here the printer was asked, and it is
        // certain that no paper came out.
        QCOMPARE(swapped.kind, PendingNotePrint::Kind::NotPrinted);
        QVERIFY2(swapped.error.contains(u"la impresora conectada (Z1B8000099) no es la máquina de la factura "
                                        "(Z1B8000001)"),
            qPrintable(swapped.error));
        QCOMPARE(d.papers("nota de credito"), 0);

        // Credit note 32 is already another return's on this till.
        d.rig.printer.updateState([](sim::FiscalPrinterState& state) { state.serial = kSerial; });
        data::NewPendingTicket other;
        other.clientUuid = QStringLiteral("devolucion-9");
        other.type = QStringLiteral("return");
        other.terminalId = d.rig.terminal->id;
        // The number sits in the payload of a queued return, so the search for repeated numbers
        // has to look at operations that have not gone up yet.
        other.payload = QJsonObject { { "emittedNote", QJsonObject { { "documentNumber", "32" } } } };
        data::enqueuePendingTicket(d.rig.database.db(), other);
        const PendingNotePrint repeated = test::await(d.desk.print(note, d.rig.port(), kSerial, d.rig.terminal->id));
        // The number does not fit, so the desk cannot say which document it belongs to. It reports
        // doubt and sends no confirmation, which would tie number 32 to two documents.
        QCOMPARE(repeated.kind, PendingNotePrint::Kind::Uncertain);
        QVERIFY2(repeated.error.contains(u"la nota N° 32, que ya es de otro documento"), qPrintable(repeated.error));
        QVERIFY(d.books().emittedNotes.isEmpty());
    }

    void onAPrePrintedForm()
    {
        Desk d;
        // The reference leads to the server's stored note, so the data of the affected invoice
        // added next is part of what the desk loads.
        QJsonObject& json = d.server().addNote("nc-1", "credit", "A-00000012", kSerial);
        json.insert("facturaAfectada", QJsonObject { { "control", "00077" }, { "totalBs", 1160 } });
        // The range starts at number 1 with control 501. The next form is 31, thirty places
        // further on, so its control must be 501 + 30 = 531.
        d.server().contingencia = QJsonObject { { "lotes",
            QJsonArray { QJsonObject {
                { "series", "B" }, { "siguiente", "B-00000031" }, { "numberFrom", 1 }, { "controlFrom", 501 } } } } };
        const PendingNote note = test::await(d.desk.load({}, d.rig.terminal->id)).notes.first();
        QCOMPARE(preprintedFormText(note),
            QStringLiteral("Escriba en el formato los datos de la factura que afecta: Nº A-00000012, control 00077, "
                           "del 05/03/2026, por Bs 1.160,00."));
        const PreprintedFormFields suggested = test::await(suggestNoteForm(d.rig.backend.client));
        QCOMPARE(suggested, (PreprintedFormFields { "B", "31", "531" }));

        // Entries arrive as typed text: the series is trimmed and put in capitals, and the two
        // numbers become integers, which is how the server must receive them.
        const auto entry = validatePreprintedNoteForm({ " b ", "31", "531" });
        QVERIFY(std::holds_alternative<PreprintedNoteEntry>(entry));
        test::await(postNoteOnPreprintedForm(d.rig.backend.client, note.id, std::get<PreprintedNoteEntry>(entry)));
        QCOMPARE(d.server().onForms.size(), 1);
        QCOMPARE(
            d.server().onForms.first().body, (QJsonObject { { "series", "B" }, { "number", 31 }, { "control", 531 } }));
        // Registering the form settles the note just as printing would, so it is no longer
        // offered.
        QVERIFY(test::await(d.desk.load({}, d.rig.terminal->id)).notes.isEmpty());

        // Without a range, or without the server: empty fields.
        d.server().contingencia = QJsonObject { { "lotes", QJsonArray() } };
        QCOMPARE(test::await(suggestNoteForm(d.rig.backend.client)), PreprintedFormFields {});
    }

    void theFormsFields_data()
    {
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("error");

        // An empty error marks the row that must pass; its lower-case series also checks the
        // change to capitals.
        QTest::newRow("complete") << "b"
                                  << "31"
                                  << "531"
                                  << "";
        QTest::newRow("no series") << "  "
                                   << "31"
                                   << "531"
                                   << "Escriba la «Serie» que trae impresa el formato.";
        // Zero and an empty field get the same message as any other text that is not a positive
        // whole number.
        QTest::newRow("number zero") << "B"
                                     << "0"
                                     << "531"
                                     << "El «Número» del formato debe ser un entero mayor que cero.";
        QTest::newRow("number empty") << "B"
                                      << ""
                                      << "531"
                                      << "El «Número» del formato debe ser un entero mayor que cero.";
        // The whole text must be a number: 5a is rejected, not read as 5.
        QTest::newRow("control not a number")
            << "B"
            << "31"
            << "5a"
            << "El «Número de control» del formato debe ser un entero mayor que cero.";
    }

    void theFormsFields()
    {
        QFETCH(QString, series);
        QFETCH(QString, number);
        QFETCH(QString, control);
        QFETCH(QString, error);
        // The result holds either the checked entry or the message to show. Reading the
        // alternative that is not there throws, so a row with the wrong outcome fails instead of
        // passing unnoticed.
        const auto entry = validatePreprintedNoteForm({ series, number, control });
        if (error.isEmpty()) {
            QCOMPARE(std::get<PreprintedNoteEntry>(entry).series, QStringLiteral("B"));
        } else {
            QCOMPARE(std::get<QString>(entry), error);
        }
    }

    void theNextFormOfARange_data()
    {
        QTest::addColumn<QJsonObject>("range");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("control");

        // The control advances in step with the number: form 12 is two after the first, 10, so its
        // control is 100 + 2 = 102.
        QTest::newRow("plain") << QJsonObject { { "series", "A" }, { "siguiente", "A-00000012" }, { "numberFrom", 10 },
            { "controlFrom", 100 } }
                               << "12"
                               << "102";
        // Without a dash the whole text is taken as the number, and a range that starts at 1 for
        // both gives control 1 + (7 - 1) = 7.
        QTest::newRow("no dash") << QJsonObject { { "siguiente", "7" }, { "numberFrom", 1 }, { "controlFrom", 1 } }
                                 << "7"
                                 << "7";
        QTest::newRow("not a number") << QJsonObject { { "siguiente", "A-XX" } } << ""
                                      << "";
        // Zero parses as a number but is not a valid form number, so both fields stay empty, as
        // they do for text that is no number.
        QTest::newRow("zero") << QJsonObject { { "siguiente", "A-0" } } << ""
                              << "";
        // The number is still proposed when the range does not say where its controls start; the
        // control is left for the user instead of being guessed.
        QTest::newRow("no control start") << QJsonObject { { "siguiente", "A-5" } } << "5"
                                          << "";
    }

    void theNextFormOfARange()
    {
        QFETCH(QJsonObject, range);
        QFETCH(QString, number);
        QFETCH(QString, control);
        const PreprintedFormFields fields = nextFormOfRange(range);
        QCOMPARE(fields.number, number);
        QCOMPARE(fields.control, control);
    }
};

// Unlike a guiless main, this one creates a GUI or widgets application when those Qt modules are
// linked in, so running it then needs a usable display platform.
QTEST_MAIN(TestPendingNotes)
#include "test_pending_notes.moc"
