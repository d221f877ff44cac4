/*
 * Runs the invoicing of a sale that was charged without its fiscal document against a simulated
 * server, a simulated printer and a real database. A desk puts the sale on the server, asks for
 * its invoice, and then compares four records: papers printed, documents registered, the emission
 * journal and the registration queue. The rule behind most tests is that a sale ends with one
 * paper at most, whatever fails between printing and registering. Several tests therefore ask for
 * the invoice twice, since the second request must work from what the first one left behind.
 */
#include "fiscal_fixtures.h"

#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/tickets_repository.h"
#include "fiscal/pending_invoicing.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

namespace {

const QString kSale = u"tk-77"_s;
// The sale has two identities: the journal is looked up by this uuid, while registrations on the
// server carry the ticket id above. Mixing them up would make the helpers below find nothing.
const QString kUuid = u"venta-77"_s;
// The route pattern with its placeholder, not a concrete path; the fault injection matches on it
// after /api is put in front.
const QString kDocuments = u"/v1/sales/tickets/{ticketId}/documents"_s;

// The amounts agree with each other: 10 USD plus 16% tax is 11.60 USD, and at a rate of 40 that is
// 464 Bs, which the single cash payment covers in full.
QJsonObject pendingSale()
{
    return QJsonObject { { u"id"_s, kSale }, { u"clientUuid"_s, kUuid }, { u"provisionalNumber"_s, u"1000077"_s },
        { u"ticketNumber"_s, 77 }, { u"totalUsd"_s, 11.6 }, { u"exchangeRateUsdBs"_s, 40 },
        { u"createdAt"_s, u"2026-01-15T13:00:00.000Z"_s },
        { u"customer"_s,
            QJsonObject { { u"fullName"_s, u"María Pérez"_s }, { u"documentType"_s, u"V"_s },
                { u"documentNumber"_s, u"12345678"_s } } },
        { u"items"_s,
            QJsonArray { QJsonObject { { u"productName"_s, u"Aspirina 500 mg"_s }, { u"unitPriceUsd"_s, 10 },
                { u"discountPercent"_s, 0 }, { u"quantity"_s, 1 }, { u"vatRate"_s, 0.16 } } } },
        { u"payments"_s,
            QJsonArray { QJsonObject { { u"paymentMethod"_s, u"EFECTIVO_BS"_s }, { u"amountUsd"_s, 11.6 },
                { u"amountBs"_s, 464 }, { u"isFx"_s, false } } } } };
}

struct Desk
{
    // The sale goes into two places: the list of sales awaiting an invoice and the server's books,
    // where registrations are recorded. The rig is a member, so it is already built when this body
    // runs.
    Desk()
    {
        server().pendingFiscal.append(pendingSale());
        books().sales.append({ kSale, pendingSale(), {} });
    }

    // Assembled for each request from the same rig, so repeated requests share one printer, one
    // journal and one cache.
    PendingInvoicingContext context()
    {
        return { rig.station->documents(), rig.station->counters(), rig.station->store(), rig.backend.client,
            rig.database.db(), rig.clock };
    }

    // Each request carries a fresh copy of the sale with no sign of an earlier invoice. If a
    // second request prints nothing, that comes from the database or the server and not from the
    // request.
    InvoicingNotice invoice(const QString& port)
    {
        return test::await(
            invoicePendingSale(context(), DeferredInvoiceRequest { port, pendingSale(), {}, u"CAJA-01"_s }));
    }
    InvoicingNotice invoice() { return invoice(rig.port()); }

    // Counts papers out of the printer, whether or not anyone registered them; other kinds of
    // paper are skipped.
    int invoices() const
    {
        int count = 0;
        for (const auto& paper : rig.printer.state().printed)
            count += paper.what == u"factura"_s ? 1 : 0;
        return count;
    }

