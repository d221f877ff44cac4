/*
 * Downloads each kind of data the till keeps from a test server whose GET answers have been
 * spoilt, and checks that the till's database holds on to what it had. Most tests follow one path:
 * a first complete download fills the database, its state is noted, a fault is put on one route,
 * and one pull runs with its exception turned into text. The state is then compared with the one
 * noted. The fault has to come after the first download, or there would be nothing good to lose.
 */
#include "sync_pull_fixture.h"

#include "data/numbering_repository.h"
#include "sync/bootstrap_steps.h"
#include "sync/customer_pull.h"
#include "sync/delta_cursor.h"
#include "sync/prescription_pull.h"
#include "sync/product_pull.h"
#include "sync/ticket_pull.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// One value for each call that runPull can make. Prescriptions and tickets appear twice because
// the same route is read with the force flag on and off, and both ways have to survive a bad
// answer.
enum class Pull {
    Products, // forced: a whole list removes what it does not name
    Customers, // forced: a full download by cursor
    Prescriptions, // forced: a full download replaces the mirror
    PrescriptionsDelta,
    Tickets,
    TicketsFull,
    Lots,
    Promotions,
    Quotes,
    Prescribers,
    Cashiers,
    Supervisors,
    PaymentMethods,
    Terminals,
};

// The asOf of the made-up answers. A pull that stored it from an answer it should have refused
// would change a cursor row, and the comparison of contents() would show it.
const QString kLater = u"2026-01-15T15:00:00.000Z"_s;

// Gives back the message of the exception a pull threw, or nothing when it returned normally, so
// that a test can compare the outcome with a bool. A new Pull value needs a case here: without one
// the switch does nothing and the result looks like success.
std::optional<QString> runPull(BootstrapFixture& f, Pull pull)
{
    const QString caller = u"prueba"_s;
    try {
        switch (pull) {
        case Pull::Products:
            await(sync::pullProducts(f.context, f.branchId, true));
            break;
        case Pull::Customers:
            await(sync::pullCustomers(f.context, f.branchId, true));
            break;
        case Pull::Prescriptions:
            await(sync::pullPrescriptions(f.context, f.branchId, true));
            break;
        case Pull::PrescriptionsDelta:
            await(sync::pullPrescriptions(f.context, f.branchId, false));
            break;
        case Pull::Tickets:
            await(sync::pullSaleTickets(f.context, f.branchId, false));
            break;
        case Pull::TicketsFull:
            await(sync::pullSaleTickets(f.context, f.branchId, true));
            break;
        case Pull::Lots:
            await(f.lots.pullLots(f.branchId, true, caller));
            break;
        case Pull::Promotions:
            await(sync::pullPromotions(f.context));
            break;
        case Pull::Quotes:
            await(sync::pullQuotes(f.context, f.branchId));
            break;
        case Pull::Prescribers:
            await(sync::pullPrescribers(f.context));
            break;
        case Pull::Cashiers:
            await(f.cashiers.downloadCashiers());
            break;
        case Pull::Supervisors:
            await(sync::pullSupervisors(f.context));
            break;
        case Pull::PaymentMethods:
            await(sync::pullPaymentMethods(f.context));
            break;
        case Pull::Terminals:
            await(sync::pullTerminals(f.context, f.terminalId));
            break;
        }
    } catch (const std::exception& error) {
        return errorMessage(error);
    }
    return std::nullopt;
}

