/*
 * Feeds typed amounts, references, documents, bank answers and terminal setups to the payment
 * functions and compares the resulting line, warning or refusal with exact Spanish texts and
 * figures. Qt Test runs a slot ending in _data first and then its namesake once per row, so the
 * cases live in the rows and the assertions in the slot they share. A form that can refuse answers
 * with a submission, with an error, or with neither when there is nothing to add. Dollar figures
 * come from bolívares or euros at the fixed rate below. The tests share only that rate, the small
 * builders and library constants, so none depends on another having run.
 */
#include "payments/card_entry.h"
#include "payments/mobile_change_rules.h"
#include "payments/mobile_payment_entry.h"
#include "payments/payment_panel_entries.h"
#include "payments/payments_list_rows.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;

namespace {

// Bolívares per dollar in these tests. Expected dollar figures are worked out from it, so changing
// it means recalculating them: 120 / 36.5 = 3.2877, and due(365) is exactly 10 dollars.
constexpr double kRate = 36.5;

// Builds the money still to collect from its bolívar amount, deriving the dollars from kRate so
// that both always agree. It carries no euro rate; a test that charges euros has to set eurRate
// itself.
PanelMoney due(double bs)
{
    return { bs / kRate, bs, kRate, std::nullopt, false };
}

// A card terminal as an active method. An empty driver stands for a terminal charged by hand, and
// an empty account for one whose takings go to no treasury account; the warning tests rely on
// both.
ActivePaymentMethod terminal(const QString& code, const QString& label, const QString& driver, const QString& account)
{
    ActivePaymentMethod m;
    m.code = code;
    m.label = label;
    m.kind = KIND_PUNTO_VENTA;
    m.posDriver = driver;
    m.bankAccountId = account;
    return m;
}

// A till whose provider is SiTef, with just the services given. An empty list keeps the provider
// but leaves it nothing to do, which is how the tests turn the pinpad off.
PaymentServices sitefWith(const QStringList& services)
{
    PaymentServices s;
    s.proveedor = PaymentProvider { u"sitef"_s, u"SiTef"_s };
    s.servicios = services;
    return s;
}

} // namespace

// What each method's form turns the cashier's typing into, and what it refuses.
class TestPaymentEntries : public QObject
{
    Q_OBJECT

private slots:
    void gridShowsWhatTheTillOffers()
    {
        // With no methods configured the grid falls back to a built-in set of eight, led by cash
        // in euros. Once methods are configured they replace that set: the Zelle and terminal pair
        // below leaves Zelle alone.
        QCOMPARE(gridMethods({}).size(), 8);
        QCOMPARE(gridMethods({}).first(), (GridMethod { u"EFECTIVO_EUR"_s, u"Efectivo (€)"_s }));
        ActivePaymentMethod zelle;
        zelle.code = u"ZELLE"_s;
        const QList<ActivePaymentMethod> methods { zelle, terminal(u"PV1"_s, u"Banesco"_s, u"sitef"_s, u"a"_s) };
        // Card terminals never appear; a method without a label takes its built-in one.
        QCOMPARE(gridMethods(methods), (QList<GridMethod> { { u"ZELLE"_s, u"Zelle"_s } }));
        // The second argument narrows the grid to the codes it lists: two of the eight built-in
        // methods remain.
        QCOMPARE(gridMethods({}, QStringList { u"PAGO_MOVIL"_s, u"TDD"_s }).size(), 2);

        // A charge box never offers credit, nor store credit the customer does not have.
        QCOMPARE(paymentEntryAllowedCodes(methods, { u"TDC"_s }, 0),
            (QStringList { u"EFECTIVO_EUR"_s, u"EFECTIVO_USD"_s, u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"TDD"_s,
                u"TRANSFERENCIA"_s, u"ZELLE"_s, u"PV1"_s }));
        // One cent of store credit is enough to offer it; with 0, as above, the code is absent.
        QVERIFY(paymentEntryAllowedCodes({}, {}, 0.01).contains(u"CREDITO_FAVOR"_s));
        QVERIFY(isCashMethod(u"EFECTIVO_USD"_s));
        // A kind, when given, outweighs the code: a dollar cash code with another kind is not
        // cash, and an unfamiliar code with the cash kind is. The code decides only when no kind
        // is passed.
        QVERIFY(!isCashMethod(u"EFECTIVO_USD"_s, u"otro"_s));
        QVERIFY(isCashMethod(u"DIVISAS"_s, u"efectivo"_s));
    }

    // Rows for a method that demands a reference, the last four card digits and an e-mail. Each
    // refusal breaks one field and leaves the rest valid, so the message can only come from that
    // field. An empty details column means that no line is expected.
    void configuredMethodChecks_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("last4");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("details");

