/*
 * Checks the drawer that shows a cashier everything still waiting to be uploaded: sales, returns,
 * cash operations, Z closings, card charges and new customers. Tests put rows in the local
 * database, open the drawer, wait for the viewer to finish loading and then compare the cards held
 * by the model. Uploads go to a simulated server whose request counts and books show what really
 * arrived. The texts of chips and cash summaries and the model's row updates are tested
 * separately, without a drawer.
 */
#include "sync_pull_fixture.h"

#include "core/formatters.h"
#include "data/customers_repository.h"
#include "data/fiscal_journals_repository.h"
#include "sync/gui/pending_cards_model.h"
#include "sync/gui/pending_tickets_drawer.h"
#include "sync/sqlite_time.h"
#include "sync/synced_queries.h"
#include "ui/theme.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

struct DrawerFixture : PullFixture
{
    DrawerFixture()
        : round(context)
        , cache(clock)
        , viewer(cache, db(), round)
    {
        window.resize(1200, 800);
        drawer = new sync::PendingTicketsDrawer(viewer, &window);
        // Checks the model's signals and indexes during each test that uses this fixture and
        // reports a broken contract as a test failure. The drawer owns it.
        new QAbstractItemModelTester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest, drawer);
        // The drawer lies inside this window, so it can only become visible once the window is
        // shown.
        window.show();
    }

    sync::PendingCardsModel* model() { return drawer->findChild<sync::PendingCardsModel*>(); }
    // Gives an invalid QVariant when no card has that id, which reads as an empty string or false.
    // A check for false therefore proves something only if the card is known to exist.
    QVariant cardData(const QString& id, int role)
    {
        const int row = model()->rowOf(id);
        return row < 0 ? QVariant() : model()->index(row).data(role);
    }

    void ticket(const QString& id, const QString& type, const QJsonObject& payload, const QString& createdAt,
        const QString& status = u"pending"_s, int attempts = 0, const QString& error = {})
    {
        data::NewPendingTicket t;
        t.clientUuid = id;
        // A payload that names no cash session gets the placeholder "turno".
        t.cashSessionId = payload.value(u"cashSessionId"_s).toString(u"turno"_s);
        t.terminalId = terminalId;
        t.branchId = branchId;
        t.payload = payload;
        t.type = type;
        data::enqueuePendingTicket(db(), t);
        // The row is queued through the regular function and then overwritten, so that a test can
        // fix its age, status and attempts. An empty error is stored as NULL.
        db().execute(u"UPDATE pending_tickets SET created_at = ?, sync_status = ?, sync_attempts = ?, last_error = ? "
                     u"WHERE client_uuid = ?"_s,
            { createdAt, status, attempts, error.isEmpty() ? QVariant() : QVariant(error), id });
    }

    // The cards as a cashier reads them: "title | chip | detail | amount | error".
    QStringList shownCards()
    {
        QStringList list;
        // A hidden list gives no cards, whatever the model holds, because the cashier would not
        // see them.
        if (!drawer->findChild<QWidget*>(u"pendingList"_s)->isVisibleTo(drawer))
            return list;
        for (int row = 0; row < model()->rowCount(); ++row) {
            const auto text = [&](int role) { return model()->index(row).data(role).toString(); };
            using M = sync::PendingCardsModel;
            // Always five parts: an empty one still leaves its separator, so a card without amount
            // or error ends in " |  | ".
            list.append(QStringList { text(M::TitleRole), text(M::StatusTextRole), text(M::DetailRole),
                text(M::AmountRole), text(M::ErrorRole) }
                            .join(u" | "_s));
        }
        return list;
    }
    bool listed()
    {
        // Waits for the loading to end, for at most 5 s of real time.
        return QTest::qWaitFor([this] { return !viewer.loading(); }, 5'000);
    }
    QPushButton* retryButton() { return drawer->findChild<QPushButton*>(u"retryAllButton"_s); }
    QStringList ticketsQueued()
    {
        // Read from the database, not from the model, to show what is really still queued.
        QStringList ids;
        for (const auto& row : data::listPendingTickets(db()))
            ids.append(row.clientUuid);
        return ids;
    }

    // The order matters: the viewer uses the round and the cache, and the drawer uses the viewer.
    // Destruction runs backwards, so the window goes first and takes the drawer, its child, with
    // it.
    sync::UploadRound round;
    QueryCache cache;
    sync::PendingQueueViewer viewer;
    QMainWindow window;
    sync::PendingTicketsDrawer* drawer = nullptr;
};

} // namespace