// Every row of every table, so that "nothing changed" means nothing at all.
QStringList contents(db::Database& db)
{
    // Each row becomes one line such as "products: id=..., name=...", so two snapshots can be
    // compared as plain lists and a difference can be printed as it is.
    QStringList all;
    for (const auto& table : db.select(u"SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                       u"'sqlite_%' AND name <> 'talmir_schema_migrations' ORDER BY name"_s)) {
        const auto name = table.value(u"name"_s).toString();
        QStringList rows;
        // Test-only: the name comes from the schema itself.
        for (const auto& row : db.select(u"SELECT * FROM \"%1\""_s.arg(name))) {
            QStringList values;
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                values.append(it.key() + u'=' + it.value().toString());
            rows.append(name + u": "_s + values.join(u", "_s));
        }
        // A SELECT without ORDER BY promises no order. Sorting within each table keeps a mere
        // change of row order from looking like a change of data.
        rows.sort();
        all += rows;
    }
    return all;
}

// A till that has pulled everything once, with the clock moved on, so that any answer's asOf would
// move a cursor.
void pulledOnce(BootstrapFixture& f)
{
    // This has to run before any fault is added, since it uses the same routes the tests spoil
    // later.
    await(f.bootstrap.runBootstrap(f.options(true)));
    f.clock.advance(std::chrono::hours(1));
}

qint64 productsHere(PullFixture& f)
{
    return f.count(u"SELECT COUNT(*) FROM products"_s);
}

// More products than one page holds: copies of the demo's first one.
void growCatalogue(PullFixture& f, int total)
{
    // A reference, so the copies land in the server's own data and the next pull receives them.
    // There must be at least one product to copy.
    auto& products = f.tenant().data.products;
    const auto model = products.first().toObject();
    // Counting starts at the present size, so a catalogue that already has total products is left
    // alone. With 30 products and a total of 450, the new ids run from extra-0030 to extra-0449.
    for (int i = int(products.size()); i < total; ++i) {
        auto copy = model;
        copy.insert(u"id"_s, u"extra-%1"_s.arg(i, 4, 10, QLatin1Char('0')));
        // The copies are active whatever the state of the product they were made from.
        copy.insert(u"isActive"_s, true);
        products.append(copy);
    }
}

// A well-formed envelope whose total agrees with its rows, two rows giving a total of 2. What is
// wrong with such an answer is then the rows themselves and not the page around them.
QJsonObject page(const QJsonArray& rows)
{
    return { { u"data"_s, rows }, { u"total"_s, static_cast<double>(rows.size()) }, { u"asOf"_s, kLater } };
}

} // namespace

// Test columns travel through QMetaType, which has to know these types. The macro must stand
// outside any namespace and after the types it names.
Q_DECLARE_METATYPE(Pull)
Q_DECLARE_METATYPE(sim::AnswerFault)
Q_DECLARE_METATYPE(QList<sim::AnswerFault>)

