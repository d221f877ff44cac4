/*
 * Checks whether an earlier day's fiscal sales were left without a Z close, and what the cashier
 * is told about it. classifyDailyZ derives a state from the printer's accumulated amount, the last
 * recorded document and the current time; dailyZNotice words that state. Both are tested on values
 * set by hand. The remaining tests run checkDailyZ on a DrawerRig, where the inputs come from a
 * simulated printer, the till's ticket queue and the server's machine record. Days are counted by
 * the Caracas calendar, not by UTC.
 */
#include "drawer_fixture.h"

#include "cash/daily_z_check.h"
#include "data/pending_tickets_repository.h"

#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// 15:30 in Caracas, the afternoon the simulated printer's clock stands on.
const QDateTime kNow = QDateTime::fromString(u"2026-03-14T19:30:00Z"_s, Qt::ISODate);
const QString kSerial = u"Z1B8000001"_s;
// Common opening of two expected reasons below; the printer's message follows it, with or without
// an introduction.
const QString kUnread
    = u"No se pudo leer la impresora fiscal, así que no se pudo verificar si quedó un día sin cerrar. "_s;

// A sale the till recorded with the printer's number and time.
void recordSale(DrawerRig& rig, const QString& number, const QString& when)
{
    data::NewPendingTicket ticket;
    // A new id for each sale, so that two sales recorded in one test stay separate entries in the
    // queue.
    ticket.clientUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ticket.terminalId = rig.cash.terminalId;
    ticket.branchId = rig.cash.branchId;
    // The fiscal number, machine serial and time exist just in this payload, so the check has to
    // take the last document from here and not from the ticket's other fields.
    ticket.payload = QJsonObject { { u"fiscalDocumentNumber"_s, number }, { u"fiscalMachineSerial"_s, kSerial },
        { u"fiscalDocumentDate"_s, when }, { u"terminalId"_s, rig.cash.terminalId } };
    data::enqueuePendingTicket(rig.cash.db(), ticket);
}

// The server's record of the fiscal machine, answered in place of whatever the simulator keeps.
void machineRecord(DrawerRig& rig, const QJsonObject& maquina)
{
    // A fault with status 200 serves as a canned answer. It has to be in place before checkDailyZ
    // runs, or the simulator's own record would be used.
    rig.cash.http().injectFault("GET", u"/api/v1/caja/maquina-fiscal/contingencia"_s,
        sim::Fault::withStatus(200, QJsonObject { { u"maquina"_s, maquina }, { u"lotes"_s, QJsonArray() } }));
}

} // namespace

