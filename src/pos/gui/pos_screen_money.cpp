#include "pos/gui/pos_screen.h"

#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "payments/change_bills.h"

#include <QLoggingCategory>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {
Q_LOGGING_CATEGORY(lcScreenMoney, "talmir.pos.screen.money")
}

// The shift's expected cash, followed per shift: sales, returns, voids and movements refresh it.
DrawerCash PosScreen::drawerCash(const QString& sessionId)
{
    if (sessionId != m_drawerSession || !m_drawerCash) {
        if (m_drawerCash)
            m_drawerCash->deleteLater();
        m_drawerSession = sessionId;
        m_drawerCash = useExpectedDrawerCash(m_context.cache, m_context.db, m_context.clock, sessionId, this);
        connect(m_drawerCash, &QueryObserver::changed, this, &PosScreen::refreshPaymentPanel, Qt::QueuedConnection);
    }
    return m_drawerCash->value<DrawerCash>().value_or(DrawerCash {});
}

// The bills identified earlier that still fit the bills that go out now.
QStringList PosScreen::pickedThatFit(const QMap<int, int>& bills, const QStringList& picked) const
{
    if (picked.isEmpty() || bills.isEmpty())
        return {};
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    QMap<double, int> counts;
    for (auto it = bills.cbegin(); it != bills.cend(); ++it)
        counts.insert(double(it.key()), it.value());
    try {
        const auto drawer = data::billetesEnGaveta(m_context.db, session, u"USD"_s);
        return payments::validChosenBills(payments::billsFromCountMap(counts), drawer, picked);
    } catch (const std::exception& error) {
        qCInfo(lcScreenMoney) << "drawer bills not read:" << error.what();
        return {};
    }
}

// A refund of a return, checked against the cash the drawer should hold: the cashier is warned, and the
// refund goes in all the same (the drawer may hold more than the system knows).
bool PosScreen::addRefund(const PaymentSubmission& payment)
{
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    const auto warning = refundCashWarning(payment.method, payment.amountUsd, payment.extra.enteredBs, rateInUse(),
        drawerCash(session), m_store->state().payments);
    const bool added = m_store->addPayment(payment.method, payment.amountUsd, payment.details, payment.extra);
    if (added && warning)
        m_context.notices.warning(*warning, 12s);
    return added;
}

} // namespace talmir::pos::gui