        // A zero amount is not an error: the other fields are fine, yet the result holds neither a
        // message nor a submission.
        QTest::newRow("nothing to add") << u"0"_s << u"X"_s << u"1234"_s << u"a@b.c"_s << QString() << QString();
        // A single space counts as no reference, so the text is trimmed before it is checked. The
        // message names the method by its label, not its code.
        QTest::newRow("reference missing") << u"10"_s << u" "_s << u"1234"_s << u"a@b.c"_s
                                           << u"Falta la referencia del pago con Binance Pay."_s << QString();
        QTest::newRow("three card digits") << u"10"_s << u"R1"_s << u"123"_s << u"a@b.c"_s
                                           << u"Faltan los últimos 4 dígitos de la tarjeta."_s << QString();
        QTest::newRow("custom field missing") << u"10"_s << u"R1"_s << u"1234"_s << QString()
                                              << u"Falta \"Correo\" para este método de pago."_s << QString();
        QTest::newRow("all there") << u"10"_s << u"R1"_s << u"1234"_s << u"a@b.c"_s << QString()
                                   << u"$10,00 | Ref: R1 | Tarjeta ****1234 | Correo: a@b.c"_s;
    }

    void configuredMethodChecks()
    {
        QFETCH(QString, amount);
        QFETCH(QString, reference);
        QFETCH(QString, last4);
        QFETCH(QString, custom);
        QFETCH(QString, error);
        QFETCH(QString, details);
        ActivePaymentMethod binance;
        binance.code = u"BINANCE"_s;
        binance.label = u"Binance Pay"_s;
        binance.currency = u"USD"_s;
        binance.requiresReference = true;
        binance.requiresCardLast4 = true;
        // Correo is required and Nota is optional. Nota is never filled in by the rows, so the
        // accepted row also shows that an optional field may stay empty and is left out of the
        // details.
        binance.customFields = { { u"Correo"_s, true, u"email"_s }, { u"Nota"_s, false, QString() } };
        const EntryResult entry
            = configuredEntry(binance, { amount, reference, last4, { { u"Correo"_s, custom } } }, due(500));
        QCOMPARE(entry.error, error);
        // Keeps error and submission in step: a row with details must produce a line, and a row
        // without them must not, whether it was refused or had nothing to add.
        QCOMPARE(entry.submission.has_value(), !details.isEmpty());
        if (entry.submission) {
            QCOMPARE(entry.submission->details, details);
            // These two values are fixed here, not taken from the row, so a new accepted row must
            // also use 10 dollars and R1 or bring its own columns.
            QCOMPARE(entry.submission->amountUsd, 10.0);
            QCOMPARE(entry.submission->extra.referenceNumber, u"R1"_s);
        }
        // The asterisk marks a required field in its placeholder.
        QCOMPARE(customFieldPlaceholder(binance.customFields.first()), u"Correo *"_s);
    }

    void euroMethodsNeedTheEuroRate()
    {
        ActivePaymentMethod euros;
        euros.code = u"TRANSFERENCIA_EUR"_s;
        euros.currency = u"EUR"_s;
        // This object is reused through the test. Both refusals have to run before eurRate is set
        // below, since from then on the same inputs are accepted.
        PanelMoney money = due(365);
        QCOMPARE(configuredEntry(euros, { u"5"_s, {}, {}, {} }, money).error,
            u"Sin tasa EUR disponible — sincronice para cobrar en euros."_s);
        QCOMPARE(cashBillsEntry(u"EFECTIVO_EUR"_s, { { 10, {} } }, money).error,
            u"Sin tasa EUR disponible — sincronice para poder cobrar en euros."_s);
        money.eurRate = 40.25;
        const auto line = *configuredEntry(euros, { u"5"_s, {}, {}, {} }, money).submission;
        // Euros go to bolívares and then to dollars: 5 × 40.25 = 201.25, and 201.25 / 36.5 =
        // 5.5137. QCOMPARE tolerates only a minute relative difference between doubles, so the
        // function must itself round to four decimals.
        QCOMPARE(line.amountUsd, 5.5137);
        QCOMPARE(line.details, u"€ 5,00"_s);
        // What one euro cent is worth in dollars, on the same path: 0.01 × 40.25 / 36.5 = 0.01103,
        // rounded to 0.0110. A cent of the typed currency is therefore slightly more than a dollar
        // cent here.
        QCOMPARE(*line.extra.granoUsd, 0.011);
        const auto bills = *cashBillsEntry(u"EFECTIVO_EUR"_s, { { 10, u" AB12 "_s }, { 5, {} } }, money).submission;
        // The bills are added first and converted once: 10 + 5 = 15 euros, 15 × 40.25 / 36.5 =
        // 16.5411.
        QCOMPARE(bills.amountUsd, 16.5411);
        QCOMPARE(bills.details, u"€ 15,00 en efectivo"_s);
        // The bills stay with the line one by one, in the order given, and the text beside each is
        // trimmed: " AB12 " is kept as "AB12".
        QCOMPARE(bills.extra.bills, (QList<PaymentBill> { { 10, u"AB12"_s }, { 5, {} } }));
        // No bills means no line, even for a currency that needs no euro rate.
        QVERIFY(!cashBillsEntry(u"EFECTIVO_USD"_s, {}, money).submission);
    }

    // Both hand-written forms take references of 8 to 12 digits, and the rows sit at the edges: 7
    // and 13 are refused, 8 and 12 pass. Leading zeros count as digits and survive in the line, so
    // a reference has to remain text and not become a number.
    void handWrittenTransfers_data()
    {
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("details");
        QTest::newRow("mobile, 7 digits")
            << true << u"1234567"_s
            << u"La referencia de el pago móvil son al menos los últimos 8 dígitos (hasta "
               u"12), sin letras."_s
            << QString();
        QTest::newRow("mobile, 12 digits")
            << true << u"123456789012"_s << QString()
            << u"Bs. 120,00 | Ref: 123456789012 | Bco: 0134 | Tel: N/A | CI: V12345678"_s;
        QTest::newRow("transfer, 13 digits")
            << false << u"1234567890123"_s
            << u"La referencia de la transferencia son al menos los últimos 8 dígitos (hasta 12), sin letras."_s
            << QString();
        QTest::newRow("transfer, 8 digits") << false << u"00012345"_s << QString() << u"Bs. 120,00 | Ref: 00012345"_s;
    }

    void handWrittenTransfers()
    {
        QFETCH(bool, mobile);
        QFETCH(QString, reference);
        QFETCH(QString, error);
        QFETCH(QString, details);
        // The third field is the phone, left empty on purpose: the mobile line then says "Tel:
        // N/A" instead of refusing. The bank is cut to its code, 0134. A plain transfer takes the
        // same input but leaves bank, phone and document out of its details.
        const ManualTransferInput input { u"120"_s, reference, QString(), u"0134 - Banesco"_s, u"V12345678"_s };
        const EntryResult entry
            = mobile ? manualMobilePaymentEntry(input, due(365)) : manualTransferEntry(input, due(365));
        QCOMPARE(entry.error, error);
        // The submission is read only for rows that expect one; a refused row must keep its
        // details empty, because there is no submission behind it to open.
        if (!details.isEmpty()) {
            QCOMPARE(entry.submission->details, details);
            QCOMPARE(*entry.submission->extra.enteredBs, 120.0);
            QCOMPARE(entry.submission->extra.referenceNumber, reference);
            // 120 / 36.5 = 3.28767, stored as 3.2877. The typed 120 is kept next to it in
            // enteredBs, so the bolívares need not be recovered from the rounded dollars, which
            // would give 120.0011.
            QCOMPARE(entry.submission->amountUsd, 3.2877);
        }
    }

    // Rows for what must be right before the bank is asked about a payment. Mobile payments are
    // judged by phone and transfers by document; the field that does not apply stays empty in the
    // accepted rows, which shows that it is not demanded. The failing column is empty when the
    // check passes.
    void validationChecks_data()
    {
        QTest::addColumn<QString>("servicio");
        QTest::addColumn<QString>("telefono");
        QTest::addColumn<QString>("documento");
        QTest::addColumn<QString>("monto");
        QTest::addColumn<QString>("failing");
        const QString pm = SERVICIO_PAGO_MOVIL;
        const QString tr = SERVICIO_TRANSFERENCIA;
        QTest::newRow("phone of 10") << pm << u"0414123456"_s << QString() << u"120"_s
                                     << u"El teléfono de quien pagó son 11 dígitos: 04…"_s;
        QTest::newRow("phone of 11") << pm << u"04141234567"_s << QString() << u"120"_s << QString();
        // Eleven digits are not enough: 02121234567 has the right length but does not start with
        // 04.
        QTest::newRow("landline") << pm << u"02121234567"_s << QString() << u"120"_s
                                  << u"El teléfono de quien pagó son 11 dígitos: 04…"_s;
        QTest::newRow("J and 9 digits") << tr << QString() << u"J123456789"_s << u"120"_s << QString();
        QTest::newRow("J and 4 digits") << tr << QString() << u"J1234"_s << u"120"_s
                                        << u"La cédula o el RIF de quien pagó: letra y números."_s;
        QTest::newRow("no amount") << pm << u"04141234567"_s << QString() << QString() << u"Falta el monto en Bs."_s;
        // With 120 pending, 120.01 is still accepted and 120.02 is not: one cent of excess is
        // allowed. The two rows also show that the amount may be typed with a point or a comma.
        QTest::newRow("a cent over") << pm << u"04141234567"_s << QString() << u"120.01"_s << QString();
        QTest::newRow("two cents over") << pm << u"04141234567"_s << QString() << u"120,02"_s
                                        << u"Faltan Bs. 120,00: con este medio no se puede pagar de más."_s;
    }

    void validationChecks()
    {
        QFETCH(QString, servicio);
        QFETCH(QString, telefono);
        QFETCH(QString, documento);
        QFETCH(QString, monto);
        QFETCH(QString, failing);
        QCOMPARE(
            validationCheck(servicio, { u"12345678"_s, telefono, documento, BANK_LIST.first(), monto }, 120), failing);
        // The same row with a reference one digit short must always give the reference message,
        // even where the phone, document or amount is wrong too. This pins the order: the
        // reference is checked before the other fields, with a wording for each service.
        QCOMPARE(validationCheck(servicio, { u"1234567"_s, telefono, documento, BANK_LIST.first(), monto }, 120),
            servicio == SERVICIO_PAGO_MOVIL ? u"La referencia son al menos los últimos 8 dígitos (hasta 12)."_s
                                            : u"La referencia completa de la transferencia (de 8 a 12 dígitos)."_s);
    }

    void validatedPaymentBecomesALine()
    {
        const PanelMoney money = due(120);
        // The same one-cent margin applies once the bank has answered, this time to the amount it
        // confirmed. The line keeps 120.01 as it is and does not trim it to the 120 pending, so it
        // matches the validated payment.
        const auto accepted = validatedPaymentEntry(u"PAGO_MOVIL"_s, 120.01, u"val-1"_s, u"00123456"_s, 120, money);
        QCOMPARE(accepted.submission->details, u"Bs. 120,01 | Ref: 00123456 | Validado con SiTef"_s);
        QCOMPARE(accepted.submission->extra.paymentValidationId, u"val-1"_s);
        QCOMPARE(*accepted.submission->extra.enteredBs, 120.01);
        QCOMPARE(validatedPaymentEntry(u"PAGO_MOVIL"_s, 120.02, u"val-2"_s, u"1"_s, 120, money).error,
            u"Ese pago es de Bs. 120,02 y faltan Bs. 120,00: con este medio no se puede pagar de más."_s);

        // No answer from the bank gives a warning that invites a retry, whereas a refusal is not a
        // warning and gets no such invitation. The parentheses carry the bank's own text if there
        // is one, as in the second case, and otherwise its code, as here.
        PaymentValidation silent;
        silent.mensaje = u"El banco no respondió."_s;
        silent.estado = ESTADO_SIN_RESPUESTA;
        silent.codigo = u"05"_s;
        const ValidationAlert alert = validationAlert(silent, true);
        QVERIFY(alert.warning);
        QCOMPARE(alert.text,
            u"El banco no respondió. (SiTef: 05) Puede reintentar: no se consulta dos veces el mismo pago."_s);
        PaymentValidation refused;
        refused.mensaje = u"No aparece."_s;
        refused.textoDelBanco = u"NO EXISTE"_s;
        QCOMPARE(validationAlert(refused, false).text, u"No aparece. (SiTef: NO EXISTE)"_s);
        QVERIFY(!validationAlert(refused, false).warning);

        // The same payment asked again has the same fingerprint, whatever the order it was typed in.
        const ValidationFields fields { u"12-34-5678"_s, u"04141234567"_s, QString(), u"0105 - Mercantil"_s,
            u"50,5"_s };
        const ValidationRequest request = validationRequestOf(SERVICIO_PAGO_MOVIL, u"PAGO_MOVIL"_s, fields);
        QCOMPARE(request.referencia, u"12345678"_s);
        QCOMPARE(request.monto, 50.5);
        // An empty document becomes a null one, and the fingerprint below has no entry for it at
        // all. The bank is reduced to 0105 and the dashes leave the reference, so differences in
        // formatting do not make a second payment of it.
        QVERIFY(request.documento.isNull());
        QCOMPARE(validationFingerprint(request),
            u"{\"bancoDelCliente\":\"0105\",\"monto\":50.5,\"referencia\":\"12345678\",\"telefono\":\"04141234567\"}"_s);

        // Validated payments not yet on a sale. Payment a matches the method; b names no method
        // but belongs to the same service, so it is offered too; c is of another service; d
        // matches but its id is in the list of those to skip.
        QList<UnusedPayment> unused { { u"a"_s, u"pago_movil"_s, u"PAGO_MOVIL"_s, 10, u"1"_s, {}, {} },
            { u"b"_s, u"pago_movil"_s, QString(), 20, u"2"_s, {}, u"2025-03-15T18:05:00Z"_s },
            { u"c"_s, u"transferencia"_s, QString(), 30, u"3"_s, {}, {} },
            { u"d"_s, u"pago_movil"_s, u"PAGO_MOVIL"_s, 40, u"4"_s, {}, {} } };
        const auto offered = offeredUnusedPayments(unused, u"PAGO_MOVIL"_s, SERVICIO_PAGO_MOVIL, { u"d"_s });
        QCOMPARE(offered.size(), 2);
        // Payment b, second because the order is kept. Its time is stored in UTC and shown in the
        // given zone: 18:05 less four hours is 14:05 in Caracas, written 02:05 p. m. Reading it in
        // the machine's own zone would make the text vary.
        QCOMPARE(unusedPaymentText(offered.at(1), QTimeZone("America/Caracas")), u"Bs. 20,00 · ref. 2 · 02:05 p. m."_s);
    }

    // Cleaning a document as it is typed: letters become capitals, and dots and dashes go. A
    // letter is kept only in first place, so 12V34 loses its V. Whatever is over the limit is cut
    // off, at eleven characters with a letter and ten without, which is ten digits in both cases.
    void documentsKeepWhatTheyMayHold_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("lower case and dashes") << u"v-12.345.678"_s << u"V12345678"_s;
        QTest::newRow("a letter inside") << u"12V34"_s << u"1234"_s;
        QTest::newRow("eleven with a letter") << u"J1234567890123"_s << u"J1234567890"_s;
        QTest::newRow("ten without") << u"1234567890123"_s << u"1234567890"_s;
    }

    void documentsKeepWhatTheyMayHold()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(keepDocumentChars(typed), kept);
    }

    void cardTerminalAndWarnings()
    {
        const QList<ActivePaymentMethod> terminals { terminal(u"PV1"_s, u"Mercantil"_s, QString(), u"acc"_s),
            terminal(u"PV2"_s, u"Banesco pinpad"_s, u"sitef"_s, QString()) };
        // PV2 is preselected although it comes second; it is the one with a driver. A choice that
        // still exists is respected, while a code no longer in the list falls back to the same
        // default instead of leaving nothing chosen.
        QCOMPARE(chosenTerminalCode(terminals), u"PV2"_s);
        QCOMPARE(chosenTerminalCode(terminals, u"PV1"_s), u"PV1"_s);
        QCOMPARE(chosenTerminalCode(terminals, u"GONE"_s), u"PV2"_s);
        // An unknown code still gets a generic label as long as there are terminals; with none at
        // all the label is empty, which lets the card details leave it out.
        QCOMPARE(terminalLabelOf(terminals, u"GONE"_s), u"Punto de venta"_s);
        QCOMPARE(terminalLabelOf({}, u"PV1"_s), QString());

        // The setup is changed step by step, so the order of the checks matters: returnMode is
        // still on when the services are emptied. The pinpad warning thus appears even in a
        // refund, where the one about the account is silent.
        CardSetup setup { terminals, u"PV2"_s, sitefWith({ u"pinpad"_s }), true, false };
        QVERIFY(chargesIntegrated(setup));
        QCOMPARE(cardWarnings(setup),
            QStringList {
                u"El punto «Banesco pinpad» no tiene la cuenta donde abona: el cobro queda registrado, pero "
                u"ese dinero no llega a ninguna cuenta de tesorería. Se asigna en el administrativo: Empresa → "
                u"Tiendas → la tienda, pestaña «Cobros», «Puntos de venta de esta sucursal»."_s });
        // In a refund the missing account says nothing; without the pinpad service the terminal is manual.
        setup.returnMode = true;
        QVERIFY(cardWarnings(setup).isEmpty());
        setup.services = sitefWith({});
        QVERIFY(!chargesIntegrated(setup));
        QVERIFY(
            cardWarnings(setup).first().startsWith(u"Este punto cobra con el pinpad, pero esta caja no lo tiene"_s));
        // The till has the pinpad but no terminal of the branch charges with it.
        setup = { { terminals.first() }, u"PV1"_s, sitefWith({ u"pinpad"_s }), true, false };
        QVERIFY(cardWarnings(setup).first().startsWith(u"Esta caja tiene el pinpad de SiTef, pero la sucursal"_s));
        // Without terminals the fixed warning is the only one; the missing provider adds nothing
        // to it.
        setup = { {}, {}, {}, false, false };
        QCOMPARE(cardWarnings(setup), QStringList { NO_TERMINALS_WARNING });
    }

    // What the cashier reads under the amount, with Bs. 365 pending. 364.99 counts as the full
    // balance, so a cent short is not announced as a partial charge. 365.01 is refused: the cent
    // of excess that a validated payment may have is not granted to a charge still to be made.
    void integratedChargeHelp_data()
    {
        QTest::addColumn<std::optional<double>>("amount");
        QTest::addColumn<QString>("help");
        QTest::newRow("all of it") << std::optional(365.0)
                                   << u"Viene con el saldo pendiente. Cámbielo si el cliente pasa un monto menor."_s;
        QTest::newRow("part") << std::optional(300.0) << u"Cobro parcial. Quedarían Bs. 65,00 por cobrar."_s;
        QTest::newRow("a cent short") << std::optional(364.99)
                                      << u"Viene con el saldo pendiente. Cámbielo si el cliente pasa un monto menor."_s;
        QTest::newRow("over") << std::optional(365.01)
                              << u"Falta cobrar Bs. 365,00: con este medio no se cobra más que eso."_s;
    }

    void integratedChargeHelp()
    {
        QFETCH(std::optional<double>, amount);
        QFETCH(QString, help);
        // The namespace is needed: inside the class the plain name finds this slot, which hides
        // the function under test.
        QCOMPARE(payments::integratedChargeHelp(amount, due(365)), help);
    }

    void cardLines()
    {
        // A debit chosen, a credit card passed: recorded as credit, and the cashier is told.
        const ApprovedCardLine approved = approvedCardEntry(
            u"TDD"_s, 120, { true, u"credito"_s, u"ch-1"_s, {}, u"101"_s }, u"Banesco pinpad"_s, u"PV2"_s, due(365));
        QCOMPARE(approved.submission.method, u"TDC"_s);
        QCOMPARE(approved.notice,
            u"El cliente pagó con tarjeta de credito. Se registra como TDC para que la factura declare el medio correcto."_s);
        QCOMPARE(approved.submission.details, u"Bs. 120,00 | Ref: 101 | Banesco pinpad"_s);
        // An approved charge goes into terminalChargeBs and leaves enteredBs unset, which keeps
        // what the terminal really charged apart from an amount typed by hand.
        QCOMPARE(*approved.submission.extra.terminalChargeBs, 120.0);
        QCOMPARE(approved.submission.extra.terminalChargeId, u"ch-1"_s);
        QVERIFY(!approved.submission.extra.enteredBs);
        // If the terminal does not say what kind of card it was, there is no notice to give.
        QVERIFY(approvedCardEntry(u"TDD"_s, 10, { true, {}, u"ch"_s, {}, {} }, {}, {}, due(365)).notice.isEmpty());

        // A wireless terminal's voucher, without terminals: no terminal code and no label in the details.
        const EntryResult manual = manualCardEntry(u"TDD"_s, { u"120"_s, u"15"_s, u"4321"_s, {} }, {}, {}, due(365));
        QCOMPARE(manual.submission->details, u"Bs. 120,00 | Lote: 15 | Ref: 4321"_s);
        QCOMPARE(manual.submission->extra.posTerminalCode, QString());
        // With no terminal to report the card's nature, it follows from the method chosen: TDD is
        // recorded as debito.
        QCOMPARE(manual.submission->extra.cardType, u"debito"_s);
        QCOMPARE(manual.submission->extra.batchNumber, u"15"_s);
        const EntryResult bad = manualCardEntry(u"TDC"_s, { u"120"_s, u"15"_s, u"432"_s, {} }, {}, {}, due(365));
        // The error comes with the name of the field at fault. The voucher's reference 432 is one
        // digit short of the 4321 accepted above.
        QCOMPARE(bad.field, u"referencia"_s);
        // A letter and a dash without digits count as no document at all, not as a badly written
        // one.
        QCOMPARE(cardDocError(u"V-"_s), CARD_DOC_MISSING);
        QCOMPARE(cardNatureText(u"credito"_s),
            u"Tarjeta de crédito · la naturaleza real la define la tarjeta que pase el cliente"_s);
    }

    void refundInDollarBills()
    {
        // 45.80 to refund; the drawer has two 20s, a 5 and no 1s.
        const QMap<double, qint64> stock { { 20, 2 }, { 5, 1 } };
        RefundBillsView view = refundBillsView(45.80, stock, {});
        // Bills cover whole dollars only: of 45.80, two 20s and a 5 make 45, and the 80 cents are
        // no shortfall because no bill could pay them.
        QCOMPARE(view.suggestionText, u"Sugerido: 2×$20 + 1×$5 = $45"_s);
        QVERIFY(view.shortfallText.isEmpty());
        QCOMPARE(view.buttons.at(0).note, u"0 en caja"_s); // $1
        QCOMPARE(view.buttons.at(4).note, u"2 en caja"_s); // $20
        QCOMPARE(view.buttons.at(5).note, u"0 en caja"_s); // $50
        // With both 20s picked the drawer has none left to offer, and 45.80 − 40 leaves 5.80. The
        // suggestion disappears as soon as picking has begun.
        view = refundBillsView(45.80, stock, { { 20, {} }, { 20, {} } });
        QCOMPARE(view.buttons.at(4).note, u"0 en caja"_s);
        QVERIFY(view.buttons.at(2).enabled); // a $5 still fits in the 5.80 left
        QVERIFY(view.suggestionText.isEmpty());
        // The drawer's smallest bill is a 5, which is in stock but larger than 4.50, so its note
        // says it exceeds instead of giving the count. Four whole dollars could have gone out in
        // bills and none can, hence the shortfall text.
        view = refundBillsView(4.50, stock, {});
        QCOMPARE(view.buttons.at(2).note, u"excede"_s);
        QCOMPARE(view.shortfallText,
            u"Con los billetes que hay se arman $0.00 de los $4.00 que se podrían entregar en dólares. El resto va en "
            u"bolívares."_s);
    }

    // An empty status means that the change may go out. The rows also fix the order of the checks:
    // connection trouble is reported although phone and document are empty, and a zero amount is
    // reported before either of them.
    void changeCanGoOutWhenTheFormIsComplete_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::addColumn<QString>("conexion");
        QTest::addColumn<QString>("telefono");
        QTest::addColumn<QString>("documento");
        QTest::addColumn<double>("monto");
        QTest::addColumn<QString>("status");
        // Change given by hand asks for nothing here: no connection, phone, document or amount
        // stops it.
        QTest::newRow("manual") << MODO_MANUAL << CONEXION_SIN << QString() << QString() << 0.0 << QString();
        QTest::newRow("testing") << MODO_PROVEEDOR << CONEXION_PROBANDO << QString() << QString() << 50.0
                                 << u"Probando la conexión con el servidor…"_s;
        QTest::newRow("offline") << MODO_PROVEEDOR << CONEXION_SIN << QString() << QString() << 50.0
                                 << u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar."_s;
        QTest::newRow("nothing to send") << MODO_PROVEEDOR << CONEXION_LISTA << QString() << QString() << 0.0
                                         << u"No hay vuelto que mandar."_s;
        QTest::newRow("phone") << MODO_PROVEEDOR << CONEXION_LISTA << u"0414123"_s << u"V123456"_s << 50.0
                               << u"Falta el teléfono del cliente: 11 dígitos, 04…"_s;
        QTest::newRow("document") << MODO_PROVEEDOR << CONEXION_LISTA << u"04141234567"_s << u"V12"_s << 50.0
                                  << u"Falta la cédula del cliente: letra y números."_s;
        QTest::newRow("ready") << MODO_PROVEEDOR << CONEXION_LISTA << u"04141234567"_s << u"V123456"_s << 50.0
                               << QString();
    }

    void changeCanGoOutWhenTheFormIsComplete()
    {
        QFETCH(QString, modo);
        QFETCH(QString, conexion);
        QFETCH(QString, telefono);
        QFETCH(QString, documento);
        QFETCH(double, monto);
        QFETCH(QString, status);
        VueltoData datos = nuevoVuelto(u"v-12.345.678"_s);
        // A new change form starts with a bank and the provider mode already set, and takes the
        // customer's document cleaned of dots and dashes. Only the phone is left to fill in.
        QCOMPARE(datos, (VueltoData { u"0102 - Banco de Venezuela"_s, u"V12345678"_s, MODO_PROVEEDOR, QString() }));
        datos = { BANK_LIST.first(), documento, modo, telefono };
        QCOMPARE(vueltoStatusText({ datos, std::nullopt, conexion, monto }), status);
    }

    // Refunds have no margin: with 100 to return, 100.01 is already refused. The reference is
    // demanded only for a transfer made by hand, with 8 to 12 digits; in provider mode it may be
    // empty.
    void refundChecks_data()
    {
        QTest::addColumn<QString>("monto");
        QTest::addColumn<QString>("modo");
        QTest::addColumn<QString>("referencia");
        QTest::addColumn<QString>("failing");
        QTest::newRow("all of it") << u"100.00"_s << MODO_PROVEEDOR << QString() << QString();
        QTest::newRow("a cent more") << u"100.01"_s << MODO_PROVEEDOR << QString()
                                     << u"Falta reembolsar Bs. 100,00: no se reembolsa más que eso."_s;
        QTest::newRow("empty") << QString() << MODO_PROVEEDOR << QString() << u"Falta el «Monto en Bs»."_s;
        QTest::newRow("by hand, short reference")
            << u"50"_s << MODO_MANUAL << u"1234567"_s
            << u"La «Referencia» de lo que transfirió la farmacia son de 8 a 12 dígitos."_s;
        QTest::newRow("by hand") << u"50"_s << MODO_MANUAL << u"12345678"_s << QString();
    }

    void refundChecks()
    {
        QFETCH(QString, monto);
        QFETCH(QString, modo);
        QFETCH(QString, referencia);
        QFETCH(QString, failing);
        const RefundFields fields { referencia, u"04241234567"_s, u"V12345678"_s, u"0105 - Mercantil"_s, monto, modo };
        QCOMPARE(refundCheck(fields, 100), failing);
        // Only the accepted manual row turns into a line here. Its details name the bank, phone
        // and document the money went to, and it carries no validation id because the provider
        // took no part.
        if (failing.isEmpty() && modo == MODO_MANUAL) {
            const PaymentSubmission line = manualRefundLine(fields, due(100));
            QCOMPARE(line.details,
                u"Bs. 50,00 | Ref: 12345678 | Reembolso al Bco: 0105 | Tel: 04241234567 | CI: V12345678"_s);
            QVERIFY(line.extra.paymentValidationId.isEmpty());
        }
    }

    void listRows()
    {
        PaymentLine bs;
        bs.id = 1;
        bs.methodLabel = u"Pago Móvil"_s;
        bs.amountUSD = 3.2877;
        bs.enteredBs = 120;
        bs.paymentValidationId = u"val-1"_s;
        // Starts as a copy of the mobile line, so whatever ties it to that payment must be
        // cleared: with the old enteredBs or validation id still there, the amount and lock text
        // would not be tested for a card alone.
        PaymentLine card = bs;
        card.id = 2;
        card.enteredBs.reset();
        card.paymentValidationId.clear();
        card.terminalChargeBs = 80;
        card.terminalChargeId = u"ch-1"_s;
        PaymentLine dollars;
        dollars.id = 3;
        dollars.isFx = true;
        dollars.amountUSD = 20;
        dollars.enteredBs = 730; // foreign lines show dollars whatever they carry
        const auto rows = paymentsListRows({ bs, card, dollars }, true, false);
        QCOMPARE(rows.at(0).amount, u"Bs. 120,00"_s);
        QCOMPARE(rows.at(1).amount, u"Bs. 80,00"_s);
        QCOMPARE(rows.at(2).amount, u"$20,00"_s);
        // A line backed by the provider, by a validation or by a terminal charge, is locked, and
        // the lock text tells which of the two it is. The dollar line has neither id, so it stays
        // unlocked and shows the IGTF chip instead.
        QVERIFY(rows.at(0).providerBadge && rows.at(0).locked);
        QCOMPARE(rows.at(0).badgeTip, BADGE_TIP_VALIDATED);
        QCOMPARE(rows.at(0).lockTip, LOCK_TIP_MOBILE);
        QCOMPARE(rows.at(1).lockTip, LOCK_TIP_CARD);
        QVERIFY(!rows.at(2).locked && rows.at(2).igtfChip);
        // The same lines seen as a refund: the mobile one is no longer locked though its
        // validation id is still there, its badge speaks of a refund sent, and the dollar line
        // loses its chip.
        const auto refund = paymentsListRows({ bs, dollars }, false, true);
        QVERIFY(!refund.at(0).locked && !refund.at(1).igtfChip);
        QCOMPARE(refund.at(0).badgeTip, BADGE_TIP_REFUND_SENT);
        // A card line shows what the terminal charged, not what was typed before the charge.
        PaymentLine retyped = card;
        retyped.enteredBs = 75;
        QCOMPARE(paymentsListRows({ retyped }, false, false).first().amount, u"Bs. 80,00"_s);
    }
};

// No window is opened, so a core application is enough. The moc include after it is needed because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPaymentEntries)
#include "test_payment_entries.moc"
