#pragma once

// Batch uploads that find the rows a server refuses by halving the refused batch, and the two-pass
// page loop of the till's journal uploads.

#include "sync/backoff.h"

#include "core/chained_error.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>

namespace talmir::sync {

// Extra requests one bisecting upload may spend on splitting refused batches.
inline constexpr int kBisectionBudget = 20;
// Pages of the page loop: 200 rows in the pass of new rows, 5 in the retry pass.
inline constexpr int kFirstPassPage = 200;
inline constexpr int kRetryPassPage = 5;
inline constexpr int kPageRounds = 5;

struct UploadCounts
{
    int subidas = 0; // rows sent successfully
    int rechazadas = 0; // rows refused one by one
    int peticionesExtra = 0; // requests spent on splits

    UploadCounts& operator+=(const UploadCounts& other)
    {
        subidas += other.subidas;
        rechazadas += other.rechazadas;
        peticionesExtra += other.peticionesExtra;
        return *this;
    }
};

template <typename Row> struct BisectingOptions
{
    // Sends one batch; returns when the server took it, throws its error otherwise. The batch stays
    // alive until the returned task ends.
    std::function<QCoro::Task<>(const QList<Row>&)> enviar;
    // One refused row and the refusal text.
    std::function<QCoro::Task<>(const Row&, const QString&)> alRechazar;
    int tamano = 100;
};

namespace detail {

QString refusalText(const std::exception_ptr& error);

template <typename Row> struct Bisection
{
    BisectingOptions<Row> options;
    UploadCounts counts;

    // True when the batch is done (sent, or its refused row found).
    QCoro::Task<bool> send(QList<Row> batch)
    {
        std::exception_ptr failure;
        try {
            co_await options.enviar(batch);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            counts.subidas += static_cast<int>(batch.size());
            co_return true;
        }
        // Anything but a refusal of the data stops the whole upload, with nothing pinned on a row.
        if (!isServerRejection(failure))
            std::rethrow_exception(failure);
        if (batch.size() == 1) {
            counts.rechazadas += 1;
            const auto text = refusalText(failure);
            co_await options.alRechazar(batch.first(), text);
            co_return true;
        }
        if (counts.peticionesExtra + 2 > kBisectionBudget)
            co_return false;
        counts.peticionesExtra += 2;
        const auto middle = (batch.size() + 1) / 2;
        QList<Row> first = batch.first(middle);
        QList<Row> second = batch.sliced(middle);
        if (!co_await send(first))
            co_return false;
        co_return co_await send(second);
    }

    QCoro::Task<UploadCounts> run(QList<Row> rows)
    {
        const auto size = std::max(1, options.tamano);
        for (qsizetype start = 0; start < rows.size(); start += size) {
            QList<Row> batch = rows.sliced(start, std::min<qsizetype>(size, rows.size() - start));
            if (!co_await send(batch))
                break;
        }
        co_return UploadCounts(counts);
    }
};

template <typename Row> QCoro::Task<UploadCounts> bisect(QList<Row> rows, BisectingOptions<Row> options)
{
    Bisection<Row> bisection { options, {} };
    co_return co_await bisection.run(rows);
}

template <typename Row>
QCoro::Task<> pages(std::function<QList<Row>(bool)> fetchPage,
    std::function<QCoro::Task<UploadCounts>(const QList<Row>&, bool)> uploadPage, UploadCounts* totals)
{
    for (const bool retry : { false, true }) {
        for (int round = 0; round < kPageRounds; ++round) {
            QList<Row> page = fetchPage(retry);
            if (page.isEmpty())
                break;
            const UploadCounts counts = co_await uploadPage(page, retry);
            *totals += counts;
            const bool gaveUp = counts.subidas + counts.rechazadas < page.size();
            if (retry || gaveUp || page.size() < kFirstPassPage)
                break;
        }
    }
}

} // namespace detail

// Sends the rows in consecutive batches of `tamano`. A refused batch is split in halves (at most
// kBisectionBudget extra requests) until its refused rows stand alone; each one goes to alRechazar.
// Any other failure (no answer, a slow server, 401, 403, 408, 429, no status) is thrown unchanged.
// The loop stops at the first batch it gave up on: the rows from there on stay for the next time,
// and subidas + rechazadas is then below the number of rows.
template <typename Row>
QCoro::Task<UploadCounts> uploadBisecting(const QList<Row>& rows, const BisectingOptions<Row>& options)
{
    QList<Row> copy = rows;
    BisectingOptions<Row> own = options;
    return detail::bisect<Row>(copy, own);
}

// Two passes of pages: the new rows (retry false), then the refused rows due again (retry true). A
// pass ends on an empty page, after 5 rounds, after its page gave up half-way, or after a page
// shorter than kFirstPassPage; the retry pass runs one round. Each page's counts add into `totals`,
// which must outlive the returned task.
template <typename Row>
QCoro::Task<> uploadInPages(const std::function<QList<Row>(bool retry)>& fetchPage,
    const std::function<QCoro::Task<UploadCounts>(const QList<Row>&, bool retry)>& uploadPage, UploadCounts& totals)
{
    std::function<QList<Row>(bool)> fetch = fetchPage;
    std::function<QCoro::Task<UploadCounts>(const QList<Row>&, bool)> upload = uploadPage;
    return detail::pages<Row>(fetch, upload, &totals);
}

} // namespace talmir::sync
