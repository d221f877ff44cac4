/*
 * Drives the cash opening screen by focus and key presses, then checks what its widgets show, what
 * the backend received and which rows the local database holds. Each test builds an OpenScreenRig
 * and asks it for a screen, which reaches back into the rig through callbacks, so the rig has to
 * outlive the screen. The daily Z check and the float are not ready when the window appears; the
 * tests wait for them before reading labels. The printer state and the permissions given to the
 * rig decide which warnings a test meets.
 */
#include "drawer_fixture.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "cash/gui/cash_count_grid.h"
#include "cash/gui/cash_open_screen.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/pending_float_panel.h"
#include "core/notices.h"
#include "data/pending_tickets_repository.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// 15:30 in Caracas, the afternoon the simulated printer's clock stands on.
const QDateTime kNow = QDateTime::fromString(u"2026-03-14T19:30:00Z"_s, Qt::ISODate);

// Searches the whole subtree by object name and by type, so a widget with the right name but
// another class counts as missing. A miss ends the run through qFatal, which is why callers use
// the result without a null check.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

SessionUser userWith(const std::optional<QStringList>& permissions)
{
    QJsonObject record { { u"id"_s, u"cajero-1"_s }, { u"fullName"_s, u"María González"_s },
        { u"role"_s, QJsonObject { { u"name"_s, u"cajero"_s } } } };
    // With std::nullopt the record has no permissions key at all, while an empty list would still
    // insert an empty array; the two cases stay distinct for the code that reads the user.
    if (permissions)
        record.insert(u"permissions"_s, QJsonArray::fromStringList(*permissions));
    return { record };
}

// The screen over the drawer rig: the real service, the printer simulator, a recorded sale of yesterday
// and the float the last closing left.
struct OpenScreenRig
{
    explicit OpenScreenRig(sim::FiscalPrinterState printer = printerWithSales(),
        native::HkaTimings timings = patientHkaTimings(),
        std::optional<QStringList> permissions = QStringList { u"cash.open"_s })
        : rig(printer, true, timings)
        , notices(rig.cash.clock)
        , user(userWith(permissions))
    {
        // The clock is moved before a screen exists, so whatever the screen works out on opening
        // is judged at kNow.
        rig.cash.clock.set(kNow);
        // The sale's date, 20:00 UTC on the 13th, is 16:00 in Caracas, so it falls on the day
        // before kNow in both zones and not on an edge between days.
        data::NewPendingTicket sale;
        sale.clientUuid = u"venta-de-ayer"_s;
        sale.terminalId = rig.cash.terminalId;
        sale.payload = QJsonObject { { u"fiscalDocumentNumber"_s, u"00001520"_s },
            { u"fiscalMachineSerial"_s, u"Z1B8000001"_s }, { u"fiscalDocumentDate"_s, u"2026-03-13T20:00:00.000Z"_s } };
        data::enqueuePendingTicket(rig.cash.db(), sale);

        // The selection and the rows of leaveFloat() share the rig's terminal id, so the screen
        // and the stored float refer to one till.
        selection.terminal.id = rig.cash.terminalId;
        selection.terminal.branchId = rig.cash.branchId;
        selection.terminal.code = u"CAJA-01"_s;
        selection.branch.id = rig.cash.branchId;
        selection.branch.name = u"Farmacia Centro"_s;
    }

    // The float of yesterday's closing: a $20 with its serial and a $5.
    void leaveFloat()
    {
        // Call this before screen(), so the rows are in place when the float is loaded. They are
        // exits of yesterday's session with fondo as destination: bills that left that shift and
        // were set aside for the next.
        QList<data::NewCashBill> rows;
        for (const auto& [face, serial] : { std::pair { 20, u"MB20266001"_s }, std::pair { 5, QString() } }) {
            data::NewCashBill row;
            row.cashSessionId = u"turno-de-ayer"_s;
            row.denomination = face;
            row.serial = serial;
            row.direction = BillDirection::out;
            row.reason = BillReason::close;
            row.destination = BillDestination::fondo;
            row.terminalId = rig.cash.terminalId;
            rows.append(row);
        }
        data::recordCashBills(rig.cash.db(), rows);
        // Last night's closing, so that the screen reads the same at every run.
        rig.cash.db().execute(u"UPDATE cash_bills SET created_at = '2026-03-14 01:40:00'"_s);
    }