    // Gives ticket:number pairs in the order the server took them, so one comparison covers the
    // sale, the number and the absence of duplicates.
    QStringList registered()
    {
        QStringList numbers;
        for (const auto& record : books().saleDocuments)
            numbers.append(
                record.body.value(u"ticketId"_s).toString() + u':' + record.body.value(u"documentNumber"_s).toString());
        return numbers;
    }

    // A column name cannot be a bound value in SQL, so it is spliced into the query; callers pass
    // fixed names.
    QString journal(const QString& column)
    {
        return rig.database.queryRaw(u"SELECT %1 FROM pending_emissions WHERE client_uuid = 'venta-77'"_s.arg(column))
            .toString();
    }

    // Plants the trace of an earlier attempt without printing. The attempt starts in flight and
    // moves on only for "orphan", the one case that uses the number; an empty counterBefore leaves
    // nothing to compare the printer with.
    void journalRow(const QString& status, const QString& number, std::optional<qint64> counterBefore)
    {
        data::EmissionAttempt attempt;
        attempt.clientUuid = kUuid;
        attempt.ticketClientUuid = kUuid;
        attempt.methodKey = u"hka_fiscal"_s;
        attempt.port = rig.port();
        attempt.counterKind = u"invoice"_s;
        attempt.counterBefore = counterBefore;
        attempt.machineSerial = rig.printer.state().serial;
        (void)data::beginEmissionAttempt(rig.database.db(), rig.clock, attempt);
        if (status == u"orphan"_s)
            data::markEmissionOrphan(rig.database.db(), rig.clock, kUuid, number);
    }

    sim::SaleVoidDesk& server() { return sim::saleVoidDesk(rig.backend.server.tenant()); }
    sim::TillBooks& books() { return sim::tillBooks(rig.backend.server.tenant()); }

    test::FiscalRig rig;
};

} // namespace

// Lets the fault kind travel as a typed test column. The macro specialises a Qt template, so it
// has to stand outside the namespaces.
Q_DECLARE_METATYPE(talmir::sim::CommandFault::Kind)

class TestPendingInvoicing : public QObject
{
    Q_OBJECT

private slots:
    // The deferred sale gets one paper, registered with the number the printer gave, and the journal ends.
    void invoicesADeferredSaleOnce()
    {
        Desk d;
        // Read before printing, because the invoice moves the counter. The new paper must take the
        // next number, and the journal must hold this earlier value.
        const quint64 last = d.rig.printer.state().lastInvoice;
        const auto notice = d.invoice();
        const QString number = QString::number(last + 1);
        QVERIFY2(notice.tone == InvoicingNotice::Tone::Success, qPrintable(notice.text));
        QCOMPARE(notice.text, u"Factura N° "_s + number + u" emitida"_s);
        QVERIFY(notice.saleSettled);
        QCOMPARE(d.invoices(), 1);
        QCOMPARE(d.registered(), QStringList { kSale + u':' + number });
        QCOMPARE(d.journal(u"status"_s), u"done"_s);
        QCOMPARE(d.journal(u"document_number"_s), number);
        // The value from before the print is what makes an interrupted run decidable later: a
        // counter that has moved past it shows that a paper came out.
        QCOMPARE(d.journal(u"counter_before"_s), QString::number(last));
        // The cached copy carries the number, so the sale is never printed twice.
        QCOMPARE(findLocalSaleDocument(d.rig.database.db(), d.rig.clock, kSale)->documentNumber, number);
        QCOMPARE(test::await(fetchPendingFiscalSales(d.rig.backend.client, std::nullopt)).size(), 0);
    }