class TestPendingTicketsDrawer : public QObject
{
    Q_OBJECT

private slots:
    void statusChips_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tone");
        QTest::newRow("queued") << u"pending"_s << 0 << u"En cola"_s << u"warning"_s;
        QTest::newRow("sending") << u"syncing"_s << 1 << u"Enviando…"_s << u"info"_s;
        // Only the failed state shows its attempts: "failed" with 2 reads "Falló (2)".
        QTest::newRow("refused twice") << u"failed"_s << 2 << u"Falló (2)"_s << u"error"_s;
    }
    void statusChips()
    {
        QFETCH(QString, status);
        QFETCH(int, attempts);
        QFETCH(QString, label);
        QFETCH(QString, tone);
        // The chip has no parent here, so the test owns it.
        std::unique_ptr<QLabel> chip(sync::makeSyncStatusChip(status, attempts));
        QCOMPARE(chip->text(), label);
        QCOMPARE(chip->property("color").toString(), tone);
    }

    void cashSummaries_data()
    {
        QTest::addColumn<QString>("opType");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("summary");
        QTest::newRow("opening") << u"open"_s << u"{\"openingAmountUsd\":50,\"openingAmountBs\":1234.5}"_s
                                 << u"Fondo $50.00 · Bs 1.234,50"_s;
        // A bolívar amount of zero is left out, while the dollar amount is written even though the
        // payload lacks it.
        QTest::newRow("closing without Bs") << u"close"_s << u"{\"closingDeclaredBs\":0}"_s << u"Declarado $0.00"_s;
        // The payout is stored as -12.5 but shown without its sign; method, reference and notes
        // follow in that order.
        QTest::newRow("payout")
            << u"movement"_s
            << u"{\"amountUsd\":-12.5,\"paymentMethod\":\"EFECTIVO_USD\",\"referenceNumber\":\"77\","
               u"\"notes\":\"hielo\"}"_s
            << u"$12.50 · EFECTIVO_USD · ref. 77 · hielo"_s;
        // Truncated JSON gives an empty summary rather than an error.
        QTest::newRow("unreadable") << u"movement"_s << u"{"_s << QString();
    }
    void cashSummaries()
    {
        QFETCH(QString, opType);
        QFETCH(QString, payload);
        QFETCH(QString, summary);
        auto expected = summary;
        expected.replace(u"$50.00"_s, formatUsd(50))
            .replace(u"$0.00"_s, formatUsd(0))
            .replace(u"$12.50"_s, formatUsd(12.5));
        QCOMPARE(sync::cashOpSummary(opType, payload), expected);
    }

    // Mixed queues, oldest first, each with its chips, detail and reason.
    // A new listing moves, inserts and removes rows by record: a row that stays keeps its index (and
    // whatever sits on it), and only rows whose record changed report a change.
    void modelUpdatesRowsByRecord()
    {
        sync::PendingCardsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto card = [](const QString& id, const QString& detail = {}) {
            sync::PendingCard c;
            c.id = id;
            c.title = u"Venta"_s;
            c.detail = detail;
            return c;
        };
        const auto ids = [&] {
            QStringList list;
            for (int row = 0; row < model.rowCount(); ++row)
                list << model.index(row).data(sync::PendingCardsModel::IdRole).toString();
            return list;
        };
        model.setCards({ card(u"a"_s), card(u"b"_s), card(u"c"_s) });
        // Follows the record "a" through the listings below, as a selection or an editor on that
        // row would.
        const QPersistentModelIndex a = model.index(0);
        QStringList changed;
        // Notes only the first row of each reported range, which is enough while changes are
        // reported row by row.
        connect(&model, &QAbstractItemModel::dataChanged, &model, [&](const QModelIndex& top, const QModelIndex&) {
            changed << top.data(sync::PendingCardsModel::IdRole).toString();
        });

        // From a, b, c to c, a, d: "b" is removed, "d" is inserted and "a" ends in row 1. Only "a"
        // has a new detail, so it alone may report a change; "c" has moved but is otherwise the
        // same.
        model.setCards({ card(u"c"_s), card(u"a"_s, u"1 línea"_s), card(u"d"_s) });
        QCOMPARE(ids(), (QStringList { u"c"_s, u"a"_s, u"d"_s }));
        QCOMPARE(a.row(), 1);
        QCOMPARE(a.data(sync::PendingCardsModel::DetailRole).toString(), u"1 línea"_s);
        QCOMPARE(changed, QStringList { u"a"_s });

        // The same record twice (two queues, one id) is listed twice; then nothing is left.
        model.setCards({ card(u"a"_s), card(u"a"_s) });
        QCOMPARE(ids(), (QStringList { u"a"_s, u"a"_s }));
        model.setCards({ card(u"a"_s) });
        QCOMPARE(ids(), QStringList { u"a"_s });
        model.setCards({});
        QCOMPARE(model.rowCount(), 0);
        // Its row was removed, so the persistent index must have become invalid instead of
        // pointing at some other row.
        QVERIFY(!a.isValid());
    }

    void listsMixedQueuesWithTheirChips()
    {
        DrawerFixture f;
        // Two lines for the first sale; the second sale takes only the first of them, to cover
        // both "2 líneas" and "1 línea".
        const auto items
            = QJsonArray { QJsonObject { { u"productId"_s, u"p"_s } }, QJsonObject { { u"productId"_s, u"q"_s } } };
        f.ticket(u"v-refused"_s, u"sale"_s, { { u"items"_s, items }, { u"totalUsd"_s, 12.5 } },
            u"2026-01-15 10:00:05"_s, u"failed"_s, 2, u"Producto inactivo"_s);
        f.ticket(u"v-queued"_s, u"sale"_s, { { u"items"_s, QJsonArray { items.first() } }, { u"totalUsd"_s, 3 } },
            u"2026-01-15 10:00:06"_s);
        // A return without items: its detail reads "Sin líneas" and its amount is the sum of the
        // refunds, 2.25 + 1 = 3.25.
        f.ticket(u"d-1"_s, u"return"_s,
            { { u"refunds"_s,
                QJsonArray { QJsonObject { { u"amountUsd"_s, 2.25 } }, QJsonObject { { u"amountUsd"_s, 1 } } } } },
            u"2026-01-15 10:00:07"_s);
        data::enqueuePendingCashOp(f.db(), f.clock,
            { u"op-1"_s, u"open"_s, f.terminalId, f.branchId, { { u"openingAmountUsd"_s, 20 } }, u"turno"_s });
        // The same second as the refused sale. The expected list has the opening first, so this
        // also fixes the order of a tie between the two queues.
        f.db().execute(u"UPDATE pending_cash_ops SET created_at = '2026-01-15 10:00:05'"_s);
        data::enqueueFiscalZ(f.db(), f.clock, { { u"machineSerial"_s, u"Z1B0001"_s }, { u"zNumber"_s, 41 } });
        // A Z closing is addressed by machine serial and number, "Z1B0001:41". Its card shows the
        // reason for the failure, yet the chip still reads "En cola".
        data::markFiscalZFailed(f.db(), f.clock, u"Z1B0001:41"_s, u"Libro cerrado"_s);
        f.db().execute(u"UPDATE pending_fiscal_z SET created_at = '2026-01-15 10:00:08'"_s);
        // Inserted directly as a settled charge with an upload error. Its chip reads "Falló (0)",
        // and its amount is written "1500,50", without a thousands separator.
        f.db().execute(u"INSERT INTO terminal_charges (id, provider, card_type, amount_bs, status, reference, "
                       u"created_at, sync_error) VALUES ('c-1', 'sitef', 'debito', 1500.5, 'settled', '000123', "
                       u"'2026-01-15 10:00:09', 'Lote desconocido')"_s);
        data::NewLocalCustomer customer;
        customer.id = u"cli-1"_s;
        customer.fullName = u"Ana Pérez"_s;
        customer.documentNumber = u"12345678"_s;
        customer.documentType = u"V"_s;
        data::createCustomerOffline(f.db(), f.clock, customer, { { u"fullName"_s, u"Ana Pérez"_s } });
        // The latest time of all, so the customer's card closes the list.
        f.db().execute(u"UPDATE pending_customers SET created_at = '2026-01-15 10:00:10'"_s);

        f.drawer->setOpen(true);
        QVERIFY(f.drawer->isVisible());
        // Docked to the right edge at full height: in a window 1200 wide, a panel of 480 starts at
        // x = 720.
        QCOMPARE(f.drawer->geometry(), QRect(1200 - 480, 0, 480, 800));
        QVERIFY(f.listed());
        // Ordered by created_at, from second 05 to second 10, and not by the kind of record.
        const QStringList expected {
            u"Apertura de caja | En cola | Fondo %1 |  | "_s.arg(formatUsd(20)),
            u"Venta | Falló (2) | 2 líneas | %1 | Producto inactivo"_s.arg(formatUsd(12.5)),
            u"Venta | En cola | 1 línea | %1 | "_s.arg(formatUsd(3)),
            u"Devolución | En cola | Sin líneas | %1 | "_s.arg(formatUsd(3.25)),
            u"Cierre Z N° 41 | En cola | Ya está impreso y grabado en la memoria fiscal de la Z1B0001. Falta que "
            u"llegue al Libro de Ventas. |  | Libro cerrado"_s,
            u"Cobro con tarjeta | Falló (0) | Bs 1500,50 · ref. 000123 |  | Lote desconocido"_s,
            u"Cliente nuevo | En cola | Ana Pérez |  | "_s,
        };
        QCOMPARE(f.shownCards(), expected);
        // Every queue counts: one opening, two sales, one return, one Z closing, one charge and
        // one customer.
        QCOMPARE(f.retryButton()->text(), u"Reintentar todos (7)"_s);
        QVERIFY(f.retryButton()->isEnabled());
        // Row 1 is the refused sale, created at 10:00:05.
        QCOMPARE(f.model()->index(1).data(sync::PendingCardsModel::TimeRole).toString(),
            sync::formatSqliteUtc(u"2026-01-15 10:00:05"_s));

        f.drawer->setOpen(false);
        QVERIFY(!f.drawer->isVisible());
        // Closing the drawer must leave no current count in the cache: the entry is either marked
        // stale or absent.
        QVERIFY(f.cache.state(sync::pendingCountQueryKey).invalidated || !f.cache.contains(sync::pendingCountQueryKey));
    }

    void emptyQueuesSayNothingIsPending()
    {
        DrawerFixture f;
        f.drawer->setOpen(true);
        QVERIFY(f.listed());
        // An empty queue brings up a widget of its own, and the retry button is disabled because
        // there is nothing to send.
        QVERIFY(f.drawer->findChild<QWidget*>(u"emptyState"_s)->isVisible());
        QVERIFY(f.shownCards().isEmpty());
        QCOMPARE(f.retryButton()->text(), u"Reintentar todos (0)"_s);
        QVERIFY(!f.retryButton()->isEnabled());
    }

    // "Reintentar todos" makes refused till rows due and runs a round without a branch.
    void retryAllRunsARound()
    {
        DrawerFixture f;
        // Opened in the simulator's books too, so that the sale refers to a session the server
        // knows.
        const auto shift = sim::tillBooks(f.tenant()).openSession(f.terminalId, u"2026-01-15T12:00:00.000Z"_s).id;
        f.ticket(u"v-1"_s, u"sale"_s, { { u"cashSessionId"_s, shift }, { u"items"_s, QJsonArray {} } },
            u"2026-01-15 10:00:05"_s, u"failed"_s, 1, u"Sin conexión"_s);
        // The charge carries a refusal and the time of it. The round started by the button has to
        // upload it all the same.
        f.db().execute(u"INSERT INTO terminal_charges (id, provider, card_type, amount_bs, status, created_at, "
                       u"sync_error, sync_error_at) VALUES ('c-1', 'sitef', 'debito', 10, 'settled', "
                       u"'2026-01-15 10:00:09', 'rechazado', ?)"_s,
            { u"2026-01-15 13:59:00"_s });
        f.drawer->setOpen(true);
        QVERIFY(f.listed());
        QCOMPARE(f.shownCards().size(), 2);
        QTest::mouseClick(f.retryButton(), Qt::LeftButton);
        // Checked right after the click, with no event loop in between: the button must change at
        // once, which also prevents a second round from being started with it.
        QCOMPARE(f.retryButton()->text(), u"Sincronizando…"_s);
        QVERIFY(!f.retryButton()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !f.viewer.busy(); }, 5'000));
        // Exactly one request: the sale must not be sent twice within the round.
        QCOMPARE(f.http().count("POST", u"/api/v1/sales/tickets"_s), 1);
        QVERIFY(sim::tillBooks(f.tenant()).charges.contains(u"c-1"_s));
        // The cards are waited for separately, since the list may be refreshed only after the
        // viewer stops being busy.
        QVERIFY(QTest::qWaitFor([&] { return f.shownCards().isEmpty(); }, 5'000));
        QCOMPARE(f.retryButton()->text(), u"Reintentar todos (0)"_s);
        QVERIFY(f.drawer->findChild<QWidget*>(u"emptyState"_s)->isVisible());
    }

    // A sale held back by a new customer the server refused says so, with the server's reason, and
    // the cashier can send it as a sale without customer (Enter to ask, Esc to step back, Enter to
    // confirm). A sale on the customer's credit cannot go without it; the customer keeps its own card.
    void saleHeldByARefusedCustomerHasAWayOut()
    {
        DrawerFixture f;
        const auto shift = sim::tillBooks(f.tenant()).openSession(f.terminalId, u"2026-01-15T12:00:00.000Z"_s).id;
        data::NewLocalCustomer customer;
        customer.id = u"cli-local"_s;
        customer.fullName = u"Ana Pérez"_s;
        customer.documentNumber = u"12345678"_s;
        customer.documentType = u"V"_s;
        data::createCustomerOffline(f.db(), f.clock, customer, { { u"fullName"_s, u"Ana Pérez"_s } });
        const auto refusal = u"Ya existe un cliente con el documento V-12345678"_s;
        // The row gets the same text that the fault below returns, so a further refusal during a
        // round leaves the expected reason unchanged.
        data::markCustomerFailed(f.db(), f.clock, u"cli-local"_s, refusal);
        f.db().execute(u"UPDATE pending_customers SET created_at = '2026-01-15 10:00:01'"_s);
        const QJsonObject line { { u"productId"_s, u"p"_s }, { u"quantity"_s, 1 } };
        f.ticket(u"v-held"_s, u"sale"_s,
            { { u"cashSessionId"_s, shift }, { u"customerId"_s, u"cli-local"_s }, { u"totalUsd"_s, 4 },
                { u"items"_s, QJsonArray { line } } },
            u"2026-01-15 10:00:02"_s);
        // Same customer as the sale before, but paid with CREDITO, which is what ties it to that
        // customer.
        f.ticket(u"v-credit"_s, u"sale"_s,
            { { u"cashSessionId"_s, shift }, { u"customerId"_s, u"cli-local"_s }, { u"totalUsd"_s, 9 },
                { u"items"_s, QJsonArray { line } },
                { u"payments"_s,
                    QJsonArray { QJsonObject { { u"paymentMethod"_s, u"CREDITO"_s }, { u"amountUsd"_s, 9 } } } } },
            u"2026-01-15 10:00:03"_s);
        // Stays in force for the whole test, so the customer is never accepted and both sales
        // remain held until the cashier acts.
        f.http().injectFault(
            "POST", u"/api/v1/customers"_s, sim::Fault::withStatus(409, QJsonObject { { u"message"_s, refusal } }));

        f.drawer->setOpen(true);
        QVERIFY(f.listed());
        const auto waiting
            = [&](const QString& id) { return f.cardData(id, sync::PendingCardsModel::WaitRole).toString(); };
        QCOMPARE(waiting(u"v-held"_s), u"Espera al cliente nuevo «Ana Pérez», que el servidor no aceptó: "_s + refusal);
        // This also proves that the card exists, without which the check for false below would
        // pass for a missing one.
        QVERIFY(waiting(u"v-credit"_s)
                    .endsWith(u"usa crédito del cliente: no puede subir sin él; consulte con la oficina."_s));
        QVERIFY(!f.cardData(u"v-credit"_s, sync::PendingCardsModel::CanGoWithoutCustomerRole).toBool());
        const auto sendButtons = f.drawer->findChildren<QPushButton*>(u"sendWithoutCustomerButton"_s);
        // findChildren() also returns buttons that are hidden, so only those the panel really
        // shows are compared by record.
        QVERIFY(std::none_of(sendButtons.begin(), sendButtons.end(), [&](QPushButton* b) {
            return b->isVisibleTo(f.drawer) && b->property("recordId").toString() == u"v-credit"_s;
        }));
        saveShots(f, u"pending-queue-held-sale"_s);

        auto* send = button(f, u"sendWithoutCustomerButton"_s);
        QVERIFY(send);
        QCOMPARE(send->property("recordId").toString(), u"v-held"_s);
        // From here on only the keyboard is used, so where the focus lands is part of what is
        // tested.
        send->setFocus();
        QTest::keyClick(send, Qt::Key_Return);
        QPushButton* confirm = nullptr;
        // The button is looked up again on each poll and stored by the condition itself, because
        // the confirmation appears only once the list has been made anew.
        QVERIFY(QTest::qWaitFor([&] { return (confirm = button(f, u"confirmWithoutCustomerButton"_s)); }, 5'000));
        // The focus has to arrive by itself, or the Enter that confirms would go to another
        // widget.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == confirm; }, 5'000));
        saveShots(f, u"pending-queue-held-sale-confirm"_s);
        QTest::keyClick(confirm, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !button(f, u"confirmWithoutCustomerButton"_s); }, 5'000));
        // After Esc the old pointer may belong to a button that has been replaced, so the current
        // one is fetched before its focus is checked.
        QVERIFY(QTest::qWaitFor([&] { return (send = button(f, u"sendWithoutCustomerButton"_s)); }, 5'000));
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == send; }, 5'000));
        // Neither asking nor stepping back may have sent anything.
        QCOMPARE(f.http().count("POST", u"/api/v1/sales/tickets"_s), 0);

        QTest::keyClick(send, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return (confirm = button(f, u"confirmWithoutCustomerButton"_s)); }, 5'000));
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == confirm; }, 5'000));
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return f.http().count("POST", u"/api/v1/sales/tickets"_s) == 1; }, 5'000));
        QVERIFY(QTest::qWaitFor([&] { return !f.viewer.busy(); }, 5'000));
        const auto& sales = sim::tillBooks(f.tenant()).sales;
        QCOMPARE(sales.size(), 1);
        // The ticket keeps its own id as the idempotency key although its body has changed.
        QCOMPARE(sales.first().idempotencyKey, u"v-held"_s);
        // Only the customer is dropped; the total is still the 4 dollars that were queued.
        QVERIFY(!sales.first().body.contains(u"customerId"_s));
        QCOMPARE(sales.first().body.value(u"totalUsd"_s).toDouble(), 4.0);
        // The credit sale and the customer stay, each with what keeps it.
        QVERIFY(QTest::qWaitFor([&] { return !cardOf(f, u"v-held"_s) && cardOf(f, u"v-credit"_s); }, 5'000));
        QVERIFY(cardOf(f, u"cli-local"_s));
        // Checked in the database as well: only the credit sale is still queued, and the refused
        // customer is kept.
        QCOMPARE(f.ticketsQueued(), QStringList { u"v-credit"_s });
        QCOMPARE(data::listPendingCustomers(f.db()).size(), 1);
    }

private:
    // The button of that name the panel shows now (the list is made anew, the old one goes later).
    static QPushButton* button(DrawerFixture& f, const QString& name)
    {
        for (auto* b : f.drawer->findChildren<QPushButton*>(name)) {
            if (b->isVisibleTo(f.drawer))
                return b;
        }
        return nullptr;
    }

    // Asks the model, so it does not depend on the card being scrolled into view.
    static bool cardOf(DrawerFixture& f, const QString& id) { return f.model()->rowOf(id) >= 0; }

    // The window with the open panel at 1280 and 1440 wide, into TALMIR_SHOT_DIR when it is set.
    static void saveShots(DrawerFixture& f, const QString& name)
    {
        // Drawn with the till's own look; the rest of the test runs as before.
        const auto palette = QApplication::palette();
        // The theme changes the whole application, so palette and font are kept and put back by
        // the guard, even when a failed check leaves this function early.
        const auto font = QApplication::font();
        ui::applyTheme(*qApp, ui::createAppTheme(DisplaySettings {}));
        const auto restore = qScopeGuard([&] {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(palette);
            QApplication::setFont(font);
        });
        const auto folder = qEnvironmentVariable("TALMIR_SHOT_DIR");
        for (const auto& size : { QSize(1280, 800), QSize(1440, 900) }) {
            f.window.resize(size);
            // Lets the new size reach the layout before the window is drawn.
            QCoreApplication::processEvents();
            const auto picture = f.window.grab();
            // The pixmap's size is in device pixels, so this holds at a scale factor of 1. A
            // failure returns from this helper only; the calling test goes on, though it is marked
            // as failed.
            QCOMPARE(picture.size(), size);
            if (!folder.isEmpty())
                QVERIFY(picture.save(u"%1/%2-%3.png"_s.arg(folder, name).arg(size.width())));
        }
        // Back to the fixture's size, so that the rest of the test sees the window it started
        // with.
        f.window.resize(1200, 800);
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestPendingTicketsDrawer)
#include "test_pending_tickets_drawer.moc"
