#pragma once

// The card terminal as the till meets it in tests: the agent simulator on a loopback port, the till's own
// agent client and provider registry, a pos.db through the real migrations, a manual clock, numbered ids
// and a receipt printer that keeps what it is given. Header-only, like backend_fixture.h: only the test
// areas that link talmir_payments and talmir_sim_card_agent include it.

#include "core_await.h"
#include "temp_database.h"

#include "payments/agent_client.h"
#include "payments/card_charges.h"
#include "platform/agent_http_client.h"
#include "platform/clock.h"
#include "sim/card_agent/card_agent_simulator.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace talmir::test {

struct PrintedVoucher
{
    QString text;
    QString title;
};

// A provider that charges and nothing else: for the refusals of optional operations.
class SaleOnlyProvider final : public payments::CardTerminalProvider
{
public:
    QString key() const override { return QStringLiteral("megasoft"); }
    QString label() const override { return QStringLiteral("Megasoft"); }
    payments::ProviderBrand brand() const override { return { {}, QStringLiteral("Megasoft"), {} }; }
    bool offers(payments::ProviderOperation) const override { return false; }
    QCoro::Task<payments::AgentResult> sale(payments::AgentSaleInput) override
    {
        ++sales;
        payments::AgentResult result;
        result.outcome = payments::agent_outcome::rejected;
        result.message = QStringLiteral("No.");
        co_return result;
    }
    int sales = 0;
};

struct CardTerminalFixture
{
    // Answers come at once here; a test that waits a time-out out asks for short waits.
    explicit CardTerminalFixture(sim::CardAgentState::Settings settings = {},
        payments::AgentTimeouts timeouts = { std::chrono::seconds(20), std::chrono::seconds(20) })
        : agent(std::move(settings))
        , http(listeningOn(agent))
    {
        registry.add(std::make_unique<payments::SitefAgentClient>(http, clock, timeouts));
        registry.add(std::make_unique<SaleOnlyProvider>());
    }

    static quint16 listeningOn(sim::CardAgentSimulator& simulator)
    {
        if (!simulator.listen())
            throw std::runtime_error("the card-agent simulator could not listen");
        return simulator.port();
    }

    payments::CardTerminalDeps deps()
    {
        payments::VoucherPrinter printer = [this](QString text, QString title) -> QCoro::Task<payments::PrintOutcome> {
            if (printerFailure)
                co_return payments::PrintOutcome { false, *printerFailure };
            printed.append({ text, title });
            co_return payments::PrintOutcome { true, QStringLiteral("ok") };
        };
        return { temp.db(), clock, registry, printer, [this] { return QStringLiteral("id-%1").arg(++ids); } };
    }

    // A charge as the sales screen makes it.
    payments::CardChargeInput charge(
        double amountBs, const QString& invoice, const QString& cardType = QStringLiteral("debito"))
    {
        payments::CardChargeInput input;
        input.provider = QStringLiteral("sitef");
        input.amountBs = amountBs;
        input.cardType = cardType;
        input.accountType = QStringLiteral("corriente");
        input.customerDoc = QStringLiteral("V-12.345.678");
        input.invoiceNumber = invoice;
        input.methodCode = cardType == QLatin1String("credito") ? QStringLiteral("TDC") : QStringLiteral("TDD");
        return input;
    }

    payments::CardChargeResult chargeNow(const payments::CardChargeInput& input)
    {
        return await(payments::chargeCard(deps(), input));
    }

    // One column of a journal row (test-only: names come from the test's own constants).
    QVariant column(const QString& table, const QString& id, const QString& name)
    {
        const auto rows
            = temp.db().select(QStringLiteral("SELECT %1 AS v FROM %2 WHERE id = ?").arg(name, table), { id });
        return rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("v"));
    }

    int agentRequests(const QString& path) { return agent.http().count("POST", path); }

    TempDatabase temp;
    ManualClock clock;
    sim::CardAgentSimulator agent;
    AgentHttpClient http;
    payments::CardTerminalRegistry registry;
    QList<PrintedVoucher> printed;
    std::optional<QString> printerFailure;
    int ids = 0;
};

} // namespace talmir::test