class TestDailyZCheck : public QObject
{
    Q_OBJECT

private slots:
    void classifies_data()
    {
        QTest::addColumn<double>("acumulado"); // NaN: the printer could not be read
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("lastIso"); // "-": no document recorded
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QString>("dia");
        QTest::addColumn<int>("dias");
        QTest::addColumn<QString>("motivo");

        // A column of doubles cannot be left empty, so NaN marks the unread printer and
        // classifies() turns it into an unset amount.
        const double unread = std::nan("");
        // With neither an amount nor a message, the reason says that the printer did not answer.
        QTest::newRow("silent printer") << unread << QString() << u"-"_s << QString() << DailyZEstado::sinConfirmar
                                        << QString() << 0
                                        << u"La impresora fiscal no contestó, así que no se pudo verificar si quedó un "
                                           "día sin cerrar."_s;
        // This text is quoted as something the printer said, whereas the message about the port in
        // the next row is appended as it stands.
        QTest::newRow("printer's answer")
            << unread << u"Trama inválida"_s << u"-"_s << QString() << DailyZEstado::sinConfirmar << QString() << 0
            << kUnread + u"La impresora dijo: Trama inválida"_s;
        QTest::newRow("printer's own text")
            << unread << u"Otro programa tiene el puerto COM3"_s << u"-"_s << QString() << DailyZEstado::sinConfirmar
            << QString() << 0 << kUnread + u"Otro programa tiene el puerto COM3"_s;
        // Zero accumulated settles the matter on its own: no recorded document is needed to be up
        // to date.
        QTest::newRow("nothing accumulated")
            << 0.0 << QString() << u"-"_s << QString() << DailyZEstado::alDia << QString() << 0 << QString();
        // Something is accumulated but its day is unknown, so the state stays unconfirmed instead
        // of overdue.
        QTest::newRow("no record of the sales")
            << 1160.0 << QString() << u"-"_s << QString() << DailyZEstado::sinConfirmar << QString() << 0
            << u"La impresora tiene ventas acumuladas sin cerrar, pero este equipo no tiene registro de cuándo se "
               "emitieron. Revise si corresponde hacer el cierre Z."_s;
        QTest::newRow("unreadable time") << 1160.0 << QString() << u"ayer"_s << u"1520"_s << DailyZEstado::sinConfirmar
                                         << QString() << 0
                                         << u"La fecha del último documento fiscal registrado no se pudo leer."_s;
        // 13:00 UTC is 09:00 in Caracas on the 14th, the same day as kNow, so the accumulated
        // sales are not overdue yet.
        QTest::newRow("sold this morning") << 1160.0 << QString() << u"2026-03-14T13:00:00.000Z"_s << u"1520"_s
                                           << DailyZEstado::alDia << QString() << 0 << QString();
        // Already the 14th in UTC, still the 13th in Caracas: the day is the machine's own.
        QTest::newRow("last night in Caracas") << 1160.0 << QString() << u"2026-03-14T02:00:00.000Z"_s << u"1520"_s
                                               << DailyZEstado::vencido << u"2026-03-13"_s << 1 << QString();
        // A time with a space and no zone is taken as UTC: 11:00 on the 11th in Caracas, three
        // calendar days before the 14th. The number is empty, which also tests an overdue day
        // without a document to name.
        QTest::newRow("three days ago, SQLite's form") << 1160.0 << QString() << u"2026-03-11 15:00:00"_s << QString()
                                                       << DailyZEstado::vencido << u"2026-03-11"_s << 3 << QString();
    }

    void classifies()
    {
        QFETCH(double, acumulado);
        QFETCH(QString, message);
        QFETCH(QString, lastIso);
        QFETCH(QString, number);
        ClassifyDailyZInput input;
        // NaN differs even from itself, so an ordinary comparison could not detect the marker.
        if (!std::isnan(acumulado))
            input.acumuladoBs = acumulado;
        input.motivoLectura = message;
        // The dash leaves the document unset, which is a different case from a document whose
        // number is empty.
        if (lastIso != u"-"_s)
            input.ultimoDocumento = LastDocument { lastIso, number };
        // A fixed current time keeps the day counts the same whatever day the tests are run.
        input.ahora = kNow;
        input.zone = Clock::caracas();

        const DailyZState state = classifyDailyZ(input);
        QTEST(state.estado, "estado");
        QTEST(state.dia, "dia");
        QTEST(state.dias, "dias");
        QTEST(state.motivo, "motivo");
        // The document is reported just for an overdue day, and then just if it has a number; in
        // the other rows it must be unset even when the input carried one.
        QCOMPARE(state.documento.has_value(), state.estado == DailyZEstado::vencido && !number.isEmpty());
    }