class TestWrongShapePulls : public QObject
{
    Q_OBJECT

private slots:
    void wrongShapeChangesNothing_data()
    {
        QTest::addColumn<Pull>("pull");
        QTest::addColumn<QString>("route");
        QTest::addColumn<sim::AnswerFault>("fault");
        // True when the pull must throw, false when it must return normally. The database has to
        // stay the same in both cases.
        QTest::addColumn<bool>("fails");

        using sim::AnswerFault;
        // Eight answers that cannot be read as a page of rows. Each is crossed with the six pulls
        // below, which makes 48 rows.
        const QList<std::pair<QString, AnswerFault>> notAPage {
            { u"a list"_s, AnswerFault::replacedBy(QJsonArray {}) },
            { u"an empty object"_s, AnswerFault::replacedBy(QJsonObject {}) },
            { u"a text"_s, AnswerFault::replacedBy(u"ok"_s) },
            { u"null"_s, AnswerFault::replacedBy(QJsonValue::Null) },
            { u"data not a list"_s,
                AnswerFault::replacedBy(QJsonObject { { u"data"_s, u"x"_s }, { u"asOf"_s, kLater } }) },
            { u"only the asOf"_s,
                AnswerFault::replacedBy(QJsonObject { { u"asOf"_s, kLater }, { u"siguiente"_s, QJsonValue::Null } }) },
            { u"cut short"_s, AnswerFault::truncated() },
            { u"rows without ids"_s,
                AnswerFault::replacedBy(page({ QJsonObject {}, QJsonObject { { u"name"_s, u"x"_s } } })) },
        };
        // The route must be the one that runPull requests for that value, because faults are
        // registered by method and route.
        const QList<std::pair<Pull, QString>> paged {
            { Pull::Products, u"/v1/products"_s },
            { Pull::Customers, u"/v1/customers"_s },
            { Pull::Prescriptions, u"/v1/prescriptions"_s },
            { Pull::PrescriptionsDelta, u"/v1/prescriptions"_s },
            { Pull::Tickets, u"/v1/sales/tickets"_s },
            { Pull::Quotes, u"/v1/quotes"_s },
        };
        for (const auto& [pull, route] : paged) {
            // The exception for quotes goes by the text of the name, so renaming "a list" above
            // means changing it here too.
            for (const auto& [name, fault] : notAPage) {
                // A quotes list may come bare: an empty one is simply no quotes.
                const bool fails = !(pull == Pull::Quotes && name == u"a list"_s);
                QTest::addRow("%s, %s", qPrintable(route), qPrintable(name)) << pull << route << fault << fails;
            }
        }

        // page() has no siguiente, so the cursor download gets an envelope of its own. With
        // siguiente present and null, the row without an id is what remains to be refused.
        QTest::newRow("/v1/customers, rows without ids by cursor")
            << Pull::Customers << u"/v1/customers"_s
            << AnswerFault::replacedBy(QJsonObject { { u"data"_s, QJsonArray { QJsonObject {} } },
                   { u"siguiente"_s, QJsonValue::Null }, { u"asOf"_s, kLater } })
            << true;

        // Mirrors: an answer that is no list fails; a list of entries without ids stands for nothing.
        const auto idless = AnswerFault::replacedBy(QJsonArray { QJsonObject {}, QJsonObject { { u"name"_s, 1 } } });
        QTest::newRow("cashiers, an object")
            << Pull::Cashiers << u"/v1/auth/cashiers"_s << AnswerFault::replacedBy(QJsonObject {}) << true;
        QTest::newRow("cashiers, cut short")
            << Pull::Cashiers << u"/v1/auth/cashiers"_s << AnswerFault::truncated() << true;
        // No failure is expected from here to the terminals row: the entries are passed over, and
        // the mirror must keep its rows instead of being emptied to match a list that names
        // nobody.
        QTest::newRow("cashiers, [{}]") << Pull::Cashiers << u"/v1/auth/cashiers"_s << idless << false;
        QTest::newRow("supervisors, [{}]") << Pull::Supervisors << u"/v1/auth/supervisors"_s << idless << false;
        QTest::newRow("payment methods, [{}]") << Pull::PaymentMethods << u"/v1/payment-methods"_s << idless << false;
        QTest::newRow("terminals, [{}]") << Pull::Terminals << u"/v1/terminals"_s << idless << false;
        // Prescribers and promotions come inside a page, and there a single row without an id
        // fails the whole pull, unlike the bare lists above.
        QTest::newRow("prescribers, [{}]")
            << Pull::Prescribers << u"/v1/prescribers"_s << AnswerFault::replacedBy(page({ QJsonObject {} })) << true;
        QTest::newRow("promotions, [{}]")
            << Pull::Promotions << u"/v1/promotions"_s << AnswerFault::replacedBy(page({ QJsonObject {} })) << true;
        QTest::newRow("promotions, an object")
            << Pull::Promotions << u"/v1/promotions"_s << AnswerFault::replacedBy(QJsonObject {}) << true;
        // The second lot does have an id but nothing else, and it must be passed over just like
        // the empty one. If either counted as a valid whole list, the lots already stored could be
        // removed.
        QTest::newRow("lots, whole list of lots without ids")
            << Pull::Lots << u"/v1/inventory/stock-fefo/changes"_s
            << AnswerFault::replacedBy(QJsonObject { { u"productIds"_s, QJsonValue::Null },
                   { u"lots"_s, QJsonArray { QJsonObject {}, QJsonObject { { u"id"_s, u"l-1"_s } } } },
                   { u"asOf"_s, kLater } })
            << false;
        QTest::newRow("lots, cut short") << Pull::Lots << u"/v1/inventory/stock-fefo/changes"_s
                                         << AnswerFault::truncated() << true;

        // Numbers beyond what the till can hold are refused.
        QTest::newRow("promotions, priority 1e300")
            << Pull::Promotions << u"/v1/promotions"_s
            << AnswerFault::replacedBy(page(
                   { QJsonObject { { u"id"_s, u"promo-x"_s }, { u"name"_s, u"X"_s }, { u"type"_s, u"percentage"_s },
                       { u"value"_s, 10 }, { u"effectiveFrom"_s, u"2026-01-01"_s }, { u"priority"_s, 1e300 } } }))
            << true;
        // 1e300 is valid JSON and a finite double, but far above the largest 64-bit integer, about
        // 9.2e18. Converting it unchecked would be undefined behaviour in C++, so the range has to
        // be tested while it is still a double.
        QTest::newRow("payment methods, sortOrder 1e300")
            << Pull::PaymentMethods << u"/v1/payment-methods"_s
            << AnswerFault::replacedBy(QJsonArray { QJsonObject {
                   { u"id"_s, u"pm-x"_s }, { u"code"_s, u"X"_s }, { u"label"_s, u"X"_s }, { u"sortOrder"_s, 1e300 } } })
            << true;
        QTest::newRow("tickets, ticketNumber 1e300")
            << Pull::Tickets << u"/v1/sales/tickets"_s
            << AnswerFault::replacedBy(page({ QJsonObject {
                   { u"id"_s, u"tk-x"_s }, { u"ticketNumber"_s, 1e300 }, { u"createdAt"_s, kLater } } }))
            << true;
    }

