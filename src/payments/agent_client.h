#pragma once

#include "payments/agent_client_requests.h"
#include "payments/agent_result.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <variant>
#include <vector>

namespace talmir {
class AgentHttpClient;
class Clock;
} // namespace talmir

// The till's card-terminal providers and the client of the SiTef agent. Every operation is one request to the
// agent on the loopback port and comes back as an AgentResult: nothing here raises, stores or retries.
namespace talmir::payments {

struct ProviderBrand
{
    QString logoUrl; // an image served with the front end's assets
    QString name;
    QString mark; // an inline drawing for a provider without a logo
};

enum class ProviderOperation { IsEnabled, CheckTerminal, VoidSale, CloseBatch, BatchReport, Reprint };

// A card-terminal provider compiled into the till. Callers ask offers() before an optional operation and
// answer with their own refusal when it is missing.
class CardTerminalProvider
{
public:
    virtual ~CardTerminalProvider() = default;

    virtual QString key() const = 0; // "sitef": the value of `pos_driver` and of journal rows
    virtual QString label() const = 0;
    virtual ProviderBrand brand() const = 0;
    virtual bool offers(ProviderOperation operation) const = 0;

    virtual QCoro::Task<AgentResult> sale(AgentSaleInput input) = 0;
    // Optional operations: the defaults answer that the provider does not do them.
    virtual QCoro::Task<bool> isEnabled();
    virtual QCoro::Task<TerminalCheckResult> checkTerminal();
    virtual QCoro::Task<AgentResult> voidSale(AgentVoidInput input);
    virtual QCoro::Task<AgentResult> closeBatch(Acquirer acquirer, bool forced = false);
    virtual QCoro::Task<AgentResult> batchReport(Acquirer acquirer);
    virtual QCoro::Task<AgentResult> reprint();
};

// The providers the till carries.
class CardTerminalRegistry
{
public:
    // A provider without a key is not one; it is dropped.
    void add(std::unique_ptr<CardTerminalProvider> provider);
    // The provider whose key equals `key` trimmed, letter case ignored; null for an empty or unknown key.
    CardTerminalProvider* find(const QString& key) const;

private:
    std::vector<std::unique_ptr<CardTerminalProvider>> m_providers;
};

// How long each kind of request may take before it counts as unanswered.
struct AgentTimeouts
{
    std::chrono::milliseconds longTimeout = AGENT_LONG_TIMEOUT; // charge, void, close, report, reprint
    std::chrono::milliseconds shortTimeout = AGENT_SHORT_TIMEOUT; // isEnabled and the communication test
};

// The SiTef agent, over the loopback HTTP client. The client and the clock outlive it.
class SitefAgentClient final : public CardTerminalProvider
{
public:
    SitefAgentClient(AgentHttpClient& http, const Clock& clock, AgentTimeouts timeouts = {});

    QString key() const override { return QStringLiteral("sitef"); }
    QString label() const override { return QStringLiteral("SITEF (Fiserv)"); }
    ProviderBrand brand() const override
    {
        return { QStringLiteral("/logo-sitef.png"), QStringLiteral("SiTef from Fiserv"), {} };
    }
    bool offers(ProviderOperation) const override { return true; }

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<TerminalCheckResult> checkTerminal() override;
    QCoro::Task<AgentResult> sale(AgentSaleInput input) override;
    QCoro::Task<AgentResult> voidSale(AgentVoidInput input) override;
    QCoro::Task<AgentResult> closeBatch(Acquirer acquirer, bool forced = false) override;
    QCoro::Task<AgentResult> batchReport(Acquirer acquirer) override;
    QCoro::Task<AgentResult> reprint() override;

    // One request: the agent's reply, whatever its HTTP status, or why none came.
    QCoro::Task<std::variant<AgentReply, AgentTransportFailure>> callAgent(
        QByteArray method, QString path, std::optional<QByteArray> body, std::chrono::milliseconds timeout);

private:
    QCoro::Task<AgentResult> perform(QString path, QByteArray body, QString defaultText, QString words);

    AgentHttpClient& m_http;
    const Clock& m_clock;
    AgentTimeouts m_timeouts;
};

// Whether the agent's answer to the communication test says the service is up: "ACTIVO", not "INACTIVO"
// or "NO ACTIVO".
bool saysActive(const QString& descriptions);

} // namespace talmir::payments
