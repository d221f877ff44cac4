/*
 * Sends each card-terminal operation to the agent as one HTTP request and turns what comes back,
 * or what went wrong, into a result for the caller. A sale or a void passes its local check first,
 * and a refusal ends it before anything is sent. Operations that may have an effect go through
 * perform, which keeps the kind of failure because an uncertain charge must be told from one that
 * never left. The two status checks go through callAgent, which only keeps whether the request
 * timed out. The base class answers optional operations with a refusal, and the registry owns the
 * providers and finds them by key.
 */
#include "payments/agent_client.h"

#include "platform/agent_http_client.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace talmir::payments {

namespace {

// The one refusal behind the base-class defaults; checkTerminal has another result type and
// borrows only its message.
AgentResult notOffered()
{
    AgentResult result;
    result.outcome = agent_outcome::badRequest;
    result.message = QStringLiteral("El punto de venta no permite esta operación desde el sistema.");
    return result;
}

// The value of one exact key of a reply object, as text; "" when absent.
QString exactField(const AgentReply& reply, const char* key)
{
    // The loop runs to the end, so of several members with the same key the last one wins, and a
    // last member without text gives an empty string.
    QString text;
    for (const AgentReplyMember& member : reply.members()) {
        if (member.key == QLatin1String(key))
            text = member.text.value_or(QString());
    }
    return text;
}

// A request that got no answer. Only a connection that was never made is certain to have done nothing; a
// request that reached the agent and lost its answer (the connection cut, a garbled reply) may have been
// carried out, as a time-out may: the charge can be on the card.
AgentResult uncertainFailureResult(AgentFailureKind kind, const QString& error, const QString& words)
{
    // These three kinds share the ordinary failure result; the flag is true only for a time-out,
    // so Refused and NotAllowed are reported as not timed out.
    if (kind == AgentFailureKind::TimedOut || kind == AgentFailureKind::Refused || kind == AgentFailureKind::NotAllowed)
        return agentFailureResult(AgentTransportFailure { kind == AgentFailureKind::TimedOut, error }, words);
    // Everything else ends as unknown, not as a failure: a caller that took it for a failure could
    // charge the card twice.
    AgentResult result;
    result.outcome = agent_outcome::unknown;
    result.message = QStringLiteral("El punto de venta cortó la comunicación sin responder (%1). Verifique en el "
                                    "pinpad si la operación se procesó ANTES de intentar de nuevo.")
                         .arg(words);
    result.raw = QJsonObject { { QLatin1String("error"), error } };
    return result;
}

} // namespace

QCoro::Task<bool> CardTerminalProvider::isEnabled()
{
    co_return false;
}

QCoro::Task<TerminalCheckResult> CardTerminalProvider::checkTerminal()
{
    co_return TerminalCheckResult { false, notOffered().message, {} };
}

QCoro::Task<AgentResult> CardTerminalProvider::voidSale(AgentVoidInput)
{
    co_return notOffered();
}

QCoro::Task<AgentResult> CardTerminalProvider::closeBatch(Acquirer, bool)
{
    co_return notOffered();
}

QCoro::Task<AgentResult> CardTerminalProvider::batchReport(Acquirer)
{
    co_return notOffered();
}

QCoro::Task<AgentResult> CardTerminalProvider::reprint()
{
    co_return notOffered();
}

void CardTerminalRegistry::add(std::unique_ptr<CardTerminalProvider> provider)
{
    // A provider that is turned down is destroyed with the parameter. Keys are not compared here,
    // so of two providers with the same key find() returns the one added first.
    if (provider && !provider->key().trimmed().isEmpty())
        m_providers.push_back(std::move(provider));
}

// The registry keeps ownership of what it returns. A later add() may move the vector's unique_ptrs
// but not the providers, so the pointer stays valid as long as the registry does.
CardTerminalProvider* CardTerminalRegistry::find(const QString& key) const
{
    const QString wanted = key.trimmed();
    if (wanted.isEmpty())
        return nullptr;
    for (const auto& provider : m_providers) {
        if (provider->key().compare(wanted, Qt::CaseInsensitive) == 0)
            return provider.get();
    }
    return nullptr;
}

bool saysActive(const QString& descriptions)
{
    // The lookbehind rejects a match with a letter A to Z right before it: "SITEF ACTIVO" matches,
    // while in "INACTIVO" the N stops it.
    static const QRegularExpression active(QStringLiteral("(?<![A-Z])ACTIVO"));
    const QString upper = descriptions.toUpper();
    // In "NO ACTIVO" a space comes before the word and passes the lookbehind, so this phrase needs
    // its own test; it wins even when a plain "ACTIVO" appears elsewhere in the text.
    return upper.contains(active) && !upper.contains(QLatin1String("NO ACTIVO"));
}

SitefAgentClient::SitefAgentClient(AgentHttpClient& http, const Clock& clock, AgentTimeouts timeouts)
    : m_http(http)
    , m_clock(clock)
    , m_timeouts(timeouts)
{ }

// Arguments are taken by value so that they live in the coroutine's frame while the request is
// suspended; references could outlast the caller's temporaries.
QCoro::Task<std::variant<AgentReply, AgentTransportFailure>> SitefAgentClient::callAgent(
    QByteArray method, QString path, std::optional<QByteArray> body, std::chrono::milliseconds timeout)
{
    // The reply is built inside the try as well, so an exception from either step comes back as a
    // failure value.
    try {
        const AgentHttpResponse response = co_await m_http.request(method, m_http.urlFor(path), body, timeout);
        co_return AgentReply::fromBody(response.status, response.body);
    } catch (const AgentTransportError& error) {
        co_return AgentTransportFailure { error.kind() == AgentFailureKind::TimedOut, QString::fromUtf8(error.what()) };
    } catch (const std::exception& error) {
        co_return AgentTransportFailure { false, QString::fromUtf8(error.what()) };
    }
}