    // An answer of the wrong shape, cut short, of entries without ids or with numbers out of range is
    // never an empty list: the pull fails (or keeps what it had) and not one row of the till changes.
    void wrongShapeChangesNothing()
    {
        QFETCH(Pull, pull);
        QFETCH(QString, route);
        QFETCH(sim::AnswerFault, fault);
        QFETCH(bool, fails);
        BootstrapFixture f;
        pulledOnce(f);
        const auto before = contents(f.db());
        // Guards the comparison: two snapshots of an empty till would be equal and prove nothing.
        QVERIFY(productsHere(f) > 0);

        // Added only now, so that the first download and the snapshot come from good answers.
        f.backend.server.answerFaults().add("GET", route, fault);
        const auto failure = runPull(f, pull);
        // This also makes the dereference below valid, since the rows tagged 1e300 all expect a
        // failure.
        QCOMPARE(failure.has_value(), fails);
        // These rows must fail for the right reason: an exception about something else would also
        // leave the data alone. The check goes by the tag, so a new out-of-range row needs 1e300
        // in its name to be covered.
        if (QByteArray(QTest::currentDataTag()).contains("1e300"))
            QVERIFY2(failure->contains(u"fuera de rango"_s), qPrintable(*failure));
        const auto after = contents(f.db());
        // Reached only when the test is about to fail. A row that was altered is printed twice,
        // with its new values by the first loop and its old ones by the second.
        if (after != before) {
            for (const auto& row : after)
                if (!before.contains(row))
                    qWarning() << "new or changed:" << row;
            for (const auto& row : before)
                if (!after.contains(row))
                    qWarning() << "gone or changed:" << row;
        }
        QVERIFY(after == before);
    }

    // A missing total is unknown, never 0: the pages go on until an empty one, and a forced pull
    // removes only what a whole list left out.
    void productsWithoutTotalAreReadToTheEnd()
    {
        // Each mode gets a fresh fixture, so the forced pull leaves neither data nor faults behind
        // for the other.
        for (const bool force : { true, false }) {
            PullFixture f;
            growCatalogue(f, 450);
            // This pull still receives the total and fills the till, so the second one has
            // products it could wrongly remove.
            await(sync::pullProducts(f.context, f.branchId, true));
            const auto all = productsHere(f);
            // More than two pages of 200 are needed. If a missing total were read as 0, the read
            // could end after the first page, and a forced pull could then drop the other 250 of
            // 450 products.
            QVERIFY(all > 400);

            // Forgets the requests of the first pull, so the count at the end covers the second
            // one alone.
            f.http().clearJournal();
            f.backend.server.answerFaults().add("GET", u"/v1/products"_s, sim::AnswerFault::without(u"total"_s));
            const auto pulled = await(sync::pullProducts(f.context, f.branchId, force));
            QCOMPARE(productsHere(f), all);
            // Even the pull that is not forced has to receive the whole catalogue, not just what
            // changed.
            QCOMPARE(pulled.received, all);
            QCOMPARE(f.gets(u"/v1/products"_s), 4); // 200, 200, 50 and the empty page that ends it
        }
    }

