#pragma once

// The sales screen wired for the whole road of a sale: the screen's own fixture (pos.db, back-end
// simulator, products, methods, scripted supervisor) plus an open shift on the server and at the till, a
// card method, the fiscal printer simulator on a pseudo-terminal driven by the real companion program,
// the card-agent simulator on loopback and a receipt printer that keeps the papers it is given.
// Header-only, for the test areas that link talmir_pos_gui and the three simulators.
//
//     test::CheckoutRig rig;
//     rig.screen().show();
//     ... scan, pay, F2 ...
//     QCOMPARE(rig.serverSales(), 1);

#include "fiscal_fixtures.h"
#include "pos_screen_fixture.h"

#include "data/cash_repository.h"
#include "payments/agent_client.h"
#include "platform/agent_http_client.h"
#include "sim/backend/till_books.h"
#include "sim/card_agent/card_agent_simulator.h"

#include <memory>

namespace talmir::test {

inline const QString kCheckoutCustomerDoc = QStringLiteral("V-12345678");

struct CheckoutRigOptions
{
    bool fiscalPort = true; // ".fiscal.dat" names the simulated printer's port
};

struct CheckoutRig : PosScreenFixture
{
    explicit CheckoutRig(CheckoutRigOptions options = {})
        : printer(printerAtTheTill())
        , dispatcher(4)
        , agent(sim::CardAgentState::Settings {})
    {
        // The shift, open on the server and at the till.
        const QString at = clock.now().toUTC().toString(Qt::ISODateWithMs);
        sessionId = sim::tillBooks(backend.server.tenant()).openSession(QStringLiteral("T1"), at).id;
        data::LocalCashSession session;
        session.id = sessionId;
        session.terminalId = QStringLiteral("T1");
        session.branchId = kScreenBranch;
        session.status = QStringLiteral("open");
        session.openedAt = at;
        session.syncStatus = QStringLiteral("synced");
        data::upsertLocalCashSession(temp.db(), clock, session);
        cashSessionId = [id = sessionId] { return id; };

        // A customer the server knows, kept locally under the same id.
        const QJsonObject known = backend.server.tenant().data.customers.first().toObject();
        customerId = known.value(QStringLiteral("id")).toString();
        data::LocalCustomer customer;
        customer.id = customerId;
        customer.fullName = QStringLiteral("María González");
        customer.docType = QStringLiteral("V");
        customer.document = QStringLiteral("12345678");
        customer.customerType = QStringLiteral("frecuente");
        customer.creditLimitUsd = 500; // she may buy on credit
        customer.outstandingBalanceUsd = 0;
        data::upsertLocalCustomers(temp.db(), clock, { customer });

        auto rows = methods();
        data::PaymentMethodRow card;
        card.id = QStringLiteral("pm-TDD");
        card.code = QStringLiteral("TDD");
        card.label = QStringLiteral("Tarjeta de débito");
        card.currency = QStringLiteral("VES");
        card.kind = QStringLiteral("tarjeta");
        card.sortOrder = 4;
        card.posDriver = QStringLiteral("sitef");
        rows << card;
        data::PaymentMethodRow credit;
        credit.id = QStringLiteral("pm-CREDITO");
        credit.code = QStringLiteral("CREDITO");
        credit.label = QStringLiteral("Crédito");
        credit.currency = QStringLiteral("USD");
        credit.kind = QStringLiteral("credito");
        credit.sortOrder = 5;
        rows << credit;
        data::replaceLocalPaymentMethods(temp.db(), rows);

        // The fiscal printer: bound to the till on the server, its port in ".fiscal.dat".
        backend.server.tenant().terminalByCode(QStringLiteral("CAJA-01"))->fiscalPrinterSerial = printer.state().serial;
        native::NativeCommandContext nativeContext;
        nativeContext.companion = std::make_shared<const CompanionRunner>(
            QFileInfo(builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
        nativeContext.hkaTimings = patientHkaTimings();
        native::registerNativeCommands(dispatcher, nativeContext);
        storePath = backend.dir.filePath(QString::fromLatin1(JsonStore::fiscalFile));
        JsonStore store(storePath);
        store.set(QJsonObject { { QStringLiteral("enabled"), options.fiscalPort },
            { QStringLiteral("port"), options.fiscalPort ? printer.portPath() : QString() },
            { QStringLiteral("igtfEnabled"), false } });
        BackendClient* client = &backend.client;
        fiscal::FiscalBindingServer server;
        server.fetchMyTerminal = [client] { return fetchTerminalOf(client); };
        server.bindFiscalPrinter = [client](QString serial) { return bindPrinterOn(client, serial); };
        station = std::make_unique<fiscal::FiscalStation>(
            fiscal::FiscalStationContext { dispatcher, temp.db(), clock, timers, storePath, std::move(server), {} });

        // The card terminal's agent.
        if (!agent.listen())
            throw std::runtime_error("the card-agent simulator could not listen");
        agentHttp = std::make_unique<AgentHttpClient>(agent.port());
        registry.add(std::make_unique<payments::SitefAgentClient>(
            *agentHttp, clock, payments::AgentTimeouts { std::chrono::seconds(20), std::chrono::seconds(20) }));
        payments::VoucherPrinter vouchers = [this](QString text, QString title) -> QCoro::Task<payments::PrintOutcome> {
            cardVouchers << title + QStringLiteral("\n") + text;
            co_return payments::PrintOutcome { true, QStringLiteral("ok") };
        };
        cards = std::make_shared<const payments::CardTerminalDeps>(payments::CardTerminalDeps {
            temp.db(), clock, registry, vouchers, [this] { return QStringLiteral("charge-%1").arg(++chargeIds); } });

        // Without a port the station has no fiscal machine to offer.
        checkout.fiscal = options.fiscalPort ? station.get() : nullptr;
        checkout.cards = cards;
        checkout.terminalCode = QStringLiteral("CAJA-01");
        checkout.printTicket = [this](fiscal::TicketDocument paper) -> QCoro::Task<payments::PrintOutcome> {
            receipts << paper;
            co_return payments::PrintOutcome { true, QStringLiteral("ok") };
        };
        checkout.uploadCashRecords = [this] { ++cashUploads; };
        checkout.registrationTimeout = std::chrono::milliseconds(5'000);
    }

    ~CheckoutRig() { station.reset(); }

    // The printer's clock shows the till's day.
    sim::FiscalPrinterState printerAtTheTill()
    {
        sim::FiscalPrinterState state = printerForEmission();
        state.fixedTime = QDateTime(QDate(2026, 1, 15), QTime(10, 0), QTimeZone("America/Caracas"));
        return state;
    }

    sim::TillBooks& books() { return sim::tillBooks(backend.server.tenant()); }
    int serverSales() { return int(books().sales.size()); }
    int salePosts() { return backend.server.http().count("POST", QStringLiteral("/api/v1/sales/tickets")); }
    // Fiscal invoices printed for the sale of that provisional number.
    int invoicesFor(const QString& provisional)
    {
        return int(
            printer.state().fiscalPapersHolding(QByteArrayLiteral("NRO DE CONTROL: ") + provisional.toLatin1()).size());
    }
    int papers() { return int(printer.state().printed.size()); }
    void offline(bool refusing = true) { backend.server.http().setRefusingConnections(refusing); }

    sim::FiscalPrinterSimulator printer;
    native::Dispatcher dispatcher;
    QString storePath;
    std::unique_ptr<fiscal::FiscalStation> station;
    sim::CardAgentSimulator agent;
    std::unique_ptr<AgentHttpClient> agentHttp;
    payments::CardTerminalRegistry registry;
    std::shared_ptr<const payments::CardTerminalDeps> cards;
    QString sessionId;
    QString customerId;
    QList<fiscal::TicketDocument> receipts;
    QStringList cardVouchers;
    int chargeIds = 0;
    int cashUploads = 0;
};

} // namespace talmir::test
