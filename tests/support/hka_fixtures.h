#pragma once

#include "native/hka_native.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace talmir::test {

// The fiscal driver's waits, shortened so that a silent printer costs a fraction of a second.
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

inline QJsonObject jsonObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace talmir::test
