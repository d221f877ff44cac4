// The back-end simulator as a program, for the demo: the tenant's demo data on a local port.

#include "sim/backend/backend_simulator.h"
#include "sim/backend/demo_station.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace talmir::sim;

namespace {

void print(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    // Output to a pipe is normally held in a buffer, and the program then stays in its event loop;
    // without the flush, a launcher reading the pairing codes could wait until exit.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"talmir-sim-backend"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Simulated TALMIR back end with demo data, for the demo and manual tests."_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Port to listen on (0: any free port)."_s, u"port"_s, u"8787"_s);
    const QCommandLineOption host(u"host"_s, u"Address to listen on."_s, u"address"_s, u"127.0.0.1"_s);
    const QCommandLineOption tenant(u"tenant"_s, u"Tenant subdomain."_s, u"subdomain"_s, u"farmacia-demo"_s);
    const QCommandLineOption seed(u"seed"_s, u"Seed of the demo data."_s, u"number"_s, u"20260115"_s);
    const QCommandLineOption pharmacy(u"pharmacy-products"_s, u"Number of pharmacy products."_s, u"count"_s, u"2200"_s);
    const QCommandLineOption shop(u"shop-products"_s, u"Number of shop products."_s, u"count"_s, u"800"_s);
    const QCommandLineOption customers(u"customers"_s, u"Number of customers."_s, u"count"_s, u"600"_s);
    const QCommandLineOption date(u"reference-date"_s,
        u"Day around which expiries and rates are laid out (YYYY-MM-DD; default today)."_s, u"date"_s);
    const QCommandLineOption cost(u"bcrypt-cost"_s, u"bcrypt work factor of passwords and PINs."_s, u"cost"_s, u"10"_s);
    const QCommandLineOption tokenMinutes(
        u"access-token-minutes"_s, u"Lifetime of access tokens."_s, u"minutes"_s, u"15"_s);
    const QCommandLineOption singleUse(u"single-use-codes"_s, u"Pairing codes serve once."_s);
    const QCommandLineOption fiscalSerial(u"fiscal-printer-serial"_s,
        u"Serial of the fiscal printer bound to CAJA-01 (the demo's simulated printer, run with --igtf)."_s,
        u"serial"_s);
    const QCommandLineOption pinpad(
        u"pinpad"_s, u"CAJA-01's payment services: the card terminal's pinpad and the bank's validations."_s);
    parser.addOptions({ port, host, tenant, seed, pharmacy, shop, customers, date, cost, tokenMinutes, singleUse,
        fiscalSerial, pinpad });
    // Handles --help and unknown options by ending the process itself, so the code below runs only
    // with arguments that parsed.
    parser.process(app);

    DemoDataOptions data;
    data.tenantSubdomain = parser.value(tenant).trimmed().toLower();
    data.seed = parser.value(seed).toULongLong();
    data.pharmacyProducts = parser.value(pharmacy).toInt();
    data.shopProducts = parser.value(shop).toInt();
    data.customers = parser.value(customers).toInt();
    data.bcryptCost = parser.value(cost).toInt();
    // Without the option the day is today, not the fixed default of DemoDataOptions, so the dates
    // move from one day's run to the next. Repeating a data set takes the same date as well as the
    // same seed.
    data.referenceDate = parser.isSet(date) ? QDate::fromString(parser.value(date), Qt::ISODate) : QDate::currentDate();
    // A text that is no ISO date, or an impossible day such as 2026-02-30, gives an invalid QDate.
    // The program stops here with code 2, before any data is generated; code 1 is kept for a
    // failure to listen.
    if (!data.referenceDate.isValid()) {
        print(u"Fecha de referencia inválida: "_s + parser.value(date));
        return 2;
    }

    SimulatorOptions options;
    options.tenants = { data };
    options.accessTokenLifetime = std::chrono::minutes(parser.value(tokenMinutes).toInt());
    // The option is the reverse of the field: leaving out --single-use-codes makes codes reusable.
    options.reusablePairingCodes = !parser.isSet(singleUse);

    BackendSimulator simulator(options);
    // With neither option the till stays as the generator made it. With one, the other is still
    // written: --pinpad alone passes an empty serial, which leaves the printer unbound.
    if (parser.isSet(fiscalSerial) || parser.isSet(pinpad)) {
        DemoStation station;
        station.fiscalPrinterSerial = parser.value(fiscalSerial);
        // DemoStation starts with the pinpad on, so it has to be set from the option; otherwise
        // giving only a serial would contract the pinpad too.
        station.pinpad = parser.isSet(pinpad);
        setUpDemoStation(simulator.tenant(), station);
    }
    // The station is set up before this call, so the first request already finds it in place.
    if (!simulator.listen(static_cast<quint16>(parser.value(port).toUInt()), QHostAddress(parser.value(host)))) {
        print(u"No se pudo escuchar en %1:%2"_s.arg(parser.value(host), parser.value(port)));
        return 1;
    }
    simulator.http().setLogging(true);

    const auto& demo = simulator.tenant().data;
    // With --port 0 the system chooses the port while binding, so the address is asked of the
    // simulator after listen() and not taken from the option.
    print(u"Back end simulado en %1 (API en /api)"_s.arg(simulator.url().toString()));
    print(u"Farmacia (subdominio): %1 — %2"_s.arg(demo.tenantSubdomain, demo.tenantName));
    print(u"Datos: %1 productos, %2 lotes, %3 clientes, %4 tasas"_s.arg(demo.products.size())
              .arg(demo.lots.size())
              .arg(demo.customers.size())
              .arg(demo.exchangeRates.size()));
    print(u"Códigos de emparejamiento:"_s);
    for (const auto& terminal : demo.terminals) {
        print(u"  %1  %2 (%3)%4"_s.arg(
            terminal.pairingCode, terminal.code, terminal.name, terminal.isActive ? QString() : u" — desactivada"_s));
    }
    print(u"Usuarios (usuario / clave / PIN):"_s);
    for (const auto& user : demo.users) {
        print(u"  %1 / %2 / %3  [%4]%5"_s.arg(user.username, user.password, user.pin.isEmpty() ? u"-"_s : user.pin,
            user.roleName, user.isActive ? QString() : u" — inactivo"_s));
    }
    // listen() has already returned, so this loop is what keeps the process, and the simulator
    // living in this function, running.
    return app.exec();
}
