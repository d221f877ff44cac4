// The till without windows, for the whole-day test: one process per step over a data folder the test
// prepared, against the simulators whose addresses "day.json" gives. The till pairs itself ("pair") and
// keeps its pairing in the folder's ".pairing.dat". Every start of a paired till first does what the
// till does when it starts again after a power cut: it finishes a first pull cut short, reviews the
// uncertain fiscal emissions, charges the sale left in the cart (its restored identity decides whether
// it prints again), and uploads the queue and the journals. Then it runs its step.
//
//     whole_day_driver <data folder> pair <code>     ("PAIRED <terminal> <branch>"; the tenant is day.json's)
//     whole_day_driver <data folder> bootstrap       ("BOOTSTRAP products N customers N lots N rates N")
//     whole_day_driver <data folder> start
//     whole_day_driver <data folder> open <usd>
//     whole_day_driver <data folder> sell <bs|usd|eur|card|mobile|credit|favor|change|transfer|zelle> <n>
//                                           (change: $ 1 over in Bs cash, left as store credit; transfer:
//                                           validated with the bank, typed by hand when the server is out)
//     whole_day_driver <data folder> movement <deposit|payout> <usd>
//     whole_day_driver <data folder> return <sale number> <product id> [bs|favor|card]
//                                           (all its units, back in Bs cash, as the customer's store credit,
//                                           or to the card: the sale's charge voided on the terminal)
//     whole_day_driver <data folder> debit <sale number> <Bs>   ("DEBIT <note number> <online|queued>")
//     whole_day_driver <data folder> abono <usd>                ("ABONO <usd applied>")
//     whole_day_driver <data folder> x        ("X <sales usd> <expected usd> <expected bs> <euros in usd>")
//     whole_day_driver <data folder> close    (declares what the X expects, the euros as counted in the drawer)
//     whole_day_driver <data folder> z        ("Z <ok|failed> <message>")
//
// Each sale it completes is one line on stdout: "SALE <client uuid> <provisional> <fiscal or -> <online|queued>".
// A return prints "RETURN <note number or -> <online|queued> <usd>", or "RETURN done" when the product is no longer
// returnable (an earlier start registered it).
// TALMIR_CRASH_AT stops it dead at that step (core/crash_point.h).

#include "cash/cash_closing.h"
#include "cash/cash_session_service.h"
#include "core/backend_client.h"
#include "core/crash_point.h"
#include "core/endpoints.h"
#include "core/notices.h"
#include "core/pairing_store.h"
#include "core/query_cache.h"
#include "core/terminal_credentials.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/payment_methods_repository.h"
#include "data/pending_tickets_repository.h"
#include "db/database.h"
#include "documents/receivable_registration.h"
#include "documents/returns.h"
#include "fiscal/debit_note.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/sale_lookup.h"
#include "native/dispatcher.h"
#include "native/native_commands.h"
#include "payments/agent_client.h"
#include "payments/card_charges.h"
#include "payments/change_out.h"
#include "payments/payment_amounts.h"
#include "payments/payment_validation.h"
#include "platform/agent_http_client.h"
#include "platform/clock.h"
#include "platform/companion_runner.h"
#include "platform/local_storage.h"
#include "platform/sodium_secret_protector.h"
#include "pos/catalog_queries.h"
#include "pos/checkout.h"
#include "pos/pos_store.h"
#include "pos/reference_queries.h"
#include "pos/return_card_refunds.h"
#include "pos/return_registration.h"
#include "pos/return_start.h"
#include "station/pairing.h"
#include "sync/bootstrap.h"
#include "sync/cash_op_upload.h"
#include "sync/connectivity.h"
#include "sync/notice_sink.h"
#include "sync/sync_context.h"
#include "sync/tax_settings.h"
#include "sync/ticket_pull.h"
#include "sync/ticket_upload.h"
#include "sync/till_journal_upload.h"
#include "sync/timers.h"

#include "supervisor_prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace talmir;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 36.5;
constexpr double kEurRate = 40.15; // Bs per euro: € 1 is $ 1.10
constexpr double kStoreCreditUsd = 1.00; // what each sale paid with store credit takes from it

void say(const QString& line)
{
    std::fputs(qPrintable(line + u"\n"_s), stdout);
    std::fflush(stdout);
}

void warn(const QString& line)
{
    std::fputs(qPrintable(line + u"\n"_s), stderr);
    std::fflush(stderr);
}

// The till's pairing as ".pairing.dat" of the data folder keeps it, its key sealed with a key file of the
// test's own.
std::unique_ptr<PairingStore> pairingOf(const QDir& dir)
{
    const QString path = dir.filePath(QString::fromLatin1(PairingStore::fileName));
    const auto protector = std::make_shared<SodiumSecretProtector>(dir.filePath(u"keys/secret.key"_s));
    auto store = std::make_unique<PairingStore>([path, protector] { return openPairingFile(path, protector); });
    store->hydrateApiKeyCache();
    return store;
}

QString pairedField(PairingStore& pairing, QString PairingRecord::*field)
{
    try {
        if (const auto record = pairing.getTerminalPairing())
            return (*record).*field;
    } catch (const std::exception& error) {
        warn(u"pairing not read: "_s + QString::fromUtf8(error.what()));
    }
    return {};
}

QCoro::Task<MyTerminal> fetchTerminal(BackendClient* client)
{
    const auto response = co_await client->get(endpoints.terminals.me);
    co_return MyTerminal::fromJson(response.data.toObject());
}

QCoro::Task<QJsonValue> bindPrinter(BackendClient* client, QString serial)
{
    QJsonObject body;
    body.insert(u"serial"_s, serial);
    const auto response = co_await client->post(endpoints.terminals.bindFiscalPrinter, body);
    co_return response.data;
}

