#pragma once

// The fiscal printer's own X report, printed from the drawer's X report. The printing goes through the
// fiscal queue, which the application hands in; the drawer only decides whether to ask for it.

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::cash {

inline const QString IMPRESORA_FISCAL_NO_HABILITADA
    = QStringLiteral("La impresora fiscal no está habilitada en esta caja.");

struct FiscalPrinterTarget
{
    bool enabled = false;
    QString port;
};

// What the printer gave back: its report, or the message to show.
struct FiscalXPrint
{
    std::optional<QJsonObject> report;
    QString error;
};

struct FiscalXContext
{
    // The fiscal-printer settings read afresh; none when they cannot be read.
    std::function<std::optional<FiscalPrinterTarget>()> settings;
    // Prints the X report on the printer at that port and reads it back (the fiscal queue's call).
    std::function<QCoro::Task<FiscalXPrint>(QString port)> printFiscalX;
};

// Settings unreadable or not enabled: the message, without calling the printer. Otherwise the printer's
// answer; a failure of the call becomes its message.
QCoro::Task<FiscalXPrint> imprimirReporteXFiscal(FiscalXContext context);

} // namespace talmir::cash
