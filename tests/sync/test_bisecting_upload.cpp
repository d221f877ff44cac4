/*
 * Exercises the bisecting upload against an in-memory server: a refused batch is split until the
 * bad row stands alone, and the paging loop around it decides when a pass ends. The fake server's
 * two callbacks write down each request and each rejected row, and the tests compare those records
 * with the counts the upload returns. Failures travel as BackendError, and its HTTP status decides
 * between splitting and giving the error back to the caller. The paging test uses no server: it
 * feeds the loop scripted pages and scripted counts.
 */
#include "core_await.h"

#include "core/backend_error.h"
#include "sync/bisecting_upload.h"

#include <QTest>

#include <set>

using namespace talmir;
using namespace talmir::sync;
using namespace Qt::StringLiterals;

namespace {

// The status travels only inside the response, which is where getHttpStatus has to find it again.
BackendError answered(int status, const QString& message = u"Hay datos inválidos en el formulario"_s)
{
    BackendResponse response;
    response.status = status;
    return BackendError(message, {}, {}, response);
}

// A server that refuses every batch holding one of `refused` (status 422), or every batch at all
// with `status`, and writes down the size of each request.
struct FakeServer
{
    std::set<int> refused;
    // Zero means "judge by `refused`"; any other value fails every batch before its rows are
    // looked at.
    int status = 0;
    QList<int> requests;
    QList<QPair<int, QString>> rejections;

    // The callbacks hold `this`, so the server must outlive the options and every upload that uses
    // them.
    BisectingOptions<int> options(int size)
    {
        BisectingOptions<int> options;
        options.enviar = [this](const QList<int>& batch) -> QCoro::Task<> {
            // Recorded before any throw, so refused attempts count as requests too.
            requests.append(static_cast<int>(batch.size()));
            if (status)
                throw answered(status);
            for (const int row : batch) {
                // The first refused row in the batch names the error, so the text fits the
                // rejected row only once the batch is down to that row.
                if (refused.count(row))
                    throw answered(422, u"La fila %1 no sirve"_s.arg(row));
            }
            co_return;
        };
        options.alRechazar = [this](const int& row, const QString& text) -> QCoro::Task<> {
            rejections.append({ row, text });
            co_return;
        };
        options.tamano = size;
        return options;
    }
};

// Numbered from 1, so a row's value is also its position; a count of 0 gives an empty page.
QList<int> rows(int count)
{
    QList<int> list;
    for (int i = 1; i <= count; ++i)
        list.append(i);
    return list;
}

} // namespace

class TestBisectingUpload : public QObject
{
    Q_OBJECT

private slots:
    void halvesARefusedBatchDownToItsRow()
    {
        FakeServer server;
        server.refused = { 2 };
        const auto counts = test::await(uploadBisecting(rows(3), server.options(3)));
        // 1-3 is refused, then 1-2, the larger half first; 1 passes, 2 is refused alone and
        // rejected, and 3 goes last.
        QCOMPARE(server.requests, (QList<int> { 3, 2, 1, 1, 1 }));
        QCOMPARE(counts.subidas, 2);
        QCOMPARE(counts.rechazadas, 1);
        // Five requests less the one batch that was needed anyway.
        QCOMPARE(counts.peticionesExtra, 4);
        QCOMPARE(server.rejections, (QList<QPair<int, QString>> { { 2, u"La fila 2 no sirve"_s } }));
    }

    // Row 57 of 200 in batches of 100: 1-100, 1-50, 51-100, 51-75, 51-63, 51-57, 51-54, 55-57, 55-56,
    // 57 alone; then what was left of each half (58-63, 64-75, 76-100) and the second batch whole.
    void findsOneRowInAPageOfTwoHundred()
    {
        FakeServer server;
        server.refused = { 57 };
        const auto counts = test::await(uploadBisecting(rows(200), server.options(100)));
        QCOMPARE(server.requests, (QList<int> { 100, 50, 50, 25, 13, 7, 4, 3, 2, 1, 6, 12, 25, 100 }));
        // Fourteen requests less the two planned batches of 100.
        QCOMPARE(counts.peticionesExtra, 12);
        QCOMPARE(counts.subidas, 199);
        QCOMPARE(counts.rechazadas, 1);
        QCOMPARE(server.rejections.size(), 1);
        QCOMPARE(server.rejections.first().first, 57);
    }

    void givesUpWhenTheSplitBudgetRunsOut()
    {
        FakeServer server;
        server.status = 422;
        const auto counts = test::await(uploadBisecting(rows(250), server.options(100)));
        QCOMPARE(counts.peticionesExtra, kBisectionBudget);
        QCOMPARE(counts.subidas, 0);
        QVERIFY(counts.rechazadas > 0);
        // Some rows of the first batch end neither uploaded nor rejected; a total below the number
        // of rows sent is the sign of having given up.
        QVERIFY(counts.subidas + counts.rechazadas < 100);
        QCOMPARE(server.rejections.size(), counts.rechazadas);
        // Nothing of the later batches was tried.
        QVERIFY(server.requests.size() <= 1 + kBisectionBudget);
        // Halves are 50 rows or fewer, so a second 100 could only be the next batch.
        QCOMPARE(server.requests.count(100), 1);
    }