    void tellsTheCashier()
    {
        const QTimeZone caracas = Clock::caracas();
        DailyZState yesterday;
        yesterday.estado = DailyZEstado::vencido;
        yesterday.dia = u"2026-03-13"_s;
        yesterday.dias = 1;
        yesterday.documento = u"00001520"_s;
        auto notice = dailyZNotice(yesterday, caracas);
        QCOMPARE(notice.kind, u"warning"_s);
        QVERIFY(notice.offersZ);
        // The weekday and month are worked out from the ISO day, while the body says "ayer"
        // because dias is 1.
        QCOMPARE(notice.title, u"Quedó sin cerrar el viernes 13 de marzo"_s);
        QCOMPARE(notice.body,
            u"La ley pide un cierre Z por cada día con ventas por la máquina fiscal, y la impresora todavía tiene lo "
            "que se facturó ayer (la última, Nº 00001520). Si se factura hoy sin cerrarlo, los dos días entran en el "
            "mismo Z y el Libro de Ventas ya no puede separarlos."_s);

        DailyZState older = yesterday;
        // An unreadable day makes the title fall back to "el día anterior". The body still says
        // three days, since it relies on dias and not on the date.
        older.dia = u"no es fecha"_s;
        older.dias = 3;
        // Without a document the whole bracket naming the last invoice disappears from the
        // sentence.
        older.documento.reset();
        notice = dailyZNotice(older, caracas);
        QCOMPARE(notice.title, u"Quedó sin cerrar el día anterior"_s);
        QVERIFY(notice.body.contains(u"lo que se facturó hace 3 días. Si se factura"_s));

        DailyZState repaired = yesterday;
        // A repaired breakdown takes over both title and body, although the day and its count are
        // still set. 14:05 UTC is shown as 10:05 a. m. in Caracas.
        repaired.porAveria = PorAveria { u"2026-03-10T14:05:00.000Z"_s };
        notice = dailyZNotice(repaired, caracas);
        QCOMPARE(notice.title, u"Z pendiente por avería: la máquina ya se reparó"_s);
        QCOMPARE(notice.body,
            u"La impresora guardó en su memoria lo que facturó hasta la falla del 10/03/2026, 10:05 a. m.. Emita ahora "
            "el cierre Z: cubre todos esos días. Si se factura antes, lo nuevo entra en el mismo Z."_s);

        // The state keeps its default value and gets just a reason; the notice repeats it, adds
        // that the till can be opened anyway and offers no Z.
        DailyZState unsure;
        unsure.motivo = u"No se pudo consultar la impresora fiscal."_s;
        notice = dailyZNotice(unsure, caracas);
        QCOMPARE(notice.body, u"No se pudo consultar la impresora fiscal. La caja se puede abrir igual."_s);
        QVERIFY(!notice.offersZ);

        DailyZState broken;
        broken.estado = DailyZEstado::pendientePorAveria;
        // A failure date that cannot be parsed is shown as it was received instead of being
        // dropped.
        broken.fallaEl = u"sin fecha legible"_s;
        notice = dailyZNotice(broken, caracas);
        QCOMPARE(notice.kind, u"info"_s);
        QVERIFY(notice.body.startsWith(u"Z pendiente por avería desde el sin fecha legible. La máquina fiscal está "
                                       "registrada como averiada"_s));
        QVERIFY(notice.body.endsWith(u"La jornada se abre igual."_s));

        DailyZState fine;
        fine.estado = DailyZEstado::alDia;
        // An empty kind is how the notice says that there is nothing to show.
        QVERIFY(dailyZNotice(fine, caracas).kind.isEmpty());
    }

    // The check against the printer simulator, the till's records and the server's machine record.
    void zDoneOrMissing()
    {
        {
            DrawerRig rig; // the day's figures are zero: the last Z closed everything
            // This sale is two days old, so it would be overdue if the printer still had anything
            // accumulated.
            recordSale(rig, u"00001520"_s, u"2026-03-12T15:00:00.000Z"_s);
            QCOMPARE(await(checkDailyZ(rig.dailyZ(), kNow)).estado, DailyZEstado::alDia);
        }
        {
            DrawerRig rig(printerWithSales());
            recordSale(rig, u"00001519"_s, u"2026-03-12T15:00:00.000Z"_s);
            // The later sale decides: 20:00 UTC is 16:00 in Caracas on the 13th, one day back.
            // Counting from number 1519 would give two.
            recordSale(rig, u"00001520"_s, u"2026-03-13T20:00:00.000Z"_s);
            const DailyZState state = await(checkDailyZ(rig.dailyZ(), kNow));
            QCOMPARE(state.estado, DailyZEstado::vencido);
            QCOMPARE(state.dia, u"2026-03-13"_s);
            QCOMPARE(state.dias, 1);
            QCOMPARE(state.documento, std::optional(u"00001520"_s));
            QVERIFY(!state.porAveria);
            QCOMPARE(rig.printed(u"reporte X"_s), 0); // read, never printed
        }
        {
            DrawerRig rig(printerWithSales());
            // 10:00 in Caracas on the current day: the printer holds sales, but none from a day
            // that has ended.
            recordSale(rig, u"00001521"_s, u"2026-03-14T14:00:00.000Z"_s);
            QCOMPARE(await(checkDailyZ(rig.dailyZ(), kNow)).estado, DailyZEstado::alDia);
        }
    }

