#pragma once

// Reading the server's records the way the pulls need them: lists that may come bare or under
// "data", numbers that may come as text, flags that may be anything truthy.

#include "core/backend_client.h"
#include "core/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace talmir::sync {

using QueryParams = QList<QPair<QString, QString>>;

// GET of a path with query parameters (names and values decoded; the client encodes them). Plain
// functions: a coroutine may co_await them with no temporary of its own in the expression.
QCoro::Task<BackendResponse> getWithQuery(BackendClient& client, const QString& path, const QueryParams& query);
QCoro::Task<BackendResponse> getPath(BackendClient& client, const QString& path);
// The same GET whose successful answer keeps only its body, to be read off the window's thread.
QCoro::Task<BackendResponse> getBodyWithQuery(BackendClient& client, const QString& path, const QueryParams& query);

// A body read as JSON; none when it is not JSON (an empty or cut-short body).
std::optional<QJsonValue> parsedBody(const QByteArray& body);

// The answer when it is a list, or its "data" when that is a list; none otherwise.
std::optional<QJsonArray> listOrData(const QJsonValue& answer);

// A page of a paged list, as the pulls read it.
struct PageAnswer
{
    QJsonArray rows;
    std::optional<qint64> total; // none when the answer gives no readable total: unknown, never 0
    QJsonValue asOf;
};

// The page of a paged answer: an object with its "data" list. Any other body (a list, a text, an
// object without "data", a body cut short) is not an empty page but a failure that changes nothing:
// it throws "La lista de <what> llegó ilegible: se conserva la que había."
PageAnswer readPage(const QJsonValue& answer, const QString& what);

// Whether the rows in hand, this page's included, end a list of `total` rows. A total below the rows
// already in hand is not believed: such a list ends with an empty page, as one without a total.
bool endsList(qint64 inHand, std::optional<qint64> total);

// Pages of one list that a server could send without end. Each page asked for passes here: a page
// that brings no id not seen before in this read (the server repeats itself, or sends rows without
// ids), a cursor already followed, or more pages than any real list has, stop the read with a logged
// failure, and the next pull starts again from the cursor it had.
class PagingGuard
{
public:
    static constexpr int kMaxPages = 10'000;

    explicit PagingGuard(QString what, int maxPages = kMaxPages);

    // The ids of a page that is not empty (empty ids are not counted).
    void page(const QStringList& ids);
    void page(const QJsonArray& rows);
    // The cursor of each page, before it is asked for (a read by cursor counts its pages here).
    void cursor(const QString& next);

private:
    [[noreturn]] void stop(const QString& message) const;

    QString m_what;
    int m_maxPages;
    int m_pages = 0;
    // Ids by a 64-bit hash: a list of 600,000 lots would otherwise keep tens of MiB of ids while it is read.
    QSet<quint64> m_seen;
    QSet<QString> m_cursors;
};

// What a large read keeps from one page to the next, used only by the worker that reads each page (the
// pages are read one after another): hashing hundreds of thousands of ids, and freeing them, would hold
// the window. Handed at the end to the writer's last unit, which frees it on its own thread.
struct PagesSeen
{
    explicit PagesSeen(QString what)
        : guard(std::move(what))
    { }
    PagingGuard guard;
    QSet<QString> ids; // the records met so far, for the pulls that need them
    std::exception_ptr stopped; // what the guard threw, passed on by the window's thread

    // Counts a page's ids (of its rows, when not empty) and notes whether the guard stops the read.
    void page(const QStringList& rowIds);
};

// The ids of a page's rows, as texts ("" for a row without one).
QStringList idsOf(const QJsonArray& rows, const QString& key = QStringLiteral("id"));

// The entries of a list that are objects with an id (or the field `key`); the others are left out,
// with a line in the log, so that a malformed entry never stands for a record nor removes one.
QJsonArray entriesWithId(const QJsonArray& list, const QString& what, const QString& key = QStringLiteral("id"));
// The log line of entriesWithId, for a reader that leaves such entries out as it goes.
void noteLeftOut(const QString& what, qsizetype skipped);

// A number, or a text that reads as a finite number; none otherwise.
std::optional<double> numberOf(const QJsonValue& value);
double numberOr(const QJsonValue& value, double fallback);

// The JavaScript truth of a value: true, a non-zero number, a non-empty text, any object or list.
bool truthy(const QJsonValue& value);

// A value bound as it is: texts as text, numbers as REAL, booleans as 1/0, anything else NULL.
QVariant boundValue(const QJsonValue& value);

// The "total" of a paged answer: a whole number of 0 or more; none when absent or unreadable.
std::optional<qint64> totalOf(const QJsonValue& answer);

// A value taken out of an answer that holds nothing of it: a text read from a parsed answer keeps the whole
// answer (megabytes for a page of a large list) alive, to be freed wherever the text goes last.
QJsonValue ownValue(const QJsonValue& value);

// The "asOf" of an answer, when it is a text.
std::optional<QString> asOfOf(const QJsonValue& answer);

} // namespace talmir::sync
