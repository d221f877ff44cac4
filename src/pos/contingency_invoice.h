#pragma once

// The contingency invoice at checkout: when the fiscal printer certainly did not emit a sale's invoice,
// the cashier fills a pre-printed form by hand and records its numbers here, so that the sale is
// registered with that document. What the dialog says and checks lives here; the dialog only shows it.

#include "fiscal/contingency.h"
#include "fiscal/sale_emission.h"

#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::pos {

// Asks for the form of the sale with that provisional number; none for "Facturar después" or a closed
// dialog. The checkout awaits it; the application shows ContingencyInvoiceDialog, tests answer directly.
using ContingencyInvoicePrompt
    = std::function<QCoro::Task<std::optional<fiscal::ContingencyFormData>>(QString provisionalNumber)>;

// "hka_fiscal" and "factura_contingencia" are fiscal documents.
bool isFiscalDocumentType(const QString& type);
// The number of the first document of a fiscal type; none without one.
std::optional<QString> fiscalDocumentNumber(const QJsonArray& documents);
std::optional<QString> fiscalDocumentNumber(const QList<fiscal::EmittedDocument>& documents);

inline const QString kContingencyTitle = QStringLiteral("Factura de contingencia");
inline const QString kContingencyOfflineNote
    = QStringLiteral("Sin conexión con el servidor: escriba los números tal como vienen impresos en el formato. Se "
                     "verifican al subir la venta.");
inline const QString kContingencyNoRangeNote
    = QStringLiteral("La sucursal no tiene formatos de contingencia disponibles. Si usa uno, escriba sus números: la "
                     "venta queda registrada y señalada.");

// "La impresora fiscal no emitió la factura de la venta <number, else actual>. Llene un formato…".
QString contingencyIntro(const QString& provisionalNumber);

// What the cashier typed into a number field, digits only.
QString digitsOnly(const QString& text);

struct ContingencyFormEntry
{
    QString series;
    QString number;
    QString control;
    QString reason; // the chosen reason's key
};

struct ContingencyFormCheck
{
    std::optional<fiscal::ContingencyFormData> data;
    QString error; // shown inside the dialog; empty when the form is good
};

// Checks the form in order (series, number, control) and builds the result with the first range's
// control prefix and the machine's registration, when the state is known.
ContingencyFormCheck checkContingencyForm(
    const ContingencyFormEntry& entry, const std::optional<fiscal::FiscalMachineState>& state, const QDateTime& now);

} // namespace talmir::pos
