#include "fiscal/fiscal_emission.h"

#include "data/fiscal_journals_repository.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcEmission, "talmir.fiscal.emission")

FiscalEmission::FiscalEmission(db::Database& db, const Clock& clock, EmissionMethods methods)
    : m_db(db)
    , m_clock(clock)
{
    for (auto& method : methods) {
        if (method && !method->key().isEmpty())
            m_methods.append(std::move(method));
    }
}

std::shared_ptr<EmissionMethod> FiscalEmission::method(const QString& key) const
{
    for (const auto& method : m_methods) {
        if (method->key() == key)
            return method;
    }
    return nullptr;
}

QCoro::Task<EmissionMethods> FiscalEmission::getEnabledEmissionMethods()
{
    EmissionMethods enabled;
    for (const auto& method : m_methods) {
        try {
            if (co_await method->isEnabled())
                enabled.append(method);
        } catch (const std::exception& error) {
            qCInfo(lcEmission) << method->key() << "not enabled:" << error.what();
        }
    }
    co_return enabled;
}

QCoro::Task<FiscalEmissionOutcome> FiscalEmission::emitDocument(QString methodKey, SaleEmissionInput input)
{
    FiscalEmissionOutcome outcome;
    if (const auto found = method(methodKey))
        co_await run(found, std::move(input), outcome);
    co_return outcome;
}

void FiscalEmission::record(const EmissionMethod& method, const std::optional<QString>& number, const QString& port,
    FiscalEmissionOutcome& outcome) const
{
    if (!method.reportToBackend())
        return;
    EmittedDocument document;
    document.methodKey = method.key();
    document.documentType = method.documentType();
    if (number && !number->isEmpty())
        document.documentNumber = *number;
    document.emittedAt = Clock::isoText(m_clock.now());
    outcome.emittedDocuments.append(document);
    if (!outcome.primaryDocumentNumber && document.documentNumber)
        outcome.primaryDocumentNumber = document.documentNumber;
    if (!outcome.primaryMethodKey) {
        outcome.primaryMethodKey = method.key();
        if (!port.isEmpty())
            outcome.primaryPort = port;
    }
}

void FiscalEmission::settlePrinted(const QString& clientUuid, const QString& number)
{
    try {
        data::markEmissionOrphan(m_db, m_clock, clientUuid, number);
    } catch (const std::exception& error) {
        // The row stays "in_flight": the review settles it from the printer's counter.
        qCWarning(lcEmission) << "printed emission not settled:" << error.what();
    }
}

QCoro::Task<> FiscalEmission::run(
    std::shared_ptr<EmissionMethod> method, SaleEmissionInput input, FiscalEmissionOutcome& outcome)
{
    const bool journalled = method->journalled();
    const QString clientUuid = input.clientUuid;

    std::optional<CounterBefore> before;
    if (journalled) {
        try {
            before = co_await method->probeCounter();
        } catch (const std::exception& error) {
            qCInfo(lcEmission) << "counter not read before printing:" << error.what();
        }
        data::EmissionAttempt attempt;
        attempt.clientUuid = clientUuid;
        attempt.ticketClientUuid = clientUuid;
        attempt.methodKey = method->key();
        if (before) {
            attempt.port = before->port;
            attempt.counterBefore = before->value;
            attempt.counterKind = before->kind;
            attempt.machineSerial = before->machineSerial;
        }
        attempt.salePayload = input.toJson();
        std::optional<data::JournalWrite> written;
        try {
            written = data::beginEmissionAttempt(m_db, m_clock, attempt);
        } catch (const std::exception& error) {
            // The journal is a safeguard, not a gate: the sale is printed all the same.
            qCWarning(lcEmission) << "emission not journalled before printing:" << error.what();
        }
        if (written == data::JournalWrite::KeptPrinted) {
            // This sale's document is already printed: a second paper is never asked for.
            std::optional<data::EmissionRow> printed;
            try {
                for (const auto& row : data::listInFlightEmissions(m_db)) {
                    if (row.clientUuid == clientUuid && row.status == u"orphan"_s && !row.documentNumber.isEmpty())
                        printed = row;
                }
            } catch (const std::exception& error) {
                qCWarning(lcEmission) << "printed emission not read:" << error.what();
            }
            if (printed) {
                record(*method, printed->documentNumber, printed->port, outcome);
            } else {
                outcome.failures.append(
                    { method->label(), u"Esta venta ya tiene su documento fiscal impreso: no se imprime otro papel."_s,
                        method->key(), true });
            }
            co_return;
        }
    }

    EmissionAttemptResult result;
    try {
        result = co_await method->emitSale(input);
    } catch (const std::exception& error) {
        const QString message = QString::fromUtf8(error.what());
        result = {};
        result.message = message.isEmpty() ? u"Error de emisión"_s : message;
    }
    const QString port = !result.port.isEmpty() ? result.port : before ? before->port : QString();

    if (result.success) {
        std::optional<QString> number = result.documentNumber;
        if (journalled) {
            if (number) {
                settlePrinted(clientUuid, *number);
            } else {
                // Printed, by the printer's word, without a number: the counter tells it; the row is kept
                // whatever it says, for the review to settle.
                EmissionVerdict verdict;
                try {
                    verdict = co_await method->verifyEmitted(before, clientUuid);
                } catch (const std::exception& error) {
                    verdict = EmissionVerdict::unknown(QString::fromUtf8(error.what()));
                }
                if (verdict.state == EmissionVerdict::State::Printed) {
                    number = verdict.documentNumber;
                    settlePrinted(clientUuid, *number);
                } else {
                    qCWarning(lcEmission) << "printed without a number; journal row kept for review";
                }
            }
        }
        record(*method, number, port, outcome);
        co_return;
    }

    EmissionVerdict verdict = EmissionVerdict::notPrinted();
    if (journalled) {
        try {
            verdict = co_await method->verifyEmitted(before, clientUuid);
        } catch (const std::exception& error) {
            verdict = EmissionVerdict::unknown(QString::fromUtf8(error.what()));
        }
    }
    // A counter that has not moved proves nothing while the printer may still be inside the document.
    if (verdict.state == EmissionVerdict::State::NotPrinted && result.uncertainty)
        verdict = EmissionVerdict::unknown(*result.uncertainty);

    switch (verdict.state) {
    case EmissionVerdict::State::Printed:
        settlePrinted(clientUuid, verdict.documentNumber);
        record(*method, verdict.documentNumber, port, outcome);
        break;
    case EmissionVerdict::State::Unknown:
        outcome.failures.append({ method->label(),
            result.message
                + u" No se pudo confirmar si el documento se imprimió (%1); quedó pendiente de verificación."_s.arg(
                    verdict.reason),
            method->key(), true });
        break;
    case EmissionVerdict::State::NotPrinted: {
        data::FailedEmission failed;
        failed.clientUuid = clientUuid;
        failed.ticketClientUuid = clientUuid;
        failed.methodKey = method->key();
        failed.port = result.port;
        failed.commands = QJsonArray::fromStringList(result.retryCommands);
        failed.error = result.message;
        try {
            (void)data::enqueuePendingEmission(m_db, m_clock, failed);
        } catch (const std::exception& error) {
            qCWarning(lcEmission) << "failed emission not queued for a retry:" << error.what();
        }
        outcome.failures.append({ method->label(), result.message, method->key(), false });
        break;
    }
    }
}

} // namespace talmir::fiscal
