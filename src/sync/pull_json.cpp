/*
 * Sends the pulls' GET requests and turns the JSON that comes back into rows, totals and bindable
 * values. The body is parsed first; its page is then read either strictly, where a wrong shape
 * throws, or leniently, where it gives none. Paged reads also pass a guard that remembers the page
 * count, ids and cursors of one list, so each read needs its own guard. Its failure is a logged
 * exception, which PagesSeen stores instead of letting through.
 */
#include "sync/pull_json.h"

#include "core/chained_error.h"
#include "data/till_values.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcPulls, "talmir.sync.pulls")

using namespace Qt::StringLiterals;

namespace talmir::sync {

QCoro::Task<BackendResponse> getWithQuery(BackendClient& client, const QString& path, const QueryParams& query)
{
    QString own = path;
    RequestOptions options;
    options.query = query;
    return client.get(own, options);
}

QCoro::Task<BackendResponse> getPath(BackendClient& client, const QString& path)
{
    QString own = path;
    RequestOptions options;
    return client.get(own, options);
}

QCoro::Task<BackendResponse> getBodyWithQuery(BackendClient& client, const QString& path, const QueryParams& query)
{
    QString own = path;
    RequestOptions options;
    options.query = query;
    options.rawBody = true;
    return client.get(own, options);
}

std::optional<QJsonValue> parsedBody(const QByteArray& body)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    return QJsonValue(document.array());
}

std::optional<QJsonArray> listOrData(const QJsonValue& answer)
{
    if (answer.isArray())
        return answer.toArray();
    // On a non-object toObject() gives an empty object, so a text or null answer ends as none
    // here.
    const auto data = answer.toObject().value(u"data"_s);
    if (data.isArray())
        return data.toArray();
    return std::nullopt;
}

PageAnswer readPage(const QJsonValue& answer, const QString& what)
{
    const auto data = answer.toObject().value(u"data"_s);
    if (!answer.isObject() || !data.isArray())
        throw ChainedError(u"La lista de %1 llegó ilegible: se conserva la que había."_s.arg(what));
    return { data.toArray(), totalOf(answer), ownValue(answer.toObject().value(u"asOf"_s)) };
}

bool endsList(qint64 inHand, std::optional<qint64> total)
{
    // With a total of 450 and pages of 200, the counts 200 and 400 go on and 450 ends the list. An
    // unknown total never ends it here.
    return total && inHand == *total;
}

PagingGuard::PagingGuard(QString what, int maxPages)
    : m_what(std::move(what))
    , m_maxPages(maxPages)
{ }

void PagingGuard::page(const QStringList& ids)
{
    // Page number m_maxPages still passes and the next one throws. cursor() raises the same
    // counter, so a read that called both for each page would reach the limit in half the pages.
    if (++m_pages > m_maxPages)
        stop(u"La lista de %1 no termina (más de %2 páginas): se detiene la descarga."_s.arg(m_what).arg(m_maxPages));
    bool progress = false;
    for (const auto& id : ids) {
        if (id.isEmpty())
            continue;
        // The fixed seed gives an id the same key on each page. A collision makes a new id look
        // seen, which matters only if no other id of the page is new.
        const auto key = static_cast<quint64>(qHash(id, size_t(0)));
        if (!m_seen.contains(key)) {
            m_seen.insert(key);
            progress = true;
        }
    }
    // An empty list brings no progress either and would throw, so callers must handle an empty
    // page before this.
    if (!progress)
        stop(u"El servidor repite la misma página de %1: se detiene la descarga y se intentará más tarde."_s.arg(
            m_what));
}

void PagesSeen::page(const QStringList& rowIds)
{
    // After the first failure later pages are ignored, so the stored exception stays the first
    // one.
    if (rowIds.isEmpty() || stopped)
        return;
    try {
        guard.page(rowIds);
    } catch (...) {
        stopped = std::current_exception();
    }
}

void PagingGuard::page(const QJsonArray& rows)
{
    page(idsOf(rows));
}

void PagingGuard::cursor(const QString& next)
{
    if (++m_pages > m_maxPages)
        stop(u"La lista de %1 no termina (más de %2 páginas): se detiene la descarga."_s.arg(m_what).arg(m_maxPages));
    // All cursors followed are kept, so a longer loop such as A, B, A is caught as well as an
    // immediate repeat.
    if (m_cursors.contains(next))
        stop(
            u"El servidor no avanza en la lista de %1: se detiene la descarga y se intentará más tarde."_s.arg(m_what));
    m_cursors.insert(next);
}

void PagingGuard::stop(const QString& message) const
{
    qCWarning(lcPulls).noquote() << "[pull]" << message << "(página" << m_pages << ")";
    throw ChainedError(message);
}

QStringList idsOf(const QJsonArray& rows, const QString& key)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const auto& row : rows)
        ids.append(textField(row.toObject(), key));
    return ids;
}

QJsonArray entriesWithId(const QJsonArray& list, const QString& what, const QString& key)
{
    QJsonArray kept;
    qsizetype skipped = 0;
    for (const auto& entry : list) {
        if (entry.isObject() && !textField(entry.toObject(), key).isEmpty())
            kept.append(entry);
        else
            ++skipped;
    }
    noteLeftOut(what, skipped);
    return kept;
}

void noteLeftOut(const QString& what, qsizetype skipped)
{
    if (skipped > 0) {
        qCWarning(lcPulls).noquote() << "[pull]" << skipped << "registro(s) de" << what
                                     << "sin identificador: se dejan fuera.";
    }
}

std::optional<double> numberOf(const QJsonValue& value)
{
    return data::jsonNumber(value);
}

double numberOr(const QJsonValue& value, double fallback)
{
    return data::jsonNumber(value).value_or(fallback);
}

bool truthy(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // The texts "0" and "false" are true below, since only an empty text is false.
        return number != 0 && !std::isnan(number);
    }
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return true;
    default:
        return false;
    }
}

QVariant boundValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        // The ternary yields an int, so the variant holds 1 or 0 and not a bool.
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    default:
        return {};
    }
}

std::optional<qint64> totalOf(const QJsonValue& answer)
{
    const auto total = data::jsonNumber(answer.toObject().value(u"total"_s));
    // Beyond 2^53 a double stops counting rows; no list is that long.
    if (!total || *total < 0 || *total > 9'007'199'254'740'991.0 || std::floor(*total) != *total)
        return std::nullopt;
    // The checks above must come first: converting a double outside the range of qint64 is
    // undefined. They also turn away 12.5 and NaN, which differ from their own floor.
    return static_cast<qint64>(*total);
}

QJsonValue ownValue(const QJsonValue& value)
{
    return value.isString() ? QJsonValue(value.toString()) : value;
}

std::optional<QString> asOfOf(const QJsonValue& answer)
{
    const auto value = answer.toObject().value(u"asOf"_s);
    // An empty text is still returned as a value; only a missing or non-text field gives none.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace talmir::sync
