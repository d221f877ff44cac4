/*
 * Emits a sale's fiscal document through a chosen method and makes sure, for journalled methods,
 * that one sale does not get two papers. Such a run settles any earlier attempt, reads the
 * printer's counter, writes the attempt to the journal and only then prints; afterwards the answer
 * or the counter decides how the attempt ends. Methods without a journal go straight to printing.
 * Results gather in one outcome, as emitted documents or as failures marked certain or uncertain.
 * The steps must keep this order, since the counter read before printing is what later settles a
 * lost answer.
 */
#include "fiscal/fiscal_emission.h"

#include "data/fiscal_journals_repository.h"
#include "fiscal/earlier_emission.h"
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
    // Null methods and those with an empty key are dropped here, so the loops below can use each
    // entry without checking. If two share a key, the lookup finds the first.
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

// Methods are asked one after another in their given order. One that throws is left out and the
// rest are still asked.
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

// An unknown key returns an outcome with neither documents nor failures. The outcome lives in this
// coroutine while run() fills it by reference, so run() has to be awaited here.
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
    // A method that does not report leaves no trace in the outcome even when it printed.
    if (!method.reportToBackend())
        return;
    EmittedDocument document;
    document.methodKey = method.key();
    document.documentType = method.documentType();
    if (number && !number->isEmpty())
        document.documentNumber = *number;
    document.emittedAt = Clock::isoText(m_clock.now());
    outcome.emittedDocuments.append(document);
    // The primary fields are filled once and later documents do not replace them. An empty number
    // counts as none, so it cannot take the place of a real one.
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
    // The last argument tells whether paper may exist: true when a document is or may be out, or
    // that cannot be told, false when nothing was printed and the sale may go another way.
    const auto fail = [&](const QString& message, bool incierto) {
        outcome.failures.append({ method->label(), message, method->key(), incierto });
    };

    std::optional<CounterBefore> before;
    if (journalled) {
        // An earlier attempt of this sale is settled first: printed, it is this sale's paper; not known,
        // nothing prints until it is.
        EarlierEmission earlier;
        // Failing to read the journal stops the sale, while failing to write it further down does
        // not: without the reading, an earlier paper of this sale cannot be ruled out.
        try {
            const auto verify = [method](std::optional<CounterBefore> counter, QString uuid) {
                return method->verifyEmitted(std::move(counter), std::move(uuid));
            };
            earlier = co_await settleEarlierEmission(m_db, m_clock, clientUuid, verify);
        } catch (const std::exception& error) {
            qCWarning(lcEmission) << "emission journal not read:" << error.what();
            fail(u"No se pudo leer el diario de emisiones (%1): no se imprime, para no sacar otra factura de esta "
                 "venta"_s.arg(QString::fromUtf8(error.what())),
                true);
            co_return;
        }
        // An earlier paper that is already registered is reported as a failure and not recorded
        // again. One that is printed but not registered is taken as this run's result below, with
        // nothing sent to the printer.
        if (earlier.state == EarlierEmission::State::Printed && earlier.registered) {
            fail(u"Esta venta ya tiene su documento fiscal impreso (N° %1): no se imprime otro papel"_s.arg(
                     earlier.documentNumber),
                true);
            co_return;
        }
        if (earlier.state == EarlierEmission::State::Printed) {
            qCInfo(lcEmission) << "the sale's invoice was already out:" << earlier.documentNumber;
            record(*method, earlier.documentNumber, earlier.port, outcome);
            co_return;
        }
        if (earlier.state == EarlierEmission::State::Unknown) {
            fail(earlierEmissionUnknownText(earlier.reason), true);
            co_return;
        }

        QString unread;
        // A probe that throws and one that returns nothing lead to the same end; the exception
        // only adds detail to the message.
        try {
            before = co_await method->probeCounter();
        } catch (const std::exception& error) {
            unread = QString::fromUtf8(error.what());
            qCInfo(lcEmission) << "counter not read before printing:" << unread;
        }
        if (!before) {
            // Without the counter before it, an answer lost on the way could never be settled: nothing is
            // sent, so this failure is certain and the sale may take a pre-printed form.
            QString detail = unread.trimmed();
            // The detail goes inside parentheses in the middle of a sentence, so "Puerto cerrado."
            // is quoted as "(Puerto cerrado)".
            if (detail.endsWith(u'.'))
                detail.chop(1);
            const QString message = detail.isEmpty()
                ? u"La impresora fiscal no contesta: no se imprimió nada"_s
                : u"La impresora fiscal no contesta (%1): no se imprimió nada"_s.arg(detail);
            // Queued without commands, as none were built yet. If queuing fails it is only logged,
            // and the failure below reaches the cashier all the same.
            data::FailedEmission failed;
            failed.clientUuid = clientUuid;
            failed.ticketClientUuid = clientUuid;
            failed.methodKey = method->key();
            failed.error = message;
            try {
                (void)data::enqueuePendingEmission(m_db, m_clock, failed);
            } catch (const std::exception& error) {
                qCWarning(lcEmission) << "failed emission not queued for a retry:" << error.what();
            }
            fail(message, false);
            co_return;
        }
        // Holds what a later check needs if the till stops during printing: the counter and serial
        // from before, the port and the sale itself. It has to be written before the first command
        // goes out.
        data::EmissionAttempt attempt;
        attempt.clientUuid = clientUuid;
        attempt.ticketClientUuid = clientUuid;
        attempt.methodKey = method->key();
        attempt.port = before->port;
        attempt.counterBefore = before->value;
        attempt.counterKind = before->kind;
        attempt.machineSerial = before->machineSerial;
        attempt.salePayload = input.toJson();
        std::optional<data::JournalWrite> written;
        try {
            written = data::beginEmissionAttempt(m_db, m_clock, attempt);
        } catch (const std::exception& error) {
            // The journal is a safeguard, not a gate: the sale is printed all the same.
            qCWarning(lcEmission) << "emission not journalled before printing:" << error.what();
        }
        // When the write failed, the optional is empty and does not equal this value, so printing
        // goes on.
        if (written == data::JournalWrite::KeptPrinted) {
            // Settled above and written since by someone else: never printed over.
            fail(u"Esta venta ya tiene su documento fiscal, o uno que puede haber salido: no se imprime otro "
                 "papel"_s,
                true);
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
    // The port the method reports wins over the one used for the counter; without a journal there
    // is no second choice and it may stay empty.
    const QString port = !result.port.isEmpty() ? result.port : before ? before->port : QString();
    const QString serial = before ? before->machineSerial : QString();

    if (result.success) {
        std::optional<QString> number = result.documentNumber;
        if (journalled) {
            // The ownership check comes before settling: a number held by another sale must not be
            // written on this sale's row, which then stays open for verification.
            if (number) {
                if (const auto taken = numberTakenText(clientUuid, *number, serial)) {
                    fail(*taken, true);
                    co_return;
                }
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
                // Only the number is in doubt here, not the printing. Any other verdict still
                // records the document, just without a number.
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

    // A printer that took none of the commands printed nothing of this document, whatever its counter.
    const bool nothingTaken = result.retryCommands.isEmpty() || (!result.uncertainty && result.commandsTaken == 0);
    // This starting verdict also stands for methods without a journal, which have no counter to
    // ask, and for a document the printer took nothing of. In both cases an uncertainty reported
    // by the method still turns it into unknown.
    EmissionVerdict verdict = EmissionVerdict::notPrinted();
    if (journalled && !nothingTaken) {
        try {
            verdict = co_await method->verifyEmitted(before, clientUuid);
        } catch (const std::exception& error) {
            verdict = EmissionVerdict::unknown(QString::fromUtf8(error.what()));
        }
    }
    // A counter that has not moved proves nothing while the printer may still be inside the document.
    if (verdict.state == EmissionVerdict::State::NotPrinted && result.uncertainty)
        verdict = EmissionVerdict::unknown(*result.uncertainty);

    // Printed can come only from the counter check, so only for a journalled method. It turns a
    // failed answer into a success: the reply was lost but the invoice is out, and the failure
    // message is dropped.
    switch (verdict.state) {
    case EmissionVerdict::State::Printed:
        settlePrinted(clientUuid, verdict.documentNumber);
        record(*method, verdict.documentNumber, port, outcome);
        break;
    case EmissionVerdict::State::Unknown:
        // Nothing is queued for a retry in this case, because sending the commands again could put
        // out a second paper if the first did print.
        fail(result.message
                + u" No se pudo confirmar si el documento se imprimió (%1); quedó pendiente de verificación."_s.arg(
                    verdict.reason),
            true);
        break;
    // The one ending where a retry cannot duplicate a paper, so the commands are stored with the
    // port and the error, and the failure is marked as certain.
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
        fail(result.message, false);
        break;
    }
    }
}

// Returns the text to show when the number cannot be taken for this sale, and nothing when it can.
std::optional<QString> FiscalEmission::numberTakenText(
    const QString& clientUuid, const QString& number, const QString& serial)
{
    // A number that is not a plain integer cannot be compared with the invoices of other sales, so
    // it is let through unchecked.
    bool ok = false;
    const qint64 value = number.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    bool taken = false;
    try {
        // An empty serial widens the search to any machine. A lookup that fails is treated like a
        // number already taken: the caller gets a text and does not settle the sale on it.
        taken = invoiceNumberHeldByAnotherSale(m_db, clientUuid, value, serial);
    } catch (const std::exception& error) {
        qCWarning(lcEmission) << "other sales' numbers not read:" << error.what();
        return u"No se pudo comprobar que la factura N° %1 no sea de otra venta (%2); quedó pendiente de "
               "verificación"_s.arg(number, QString::fromUtf8(error.what()));
    }
    if (!taken)
        return std::nullopt;
    qCWarning(lcEmission) << "the printer answered a number another sale holds:" << number;
    // Two sales never share one paper: this one is left as the printer's counter will settle it.
    return u"La impresora fiscal contestó la factura N° %1, que ya es de otra venta: no se anota en esta. Revise "
           "el papel y el reporte X de la máquina; quedó pendiente de verificación"_s.arg(number);
}

} // namespace talmir::fiscal