// Sends its own request instead of using callAgent, whose failure no longer tells a refused
// connection from a lost answer.
QCoro::Task<AgentResult> SitefAgentClient::perform(QString path, QByteArray body, QString defaultText, QString words)
{
    std::optional<AgentHttpResponse> response;
    // Stays Other when the exception is not a transport error, so uncertainFailureResult reports
    // the outcome as unknown.
    AgentFailureKind kind = AgentFailureKind::Other;
    QString error;
    try {
        response = co_await m_http.request("POST", m_http.urlFor(path), body, m_timeouts.longTimeout);
    } catch (const AgentTransportError& failure) {
        kind = failure.kind();
        error = QString::fromUtf8(failure.what());
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    // Any HTTP response counts as an answer, an error status included; toResult receives the
    // status through the reply.
    if (response)
        co_return toResult(AgentReply::fromBody(response->status, response->body), defaultText);
    co_return uncertainFailureResult(kind, error, words);
}

QCoro::Task<bool> SitefAgentClient::isEnabled()
{
    const auto answer = co_await callAgent("GET", AGENT_CHECK_PATH, std::nullopt, m_timeouts.shortTimeout);
    // The content is not looked at: even a reply with status 500 shows that something answers at
    // the agent's address.
    co_return std::holds_alternative<AgentReply>(answer);
}

QCoro::Task<TerminalCheckResult> SitefAgentClient::checkTerminal()
{
    const auto answer = co_await callAgent("POST", AGENT_MENU_PATH, agentCommTestRequest(), m_timeouts.shortTimeout);
    if (const auto* failure = std::get_if<AgentTransportFailure>(&answer)) {
        co_return TerminalCheckResult { false,
            QStringLiteral("No responde el servicio de SiTef en este equipo: revise que esté instalado y en marcha."),
            QJsonObject { { QLatin1String("error"), failure->error } } };
    }
    const AgentReply& reply = std::get<AgentReply>(answer);
    const QString description = exactField(reply, "descripcion");
    // The two spellings are different keys, and either may hold the text. The space between them
    // matters: "OK" and "ACTIVO" joined directly would give "OKACTIVO", which saysActive rejects.
    if (saysActive(description + QLatin1Char(' ') + exactField(reply, "Descripcion")))
        co_return TerminalCheckResult { true, QStringLiteral("SiTef activo: el servicio responde."), reply.value() };
    // The agent's own words are shown when something is left after cleaning; otherwise the fixed
    // pinpad text stands in. The full reply is kept in both cases.
    const auto cleaned = cleanDetail(description, std::nullopt);
    co_return TerminalCheckResult { false,
        cleaned ? QStringLiteral("El punto de venta respondió: %1").arg(shortenText(*cleaned, 160))
                : QStringLiteral("Pinpad no detectado."),
        reply.value() };
}

QCoro::Task<AgentResult> SitefAgentClient::sale(AgentSaleInput input)
{
    if (auto refusal = refuseSale(input))
        co_return *refusal;
    // The moment given by the caller goes before the clock, and the body is complete before the
    // request starts.
    co_return co_await perform(AGENT_SALE_PATH, agentSaleRequest(input, input.at.value_or(m_clock.now())),
        QStringLiteral("El punto de venta no informó el resultado del cobro."), QStringLiteral("cobro"));
}

QCoro::Task<AgentResult> SitefAgentClient::voidSale(AgentVoidInput input)
{
    // Has to come first: agentVoidRequest would write an unknown card type as an empty code.
    if (auto refusal = refuseVoid(input))
        co_return *refusal;
    co_return co_await perform(AGENT_MENU_PATH, agentVoidRequest(input),
        QStringLiteral("El punto de venta no informó el resultado de la anulación."), QStringLiteral("anulación"));
}

QCoro::Task<AgentResult> SitefAgentClient::closeBatch(Acquirer acquirer, bool forced)
{
    co_return co_await perform(AGENT_MENU_PATH, agentCloseRequest(acquirer, forced),
        QStringLiteral("El punto de venta no informó el resultado del cierre de lote."),
        QStringLiteral("cierre de lote"));
}

QCoro::Task<AgentResult> SitefAgentClient::batchReport(Acquirer acquirer)
{
    // The last argument appears only in failure messages, where it names the operation, as in
    // "reporte platco"; the text given to informational below uses the label instead.
    const AgentResult result = co_await perform(AGENT_MENU_PATH, agentReportRequest(acquirer),
        QStringLiteral("El punto de venta no informó el reporte del lote."),
        QStringLiteral("reporte ") + acquirerKey(acquirer));
    co_return informational(result, QStringLiteral("Reporte del lote (%1).").arg(acquirerLabel(acquirer)));
}

QCoro::Task<AgentResult> SitefAgentClient::reprint()
{
    const AgentResult result = co_await perform(AGENT_MENU_PATH, agentReprintRequest(),
        QStringLiteral("El punto de venta no informó el resultado de la reimpresión."), QStringLiteral("reimpresión"));
    // Failures from perform pass through informational too, so that function decides what remains
    // of them.
    co_return informational(result, QStringLiteral("Comprobante reimpreso."));
}

} // namespace talmir::payments