    // A server that answers the same page or cursor again and again: the pull stops after a page or
    // two with a logged failure, keeps its cursors, and removes nothing.
    void nonAdvancingPagesStopTheRead_data()
    {
        QTest::addColumn<Pull>("pull");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QList<sim::AnswerFault>>("faults");
        QTest::addColumn<QString>("cursorMark"); // "" when the pull has none

        // The first page again whatever page is asked for, and no total that would end the read.
        const QList<sim::AnswerFault> samePage { sim::AnswerFault::stuck(), sim::AnswerFault::without(u"total"_s) };
        QTest::newRow("products") << Pull::Products << u"/v1/products"_s << samePage << QString();
        QTest::newRow("prescriptions") << Pull::Prescriptions << u"/v1/prescriptions"_s << samePage
                                       << u"prescriptions"_s;
        QTest::newRow("tickets") << Pull::TicketsFull << u"/v1/sales/tickets"_s << samePage << u"tickets"_s;
        QTest::newRow("promotions") << Pull::Promotions << u"/v1/promotions"_s << samePage << QString();
        // A next cursor that never moves on.
        const QJsonObject customer = [] {
            return QJsonObject { { u"id"_s, u"c-fijo"_s }, { u"fullName"_s, u"Cliente Fijo"_s },
                { u"documentNumber"_s, u"V1"_s } };
        }();
        // The answer is the same whatever cursor is sent: asking for what follows c-fijo returns
        // c-fijo as the next cursor again. No stuck() is needed, because the replaced answer
        // cannot vary.
        QTest::newRow("customers by cursor")
            << Pull::Customers << u"/v1/customers"_s
            << QList<sim::AnswerFault> { sim::AnswerFault::replacedBy(QJsonObject {
                   { u"data"_s, QJsonArray { customer } }, { u"siguiente"_s, u"c-fijo"_s }, { u"asOf"_s, kLater } }) }
            << u"customers"_s;
    }
    void nonAdvancingPagesStopTheRead()
    {
        QFETCH(Pull, pull);
        QFETCH(QString, route);
        QFETCH(QList<sim::AnswerFault>, faults);
        QFETCH(QString, cursorMark);
        BootstrapFixture f;
        pulledOnce(f);
        const auto products = productsHere(f);
        // Cursors are kept per dataset and branch, so the key is built from a name such as
        // "tickets", a colon and the branch id.
        const auto dataset = cursorMark + u':' + f.branchId;
        const auto cursor = f.mark(sync::deltaCursorKey(dataset));
        const auto full = f.mark(sync::deltaFullKey(dataset));

        // The first download used the same routes, and its requests would otherwise count towards
        // the limit below.
        f.http().clearJournal();
        // Faults on the same route add up: the repeated page and the missing total have to act
        // together, or the total could end the read by itself.
        for (const auto& fault : faults)
            f.backend.server.answerFaults().add("GET", route, fault);
        const auto failure = runPull(f, pull);
        QVERIFY(failure);
        // The text is checked so that an unrelated exception cannot pass for the stop. The message
        // is in Spanish, and changing its wording breaks this test.
        QVERIFY2(failure->contains(u"se detiene la descarga"_s), qPrintable(*failure));
        // Without the stop the loop would have no end, so a small bound is enough to show that the
        // repetition was noticed.
        QVERIFY2(f.gets(route) <= 3, qPrintable(QString::number(f.gets(route))));
        QCOMPARE(productsHere(f), products);
        // With an empty name the key would belong to no dataset, and comparing its marks would say
        // nothing.
        if (!cursorMark.isEmpty()) {
            // A cursor moved on after an unfinished read could make the next pull skip rows that
            // were never received, so both marks must be as they were.
            QCOMPARE(f.mark(sync::deltaCursorKey(dataset)), cursor);
            QCOMPARE(f.mark(sync::deltaFullKey(dataset)), full);
        }
    }

