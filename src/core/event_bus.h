#pragma once

#include <QJsonObject>
#include <QObject>

namespace talmir {

// A sale whose fiscal document printed but whose recording did not finish, handed from the emission
// recovery to the checkout.
struct RecoveredSale
{
    QJsonObject payload;
};

// The window events that one part of the till raises for another, as signals on one object the
// root creates and hands to both sides. Emitting is synchronous: every listener has run when the
// emit returns.
//
//     connect(&bus, &EventBus::openEmissionRecovery, frame, &MainFrame::showEmissionRecovery);
//     emit bus.openEmissionRecovery();
class EventBus : public QObject
{
    Q_OBJECT
public:
    // The events' own names, for logs.
    static constexpr auto registerRecoveredSaleEvent = "talmir:register-recovered-sale";
    static constexpr auto openEmissionRecoveryEvent = "talmir:open-emission-recovery";

    using QObject::QObject;

signals:
    // Raised by the emission recovery; the checkout records the sale.
    void registerRecoveredSale(const talmir::RecoveredSale& sale);
    // Opens the emission recovery from anywhere; the main frame shows it.
    void openEmissionRecovery();
};

} // namespace talmir

Q_DECLARE_METATYPE(talmir::RecoveredSale)
