#pragma once

#include "app/header_view.h"
#include "core/query_cache.h"
#include "sync/timers.h"

#include <QObject>

#include <functional>
#include <memory>

namespace talmir {

class BackendClient;
class FiscalPrinterSettings;
class Session;
class TerminalContext;
namespace db {
class Database;
}
namespace sync {
class Connectivity;
}

inline constexpr std::chrono::milliseconds kFrameClockEvery { 30'000 };
inline constexpr std::chrono::milliseconds kRateFresh { 300'000 };
inline constexpr std::chrono::milliseconds kCashSessionFresh { 10'000 };

struct FrameStateContext
{
    const Clock& clock;
    sync::Timers& timers;
    QueryCache& cache;
    db::Database& db;
    BackendClient& client;
    TerminalContext& terminal;
    Session& session;
    sync::Connectivity& connectivity;
    FiscalPrinterSettings& fiscalPrinter;
    // Whether the till's card-terminal provider offers a pinpad (the payment services); none yet: false.
    std::function<bool()> hasPinpadProvider {};
};

// ["exchange-rate", "USD-VES", business date] and its EUR twin.
QueryKey exchangeRateKey(const QString& currency, const QString& businessDate);
// ["payment-methods", "active"].
QueryKey activePaymentMethodsKey();

// The till's state as the main frame shows it, kept current while the frame lives: the clock every
// 30 s, the rates of the business day, the terminal's cash shift, the pending uploads, the last pull,
// the connection, the fiscal printer and the signed-in user.
class FrameStateSource : public QObject
{
    Q_OBJECT

public:
    explicit FrameStateSource(FrameStateContext context, QObject* parent = nullptr);
    ~FrameStateSource() override;

    const FrameState& state() const { return m_state; }
    // The shift is known (the query answered at least once for this terminal).
    bool cashSessionKnown() const;

    // The fiscal-printer settings again (after its set-up closes).
    void refreshFiscalPrinter();
    // The clock, and the rates when the business day turned.
    void tick();

signals:
    void changed();

private:
    void watchRates();
    void watchCashSession();
    void readAll();
    void armClock();

    FrameStateContext m_context;
    FrameState m_state;
    QString m_businessDate;
    QString m_terminalId;
    QueryObserver* m_usd = nullptr;
    QueryObserver* m_eur = nullptr;
    QueryObserver* m_cashSession = nullptr;
    QueryObserver* m_pending = nullptr;
    QueryObserver* m_lastSync = nullptr;
    QueryObserver* m_methods = nullptr;
    std::unique_ptr<sync::SingleShot> m_clock;
};

} // namespace talmir