    // Cashier entries without an id are skipped: they never delete a cashier nor reach the listeners
    // that sign a revoked cashier out; the good entries of the same list are taken.
    void cashierEntriesWithoutIdAreSkipped()
    {
        BootstrapFixture f;
        pulledOnce(f);
        const auto cashiers = f.count(u"SELECT COUNT(*) FROM local_cashiers"_s);
        // With at least two cashiers, the list of one sent later really is shorter than what the
        // till holds.
        QVERIFY(cashiers > 1);
        int told = 0;
        QSet<QString> listed;
        // The listener records how often it was told and with which ids, which is how the test
        // sees what code reacting to the list would see.
        const auto stop = f.cashiers.alRefrescarCajeros([&](const QSet<QString>& ids) {
            ++told;
            listed = ids;
        });

        f.backend.server.answerFaults().add(
            "GET", u"/v1/auth/cashiers"_s, sim::AnswerFault::replacedBy(QJsonArray { QJsonObject {} }));
        // Nothing usable means nothing taken and nobody told. An empty set handed to the listeners
        // would read as if every cashier had been revoked.
        QCOMPARE(await(f.cashiers.downloadCashiers()), 0);
        QCOMPARE(told, 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM local_cashiers"_s), cashiers);

        // Removes the first answer so that only the one added below is in force.
        f.backend.server.answerFaults().clear();
        // The good entry is built from a cashier the till already holds, so its id is known when
        // the set is checked.
        const auto one = f.db().select(u"SELECT user_json FROM local_cashiers LIMIT 1"_s).first();
        const auto user = data::parseJsonObject(one.value(u"user_json"_s).toString()).value_or(QJsonObject());
        auto entry = user;
        entry.insert(u"passwordHash"_s, u"$2b$04$abcdefghijklmnopqrstuu5Tm9Q7a0mFJ3Sx6bWmz9u0XqN2w1Zyq"_s);
        // The good entry sits between one with no id and one with an empty id. Both count as
        // missing, so one of the three is taken and the bad neighbours do not spoil it.
        f.backend.server.answerFaults().add("GET", u"/v1/auth/cashiers"_s,
            sim::AnswerFault::replacedBy(QJsonArray { QJsonObject {}, entry, QJsonObject { { u"id"_s, u""_s } } }));
        QCOMPARE(await(f.cashiers.downloadCashiers()), 1);
        QCOMPARE(told, 1);
        // The listeners get the ids of the accepted entries alone, with no empty string among
        // them.
        QCOMPARE(listed, QSet<QString> { user.value(u"id"_s).toString() });
        stop();
    }

    // A series the server sends beyond what a provisional number can carry is refused with a clear
    // error, and the till keeps numbering with the series it had.
    void seriesOutOfRangeIsRefused()
    {
        BootstrapFixture f;
        pulledOnce(f);
        // Asking for a number also uses it up, which is why the next one is expected to be one
        // higher.
        const auto before = data::nextProvisionalNumber(f.db(), f.terminalId, u"CAJA-01"_s);
        QVERIFY(!before.startsWith(u'-'));
        QJsonArray terminals;
        // The whole list of terminals is sent with its real records and only this till's series is
        // altered, so the series is the one thing left to refuse.
        for (const auto& terminal : f.tenant().data.terminals) {
            auto record = terminal.record();
            // 1e13 is exact as a double and fits a 64-bit integer, so the refusal has to come from
            // the limit on series and not from a failed conversion.
            if (terminal.id == f.terminalId)
                record.insert(u"series"_s, 1e13);
            terminals.append(record);
        }
        f.backend.server.answerFaults().add("GET", u"/v1/terminals"_s, sim::AnswerFault::replacedBy(terminals));
        const auto failure = runPull(f, Pull::Terminals);
        QVERIFY(failure);
        QVERIFY2(failure->contains(u"fuera de rango"_s), qPrintable(*failure));
        const auto next = data::nextProvisionalNumber(f.db(), f.terminalId, u"CAJA-01"_s);
        // Exactly one more than before, as 42 follows 41: the refused answer neither replaced the
        // series nor used up a number.
        QCOMPARE(next.toLongLong(), before.toLongLong() + 1);
    }
};

// Runs the tests with a QCoreApplication, so there is an event loop but no display is needed. The
// moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWrongShapePulls)
#include "test_wrong_shape_pulls.moc"
