#pragma once

#include "native/hka_native.h"
#include "sim/fiscal_printer/fiscal_printer_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <chrono>

namespace talmir::test {

// The fiscal driver's waits, shortened so that a silent printer costs a fraction of a second. For the waits a
// test sits through; a wait that a printer's answer should end takes patientHkaTimings().
inline native::HkaTimings fastHkaTimings()
{
    using namespace std::chrono_literals;
    native::HkaTimings timings;
    timings.portTimeout = 20ms;
    timings.enqProbe = 300ms;
    timings.detectionStatus = 400ms;
    timings.status = 600ms;
    timings.reportAnswer = 900ms;
    return timings;
}

// Waits that an answer ends: long enough for a printer on a loaded machine, and free when it answers.
inline native::HkaTimings patientHkaTimings()
{
    using namespace std::chrono_literals;
    native::HkaTimings timings;
    timings.portTimeout = 20ms;
    timings.enqProbe = 10s;
    timings.detectionStatus = 10s;
    timings.status = 10s;
    timings.reportAnswer = 10s;
    return timings;
}

// Far enough past a short deadline that no hold-up of a loaded machine brings the answer back in time. The
// driver gives up at its deadline, so the test does not wait for it.
inline constexpr std::chrono::milliseconds kWellPastTheDeadline { 5'000 };

// The printer the status and report tests talk to: its identity, its counters and a clock stopped on the
// afternoon of 14 March 2026 in Caracas.
inline sim::FiscalPrinterState printerOfTheDay()
{
    sim::FiscalPrinterState state;
    state.rif = QStringLiteral("J-31234567-8");
    state.serial = QStringLiteral("Z1B8000001");
    state.lastInvoice = 1520;
    state.invoicesToday = 12;
    state.lastDebitNote = 7;
    state.lastCreditNote = 31;
    state.lastNonFiscal = 402;
    state.zCounter = 87;
    state.fixedTime = QDateTime(QDate(2026, 3, 14), QTime(15, 30, 45), QTimeZone("America/Caracas"));
    return state;
}

inline QJsonObject jsonObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace talmir::test
