/*
 * Turns an invoice or a note into the ordered list of commands the fiscal printer takes. Both
 * builders write the customer first and the items next, then leave the closing to
 * paymentSectionCommands, whose payments or foreign total they fill in. Item prices, quantities,
 * discounts and written payment amounts pass through digitField, which throws on a value it cannot
 * write, so a caller gets a whole list or an exception, not part of a document. Nothing is kept
 * between calls. The IGTF configuration check stands apart: from two flags it tells whether a sale
 * can be printed as charged.
 */
#include "fiscal/fiscal_commands.h"

#include "core/money.h"
#include "fiscal/printer_text.h"

#include <algorithm>
#include <cmath>

namespace talmir::fiscal {

namespace {

// A right-aligned, zero-padded digit field: the value in the field's unit, rounded to the nearest
// integer. The printer has no sign and no room beyond the width, so such values are refused here
// instead of being printed as zeros or cut.
QString digitField(double value, double unitsPerValue, int width, const QString& what)
{
    // The field holds whole units with no decimal point: 12.5 at 100 units and width 10 is 1250,
    // written "0000001250".
    const double scaled = value * unitsPerValue;
    if (!std::isfinite(scaled))
        throw FiscalCommandError(QStringLiteral("No se puede imprimir: %1 no es un número válido.").arg(what));
    // Rounding comes before both range checks, so they judge the digits that would be written. A
    // residue of -0.004 Bs in hundredths becomes 0 and passes, while 99999999.996 in a width of 10
    // rounds up to eleven digits and is refused.
    const double rounded = std::floor(scaled + 0.5);
    if (rounded < 0)
        throw FiscalCommandError(QStringLiteral(
            "No se puede imprimir: %1 es menor que cero y la impresora fiscal no acepta valores negativos.")
                                     .arg(what));
    if (rounded >= std::pow(10.0, width))
        throw FiscalCommandError(
            QStringLiteral("No se puede imprimir: %1 no cabe en el campo de la impresora fiscal.").arg(what));
    return QString::number(static_cast<qint64>(rounded)).rightJustified(width, u'0');
}

// Unlike the amounts, a medium outside 1..24 does not throw: 0 is written "01" and 30 is written
// "24".
QString mediumField(int medium)
{
    return QString::number(std::clamp(medium, 1, 24)).rightJustified(2, u'0');
}

// The IGTF medium counts only within 1..19.
std::optional<int> igtfMediumOf(std::optional<double> medium)
{
    // A NaN has to stop here: both comparisons of the range test below are false for it, and it
    // would reach the conversion to int.
    if (!medium || !std::isfinite(*medium))
        return std::nullopt;
    // The range applies to the rounded value: 0.5 counts as medium 1 and 19.4 as 19, but 19.5
    // becomes 20 and is dropped.
    const double rounded = std::floor(*medium + 0.5);
    if (rounded < 1 || rounded > 19)
        return std::nullopt;
    return int(rounded);
}

// Layout: "2", two digits of medium, twelve digits of hundredths. Medium 2 with 150.25 Bs gives
// "202000000015025".
QString partial(int medium, double amountBs)
{
    return u'2' + mediumField(medium) + digitField(amountBs, 100, 12, QStringLiteral("el monto de un pago"));
}

// Carries no amount, so the amount of the payment that closes the document is neither written nor
// checked against a field width.
QString finalPayment(int medium)
{
    return u'1' + mediumField(medium);
}

// Every payment but the last as a partial, the last as the final; "101" when there is none.
void partialsAndFinal(QStringList& commands, const QList<FiscalPaymentEntry>& payments)
{
    if (payments.isEmpty()) {
        commands << QStringLiteral("101");
        return;
    }
    for (qsizetype i = 0; i + 1 < payments.size(); ++i)
        commands << partial(payments[i].medium, payments[i].amountBs);
    commands << finalPayment(payments.last().medium);
}

// Same layout as partial() with the medium fixed at 20.
QString divisaPartial(double amountBs)
{
    return QStringLiteral("220") + digitField(amountBs, 100, 12, QStringLiteral("el monto en divisas"));
}

// Price (10 digits, hundredths), quantity (8 digits, thousandths) and description are joined
// without separators, so the widths alone tell them apart and the text must come last. A quantity
// of 1.5 is "00001500". The caller puts the class mark in front.
QString itemBody(const FiscalLine& line, double unitBs)
{
    const QString description = itemDescription(line);
    return digitField(baseWithoutVat(unitBs, line.vatRate), 100, 10,
               QStringLiteral("el precio del artículo «%1»").arg(description))
        + digitField(line.quantity, 1000, 8, QStringLiteral("la cantidad del artículo «%1»").arg(description))
        + description;
}

// Invoices and notes write the same three classes with different marks: an invoice line starts
// with "!", a double quote or a space, a note line carries 1, 2 or 0. The space of an exempt line
// is part of the command, so the finished text must not be trimmed.
QString invoiceClassMark(double vatRate)
{
    switch (vatClassOf(vatRate)) {
    case VatClass::General:
        return QStringLiteral("!");
    case VatClass::Reduced:
        return QStringLiteral("\"");
    case VatClass::Exempt:
        break;
    }
    return QStringLiteral(" ");
}

QString noteClassDigit(double vatRate)
{
    switch (vatClassOf(vatRate)) {
    case VatClass::General:
        return QStringLiteral("1");
    case VatClass::Reduced:
        return QStringLiteral("2");
    case VatClass::Exempt:
        break;
    }
    return QStringLiteral("0");
}

bool isCounterSale(const QString& cleanedDoc)
{
    return cleanedDoc.isEmpty() || cleanedDoc == u"MOSTRADOR";
}

// Builds up to three header lines: control number with till, address, and the reference in
// dollars. A blank part is skipped rather than sent empty.
QStringList invoiceHeader(const InvoiceCommandRequest& request, double subtotalBs)
{
    const double rate = request.exchangeRateUsdBs;
    QStringList lines;
    QStringList first;
    if (!request.provisional.trimmed().isEmpty())
        first << cleanPrinterText(QStringLiteral("NRO DE CONTROL: ") + request.provisional);
    if (!request.terminalCode.trimmed().isEmpty())
        first << cleanPrinterText(QStringLiteral("CAJA: ") + request.terminalCode);
    if (!first.isEmpty())
        lines << first.join(QStringLiteral(" | "));
    if (!request.customer.address.trimmed().isEmpty())
        lines << cleanPrinterText(QStringLiteral("DIR: ") + request.customer.address);
    // The reference includes the IGTF: a subtotal of 1000 Bs plus 30 Bs at a rate of 40 is 25.75.
    // A rate of zero or less gives 0, which avoids the division and drops the line.
    const double referenceUsd = rate > 0 ? roundCents((subtotalBs + request.igtfBs) / rate) : 0.0;
    if (referenceUsd > 0) {
        QString text = QStringLiteral("REF USD: $ ") + toFixedText(referenceUsd, 2);
        if (rate > 0)
            text += QStringLiteral(" @ BS ") + toFixedText(rate, 2);
        lines << cleanPrinterText(text);
    }
    QStringList commands;
    // Numbers follow the position, not the kind of line: with no control number and no till, the
    // address takes "i01".
    for (qsizetype i = 0; i < lines.size() && i < 3; ++i)
        commands << QStringLiteral("i0%1").arg(i + 1) + lines[i];
    return commands;
}

} // namespace

QStringList paymentSectionCommands(const PaymentSectionInput& input)
{
    QStringList commands { QStringLiteral("3") };
    QList<FiscalPaymentEntry> paid;
    // Amounts up to half a céntimo are dropped before anything else, so they can neither appear as
    // a partial nor be picked as the last payment that closes the document.
    for (const FiscalPaymentEntry& p : input.payments) {
        if (p.amountBs > 0.005)
            paid.append(p);
    }
    // Without IGTF the foreign flag plays no part: each payment keeps its medium and the section
    // ends without "199".
    if (!input.igtfEnabled) {
        partialsAndFinal(commands, paid);
        return commands;
    }

    const std::optional<int> igtfMedium = igtfMediumOf(input.igtfMedium);
    if (!paid.isEmpty()) {
        QList<FiscalPaymentEntry> national;
        double foreignSum = 0;
        bool anyForeign = false;
        for (const FiscalPaymentEntry& p : paid) {
            if (p.foreign) {
                anyForeign = true;
                foreignSum += p.amountBs;
            } else {
                national.append(p);
            }
        }
        if (!anyForeign) {
            partialsAndFinal(commands, paid);
        } else {
            const double fx = roundCents(foreignSum);
            const auto aplicada = input.divisaAplicadaBs;
            // The given applied amount counts only when it is positive and no larger than the
            // foreign money paid; otherwise the foreign money is capped at the document. With 1200
            // Bs paid in foreign money on a document of 1000, 500 given applies 500, while 1300
            // given, or none, applies 1000.
            const double applied
                = aplicada && *aplicada > 0 && *aplicada <= fx ? roundCents(*aplicada) : std::min(fx, input.documentBs);
            commands << divisaPartial(applied);
            if (igtfMedium) {
                // National payments are cut to what the foreign part left, so the partials do not
                // add up to more than the document. For 1000 Bs with 600 applied, payments of 300
                // and 200 are written as 300 and 100.
                double remaining = roundCents(std::max(0.0, input.documentBs - applied));
                for (const FiscalPaymentEntry& p : national) {
                    const double take = std::min(p.amountBs, remaining);
                    if (take > 0.005) {
                        commands << partial(p.medium, take);
                        remaining = roundCents(remaining - take);
                    }
                }
                // The IGTF medium closes the document here, which is why the national payments
                // above are all partials, the last one included.
                commands << finalPayment(*igtfMedium);
            } else {
                partialsAndFinal(commands, national);
            }
        }
    } else {
        // No payment list to work from: the foreign part comes from a total. An amount fixed in
        // bolívares wins over dollars times rate, so 750 fixed is used even if 20 dollars at 40
        // would give 800.
        const double anchored = input.divisaBsAnclada && *input.divisaBsAnclada > 0 ? *input.divisaBsAnclada : 0.0;
        if (input.fxPaidUsd > 0 || anchored > 0) {
            const double v
                = anchored > 0 ? roundCents(anchored) : roundCents(input.fxPaidUsd * input.exchangeRateUsdBs);
            const double x = std::min(v, input.documentBs);
            commands << divisaPartial(x);
            // What the foreign part does not cover goes to medium 1 only when an IGTF medium will
            // close: 1000 Bs with 600 foreign writes a partial of 400. Without that medium, "101"
            // closes and needs no amount.
            const double rest = igtfMedium ? roundCents(std::max(0.0, input.documentBs - x)) : 0.0;
            if (rest > 0.005)
                commands << partial(1, rest);
            commands << (igtfMedium ? finalPayment(*igtfMedium) : QStringLiteral("101"));
        } else {
            commands << QStringLiteral("101");
        }
    }
    commands << QStringLiteral("199");
    return commands;
}

int nationalMedium(const FiscalPaymentInput& payment)
{
    const int medium = fiscalMediumForPayment(payment);
    return medium >= kDivisaMedium ? 2 : medium;
}

// An anonymous counter sale sends neither "iR*" nor "iS*", whatever name the request holds. A note
// differs: it fills both in.
QStringList buildInvoiceCommands(const InvoiceCommandRequest& request)
{
    const double rate = request.exchangeRateUsdBs;
    QStringList commands;

    const QString doc = cleanDocumentId(request.customer.doc);
    if (!isCounterSale(doc)) {
        commands << QStringLiteral("iR*") + doc;
        if (!request.customer.name.trimmed().isEmpty())
            commands << QStringLiteral("iS*") + cleanPrinterText(request.customer.name).left(30);
    }

    // The same subtotal feeds the dollar reference and the payment section, so the header and the
    // closing speak of one amount.
    const DocumentTotalsBs totals = documentTotalsBs(request.lines, rate);
    commands << invoiceHeader(request, totals.subtotalBs);

    for (const FiscalLine& line : request.lines) {
        // An invoice line is printed at its list price and the discount follows as a command of
        // its own, with its label right after it. A discount under 0.01 Bs leaves out both.
        const ListPriceAndDiscountBs list = listPriceAndDiscountBs(line, rate);
        commands << invoiceClassMark(line.vatRate) + itemBody(line, list.listaUnitBs);
        if (list.descuentoBs >= 0.01) {
            commands << QStringLiteral("q-")
                    + digitField(list.descuentoBs, 100, 9,
                        QStringLiteral("el descuento del artículo «%1»").arg(itemDescription(line)));
            QString label = line.discountLabel.trimmed();
            if (label.isEmpty())
                label = QStringLiteral("DESCUENTO ") + percentText(line.discount);
            commands << u'@' + cleanPrinterText(label, 40);
        }
    }

    PaymentSectionInput section;
    section.igtfEnabled = request.igtfEnabled;
    section.documentBs = totals.subtotalBs;
    section.igtfMedium = request.igtfMedium;
    // When foreign money is to print as national, three inputs must change together: this total,
    // each payment's medium and its foreign flag. Leaving any one as it was could still put a
    // foreign medium or a foreign partial in the closing.
    section.fxPaidUsd = request.divisaComoNacional ? 0.0 : request.fxPaidUsd;
    section.exchangeRateUsdBs = rate;
    if (request.igtfBaseBs && *request.igtfBaseBs > 0)
        section.divisaAplicadaBs = request.igtfBaseBs;
    for (const FiscalPaymentInput& p : request.payments) {
        FiscalPaymentEntry entry;
        entry.medium = request.divisaComoNacional ? nationalMedium(p) : fiscalMediumForPayment(p);
        // For a national payment a recorded bolívar amount wins even when it is 0; dollars times
        // rate serves only when none was recorded.
        if (p.isFx)
            entry.amountBs = usdToBs(p.amountUsd, rate);
        else
            entry.amountBs = p.amountBs ? *p.amountBs : p.amountUsd * rate;
        entry.foreign = request.divisaComoNacional ? false : p.isFx;
        section.payments.append(entry);
    }
    commands << paymentSectionCommands(section);
    return commands;
}

QStringList buildNoteCommands(const NoteCommandRequest& request)
{
    const double rate = request.exchangeRateUsdBs;
    QStringList commands;

    // Keeps the digits and fits them to twelve: "A-00123" becomes "000000000123", and a longer
    // number loses its leading digits.
    QString number;
    for (const QChar c : request.reference.affectedInvoiceNumber) {
        if (c >= u'0' && c <= u'9')
            number.append(c);
    }
    commands << QStringLiteral("iF*") + number.rightJustified(12, u'0').right(12);

    // Spaces and colons are dropped, so a time following the date runs on from it and is cut off
    // by the limit of ten characters.
    QString date;
    for (const QChar c : request.reference.affectedInvoiceDate) {
        if ((c >= u'0' && c <= u'9') || c == u'/')
            date.append(c);
    }
    commands << QStringLiteral("iD*") + date.left(10);
    commands << QStringLiteral("iI*") + cleanDocumentId(request.reference.affectedMachineSerial);

    // A note always names a customer.
    const QString doc = cleanDocumentId(request.customer.doc);
    commands << QStringLiteral("iR*") + (isCounterSale(doc) ? QStringLiteral("V-00000000") : doc);
    // The second trim removes a space that the cut at 30 characters may leave at the end.
    const QString name = request.customer.name.trimmed().isEmpty()
        ? QStringLiteral("CONSUMIDOR FINAL")
        : cleanPrinterText(request.customer.name).left(30).trimmed();
    commands << QStringLiteral("iS*") + name;

    const QString prefix = request.kind == NoteKind::Credit ? QStringLiteral("d") : QStringLiteral("`");
    for (const FiscalLine& line : request.lines) {
        // A note has no discount command, so the price already has it taken off: 10 dollars less
        // 10% at a rate of 40 is 360 Bs before the VAT is removed.
        const double unitBs = line.unitPrice * (1 - line.discount) * rate;
        commands << prefix + noteClassDigit(line.vatRate) + itemBody(line, unitBs);
    }

    // The payment list stays empty, so with IGTF on the closing is worked out from the foreign
    // total, and with it off it is just "3" and "101".
    PaymentSectionInput section;
    section.igtfEnabled = request.igtfEnabled;
    section.documentBs = noteTotalsBs(request.lines, rate).subtotalBs;
    section.igtfMedium = request.igtfMedium;
    section.fxPaidUsd = request.fxPaidUsd;
    section.exchangeRateUsdBs = rate;
    section.divisaBsAnclada = request.divisaBs;
    commands << paymentSectionCommands(section);
    return commands;
}

IgtfConfigurationCheck checkIgtfConfiguration(bool cobroIgtf, bool maquinaIgtf)
{
    // Only this one of the four combinations is refused. Charged on a machine with IGTF closes
    // normally, not charged on such a machine turns foreign media into national ones, and with
    // neither both flags stay false.
    if (cobroIgtf && !maquinaIgtf) {
        IgtfConfigurationCheck refused;
        refused.ok = false;
        refused.message = QStringLiteral(
            "La venta cobró IGTF y la impresora no está configurada para IGTF: la factura saldría sin él. Soporte "
            "técnico lo activa con Ctrl+Alt+I → «Impresora fiscal» → «3 · IGTF» → «Configurar la máquina para "
            "IGTF», después de un Reporte Z y antes de la primera venta del día.");
        return refused;
    }
    IgtfConfigurationCheck check;
    check.ok = true;
    check.cierreIgtf = maquinaIgtf;
    check.divisaComoNacional = !cobroIgtf && maquinaIgtf;
    return check;
}

} // namespace talmir::fiscal