    // The server refuses the registration: the paper is out and the journal says so (orphan with its
    // number) until the queued registration goes; a second "Facturar" prints nothing.
    void aRefusedRegistrationIsQueuedAndNeverPrintedAgain()
    {
        Desk d;
        d.rig.backend.server.http().injectFault("POST", u"/api"_s + kDocuments, sim::Fault::withStatus(500));
        const auto notice = d.invoice();
        QCOMPARE(int(notice.tone), int(InvoicingNotice::Tone::Warning));
        QVERIFY(notice.text.contains(u"el registro quedó en la cola y sube solo"_s));
        QCOMPARE(d.invoices(), 1);
        const auto rows = data::listPendingNoteRegistrations(d.rig.database.db());
        QCOMPARE(rows.size(), 1);
        // The queue id is built from the ticket id, here factura-diferida:tk-77, and so is the
        // same for each attempt at this sale.
        QCOMPARE(rows.first().clientUuid, u"factura-diferida:"_s + kSale);
        QCOMPARE(rows.first().kind, u"sale_document"_s);
        // The journal is finished as soon as the registration is in the queue, even though the
        // server has not accepted it yet; from then on the queue row carries the number.
        QCOMPARE(d.journal(u"status"_s), u"done"_s);

        const auto again = d.invoice();
        QCOMPARE(d.invoices(), 1);
        QVERIFY(again.text.startsWith(u"Esta venta ya tiene la factura N° "_s));
    }

    // The paper is out but neither the server nor the queue takes its registration: the journal already
    // holds the number, so the next "Facturar" prints nothing.
    void aPrintWhoseRegistrationIsLostKeepsItsNumber()
    {
        Desk d;
        d.rig.backend.server.http().injectFault("POST", u"/api"_s + kDocuments, sim::Fault::withStatus(500));
        // The trigger makes SQLite refuse inserts into this one table, while the journal in the
        // same database can still be written. Together with the 500 above it closes both ways of
        // saving the registration.
        d.rig.database.db().execute(u"CREATE TRIGGER no_queue BEFORE INSERT ON pending_note_registrations "
                                    u"BEGIN SELECT RAISE(FAIL, 'disco lleno'); END"_s);
        const QString number = QString::number(d.rig.printer.state().lastInvoice + 1);
        const auto notice = d.invoice();
        QVERIFY(notice.text.contains(u"no se pudo registrar ni dejar en la cola"_s));
        // Not "done", since nobody else holds the number. It is the journal row alone that stops a
        // second paper here.
        QCOMPARE(d.journal(u"status"_s), u"orphan"_s);
        QCOMPARE(d.journal(u"document_number"_s), number);

        // The server fault and the trigger are still in place, so the retry finds the number,
        // fails to deliver it again and says so instead of printing.
        const auto again = d.invoice();
        QCOMPARE(again.text,
            u"La factura N° "_s + number
                + u" ya había salido, pero no se pudo registrar ni dejar en la cola. No la facture de nuevo."_s);
        QCOMPARE(d.invoices(), 1);
    }

    // Neither the server nor the queue takes the registration: the journal stays printed with the number,
    // and the next "Facturar" registers that number without a second paper.
    void aPrintedInvoiceLeftUnregisteredIsRegisteredWithoutPrinting()
    {
        Desk d;
        // The simulator printed nothing in this test, so 1234 can come from the journal alone; the
        // counter value before it is one less, as a real run would have left it.
        d.journalRow(u"orphan"_s, u"1234"_s, 1233);
        const auto notice = d.invoice();
        QCOMPARE(notice.text, u"La factura N° 1234 ya había salido: se registró sin imprimir otra."_s);
        QCOMPARE(d.invoices(), 0);
        QCOMPARE(d.registered(), QStringList { kSale + u":1234"_s });
        QCOMPARE(d.journal(u"status"_s), u"done"_s);
    }

    void aRunCutShortIsSettledByTheCounter_data()
    {
        using Kind = sim::CommandFault::Kind;
        QTest::addColumn<Kind>("fault");
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("printed");
        // Here the paper comes out and the power fails on the completing command, so the till gets
        // no confirmation of an invoice that exists.
        QTest::newRow("printed as the power went")
            << Kind::PowerCutAfter << sim::CommandFault::kCompletingCommand << true;
        // The power fails at the third command, with the document begun but not completed, so no
        // invoice exists.
        QTest::newRow("cut with the document open") << Kind::PowerCut << 3 << false;
    }

