#pragma once

// Answers of the wrong shape, for the tests of the till's pulls. A rule names a route as it was
// registered (method and path after "/api", "/v1/products") and changes the successful answers of
// that route only: another body in place of the real one, the real body cut short, a field taken
// out, or always the first answer again, whatever page or cursor is asked for.
//
//     simulator.answerFaults().add("GET", "/v1/products", AnswerFault::without(u"total"_s));
//     simulator.answerFaults().add("GET", "/v1/customers", AnswerFault::stuck());
//
// Several rules on one route apply in the order they were added. A refusal (status 300 and above) is
// never changed: the HTTP server's own faults stand for those.

#include "sim/http/http_message.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace talmir::sim {

struct AnswerFault
{
    enum class Kind {
        Body, // the answer is `body`, with the route's status
        Truncated, // the real body, cut after half its bytes
        Without, // the real JSON object without the member `field`
        Stuck, // the first answer given under this rule, every time
    };

    Kind kind = Kind::Body;
    QByteArray body;
    QString field;

    static AnswerFault replacedBy(const QJsonValue& value);
    static AnswerFault replacedByText(const QByteArray& text);
    static AnswerFault truncated();
    static AnswerFault without(const QString& field);
    static AnswerFault stuck();
};

class AnswerFaults
{
public:
    void add(const QByteArray& method, const QString& path, AnswerFault fault);
    void clear();

    // The answer the route gives, after the rules of that route.
    HttpResponse apply(const QByteArray& method, const QString& path, HttpResponse response);

private:
    struct Rule
    {
        AnswerFault fault;
        std::optional<HttpResponse> first; // what a stuck rule answers again
    };
    QHash<QString, QList<Rule>> m_rules; // by "METHOD path"
};

} // namespace talmir::sim
