#pragma once

// A till emits fiscal documents only on the printer the server bound to it. The binding rules, and the
// programming of the printer for IGTF.

#include "station/pairing.h"
#include "sync/tax_settings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace talmir {
class Clock;
}
namespace talmir::sync {
class Timers;
}

namespace talmir::fiscal {

class FiscalPrinterStore;
class FiscalQueue;
class FiscalReports;

// An administrator's pairing window on the server.
inline constexpr std::chrono::milliseconds PAIRING_WINDOW_MS { 1'800'000 };
// How long the quick check waits for the server.
inline constexpr std::chrono::milliseconds TERMINAL_LOOKUP_TIMEOUT_MS { 1'500 };

// The server's side of the binding: the till's record and the call that binds a serial.
struct FiscalBindingServer
{
    std::function<QCoro::Task<MyTerminal>()> fetchMyTerminal;
    // Answers {serial}: the serial now bound.
    std::function<QCoro::Task<QJsonValue>(QString serial)> bindFiscalPrinter;
};

struct BindingOutcome
{
    bool ok = false;
    QString serial; // the connected printer's, or the bound one
    bool bound = false; // this call bound the printer
    QString reason; // "read-failed", "mismatch", "no-pairing"
    QString message;
};

struct PrinterSerialRead
{
    bool ok = false;
    QString serial; // trimmed, upper case
    QString message;
};

// Rates in percent.
struct FiscalRates
{
    double general = 16;
    double reduced = 8;
    double additional = 31;
    double igtf = 3;
};
inline constexpr FiscalRates DEFAULT_FISCAL_RATES {};

// General, reduced and IGTF from the till's tax rates (fractions), as percent to two decimals; the
// additional rate is always 31.
FiscalRates configuredFiscalRates(const sync::TaxRates& rates);
// "1" and the last four digits of the percent in hundredths: 16 -> "11600", 7.5 -> "10750".
QString rateField(double percent);
// "PJ5001" (IGTF closing on), "PJ6316", the rates ("PT" + four rate fields) and "Pt" (prints them).
QStringList buildIgtfProgrammingCommands(const FiscalRates& rates = DEFAULT_FISCAL_RATES);

struct FiscalBindingContext
{
    FiscalPrinterStore& store;
    FiscalReports& reports;
    FiscalQueue& queue;
    FiscalBindingServer server;
    const Clock& clock;
    sync::Timers& timers;
};

class FiscalBinding
{
public:
    explicit FiscalBinding(FiscalBindingContext context);

    // The connected printer's serial, from its X report (read, not printed).
    QCoro::Task<PrinterSerialRead> readPrinterSerial(QString port);

    // Whether this till may emit at all: a stored paired serial, else the server's record within 1.5 s
    // (a bound serial is stored), else whether the pairing window is open. Any failure: false.
    QCoro::Task<bool> ensurePairedFiscalSerial();

    // The connected printer against the serial bound on the server (the stored one when offline), binding
    // it while the pairing window is open. A check that succeeded is remembered until a forced one; never
    // fails for server problems.
    QCoro::Task<BindingOutcome> verifyFiscalPrinterBinding(QString port, bool force = false);

    // The serial of the last successful check, kept for the life of the till.
    const std::optional<QString>& verifiedSerial() const { return m_verified; }

    // Sends the IGTF programming through the fiscal queue and answers the companion's reply {ok, sent,
    // message}. Throws FiscalDriverError when the command fails or its reply is not a JSON object.
    QCoro::Task<QJsonObject> programPrinterForIgtf(QString port, FiscalRates rates = DEFAULT_FISCAL_RATES);

private:
    bool windowOpen(const QJsonValue& armedAt) const;

    FiscalBindingContext m_context;
    std::optional<QString> m_verified;
};

} // namespace talmir::fiscal
