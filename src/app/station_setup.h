#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir {

struct MyTerminal;

// The set-up checklist a station shows once, right after pairing: what each item says of this computer's
// devices. Pure: the page reads the stores and the server and hands the answers in.

struct ChecklistItemStatus
{
    bool hecho = false;
    QString detalle = QStringLiteral("Sin configurar");
    friend bool operator==(const ChecklistItemStatus&, const ChecklistItemStatus&) = default;
};

// The fiscal printer: done once this till is bound to a printer's serial.
ChecklistItemStatus fiscalItemStatus(const std::optional<QString>& puerto, const std::optional<QString>& serial);

// The receipt printer: done once it has somewhere to print.
ChecklistItemStatus receiptItemStatus(const std::optional<QString>& target);

// "Estación CAJA-01 · Caja principal".
QString stationLabel(const MyTerminal& terminal);

// The till's card-terminal provider, when it offers the pinpad.
struct StationPinpadProvider
{
    QString driver;
    QString nombre;
    QStringList servicios;
    friend bool operator==(const StationPinpadProvider&, const StationPinpadProvider&) = default;
};

// From the server's answer on this till's payment services; none for any other shape.
std::optional<StationPinpadProvider> pinpadProviderOf(const QJsonValue& answer);

} // namespace talmir