    // Anything but a refusal of the data stops the upload untouched: no split, no row refused.
    void letsEveryOtherFailureThrough_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : { 401, 403, 408, 429, 502, 503, 504 })
            QTest::addRow("%d", status) << status;
    }
    void letsEveryOtherFailureThrough()
    {
        QFETCH(int, status);
        FakeServer server;
        server.status = status;
        try {
            test::await(uploadBisecting(rows(150), server.options(100)));
            QFAIL("the failure was swallowed");
        } catch (const BackendError& error) {
            QCOMPARE(getHttpStatus(error), status);
        }
        // 150 rows make batches of 100 and 50; the second is never sent.
        QCOMPARE(server.requests, QList<int> { 100 });
        QVERIFY(server.rejections.isEmpty());
    }

    void refusalWithoutTextHasOneOfItsOwn()
    {
        FakeServer server;
        server.refused = { 1 };
        auto options = server.options(1);
        // The unreachable co_return makes this lambda a coroutine, so the exception is kept in the
        // task and rethrown when awaited. With a single row there is nothing to split, and a 400
        // rejects it just as a 422 would.
        options.enviar = [](const QList<int>&) -> QCoro::Task<> {
            throw answered(400, QString());
            co_return;
        };
        test::await(uploadBisecting(rows(1), options));
        QCOMPARE(server.rejections.first().second, u"El servidor no lo aceptó."_s);
    }

    // The page loop: pages of 200 continue, a short page, an empty one or a page the bisection gave
    // up on ends the pass; at most 5 rounds; the retry pass runs once.
    void pagesRunInTwoPasses_data()
    {
        QTest::addColumn<QList<int>>("firstPass"); // sizes of the pages the source has
        QTest::addColumn<int>("accountedShort"); // rows the upload leaves unaccounted in each page
        QTest::addColumn<QList<int>>("fetchedFirst");
        QTest::addColumn<int>("retryFetches");
        QTest::newRow("450 rows") << QList<int> { 200, 200, 50 } << 0 << QList<int> { 200, 200, 50 } << 1;
        QTest::newRow("exactly 400") << QList<int> { 200, 200 } << 0 << QList<int> { 200, 200, 0 } << 1;
        QTest::newRow("at most five rounds")
            << QList<int> { 200, 200, 200, 200, 200, 200, 200 } << 0 << QList<int> { 200, 200, 200, 200, 200 } << 1;
        // Each full page reports 170 of 200 rows, so the pass stops after one fetch though another
        // page is waiting; the retry pass still runs.
        QTest::newRow("gave up half-way") << QList<int> { 200, 200 } << 30 << QList<int> { 200 } << 1;
        QTest::newRow("nothing new") << QList<int> {} << 0 << QList<int> { 0 } << 1;
    }
    void pagesRunInTwoPasses()
    {
        QFETCH(QList<int>, firstPass);
        QFETCH(int, accountedShort);
        QFETCH(QList<int>, fetchedFirst);
        QFETCH(int, retryFetches);
        QList<int> fetched;
        int retries = 0;
        int pageIndex = 0;
        UploadCounts totals;
        std::function<QList<int>(bool)> fetch = [&](bool retry) {
            if (retry) {
                ++retries;
                return rows(3);
            }
            // Past the last scripted page the source is empty, which gives "exactly 400" its third
            // fetch of 0.
            const int size = pageIndex < firstPass.size() ? firstPass.at(pageIndex) : 0;
            ++pageIndex;
            fetched.append(size);
            return rows(size);
        };
        std::function<QCoro::Task<UploadCounts>(const QList<int>&, bool)> upload
            = [&](const QList<int>& page, bool retry) -> QCoro::Task<UploadCounts> {
            UploadCounts counts;
            // Only the first pass falls short; the retry page is fully accounted for.
            counts.subidas = static_cast<int>(page.size()) - (retry ? 0 : accountedShort);
            co_return counts;
        };
        test::await(uploadInPages<int>(fetch, upload, totals));
        QCOMPARE(fetched, fetchedFirst);
        QCOMPARE(retries, retryFetches);
        // The retry page adds its 3 rows to the same totals: "450 rows" ends at 453, "gave up
        // half-way" at 170 + 3 = 173.
        int expected = 3 * retryFetches;
        for (const int size : fetchedFirst)
            expected += std::max(0, size - accountedShort);
        QCOMPARE(totals.subidas, expected);
    }
};

QTEST_GUILESS_MAIN(TestBisectingUpload)
#include "test_bisecting_upload.moc"
