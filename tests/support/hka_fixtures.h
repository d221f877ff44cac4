#pragma once

#include "native/hka_native.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

inline QJsonObject jsonObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace talmir::test