    void printerUnreachable()
    {
        sim::FiscalPrinterState off = printerWithSales();
        // The power has to be cut on this copy before the rig is built from it.
        off.powered = false;
        DrawerRig rig(off, true, fastHkaTimings());
        // Yesterday's sale alone does not make the day overdue; while the printer cannot be read
        // the result stays unconfirmed.
        recordSale(rig, u"00001520"_s, u"2026-03-13T20:00:00.000Z"_s);
        const DailyZState state = await(checkDailyZ(rig.dailyZ(), kNow));
        QCOMPARE(state.estado, DailyZEstado::sinConfirmar);
        // Either wording is accepted: the one for a read that failed with a message, or the one
        // for no answer at all.
        QVERIFY2(state.motivo.startsWith(u"No se pudo leer la impresora fiscal"_s)
                || state.motivo.startsWith(u"La impresora fiscal no contestó"_s),
            qPrintable(state.motivo));
    }

    void withoutAPrinterPort()
    {
        // The second argument removes the printer port, and the check then reports that there is
        // no machine, even with sales in the simulated printer.
        DrawerRig rig(printerWithSales(), false);
        QCOMPARE(await(checkDailyZ(rig.dailyZ(), kNow)).estado, DailyZEstado::sinMaquina);
    }

    void brokenMachineWaitsForItsRepair()
    {
        {
            DrawerRig rig(printerWithSales());
            // The two dates differ on purpose: the state must carry the 10 March date inside
            // zPendiente, not the machine's own failedAt of the 9th.
            machineRecord(rig,
                { { u"status"_s, u"averiada"_s }, { u"failedAt"_s, u"2026-03-09T12:00:00.000Z"_s },
                    { u"zPendiente"_s, QJsonObject { { u"fallaEl"_s, u"2026-03-10T14:05:00.000Z"_s } } } });
            const DailyZState state = await(checkDailyZ(rig.dailyZ(), kNow));
            QCOMPARE(state.estado, DailyZEstado::pendientePorAveria);
            QCOMPARE(state.fallaEl, std::optional(u"2026-03-10T14:05:00.000Z"_s));
            // Nothing was asked of the printer.
            QCOMPARE(rig.printer.state().printed.size(), 0);
        }
        {
            DrawerRig rig(printerWithSales());
            // A machine back in operation with a Z still pending goes through the usual
            // classification, and the breakdown is attached to the result.
            machineRecord(rig,
                { { u"status"_s, u"operativa"_s },
                    { u"zPendiente"_s,
                        QJsonObject {
                            { u"estado"_s, u"reparada"_s }, { u"fallaEl"_s, u"2026-03-10T14:05:00.000Z"_s } } } });
            recordSale(rig, u"00001520"_s, u"2026-03-11T20:00:00.000Z"_s);
            const DailyZState state = await(checkDailyZ(rig.dailyZ(), kNow));
            QCOMPARE(state.estado, DailyZEstado::vencido);
            // Counted from the last sale, 11 March in Caracas, to the 14th. Counting from the
            // failure on the 10th would give four.
            QCOMPARE(state.dias, 3);
            // Has to come before the next line: a failed QVERIFY leaves the test, so the empty
            // optional is not dereferenced.
            QVERIFY(state.porAveria);
            QCOMPARE(state.porAveria->fallaEl, std::optional(u"2026-03-10T14:05:00.000Z"_s));
        }
    }
};

// Creates the core application and runs the private slots as tests; each slot with a matching
// _data slot runs once per row.
QTEST_GUILESS_MAIN(TestDailyZCheck)
#include "test_daily_z_check.moc"
