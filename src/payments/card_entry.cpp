/*
 * Decides how a card payment is taken at the checkout and turns it into a payment line, keeping no
 * state between calls. The set-up functions settle the terminal, whether it is charged from here
 * and which warnings to show; the code chosen by chosenTerminalCode() is expected in the CardSetup
 * the others read. The money then follows one of two paths: an answer from the terminal becomes a
 * line without further refusal, while a voucher copied by hand is checked first and may be
 * refused. Both convert bolívares to dollars with the panel's money data.
 */
#include "payments/card_entry.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/transcribed_vouchers.h"

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

const ActivePaymentMethod* terminalOf(const QList<ActivePaymentMethod>& terminals, const QString& code)
{
    // An empty code means nothing was chosen; callers treat null as no listed terminal.
    if (code.isEmpty())
        return nullptr;
    return findMethod(terminals, code);
}

// A description's parts joined, the terminal's label only when there is one.
QString withTerminal(QStringList parts, const QString& terminalLabel)
{
    if (!terminalLabel.isEmpty())
        parts << terminalLabel;
    return parts.join(u" | "_s);
}

} // namespace

QString cardTypeOfMethod(const QString& method)
{
    // Every code other than the credit one counts as debit, not only "TDD".
    return method == method_code::tdc ? CARD_CREDITO : CARD_DEBITO;
}

QString methodOfCardType(const QString& cardType)
{
    return cardType == CARD_CREDITO ? method_code::tdc : method_code::tdd;
}

QString chosenTerminalCode(const QList<ActivePaymentMethod>& posTerminals, const QString& chosen)
{
    if (posTerminals.isEmpty())
        return {};
    // A listed choice is kept even without a driver. With A lacking a driver and B having one,
    // choosing A gives A, while no choice or a code no longer listed gives B.
    if (terminalOf(posTerminals, chosen))
        return chosen;
    for (const auto& terminal : posTerminals) {
        if (!terminal.posDriver.isEmpty())
            return terminal.code;
    }
    return posTerminals.first().code;
}

QString terminalLabelOf(const QList<ActivePaymentMethod>& posTerminals, const QString& code)
{
    if (posTerminals.isEmpty())
        return {};
    if (const auto* terminal = terminalOf(posTerminals, code))
        return data::paymentMethodLabel(terminal->code, terminal->label);
    return u"Punto de venta"_s;
}

QString chosenDriver(const CardSetup& setup)
{
    // Empty both for an unlisted terminal and for one without a driver; either way the charge is
    // not integrated.
    const auto* terminal = terminalOf(setup.posTerminals, setup.chosenCode);
    return terminal ? terminal->posDriver : QString();
}

bool chargesIntegrated(const CardSetup& setup)
{
    const QString driver = chosenDriver(setup);
    return setup.canCharge && !driver.isEmpty() && providerOffers(setup.services, driver, payment_service::pinpad);
}

QStringList cardWarnings(const CardSetup& setup)
{
    QStringList warnings;
    // The account warning speaks of money coming in, so return mode leaves it out.
    if (setup.posTerminals.isEmpty()) {
        warnings << NO_TERMINALS_WARNING;
    } else if (const auto* terminal = terminalOf(setup.posTerminals, setup.chosenCode);
               terminal && !setup.returnMode && terminal->bankAccountId.isEmpty()) {
        warnings << u"El punto «%1» no tiene la cuenta donde abona: el cobro queda registrado, pero ese dinero no "
                    u"llega a ninguna cuenta de tesorería. Se asigna en el administrativo: Empresa → Tiendas → la "
                    u"tienda, pestaña «Cobros», «Puntos de venta de esta sucursal»."_s.arg(
                        data::paymentMethodLabel(terminal->code, terminal->label));
    }
    // Looks at all the branch's terminals, not just the chosen one: a single terminal with the
    // pinpad's driver is enough to silence this.
    if (const auto pinpad = pinpadProviderKey(setup.services); pinpad && setup.canCharge) {
        bool served = false;
        for (const auto& terminal : setup.posTerminals)
            served = served || terminal.posDriver == *pinpad;
        if (!served) {
            // The provider's key stands in when its details are absent.
            const QString name = setup.services.proveedor ? setup.services.proveedor->nombre : *pinpad;
            warnings << u"Esta caja tiene el pinpad de %1, pero la sucursal no tiene un punto de venta que cobre con "
                        u"él: se cobra en el equipo y se anota la referencia. Se crea en el administrativo: Empresa → "
                        u"Tiendas → la tienda, pestaña «Cobros», «Crear el punto del pinpad»."_s.arg(name);
        }
    }
    const QString driver = chosenDriver(setup);
    // The opposite mismatch: the chosen terminal has a driver but this till does not offer its
    // pinpad. It is checked on its own, so it can join the warnings above.
    if (!driver.isEmpty() && setup.canCharge && !providerOffers(setup.services, driver, payment_service::pinpad)) {
        warnings << u"Este punto cobra con el pinpad, pero esta caja no lo tiene activado: se cobra en el equipo y "
                    u"se anota la referencia. Se activa en el administrativo, en este orden: primero la sucursal "
                    u"(Empresa → Tiendas → la tienda, pestaña «Cobros», «Proveedor de pagos»: contratar el pinpad); "
                    u"después esta caja (pestaña «Cajas» de la sucursal, «Servicios de pago»: activar el pinpad). La "
                    u"caja lo toma sola al sincronizar."_s;
    }
    return warnings;
}

