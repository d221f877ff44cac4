/*
 * Requests the printed X report only when the settings allow it, and folds refusals and standard
 * exceptions into the error text of the same result type.
 */
#include "cash/fiscal_x_print.h"

#include "core/chained_error.h"

namespace talmir::cash {

QCoro::Task<FiscalXPrint> imprimirReporteXFiscal(FiscalXContext context)
{
    std::optional<FiscalPrinterTarget> target;
    try {
        if (context.settings)
            target = context.settings();
    } catch (const std::exception&) {
        target.reset();
    }
    if (!target || !target->enabled || !context.printFiscalX)
        co_return FiscalXPrint { std::nullopt, IMPRESORA_FISCAL_NO_HABILITADA };

    const QString port = target->port;
    try {
        auto printed = co_await context.printFiscalX(port);
        // A result with neither report nor message gets a general one, so that the screen has
        // something to show.
        if (!printed.report && printed.error.isEmpty())
            printed.error = QStringLiteral("Error al imprimir el Reporte X");
        co_return printed;
    } catch (const ChainedError& error) {
        // Caught ahead of the general handler to use its own message() instead of what().
        co_return FiscalXPrint { std::nullopt, error.message() };
    } catch (const std::exception& error) {
        co_return FiscalXPrint { std::nullopt, QString::fromUtf8(error.what()) };
    }
}

} // namespace talmir::cash
