#pragma once

// The emission runner: a charged sale becomes its fiscal document through a registered method, with the
// attempt journalled in pending_emissions before anything prints and settled afterwards. Printer
// failures come back as results, never as exceptions: emission never blocks the sale.

#include "fiscal/emission_method.h"
#include "fiscal/sale_emission.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

using EmissionMethods = QList<std::shared_ptr<EmissionMethod>>;

class FiscalEmission
{
public:
    // Methods without a key are not registered.
    FiscalEmission(db::Database& db, const Clock& clock, EmissionMethods methods);

    const EmissionMethods& getEmissionMethods() const { return m_methods; }
    std::shared_ptr<EmissionMethod> method(const QString& key) const;

    // The methods whose check says they are usable here, asked one after another in registry order; a
    // check that throws counts as disabled.
    QCoro::Task<EmissionMethods> getEnabledEmissionMethods();

    // Runs the method of that key. An unknown key gives an empty outcome.
    QCoro::Task<FiscalEmissionOutcome> emitDocument(QString methodKey, SaleEmissionInput input);

private:
    QCoro::Task<> run(std::shared_ptr<EmissionMethod> method, SaleEmissionInput input, FiscalEmissionOutcome& outcome);
    void record(const EmissionMethod& method, const std::optional<QString>& number, const QString& port,
        FiscalEmissionOutcome& outcome) const;
    void settlePrinted(const QString& clientUuid, const QString& number);
    // Why `number` cannot be this sale's (another sale holds it), or none.
    std::optional<QString> numberTakenText(const QString& clientUuid, const QString& number, const QString& serial);

    db::Database& m_db;
    const Clock& m_clock;
    EmissionMethods m_methods;
};

} // namespace talmir::fiscal