QString integratedChargeHelp(std::optional<double> amountBs, const PanelMoney& money)
{
    const auto due = bsDue(money);
    if (amountBs && bsBreaksLimit(*amountBs, money))
        return limitText(money);
    // The cent of tolerance keeps rounding from looking like a partial charge: with 100.00 due,
    // 60.00 reports 40.00 left, while 99.995 gets the general help. So does an amount that is
    // missing or zero, or an unknown balance.
    if (amountBs && due && *amountBs > 0 && *amountBs < *due - 0.01)
        return u"Cobro parcial. Quedarían %1 por cobrar."_s.arg(formatBs(roundCents(*due - *amountBs)));
    return u"Viene con el saldo pendiente. Cámbielo si el cliente pasa un monto menor."_s;
}

ApprovedCardLine approvedCardEntry(const QString& chosenMethod, double chargedBs, const CardChargeOutcome& outcome,
    const QString& terminalLabel, const QString& posTerminalCode, const PanelMoney& money)
{
    // What the terminal charged wins over the cashier's choice: "TDD" chosen and "credito"
    // answered gives a "TDC" line and the notice. An empty answer keeps the type of the chosen
    // method.
    const QString cardType = outcome.cardType.isEmpty() ? cardTypeOfMethod(chosenMethod) : outcome.cardType;
    const QString method = methodOfCardType(cardType);
    ApprovedCardLine approved;
    if (method != chosenMethod)
        approved.notice = u"El cliente pagó con tarjeta de %1. Se registra como %2 para que la factura declare el "
                          u"medio correcto."_s.arg(cardType, method);
    PaymentSubmission& line = approved.submission;
    line.method = method;
    // The caller must pass the amount really charged; outcome.chargedBs is not read here.
    line.amountUsd = usdForBs(chargedBs, money);
    const QString reference = outcome.reference.trimmed();
    // "N/A" appears only in the description; the reference field below stays empty when the
    // terminal gave none.
    line.details = withTerminal(
        { formatBs(chargedBs), u"Ref: "_s + (reference.isEmpty() ? u"N/A"_s : reference) }, terminalLabel);
    line.extra.cardType = cardType;
    line.extra.posTerminalCode = posTerminalCode;
    line.extra.referenceNumber = reference;
    // The exact bolívares and the journal row's id stay with the line, since a void needs the
    // amount exactly as charged and converting back from dollars could differ.
    line.extra.terminalChargeBs = chargedBs;
    line.extra.terminalChargeId = outcome.chargeId;
    return approved;
}

EntryResult manualCardEntry(const QString& method, const CardVoucherInput& input, const QString& terminalLabel,
    const QString& posTerminalCode, const PanelMoney& money)
{
    // The order of the checks sets what the cashier sees: no readable positive amount gives no
    // line and no error, then a missing rate refuses, then the first voucher error is returned
    // with its field.
    const auto bs = parseAmount(input.amountBs);
    if (!bs || *bs <= 0)
        return EntryResult::nothing();
    if (!knownRate(money.rate))
        return EntryResult::refused(NO_RATE);
    const auto checked = validateTranscribedVoucher(input.lote, input.referencia, input.ultimos4);
    if (const auto* error = std::get_if<FieldError>(&checked))
        return EntryResult::refused(error->error, error->campo);
    const auto& voucher = std::get<TranscribedCardVoucher>(checked);

    PaymentSubmission submission;
    submission.method = method;
    submission.amountUsd = usdForBs(*bs, money);
    QString details = describeTranscribedVoucher(voucher, formatBs(*bs), terminalLabel);
    // Without a terminal label the description can end in an empty part; the three characters cut
    // are that separator.
    if (terminalLabel.isEmpty() && details.endsWith(u" | "_s))
        details.chop(3);
    submission.details = details;
    submission.extra.cardType = cardTypeOfMethod(method);
    submission.extra.enteredBs = *bs;
    submission.extra.posTerminalCode = posTerminalCode;
    submission.extra.referenceNumber = voucher.referencia;
    submission.extra.batchNumber = voucher.lote;
    submission.extra.cardLast4 = voucher.ultimos4.value_or(QString());
    return EntryResult::line(submission);
}

QString cardDocError(const QString& document)
{
    // One digit anywhere is enough: "V-123" passes, "V-" or an empty text gets the message. Length
    // and format are not checked.
    for (const QChar c : document) {
        if (c >= u'0' && c <= u'9')
            return {};
    }
    return CARD_DOC_MISSING;
}

QString cardNatureText(const QString& cardType)
{
    // Shows only the type chosen beforehand; approvedCardEntry() corrects the line if the card
    // turns out to be of the other kind.
    return u"Tarjeta de %1 · la naturaleza real la define la tarjeta que pase el cliente"_s.arg(
        cardType == CARD_CREDITO ? u"crédito"_s : u"débito"_s);
}

QList<std::pair<QString, QString>> cardAccountTypes()
{
    // The first of each pair is the value a charge request carries in accountType, the second is
    // what the cashier reads; changing a first value changes what is sent.
    return { { u"corriente"_s, u"Corriente"_s }, { u"ahorro"_s, u"Ahorro"_s }, { u"especial"_s, u"Especial"_s } };
}

} // namespace talmir::payments
