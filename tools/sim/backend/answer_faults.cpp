/*
 * Changes successful answers on their way out, by rules kept per route. The static makers build a
 * fault, add() files it under a key of method and path, and apply() builds the same key and passes
 * the answer through the rules, each working on what the one before left. A stuck rule also
 * remembers an answer between calls.
 */
#include "sim/backend/answer_faults.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

QString keyOf(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

} // namespace

AnswerFault AnswerFault::replacedBy(const QJsonValue& value)
{
    return replacedByText(toJson(value));
}

AnswerFault AnswerFault::replacedByText(const QByteArray& text)
{
    AnswerFault fault;
    fault.kind = Kind::Body;
    fault.body = text;
    return fault;
}

AnswerFault AnswerFault::truncated()
{
    AnswerFault fault;
    fault.kind = Kind::Truncated;
    return fault;
}

AnswerFault AnswerFault::without(const QString& field)
{
    AnswerFault fault;
    fault.kind = Kind::Without;
    fault.field = field;
    return fault;
}

AnswerFault AnswerFault::stuck()
{
    AnswerFault fault;
    fault.kind = Kind::Stuck;
    return fault;
}

void AnswerFaults::add(const QByteArray& method, const QString& path, AnswerFault fault)
{
    m_rules[keyOf(method, path)].append({ std::move(fault), std::nullopt });
}

void AnswerFaults::clear()
{
    m_rules.clear();
}

HttpResponse AnswerFaults::apply(const QByteArray& method, const QString& path, HttpResponse response)
{
    // Returning before the rules also keeps a refusal from becoming the answer a stuck rule
    // repeats.
    if (response.status >= 300)
        return response;
    const auto found = m_rules.find(keyOf(method, path));
    if (found == m_rules.end())
        return response;
    // By reference, because a stuck rule stores its first answer in the list.
    for (auto& rule : *found) {
        switch (rule.fault.kind) {
        case AnswerFault::Kind::Body:
            response.body = rule.fault.body;
            response.setHeader("Content-Type", "application/json; charset=utf-8");
            break;
        case AnswerFault::Kind::Truncated:
            // Rounds down: 101 bytes leave 50.
            response.body.truncate(response.body.size() / 2);
            break;
        case AnswerFault::Kind::Without: {
            auto value = parseJson(response.body);
            // Removes a top-level member only; a body that is not an object passes unchanged.
            if (value.isObject()) {
                auto object = value.toObject();
                object.remove(rule.fault.field);
                response.body = toJson(object);
            }
            break;
        }
        case AnswerFault::Kind::Stuck:
            // Keeps the whole response, status and headers included, as the earlier rules left it.
            if (rule.first)
                response = *rule.first;
            else
                rule.first = response;
            break;
        }
    }
    return response;
}

} // namespace talmir::sim