// The products of the n-th sale of each kind: small carts of the seeded catalogue.
QList<QPair<QString, double>> cartOf(const QString& kind, int n)
{
    if (kind == u"usd")
        return { { u"p-atamel"_s, 2 } }; // $ 5.00: one bill of 5
    if (kind == u"eur")
        return { { u"p-crema"_s, 1 } }; // more than a bill of € 5, the rest in Bs
    static const QList<QList<QPair<QString, double>>> carts {
        { { u"p-dolex"_s, 1 } },
        { { u"p-crema"_s, 1 }, { u"p-atamel"_s, 1 } },
        { { u"p-jarabe"_s, 1 } },
        { { u"p-atamel"_s, 1 }, { u"p-dolex"_s, 1 } },
    };
    return carts.at(n % carts.size());
}

struct Till
{
    explicit Till(const QString& folder)
        : dir(folder)
        , config(QJsonDocument::fromJson([&] {
            QFile file(dir.filePath(u"day.json"_s));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }())
                     .object())
        , pairing(pairingOf(dir))
        , branchId(pairedField(*pairing, &PairingRecord::branchId))
        , terminalId(pairedField(*pairing, &PairingRecord::terminalId))
        , db(dir.filePath(u"pos.db"_s))
        , storage(dir.filePath(u"till-storage.json"_s))
        , clientStorage(dir.filePath(u"client-storage.json"_s))
        , client(QUrl(config.value(u"backend"_s).toString()), clientStorage, *pairing, clientSettings())
        , connectivity(clock)
        , notices(clock)
        , dispatcher(4)
        , agentHttp(quint16(config.value(u"agentPort"_s).toInt()))
        , store(pos::PosStoreContext { clock, &storage, &db, nullptr }, pos::PosStoreOptions { branchId, terminalId })
        , cache(clock)
        , cash(cash::CashContext { db, client, clock, cache })
        , closing(cash, {})
    {
        QObject::connect(&notices, &Notices::changed, [this] {
            for (const Notice& notice : notices.all()) {
                if (!seenNotices.contains(notice.text)) {
                    seenNotices.insert(notice.text);
                    warn(u"notice: "_s + notice.text);
                }
            }
        });
        store.setRate(kRate);
        store.setPaymentMethods(pos::paymentMethodConfigsOf(data::findActiveLocalPaymentMethods(db)));

        native::NativeCommandContext nativeContext;
        nativeContext.companion
            = std::make_shared<const CompanionRunner>(config.value(u"companionFolder"_s).toString());
        native::HkaTimings timings;
        timings.portTimeout = 3s;
        timings.enqProbe = 3s;
        timings.detectionStatus = 6s;
        timings.status = 10s;
        timings.reportAnswer = 30s;
        nativeContext.hkaTimings = timings;
        native::registerNativeCommands(dispatcher, nativeContext);
        BackendClient* backend = &client;
        fiscal::FiscalBindingServer binding;
        binding.fetchMyTerminal = [backend] { return fetchTerminal(backend); };
        binding.bindFiscalPrinter = [backend](QString serial) { return bindPrinter(backend, serial); };
        station = std::make_unique<fiscal::FiscalStation>(fiscal::FiscalStationContext {
            dispatcher, db, clock, timers, dir.filePath(u".fiscal.dat"_s), std::move(binding), {} });

        registry.add(std::make_unique<payments::SitefAgentClient>(
            agentHttp, clock, payments::AgentTimeouts { std::chrono::seconds(20), std::chrono::seconds(20) }));
        cards = std::make_unique<payments::CardTerminalDeps>(payments::CardTerminalDeps { db, clock, registry,
            [](QString, QString) -> QCoro::Task<payments::PrintOutcome> {
                co_return payments::PrintOutcome { true, u"ok"_s };
            },
            {} });

        // The change by mobile payment, through the server to the customer's bank, without a PIN.
        validation = std::make_unique<payments::PaymentValidationService>(client, 10s);
        changeJournal = std::make_unique<payments::ChangeAttemptJournal>(&storage);
        changeOut = std::make_unique<payments::ChangeOut>(payments::MobileChangeServices {
            *validation, *changeJournal, clock, notices, {}, [] { return u"u-1"_s; } });

        pos::CheckoutServices services { db, clock, client, connectivity, notices, sale };
        services.storage = &storage;
        services.changeOut = changeOut.get();
        services.emission = &station->emission();
        services.recovery = &station->recovery();
        services.cards = cards.get();
        services.branchId = branchId;
        services.terminalId = terminalId;
        services.terminalCode = u"CAJA-01"_s;
        services.userId = u"u-1"_s;
        services.registrationTimeout = 10s;
        pos::CheckoutPrompts prompts;
        // The cashier takes the fiscal invoice when the station offers one; a debt alone is deferred.
        prompts.chooseDocument = [](QList<pos::DocumentOption> options) -> QCoro::Task<pos::DocumentChoice> {
            pos::DocumentChoice choice;
            if (options.isEmpty()) {
                choice.kind = pos::DocumentChoice::Kind::Defer;
            } else {
                choice.kind = pos::DocumentChoice::Kind::Method;
                choice.key = options.first().key;
            }
            co_return choice;
        };
        prompts.printTicket = [](fiscal::TicketDocument) -> QCoro::Task<payments::PrintOutcome> {
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        prompts.printNonFiscal = [](pos::NonFiscalCopy) -> QCoro::Task<payments::PrintOutcome> {
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        // A charge of the sale approved before a stop: the cashier puts it back in the sale, as the till asks.
        prompts.chargeWithoutPayment
            = [](pos::ChargeWithoutPayment charge) -> QCoro::Task<pos::ChargeWithoutPaymentChoice> {
            warn(u"the till found the sale's approved charge %1 without a payment: back to the sale"_s.arg(
                charge.chargeId));
            co_return pos::ChargeWithoutPaymentChoice::BackToSale;
        };
        prompts.showResult = [this](pos::SaleResult sale) {
            say(u"SALE %1 %2 %3 %4"_s.arg(sale.clientUuid,
                sale.provisionalNumber.isEmpty() ? u"-"_s : sale.provisionalNumber, sale.fiscalNumber.value_or(u"-"_s),
                sale.isPending ? u"queued"_s : u"online"_s));
        };
        checkout = std::make_unique<pos::Checkout>(std::move(services), std::move(prompts));
    }

    static BackendClientSettings clientSettings()
    {
        BackendClientSettings settings;
        // Loopback answers quickly; the margin is for a machine under load.
        settings.timeout = 10s;
        settings.renewalTimeout = 10s;
        settings.keyProbeDelay = 20ms;
        return settings;
    }

    // The code the back office gave this till, redeemed for the tenant of "day.json".
    QCoro::Task<int> pair(QString code)
    {
        PairingService service(client, *pairing, db, clock);
        const PairingAnswer answer = co_await service.redeemPairingCode(code, config.value(u"tenant"_s).toString());
        say(u"PAIRED %1 %2"_s.arg(answer.terminalId, answer.branchId));
        co_return 0;
    }

    // Everything the till needs to sell without the server, pulled as a paired till pulls it.
    QCoro::Task<> pull()
    {
        sync::SilentNotices silent;
        sync::SyncContext context { db, client, clock, connectivity, silent };
        context.pairedTerminalId = [this] { return std::optional<QString>(terminalId); };
        sync::CashierList cashiers(context);
        sync::LotPulls lots(context);
        sync::Bootstrap bootstrap(sync::BootstrapContext {
            context, cashiers, tax, lots, [this] { return pairing->getCachedTenantSubdomain(); } });
        sync::BootstrapOptions options;
        options.branchId = branchId;
        options.terminalId = terminalId;
        const sync::BootstrapResult result = co_await bootstrap.runBootstrap(options);
        say(u"BOOTSTRAP products %1 customers %2 lots %3 rates %4"_s.arg(result.products.value_or(-1))
                .arg(result.customers.value_or(-1))
                .arg(result.lots.value_or(-1))
                .arg(result.exchangeRates.value_or(-1)));
    }

    // What a till does when it starts: settles what the printer did, charges the restored sale, uploads.
    QCoro::Task<> recover()
    {
        if (terminalId.isEmpty())
            co_return; // not paired yet: nothing of a day to settle
        // A first pull cut short is done again before anything else, as a paired till starting does.
        if (!sync::Bootstrap::getLastBootstrapAt(db)) {
            warn(u"the first pull did not finish: pulling again"_s);
            co_await pull();
        }
        try {
            const QList<fiscal::RecoveryItem> reviewed = co_await station->recovery().reviewUncertainEmissions();
            warn(u"emissions reviewed: %1"_s.arg(reviewed.size()));
        } catch (const std::exception& error) {
            warn(u"emission review failed: "_s + QString::fromUtf8(error.what()));
        }
        // The bills of a closing that went through before the till stopped.
        closing.finishPendingBills();
        if (!store.state().lines.isEmpty()) {
            warn(u"a sale was left in the cart: charging it again"_s);
            const QString restoredKind;
            co_await finishSale(restoredKind);
        }
        co_await upload();
    }

    QCoro::Task<> upload()
    {
        sync::SilentNotices silent;
        sync::SyncContext context { db, client, clock, connectivity, silent };
        // The shift's own operations first: a sale names its shift.
        const QList<data::PendingCashOpRow> operations = data::listPendingCashOps(db);
        for (const data::PendingCashOpRow& row : operations) {
            try {
                co_await sync::uploadPendingCashOp(context, row);
            } catch (const std::exception& error) {
                warn(u"cash operation upload failed: "_s + QString::fromUtf8(error.what()));
            }
        }
        const QList<data::PendingTicketRow> pending = data::listPendingTickets(db);
        for (const data::PendingTicketRow& row : pending) {
            if (row.syncStatus == u"synced")
                continue;
            try {
                co_await sync::uploadPendingTicket(context, row);
            } catch (const std::exception& error) {
                warn(u"ticket upload failed: "_s + QString::fromUtf8(error.what()));
            }
        }
        const sync::UploadCounts counts = co_await sync::subirLoPendienteDeLaCaja(context);
        Q_UNUSED(counts);
    }

    bool addProducts(const QString& kind, int n)
    {
        // The whole catalogue: the pulled one and the products of the day.
        const pos::CatalogBrowse catalogue = pos::browseCatalog(db, clock, tax, QString(), branchId, 10'000);
        for (const auto& [id, quantity] : cartOf(kind, n)) {
            const pos::CatalogItem* found = nullptr;
            for (const pos::CatalogItem& item : catalogue.products) {
                if (item.id == id)
                    found = &item;
            }
            if (!found) {
                warn(u"product not in the catalogue: "_s + id);
                return false;
            }
            pos::AddRequest request;
            request.quantity = quantity;
            const pos::AddOutcome added = store.tryAddProduct(*found, request);
            if (!added.ok) {
                warn(u"product not added: %1 (%2)"_s.arg(id, added.reason));
                return false;
            }
        }
        const auto customers = customerOfTheDay();
        if (customers.isEmpty())
            return false;
        pos::PosCustomer customer;
        customer.id = customers.first().value(u"id"_s).toString();
        customer.name = customers.first().value(u"full_name"_s).toString();
        customer.doc = customers.first().value(u"doc_type"_s).toString() + u"-"_s
            + customers.first().value(u"document"_s).toString();
        customer.type = u"Frecuente"_s;
        customer.creditLimitUsd = 500;
        customer.outstandingBalanceUsd = 0;
        store.attachCustomer(customer);
        return true;
    }

    // The registered customer every sale of the day is made to.
    db::Rows customerOfTheDay()
    {
        return db.select(u"SELECT id, full_name, doc_type, document FROM customers WHERE id = ?"_s,
            { config.value(u"customerId"_s).toString() });
    }

    QCoro::Task<bool> pay(const QString& kind)
    {
        const double due = store.totals().remainingUSD;
        if (due <= 0.00005)
            co_return true;
        // What the cart says is due in Bs, as the payment panel offers it.
        const double dueBs = store.totals().faltaBs.value_or(std::floor(due * kRate * 100 + 0.5) / 100);
        if (kind == u"usd") {
            pos::PaymentExtra extra;
            extra.bills = { payments::PaymentBill { 5,
                u"L%1"_s.arg(store.state().saleIdentity ? store.state().saleIdentity->provisionalNumber : u"0"_s) } };
            store.addPayment(u"EFECTIVO_USD"_s, 5, u"Billetes"_s, extra);
        } else if (kind == u"eur") {
            pos::PaymentExtra extra;
            extra.bills = { payments::PaymentBill { 5,
                u"E%1"_s.arg(store.state().saleIdentity ? store.state().saleIdentity->provisionalNumber : u"0"_s) } };
            payments::PanelMoney money;
            money.remainingUSD = due;
            money.rate = kRate;
            money.eurRate = kEurRate;
            extra.granoUsd = payments::eurStepUsd(money);
            store.addPayment(u"EFECTIVO_EUR"_s, payments::usdForEur(5, money).value_or(0), u"Billetes €"_s, extra);
        } else if (kind == u"favor") {
            // Part of the sale from the store credit the customer got back earlier.
            store.addPayment(u"CREDITO_FAVOR"_s, std::min(due, kStoreCreditUsd), u"Crédito a favor"_s);
        } else if (kind == u"card") {
            // The card form's charge: the till itself finds a charge of this sale it already has.
            const pos::CardChargeRequest request { u"corriente"_s, dueBs, u"debito"_s, u"V-12345678"_s, u"sitef"_s };
            const pos::CardChargeAnswer answer = co_await checkout->handleChargeCard(request);
            if (!answer.approved) {
                warn(u"card declined: "_s + answer.message);
                co_return false;
            }
            const double bs = answer.chargedBs.value_or(dueBs);
            pos::PaymentExtra extra;
            extra.cardType = answer.cardType;
            extra.posTerminalCode = u"TDD"_s;
            extra.referenceNumber = answer.reference.value_or(QString());
            extra.terminalChargeId = answer.chargeId;
            extra.terminalChargeBs = bs;
            extra.enteredBs = bs;
            store.addPayment(u"TDD"_s, due, u"Débito"_s, extra);
        } else if (kind == u"mobile") {
            const auto identity = checkout->ensureSaleIdentity();
            if (!identity)
                co_return false;
            if (!co_await payValidated(*identity, due, dueBs, payments::SERVICIO_PAGO_MOVIL))
                co_return false;
        } else if (kind == u"credit") {
            store.addPayment(u"CREDITO"_s, due, u"Crédito"_s);
        } else if (kind == u"change" || kind == u"vuelto") {
            // A dollar over, in Bs cash: the customer leaves the change as store credit.
            pos::PaymentExtra extra;
            extra.enteredBs = dueBs + kRate;
            store.addPayment(u"EFECTIVO_BS"_s, due + 1, u"Efectivo Bs"_s, extra);
        } else if (kind == u"zelle") {
            pos::PaymentExtra extra;
            const auto identity = checkout->ensureSaleIdentity();
            extra.referenceNumber = u"ZL%1"_s.arg(identity ? identity->provisionalNumber : u"0"_s);
            store.addPayment(u"ZELLE"_s, due, u"Zelle"_s, extra);
        } else if (kind == u"transfer") {
            const auto identity = checkout->ensureSaleIdentity();
            if (!identity)
                co_return false;
            if (!co_await payValidated(*identity, due, dueBs, payments::SERVICIO_TRANSFERENCIA))
                co_return false;
        }
        // Whatever is still due goes in Bs cash.
        const double rest = store.totals().remainingUSD;
        if (rest > 0.00005) {
            pos::PaymentExtra extra;
            extra.enteredBs = store.totals().faltaBs.value_or(std::floor(rest * kRate * 100 + 0.5) / 100);
            store.addPayment(u"EFECTIVO_BS"_s, rest, u"Efectivo Bs"_s, extra);
        }
        co_return store.isPayable();
    }

    // A transfer or a mobile payment as the payment panel takes it: validated with the bank through the
    // server; without the server, typed by hand and left "sin validar". The attempt is the sale's, so a
    // till started again asks about the same payment and the bank never validates it twice.
    QCoro::Task<bool> payValidated(pos::SaleIdentity identity, double due, double dueBs, QString servicio)
    {
        const bool mobile = servicio == payments::SERVICIO_PAGO_MOVIL;
        QString digits;
        for (const QChar c : identity.provisionalNumber) {
            if (c.isDigit())
                digits += c;
        }
        // The sale's own number, so no two payments share a reference.
        const QString reference = (mobile ? u"7"_s : QString()) + digits.rightJustified(8, u'0').right(11);
        payments::ValidationRequest request;
        request.servicio = servicio;
        request.origen = payments::ORIGEN_VENTA;
        request.clientUuid = identity.clientUuid + (mobile ? u"-pm"_s : u"-tr"_s);
        request.cajeroId = u"u-1"_s;
        request.monto = dueBs;
        request.referencia = reference;
        request.bancoDelCliente = payments::bankCode(payments::BANK_LIST.first());
        if (mobile)
            request.telefono = u"04141234567"_s;
        else
            request.documento = u"V12345678"_s;
        request.metodo = mobile ? u"PAGO_MOVIL"_s : u"TRANSFERENCIA"_s;
        pos::PaymentExtra extra;
        extra.referenceNumber = reference;
        extra.enteredBs = dueBs;
        try {
            payments::PaymentValidationService service(client, 10s);
            const payments::PaymentValidation answer = co_await service.validarPago(request);
            if (!answer.ok) {
                warn(u"%1 not validated: "_s.arg(servicio) + answer.mensaje);
                co_return false;
            }
            if (answer.montoBs && *answer.montoBs > dueBs + 0.01) {
                warn(u"the %1 is for more than is due"_s.arg(servicio));
                co_return false;
            }
            extra.paymentValidationId = answer.id;
            extra.referenceNumber = answer.referencia.isEmpty() ? answer.referenciaDelBanco : answer.referencia;
            say(u"%1 validated %2"_s.arg(servicio, answer.id));
        } catch (const std::exception& error) {
            if (!payments::isNetworkFailure(error)) {
                warn(u"%1 validation failed: "_s.arg(servicio) + QString::fromUtf8(error.what()));
                co_return false;
            }
            say(u"%1 by hand"_s.arg(servicio));
        }
        store.addPayment(request.metodo, due, mobile ? u"Pago Móvil"_s : u"Transferencia"_s, extra);
        co_return true;
    }

    // Pays what the restored cart still owes (its kind is in the cart's own record) and presses F2.
    QCoro::Task<> finishSale(QString kind)
    {
        if (kind.isEmpty())
            kind = storage.getItem(u"whole-day-kind"_s).value_or(u"bs"_s);
        const bool paid = co_await pay(kind);
        if (!paid) {
            warn(u"the sale could not be paid: %1 payments, $%2 still due, $%3 total"_s
                     .arg(store.state().payments.size())
                     .arg(store.totals().remainingUSD)
                     .arg(store.totals().totalUSD));
            co_return;
        }
        store.flush();
        co_await checkout->handleCheckout();
        if (!store.state().lines.isEmpty())
            warn(u"the sale is still in the cart"_s);
    }

    QCoro::Task<int> sell(QString kind, int n)
    {
        if (!store.state().lines.isEmpty()) {
            warn(u"the cart is not empty: the sale before this one was not finished"_s);
            co_return 3;
        }
        if (!addProducts(kind, n))
            co_return 3;
        storage.setItem(u"whole-day-kind"_s, kind);
        checkout->ensureSaleIdentity();
        store.flush();
        co_await finishSale(kind);
        co_await upload();
        co_return store.state().lines.isEmpty() ? 0 : 4;
    }

    // The shift open at this till, as the till keeps it.
    QString sessionId()
    {
        const auto session = data::findLocalCashSessionByTerminal(db, terminalId);
        return session && session->status == u"open" ? session->id : QString();
    }

    QCoro::Task<int> open(double usd)
    {
        cash::CashOpenRequest request;
        request.terminalId = terminalId;
        request.cashierUserId = u"u-1"_s;
        request.openingAmountUsd = qRound64(usd * 100);
        request.notes = u"Apertura del día"_s;
        const cash::OpenOutcome outcome = co_await cash.openCashSession(request);
        say(u"OPEN %1 %2"_s.arg(outcome.session.id, outcome.online ? u"online"_s : u"queued"_s));
        co_return 0;
    }

    QCoro::Task<int> movement(QString type, double usd)
    {
        cash::CashMovementRequest request;
        request.type = type;
        request.paymentMethod = u"EFECTIVO_USD"_s;
        request.amountUsd = type == u"payout" ? -usd : usd;
        request.notes = u"Movimiento del día"_s;
        request.cashierUserId = u"u-1"_s;
        const QString session = sessionId();
        const cash::MovementOutcome outcome = co_await cash.recordCashMovement(session, request);
        say(u"MOVEMENT %1"_s.arg(outcome.online ? u"online"_s : u"queued"_s));
        co_return 0;
    }

    QCoro::Task<int> xReport()
    {
        const QString session = sessionId();
        const cash::XReport report = co_await cash.fetchXReport(session);
        say(u"X %1 %2 %3 %4"_s.arg(report.totals.salesUsd, 0, 'f', 4)
                .arg(report.totals.expectedUsd, 0, 'f', 4)
                .arg(report.totals.expectedBs, 0, 'f', 2)
                .arg(report.byMethod.value(u"EFECTIVO_EUR"_s).totalUsd, 0, 'f', 4));
        co_return 0;
    }

    QCoro::Task<int> close()
    {
        const QString session = sessionId();
        const cash::XReport report = co_await cash.fetchXReport(session);
        // The count: the euro bills the drawer holds, bill by bill; dollars and bolívares as the X expects.
        cash::ArqueoInput count;
        count.report = report;
        count.methods = data::findActiveLocalPaymentMethods(db);
        count.usdRate = kRate;
        count.eurRate = kEurRate;
        QMap<int, int> euros;
        for (const data::DrawerBill& bill : data::billetesEnGaveta(db, session, u"EUR"_s))
            ++euros[int(bill.denomination)];
        for (auto it = euros.cbegin(); it != euros.cend(); ++it)
            count.eur.insert(it.key(), QString::number(it.value()));
        count.declaredBs = QString::number(report.totals.expectedBs, 'f', 2).replace(u'.', u',');
        const QList<cash::ArqueoRow> rows = cash::arqueoRows(count);
        cash::ClosingInput input;
        input.session.id = session;
        input.session.terminalId = terminalId;
        input.session.branchId = branchId;
        input.request
            = cash::closeRequestOf(count, rows, u"u-1"_s, u"Cierre del día"_s, {}, Clock::isoText(clock.now()));
        input.request.closingDeclaredUsd = qRound64(report.totals.expectedUsd * 100);
        input.request.closingDeclaredBs = qRound64(report.totals.expectedBs * 100);
        // Only the cash is declared: the other methods' rows were not typed.
        QMap<QString, cash::Cents> declared { { u"EFECTIVO_USD"_s, input.request.closingDeclaredUsd },
            { u"EFECTIVO_BS"_s, input.request.closingDeclaredBs } };
        if (input.request.declaredByMethod.contains(u"EFECTIVO_EUR"_s))
            declared.insert(u"EFECTIVO_EUR"_s, input.request.declaredByMethod.value(u"EFECTIVO_EUR"_s));
        input.request.declaredByMethod = declared;
        input.rows = rows;
        for (const cash::ArqueoRow& row : rows) {
            if (row.code == u"EFECTIVO_EUR" && !row.square())
                warn(u"the euros do not square: "_s + cash::differenceLine(row));
        }
        const cash::ClosingResult result = co_await closing.close(input);
        say(u"CLOSE %1"_s.arg(result.outcome.online ? u"online"_s : u"queued"_s));
        co_return 0;
    }

    // The customer's paper brought back: the supervisor's PIN, the sale found by its number, every unit of
    // one product back to the shelf, refunded in Bs cash, F2.
    QCoro::Task<int> giveBack(QString number, QString productId, QString refund)
    {
        // The day's tickets as the server keeps them, lines included: what the till's regular pull brings.
        try {
            sync::SilentNotices silent;
            sync::SyncContext context { db, client, clock, connectivity, silent };
            co_await sync::pullSaleTickets(context, branchId, true);
        } catch (const std::exception& error) {
            warn(u"tickets not pulled: "_s + QString::fromUtf8(error.what()));
        }
        fiscal::TillSaleLookup lookup(db, client);
        pos::ReturnStartServices startServices { db, notices, lookup, &client, terminalId, branchId };
        startServices.cartHasLines = [this] { return !store.state().lines.isEmpty(); };
        startServices.parkCurrentSale = []() -> QCoro::Task<bool> { co_return false; };
        test::ScriptedSupervisor supervisor;
        supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        pos::ReturnStartPrompts startPrompts;
        startPrompts.supervisor = supervisor.prompt();
        startPrompts.pickSale
            = [number](QList<fiscal::SaleSearchMatch> matches) -> QCoro::Task<std::optional<fiscal::SaleSearchMatch>> {
            for (const fiscal::SaleSearchMatch& match : matches) {
                if (match.provisionalNumber == number)
                    co_return match;
            }
            co_return std::nullopt;
        };
        pos::ReturnStart start(startServices, startPrompts);
        const std::optional<pos::LoadedReturn> loaded = co_await start.handlePickInvoice(number);
        if (!loaded) {
            // Nothing left to return is how a return registered by an earlier start shows.
            say(u"RETURN done"_s);
            co_return 0;
        }
        pos::ReturnRequest request;
        bool found = false;
        for (pos::ReturnLine line : loaded->lines) {
            if (line.productId == productId) {
                line.quantity = line.originalQuantity;
                found = true;
            }
            request.lines << line;
        }
        if (!found) {
            say(u"RETURN done"_s);
            co_return 0;
        }
        request.chosenRefundMethod = u"EFECTIVO_BS"_s;
        if (refund == u"card") {
            const double rate = loaded->context.originalExchangeRate.value_or(kRate);
            const bool refunded
                = co_await refundToCard(loaded->context.ticketId, loaded->context.provisionalNumber, rate, request);
            if (!refunded)
                co_return 4;
        }
        if (refund == u"favor") {
            // Left as store credit to the sale's registered customer.
            request.chosenRefundMethod = u"CREDITO_FAVOR"_s;
            request.storeCreditCustomerId = config.value(u"customerId"_s).toString();
        }

        documents::ReturnsContext returnsContext { db, clock, client };
        returnsContext.connectivity = &connectivity;
        returnsContext.cache = &cache;
        documents::CreateReturnMutation returns(returnsContext);
        pos::ReturnServices services { db, clock, notices, returns, station.get() };
        services.terminalId = terminalId;
        services.branchId = branchId;
        services.cashSessionId = [this] { return sessionId(); };
        services.userId = [] { return u"u-1"_s; };
        services.rate = [] { return std::optional<double>(kRate); };
        bool shown = false;
        pos::ReturnPrompts prompts;
        prompts.reason = [](pos::ReturnReasonRequest) -> QCoro::Task<std::optional<pos::ReturnReason>> {
            co_return pos::ReturnReason { u"Producto defectuoso"_s, true };
        };
        prompts.showResult = [&shown](pos::ReturnResult result) {
            shown = true;
            say(u"RETURN %1 %2 %3"_s
                    .arg(result.noteNumber.isEmpty() ? u"-"_s : result.noteNumber,
                        result.offline ? u"queued"_s : u"online"_s)
                    .arg(result.totalUsd, 0, 'f', 2));
        };
        pos::ReturnRegistration registration(services, prompts);
        registration.setContext(loaded->context);
        co_await registration.handleCheckout(request);
        co_await upload();
        co_return shown ? 0 : 4;
    }

    // The card refund as the return's refund column offers it: each charge it lists voided on the terminal
    // through the column's own void, and one an earlier start already gave back taken as it is.
    QCoro::Task<bool> refundToCard(QString ticketId, QString provisional, double rate, pos::ReturnRequest& request)
    {
        const pos::ReturnCharges charges = pos::loadReturnCharges(db, ticketId, provisional);
        for (const pos::ReturnCardCharge& charge : charges.voidedEarlier) {
            warn(u"card charge voided by an earlier start: "_s + charge.reference);
            addCardRefund(charge, rate, true, request);
        }
        for (const pos::ReturnCardCharge& charge : charges.refundable) {
            if (charge.batchClosed)
                continue;
            const pos::ReturnCardVoid voided = co_await pos::voidChargeForReturn(db, *cards, charge);
            if (voided.kind == pos::ReturnCardVoid::Kind::NotVoided) {
                warn(u"card charge not voided: "_s + voided.message);
                co_return false;
            }
            if (voided.kind == pos::ReturnCardVoid::Kind::Voided) {
                say(u"CARD VOIDED %1"_s.arg(charge.reference));
                core::crashPoint("return.after_card_void");
            }
            addCardRefund(charge, rate, voided.kind == pos::ReturnCardVoid::Kind::VoidedBefore, request);
        }
        if (request.refunds.isEmpty())
            warn(u"no card charge of sale %1 to give back"_s.arg(provisional));
        co_return !request.refunds.isEmpty();
    }

    static void addCardRefund(
        const pos::ReturnCardCharge& charge, double rate, bool earlier, pos::ReturnRequest& request)
    {
        const pos::CardRefundPayment refund = pos::cardRefundPayment(charge, rate, earlier);
        payments::PaymentLine line;
        line.method = refund.method;
        line.amountUSD = refund.amountUsd;
        line.details = refund.details;
        line.cardType = refund.extra.cardType;
        line.referenceNumber = refund.extra.referenceNumber;
        line.terminalChargeBs = refund.extra.terminalChargeBs;
        line.terminalChargeId = refund.extra.terminalChargeId;
        request.refunds << line;
        request.voidedChargeIds << charge.id;
    }

    // A charge added to an invoice this till printed, collected in Bs cash and printed as a debit note.
    QCoro::Task<int> debit(QString number, QString amountText)
    {
        fiscal::TillSaleLookup lookup(db, client);
        const fiscal::InvoiceSearchInput search { terminalId, branchId, number, std::nullopt };
        fiscal::InvoiceSearch found = co_await fiscal::findAffectedInvoice(lookup, db, search);
        if (found.kind == fiscal::InvoiceSearch::Kind::Pick) {
            for (const fiscal::SaleSearchMatch& match : found.matches) {
                if (match.provisionalNumber == number) {
                    const fiscal::InvoiceSearchInput picked { terminalId, branchId, number, match.id };
                    found = co_await fiscal::findAffectedInvoice(lookup, db, picked);
                }
            }
        }
        if (found.kind != fiscal::InvoiceSearch::Kind::Found) {
            warn(u"invoice not found: "_s + found.message);
            co_return 3;
        }
        fiscal::DebitNoteInput input;
        input.cashSessionId = sessionId();
        input.terminalId = terminalId;
        input.branchId = branchId;
        input.cashierUserId = u"u-1"_s;
        input.rate = kRate;
        input.invoice = found.invoice;
        input.charge = fiscal::DebitNoteCharge { u"Flete"_s, amountText, 0.16 };
        input.justification = u"Cargo por flete de la entrega"_s;
        const auto line = fiscal::debitNoteLine(input.charge, kRate);
        if (!line)
            co_return 3;
        const double totalBs = fiscal::debitNoteTotal(*line, kRate);
        payments::PaymentLine cash;
        cash.method = u"EFECTIVO_BS"_s;
        cash.amountUSD = totalBs / kRate;
        cash.enteredBs = totalBs;
        input.payments = { cash };
        input.methods = { payments::IgtfMethodInfo { u"EFECTIVO_BS"_s, u"efectivo"_s, u"VES"_s } };
        fiscal::DebitNoteEmission emission(fiscal::DebitNoteContext {
            station->documents(), station->counters(), station->binding(), station->store(), db, clock, client });
        if (const auto refused = emission.check(input)) {
            warn(u"debit note refused: "_s + refused->message);
            co_return 3;
        }
        const fiscal::DebitNoteOutcome outcome = co_await emission.emitNote(input);
        if (outcome.kind != fiscal::DebitNoteOutcome::Kind::Emitted || !outcome.summary) {
            warn(u"debit note not emitted: "_s + outcome.message);
            co_return 4;
        }
        say(u"DEBIT %1 %2"_s.arg(outcome.summary->notaNumero, outcome.summary->enCola ? u"queued"_s : u"online"_s));
        co_await upload();
        co_return 0;
    }

    // The customer pays $ usd of her debt in Bs cash.
    QCoro::Task<int> payOnAccount(double usd)
    {
        const auto customers = customerOfTheDay();
        if (customers.isEmpty())
            co_return 3;
        const QString customerId = customers.first().value(u"id"_s).toString();
        documents::ReceivableServices services { db, client, clock, &cache };
        // The server's balance when it gives one; else what the till knows of her debt.
        documents::ReceivableBalance balance;
        try {
            balance = co_await documents::fetchReceivableBalance(services, customerId);
        } catch (const std::exception& error) {
            warn(u"balance not fetched: "_s + QString::fromUtf8(error.what()));
            balance.offline = true;
            const auto rows
                = db.select(u"SELECT outstanding_balance_usd FROM customers WHERE id = ?"_s, { customerId });
            balance.balanceUsd
                = rows.isEmpty() ? usd : qMax(usd, rows.first().value(u"outstanding_balance_usd"_s).toDouble());
        }
        documents::AbonoRequest request;
        request.customerId = customerId;
        request.customerDoc = customers.first().value(u"doc_type"_s).toString() + u"-"_s
            + customers.first().value(u"document"_s).toString();
        request.customerName = customers.first().value(u"full_name"_s).toString();
        request.branchId = branchId;
        request.cashierUserId = u"u-1"_s;
        request.cashSessionId = sessionId();
        request.terminalId = terminalId;
        request.debtUsd = balance.balanceUsd;
        request.amountUsd = usd;
        request.balance = balance;
        request.rate = kRate;
        payments::PaymentLine cash;
        cash.method = u"EFECTIVO_BS"_s;
        cash.amountUSD = usd;
        cash.enteredBs = std::floor(usd * kRate * 100 + 0.5) / 100;
        request.lines = { cash };
        request.methods = { payments::IgtfMethodInfo { u"EFECTIVO_BS"_s, u"efectivo"_s, u"VES"_s } };
        documents::AbonoDeps deps { services, notices,
            [](fiscal::TicketDocument) -> QCoro::Task<payments::PrintOutcome> {
                co_return payments::PrintOutcome { true, u"ok"_s };
            } };
        const documents::AbonoOutcome outcome = co_await documents::registrarAbono(deps, request);
        if (!outcome.completed) {
            warn(u"payment on account not registered: "_s + outcome.error);
            co_return 4;
        }
        say(u"ABONO %1"_s.arg(outcome.appliedUsd, 0, 'f', 2));
        co_await upload();
        co_return 0;
    }

    QCoro::Task<int> z()
    {
        const QString port = QJsonDocument::fromJson([&] {
            QFile file(dir.filePath(u".fiscal.dat"_s));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }())
                                 .object()
                                 .value(u"port"_s)
                                 .toString();
        const fiscal::FiscalReportResult result = co_await station->reports().closeFiscalZ(port);
        say(u"Z %1 %2"_s.arg(result.ok ? u"ok"_s : u"failed"_s, result.message));
        co_return result.ok ? 0 : 5;
    }

    QDir dir;
    QJsonObject config;
    std::unique_ptr<PairingStore> pairing;
    QString branchId; // the paired till's branch and terminal; empty before the pairing
    QString terminalId;
    SystemClock clock;
    db::Database db;
    LocalStorage storage;
    LocalStorage clientStorage;
    BackendClient client;
    sync::Connectivity connectivity;
    Notices notices;
    sync::QtTimers timers;
    sync::TaxSettings tax;
    native::Dispatcher dispatcher;
    AgentHttpClient agentHttp;
    pos::PosStore store;
    // The sale as this cashier leaves it at F2: the store, the day's rate, the change as the sale's kind says.
    struct DaySale final : pos::CheckoutSale
    {
        explicit DaySale(Till& till)
            : till(till)
        { }
        pos::PosStore& store() override { return till.store; }
        QString cashSessionId() const override { return till.sessionId(); }
        std::optional<pos::SaleRate> saleRate() const override
        {
            return pos::SaleRate { kRate, false, u"2026-01-15"_s, false };
        }
        // A "change" sale's rest is left as the customer's store credit.
        pos::CheckoutChange checkoutChange() const override
        {
            pos::CheckoutChange change;
            const QString kind = till.storage.getItem(u"whole-day-kind"_s).value_or(QString());
            const QString rest = kind == u"change" ? pos::kRestCreditoFavor
                : kind == u"vuelto"                ? pos::kRestPagoMovil
                                                   : pos::kRestEfectivoBs;
            change.plan = pos::computeChangeBreakdown(
                till.store.totals().changeUSD, kRate, pos::ChangeRoundingConfig {}, 0, rest);
            if (kind == u"vuelto") {
                change.proveedor = pos::ProviderChange { u"proveedor"_s,
                    payments::bankCode(payments::BANK_LIST.first()), u"V12345678"_s, u"04141234567"_s };
                change.pidePin = false;
            }
            return change;
        }
        std::optional<pos::QuoteReference> quoteForSale() const override { return std::nullopt; }
        std::optional<pos::QuoteContext> quoteContext() const override { return std::nullopt; }
        QString reservationId() const override { return {}; }
        void drawerChanged() override { }

        Till& till;
    };
    DaySale sale { *this };
    std::unique_ptr<fiscal::FiscalStation> station;
    payments::CardTerminalRegistry registry;
    std::unique_ptr<payments::CardTerminalDeps> cards;
    QueryCache cache;
    cash::CashSessionService cash;
    cash::CashClosing closing;
    std::unique_ptr<payments::PaymentValidationService> validation;
    std::unique_ptr<payments::ChangeAttemptJournal> changeJournal;
    std::unique_ptr<payments::ChangeOut> changeOut;
    std::unique_ptr<pos::Checkout> checkout;
    QSet<QString> seenNotices;
};

QCoro::Task<int> run(Till& till, QStringList args)
{
    const QString step = args.value(0);
    if (step == u"pair") {
        const int code = co_await till.pair(args.value(1));
        co_return code;
    }
    co_await till.recover();
    if (step == u"start")
        co_return 0;
    if (step == u"bootstrap") {
        if (sync::Bootstrap::getLastBootstrapAt(till.db)) {
            say(u"BOOTSTRAP done"_s);
            co_return 0;
        }
        co_await till.pull();
        co_return 0;
    }
    if (step == u"sell") {
        const QString kind = args.value(1);
        const int n = args.value(2).toInt();
        const int code = co_await till.sell(kind, n);
        co_return code;
    }
    if (step == u"open") {
        const double usd = args.value(1).toDouble();
        const int code = co_await till.open(usd);
        co_return code;
    }
    if (step == u"movement") {
        const QString type = args.value(1);
        const double usd = args.value(2).toDouble();
        const int code = co_await till.movement(type, usd);
        co_return code;
    }
    if (step == u"return") {
        const QString number = args.value(1);
        const QString product = args.value(2);
        const QString refund = args.value(3, u"bs"_s);
        const int code = co_await till.giveBack(number, product, refund);
        co_return code;
    }
    if (step == u"debit") {
        const QString number = args.value(1);
        const QString amount = args.value(2);
        const int code = co_await till.debit(number, amount);
        co_return code;
    }
    if (step == u"abono") {
        const double usd = args.value(1).toDouble();
        const int code = co_await till.payOnAccount(usd);
        co_return code;
    }
    if (step == u"x") {
        const int code = co_await till.xReport();
        co_return code;
    }
    if (step == u"close") {
        const int code = co_await till.close();
        co_return code;
    }
    if (step == u"z") {
        const int code = co_await till.z();
        co_return code;
    }
    warn(u"unknown step: "_s + step);
    co_return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        warn(u"usage: whole_day_driver <data folder> <step> [arguments]"_s);
        return 2;
    }
    Till till(args.first());
    int code = 1;
    const QStringList rest = args.mid(1);
    const auto whole = [](Till& till, QStringList rest, int& code) -> QCoro::Task<> {
        try {
            const int result = co_await run(till, rest);
            code = result;
        } catch (const std::exception& error) {
            warn(u"step failed: "_s + QString::fromUtf8(error.what()));
            code = 1;
        }
        till.store.flush();
        QCoreApplication::exit(0);
    };
    std::optional<QCoro::Task<>> task;
    QTimer::singleShot(0, [&] { task.emplace(whole(till, rest, code)); });
    app.exec();
    // Reports nobody waits for (the printer's repair, the journals) may still be in flight and would
    // outlive the services they use; everything of the till is on disk by now, so the process ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