    // The power goes while «Facturar» prints: the counter cannot tell yet, so nothing is closed or printed
    // again. With the printer back the counter settles it, and the sale ends with exactly one invoice.
    void aRunCutShortIsSettledByTheCounter()
    {
        QFETCH(sim::CommandFault::Kind, fault);
        QFETCH(int, at);
        QFETCH(bool, printed);
        Desk d;
        // One expected number serves both rows: either the cut run printed it, or that run used up
        // no number and the repeated print takes it.
        const QString number = QString::number(d.rig.printer.state().lastInvoice + 1);
        sim::FiscalPrinterFaults faults;
        faults.document.at = sim::CommandFault { fault, at, std::chrono::milliseconds(0) };
        d.rig.printer.setFaults(faults);
        const auto cut = d.invoice();
        QVERIFY2(cut.text.startsWith(u"No se sabe si la factura salió"_s), qPrintable(cut.text));
        QCOMPARE(d.invoices(), printed ? 1 : 0);
        // The attempt stays open because a wrong guess costs either way: closing it could lose a
        // printed invoice, and starting over could print a second one.
        QCOMPARE(d.journal(u"status"_s), u"in_flight"_s);
        QVERIFY(d.registered().isEmpty());

        // Still out: asked again, nothing prints.
        const auto stillOut = d.invoice();
        QCOMPARE(int(stillOut.tone), int(InvoicingNotice::Tone::Error));
        QCOMPARE(d.invoices(), printed ? 1 : 0);
        QCOMPARE(d.journal(u"status"_s), u"in_flight"_s);

        // The faults are emptied as well as the power restored, so that the row which still has to
        // print can finish its document.
        d.rig.printer.setFaults({});
        d.rig.printer.restorePower();
        const auto settled = d.invoice();
        QCOMPARE(settled.text,
            printed ? u"La factura N° "_s + number + u" ya había salido: se registró sin imprimir otra."_s
                    : u"Factura N° "_s + number + u" emitida"_s);
        QCOMPARE(d.invoices(), 1);
        QCOMPARE(d.registered(), QStringList { kSale + u':' + number });
        QCOMPARE(d.journal(u"status"_s), u"done"_s);
    }