    // The callbacks capture the rig by pointer, so it must not be moved or destroyed while the
    // screen lives. The tests declare the screen after the rig, and it is therefore destroyed
    // first.
    std::unique_ptr<CashOpenScreen> screen()
    {
        CashOpenScreenContext context { { rig.cash.cash(), notices }, rig.dailyZ(),
            { rig.cash.db(), rig.cash.backend.client } };
        context.opening.startCashUploads = [this] { ++uploads; };
        context.opening.lastBootstrapAt = [] { return std::optional(u"2026-03-14 12:00:00"_s); };
        // Selection and user are copied out at each call, so a change to the rig's fields is seen
        // the next time the screen asks.
        context.selection = [this] { return std::optional(selection); };
        context.user = [this] { return std::optional(user); };
        // Stands in for the Z dialog: it counts the request and reports the closing at once,
        // inside the same call, so the screen goes on as if the dialog had been opened and shut.
        context.openZReport = [this](std::function<void()> onClosed) {
            ++zDialogs;
            onClosed();
        };
        // A fixed zone keeps dates and weekday names from depending on the machine that runs the
        // tests.
        context.zone = Clock::caracas();
        auto made = std::make_unique<CashOpenScreen>(std::move(context), useTillLook());
        made->resize(1280, 900);
        // Qt reports isVisible() as false for children of a hidden window, so the visibility
        // checks need the screen shown first.
        made->show();
        return made;
    }

    QStringList noticeTexts() const
    {
        QStringList list;
        for (const auto& notice : notices.all())
            list.append(notice.text);
        return list;
    }

    // Declared before notices, which takes its clock from it on construction. Members are built in
    // declaration order and destroyed in reverse, so the clock also outlives notices.
    DrawerRig rig;
    Notices notices;
    SessionUser user;
    TerminalSelection selection;
    int uploads = 0;
    int zDialogs = 0;
};

} // namespace

class TestCashOpenScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // screen() calls useTillLook() again for each window, so repeating the call has to be
        // harmless; doing it twice here tries that before a window exists.
        useTillLook();
        useTillLook();
    }

    // The day left without its Z is warned about, never in the way: the cashier answers the float, counts
    // the rest and opens with the keyboard alone.
    void opensTheDayWithTheKeyboard()
    {
        OpenScreenRig r;
        r.leaveFloat();
        auto screen = r.screen();
        // Keyboard focus is tied to the active window, so without this wait the focus checks and
        // the keys sent below could fail for reasons that have nothing to do with the screen.
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTRY_VERIFY_WITH_TIMEOUT(screen->dailyZ().has_value() && screen->floatLoaded(), 20'000);

        QCOMPARE(child<QLabel>(*screen, u"openTerminal"_s)->text(), u"CAJA-01 · Farmacia Centro"_s);
        QCOMPARE(screen->dailyZ()->estado, DailyZEstado::vencido);
        auto* zNotice = child<QWidget>(*screen, u"zNotice"_s);
        QVERIFY(zNotice->isVisible());
        QCOMPARE(child<QLabel>(*zNotice, u"noticeTitle"_s)->text(), u"Quedó sin cerrar el viernes 13 de marzo"_s);
        auto* zButton = child<QPushButton>(*screen, u"zButton"_s);
        QVERIFY(zButton->isVisible());
        auto* open = child<QPushButton>(*screen, u"openButton"_s);
        QVERIFY(open->isEnabled());
        QVERIFY(!child<QWidget>(*screen, u"permissionWarning"_s)->isVisible());

        // The float: "Está" for the $20, "No está" for the $5, and what happened to it.
        auto* panel = screen->floatPanel();
        QVERIFY(panel->isVisible());
        QCOMPARE(child<QLabel>(*panel, u"floatTitle"_s)->text(), u"El cierre anterior dejó $25 de fondo"_s);
        auto* table = child<QTableView>(*panel, u"floatTable"_s);
        // Row 1 is the $5, which leaveFloat() stored with a null serial, so the cell shows a label
        // in its place.
        QCOMPARE(table->model()->index(1, FloatBillsModel::SerialColumn).data().toString(), u"sin serial · 2"_s);
        // The letter keys act on the current row, so the order E, Down, N is what ties each answer
        // to its bill.
        table->setFocus();
        QTest::keyClick(table, Qt::Key_E);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_N);
        auto* note = child<QLineEdit>(*panel, u"missingNote"_s);
        QVERIFY(note->isVisible());
        QCOMPARE(panel->problems(),
            QStringList { u"Escriba en «Qué pasó con los billetes que faltan» por qué no están."_s });
        // A QTableView normally uses Tab to move between its cells. Here Tab has to leave the
        // table for the note, or the keyboard path would be stuck in the grid.
        QTest::keyClick(table, Qt::Key_Tab);
        QVERIFY(note->hasFocus());
        QTest::keyClicks(note, u"Lo tiene el encargado"_s);
        QVERIFY(panel->problems().isEmpty());

        // The rest of the float, and the Z offered on the way (the check runs again when it closes).
        auto* ten = screen->countGrid()->counter(USD)->field(10);
        ten->setFocus();
        QTest::keyClicks(ten, u"2"_s);
        QTest::keyClicks(screen->countGrid()->bolivaresField(), u"250"_s);
        // The total is the $20 confirmed as present plus two $10, so $40. The $25 in brackets is
        // what the closing left, with the missing $5 still in it.
        QCOMPARE(child<QLabel>(*screen, u"floatTotal"_s)->text(),
            u"Fondo en divisa al abrir: $40 (del cierre anterior $25)"_s);
        zButton->setFocus();
        QTest::keyClick(zButton, Qt::Key_Space);
        QCOMPARE(r.zDialogs, 1);
        // The rig closed the dialog during the key press, so the new check may still be running
        // and dailyZ() may be empty for a while.
        QTRY_VERIFY_WITH_TIMEOUT(screen->dailyZ().has_value(), 20'000);

        QVERIFY(saveScreenshot(*screen, u"cash-open-screen"_s, 1280, 1500).endsWith(u".png"_s));
        QVERIFY(saveScreenshot(*screen, u"cash-open-screen"_s, 1440, 1500).endsWith(u".png"_s));

        // The spy has to exist before the key press, or a quick signal would be missed. The focus
        // goes back to a count field because the Z button took it, which also shows the shortcut
        // working from inside the grid.
        QSignalSpy opened(screen.get(), &CashOpenScreen::opened);
        ten->setFocus();
        QTest::keyClick(ten, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20'000);
        QCOMPARE(r.rig.cash.books().sessions.size(), 1);
        const auto body = r.rig.cash.bodies("POST", u"/v1/cash-sessions/open"_s).first();
        QCOMPARE(body.value(u"openingAmountUsd"_s).toDouble(), 40.0);
        QCOMPARE(body.value(u"openingAmountBs"_s).toDouble(), 250.0);
        // The screen puts the missing amount in front of what the cashier wrote, so the reason
        // travels with the opening.
        QCOMPARE(body.value(u"notes"_s).toString(), u"Faltaron del fondo anterior: $5. Lo tiene el encargado"_s);
        // Four rows: the $20 that was there, the two $10 counted by hand and the $5 reported
        // missing.
        QCOMPARE(r.rig.cash.count(u"SELECT COUNT(*) FROM cash_bills WHERE reason IN ('opening', 'missing')"_s), 4);
        QVERIFY(r.noticeTexts().contains(SESION_ABIERTA));
        QCOMPARE(r.uploads, 1);

        // Until the sales route takes over, a second opening cannot record the float again.
        QVERIFY(!open->isEnabled());
        QTest::keyClick(ten, Qt::Key_Return, Qt::ControlModifier);
        // A request that must not happen gives nothing to wait for, so the event loop runs briefly
        // to let a stray one show up.
        QTest::qWait(50);
        // count() is given the path with the /api prefix, while bodies() above is given it
        // without.
        QCOMPARE(r.rig.cash.http().count("POST", u"/api/v1/cash-sessions/open"_s), 1);
    }

    // A printer that does not answer: the warning says why, and the day still opens.
    void anUnreachablePrinterDoesNotStopTheOpening()
    {
        sim::FiscalPrinterState off = printerWithSales();
        off.powered = false;
        OpenScreenRig r(off, fastHkaTimings());
        auto screen = r.screen();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTRY_VERIFY_WITH_TIMEOUT(screen->dailyZ().has_value() && screen->floatLoaded(), 20'000);
        // A silent printer still yields a result: the check ends in a state of its own and does
        // not leave dailyZ() empty, so the wait above can finish.
        QCOMPARE(screen->dailyZ()->estado, DailyZEstado::sinConfirmar);
        auto* zNotice = child<QWidget>(*screen, u"zNotice"_s);
        QVERIFY(zNotice->isVisible());
        // Just the ending is compared; the reason in front of it is left open.
        QVERIFY(child<QLabel>(*zNotice, u"noticeText"_s)->text().endsWith(u" La caja se puede abrir igual."_s));
        QVERIFY(!child<QPushButton>(*screen, u"zButton"_s)->isVisible());
        // leaveFloat() was not called, so the float counts as loaded but holds no bills, and the
        // panel stays hidden.
        QVERIFY(!screen->floatPanel()->isVisible());

        // The notes are the last field: Enter there moves on to the button, which Enter presses; the
        // screen says that Ctrl+Enter opens from anywhere.
        QSignalSpy opened(screen.get(), &CashOpenScreen::opened);
        QVERIFY(child<QLabel>(*screen, u"openKeys"_s)->isVisible());
        QVERIFY(child<QLabel>(*screen, u"openKeys"_s)->text().startsWith(u"Ctrl+Enter"_s));
        auto* notes = child<QLineEdit>(*screen, u"openNotes"_s);
        notes->setFocus();
        QTest::keyClicks(notes, u"Impresora apagada"_s);
        QTest::keyClick(notes, Qt::Key_Return);
        auto* open = child<QPushButton>(*screen, u"openButton"_s);
        QCOMPARE(QApplication::focusWidget(), open);
        // Checked between the two Enter presses: the first may move the focus but must not open
        // the day.
        QCOMPARE(opened.size(), 0);
        QTest::keyClick(open, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20'000);
        // With no bill missing, the note is sent as typed, without the sentence about the previous
        // float.
        QCOMPARE(r.rig.cash.bodies("POST", u"/v1/cash-sessions/open"_s).first().value(u"notes"_s).toString(),
            u"Impresora apagada"_s);
    }

    void aRoleWithoutThePermissionSeesWhy()
    {
        // The rig still queues yesterday's sale; it is the other printer state that makes the day
        // read as alDia instead of vencido.
        OpenScreenRig r(printerOfTheDay(), patientHkaTimings(), std::nullopt);
        auto screen = r.screen();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTRY_VERIFY_WITH_TIMEOUT(screen->dailyZ().has_value(), 20'000);
        QCOMPARE(screen->dailyZ()->estado, DailyZEstado::alDia);
        QVERIFY(!child<QWidget>(*screen, u"zNotice"_s)->isVisible());
        auto* warning = child<QWidget>(*screen, u"permissionWarning"_s);
        QVERIFY(warning->isVisible());
        QCOMPARE(child<QLabel>(*warning, u"noticeText"_s)->text(), SIN_PERMISO_PARA_ABRIR);
        auto* open = child<QPushButton>(*screen, u"openButton"_s);
        QVERIFY(!open->isEnabled());

        // A disabled button says nothing about the shortcut, which is a second way to open, so
        // Ctrl+Enter is tried from a filled field and the backend must receive no opening.
        auto* field = screen->countGrid()->counter(USD)->field(20);
        field->setFocus();
        QTest::keyClicks(field, u"1"_s);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QTest::qWait(100);
        QCOMPARE(r.rig.cash.http().count("POST", u"/api/v1/cash-sessions/open"_s), 0);
    }
};

QTEST_MAIN(TestCashOpenScreen)
#include "test_cash_open_screen.moc"