    // The situation text selects the setup in the test below, and the expected text is compared as
    // a prefix, which lets the last row leave out the rest of its message.
    void stopsWithoutPrinting_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no port") << u"no port"_s << u"No hay puerto de impresora fiscal configurado."_s;
        QTest::newRow("invoiced from the office")
            << u"office"_s
            << u"Esa venta ya tiene su factura (se registró desde el administrativo). No se imprimió otra."_s;
        QTest::newRow("already invoiced here")
            << u"cached"_s
            << u"Esta venta ya tiene la factura N° 555, impresa en esta caja: no se imprimió otra. Su registro sube solo."_s;
        QTest::newRow("earlier attempt undecidable") << u"in flight"_s << u"Esta venta se intentó facturar al cobrar"_s;
    }

    void stopsWithoutPrinting()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        Desk d;
        QString port = d.rig.port();
        if (situation == u"no port"_s)
            port.clear();
        // The document exists in the server's books alone; this till has no cached number or
        // journal row, so the answer has to come from asking the server.
        if (situation == u"office"_s)
            d.books().saleDocuments.append(
                { u"doc-office"_s, QJsonObject { { u"ticketId"_s, kSale }, { u"documentNumber"_s, u"1600"_s } }, {} });
        // The reverse case: the till's own cache has number 555 while the server still counts the
        // sale as pending, and the cached number must be enough to stop the print.
        if (situation == u"cached"_s)
            data::anotarFacturaDiferida(d.rig.database.db(), d.rig.clock,
                data::DeferredInvoice { pendingSale(), u"555"_s, u"2026-01-15T13:05:00.000Z"_s, u"Z1B8000001"_s });
        // Without a counter value from before the attempt, the printer's present counter proves
        // nothing, so the sale can be neither printed nor closed.
        if (situation == u"in flight"_s)
            d.journalRow(u"in_flight"_s, {}, std::nullopt);
        const auto notice = d.invoice(port);
        QVERIFY2(notice.text.startsWith(expected), qPrintable(notice.text));
        QCOMPARE(d.invoices(), 0);
        // On this path the notice must bring a refreshed list, now empty, so that the sale leaves
        // the screen without another request.
        if (situation == u"office"_s)
            QCOMPARE(notice.freshList->size(), 0);
        if (situation == u"in flight"_s)
            QCOMPARE(d.journal(u"status"_s), u"in_flight"_s);
    }

    void listsQueuedSalesWithoutDocument()
    {
        Desk d;
        // Queues a sale with one named payment method and one blank, plus the local details shown
        // in the list. The extra keys are laid over this base and replace any of the same name.
        const auto queue = [&d](const QString& uuid, QJsonObject extra) {
            data::NewPendingTicket ticket;
            ticket.clientUuid = uuid;
            ticket.terminalId = u"t-1"_s;
            ticket.branchId = u"b-1"_s;
            ticket.provisionalNumber = u"P-"_s + uuid;
            QJsonObject payload { { u"payments"_s,
                                      QJsonArray { QJsonObject { { u"paymentMethod"_s, u"ZELLE"_s } },
                                          QJsonObject { { u"paymentMethod"_s, u""_s } } } },
                { u"localDetail"_s,
                    QJsonObject {
                        { u"totalUsd"_s, 12.5 }, { u"customer"_s, QJsonObject { { u"fullName"_s, u"Ana"_s } } } } } };
            for (auto it = extra.begin(); it != extra.end(); ++it)
                payload.insert(it.key(), it.value());
            ticket.payload = payload;
            data::enqueuePendingTicket(d.rig.database.db(), ticket);
        };
        queue(u"a"_s, {});
        queue(u"b"_s,
            { { u"emittedDocuments"_s,
                QJsonArray { QJsonObject { { u"documentNumber"_s, u"9"_s }, { u"status"_s, u"emitted"_s } } } } });
        // A failed document carries a number too, but it is no invoice: sale c must still be
        // listed, while b, with an emitted one, must not.
        queue(u"c"_s,
            { { u"emittedDocuments"_s,
                QJsonArray { QJsonObject { { u"documentNumber"_s, u"9"_s }, { u"status"_s, u"failed"_s } } } } });
        const auto sales = listQueuedSalesWithoutDocument(d.rig.database.db(), d.rig.clock);
        QCOMPARE(sales.size(), 2);
        QCOMPARE(sales.first().clientUuid, u"a"_s);
        // The blank payment method is dropped instead of showing as an empty entry.
        QCOMPARE(sales.first().metodos, QStringList { u"ZELLE"_s });
        QCOMPARE(sales.first().cliente, u"Ana"_s);
        QCOMPARE(sales.first().totalUsd, 12.5);
        QCOMPARE(sales.last().clientUuid, u"c"_s);
    }

    // A list that cannot be read is a failure, never an empty list.
    void anUnreadableListFails()
    {
        Desk d;
        // The answer is valid JSON of the wrong shape, a number where the list belongs, so it is
        // the reading that must fail and not the connection.
        d.rig.backend.server.answerFaults().add("GET", u"/v1/sales/tickets/pending-fiscal"_s,
            sim::AnswerFault::replacedBy(QJsonObject { { u"data"_s, 7 } }));
        QVERIFY_THROWS_EXCEPTION(
            std::exception, test::await(fetchPendingFiscalSales(d.rig.backend.client, std::nullopt)));
    }
};

// No window is needed, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(TestPendingInvoicing)
#include "test_pending_invoicing.moc"
