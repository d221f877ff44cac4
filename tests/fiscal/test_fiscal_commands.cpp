/*
 * Compares, text by text, the commands built for invoices, notes and their payment closing. A
 * request goes through amounts in bolívares without VAT, fixed-width digit fields and cleaned
 * upper-case text, and ends in the payment section, which is also tested by itself. igtfInvoice()
 * and note() supply base requests that tests copy and alter in a few fields. Documents that don't
 * fit the printer's fields throw FiscalCommandError and yield no commands. The last test covers
 * the check that decides, before building, whether to close with IGTF and how foreign payments are
 * treated.
 */
#include "fiscal/fiscal_commands.h"

#include <QtTest>

#include <cmath>

using namespace talmir::fiscal;

// Needed to carry these structs through the test tables as QVariant; the macro has to stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(PaymentSectionInput)
Q_DECLARE_METATYPE(InvoiceCommandRequest)
Q_DECLARE_METATYPE(NoteCommandRequest)

namespace {

// The unit price includes VAT, while the command prints it without: 11.60 at 0.16 comes out as
// 10.00. The discount is a fraction, so 0.25 means 25 %.
FiscalLine item(const QString& name, double unitPrice, double quantity, double vatRate, double discount = 0,
    const QString& discountLabel = {})
{
    FiscalLine l;
    l.name = name;
    l.unitPrice = unitPrice;
    l.quantity = quantity;
    l.vatRate = vatRate;
    l.discount = discount;
    l.discountLabel = discountLabel;
    return l;
}

// Without amountBs the dollars are converted at the request's rate: 5 at 36.5 gives 182.50.
// Without a medium it follows from the method.
FiscalPaymentInput pay(const QString& method, double amountUsd, bool isFx, std::optional<double> amountBs = {},
    std::optional<double> medium = {})
{
    FiscalPaymentInput p;
    p.method = method;
    p.amountUsd = amountUsd;
    p.isFx = isFx;
    p.amountBs = amountBs;
    p.fiscalMedium = medium;
    return p;
}

// One 10 USD general item at 36.5: 314.66 base + 50.35 VAT = 365.01 Bs.
InvoiceCommandRequest igtfInvoice()
{
    InvoiceCommandRequest r;
    r.lines = { item(QStringLiteral("Termómetro digital"), 10, 1, 0.16) };
    r.exchangeRateUsdBs = 36.5;
    r.customer.doc = QStringLiteral("MOSTRADOR");
    r.provisional = QStringLiteral("7");
    r.igtfEnabled = true;
    r.igtfMedium = 5;
    r.igtfBs = 5.48;
    r.igtfBaseBs = 182.50;
    r.fxPaidUsd = 5;
    // The mobile payment says 190.00 Bs, more than the 182.51 left after the dollars, so the tests
    // can tell a payment printed as given from one cut to the rest.
    r.payments = { pay(QStringLiteral("ZELLE"), 5, true), pay(QStringLiteral("PAGO_MOVIL"), 5.2055, false, 190.0) };
    return r;
}

NoteCommandRequest note(NoteKind kind)
{
    NoteCommandRequest r;
    r.kind = kind;
    r.reference = { QStringLiteral("123"), QStringLiteral("05/01/2024"), QStringLiteral("z1b-001234") };
    // The second line is exempt and has a discount, so notes are checked for both at once.
    r.lines = { item(QStringLiteral("Termómetro digital"), 10, 1, 0.16),
        item(QStringLiteral("Agua mineral 500ml"), 2.5, 2, 0, 0.2) };
    r.exchangeRateUsdBs = 36.5;
    r.customer.doc = QStringLiteral("MOSTRADOR");
    return r;
}

// Lets an expected list be put together from a common header and the part under test.
QStringList join(std::initializer_list<QStringList> parts)
{
    QStringList all;
    for (const QStringList& part : parts)
        all << part;
    return all;
}

} // namespace

class TestFiscalCommands : public QObject
{
    Q_OBJECT

private slots:
    void invoiceWithCustomerDiscountsAndPayments()
    {
        InvoiceCommandRequest r;
        r.exchangeRateUsdBs = 36.5;
        // The document goes to upper case; the name also loses its accents and is cut at 30
        // characters.
        r.customer = { QStringLiteral("v-12345678"), QStringLiteral("José Pérez de los Ríos Altamira Gómez"),
            QStringLiteral("Av. Bolívar, Local 3") };
        r.provisional = QStringLiteral("1000123");
        r.terminalCode = QStringLiteral("C-01");
        // Dollar prices are rounded to cents before conversion: 3.335 becomes 3.34, and 3.34 ×
        // 36.5 / 1.08 = 112.88. The discount is the gap between two rounded amounts: 5.55 less 25
        // % is 4.16 USD or 130.90 Bs without VAT, and 174.63 − 130.90 = 43.73.
        r.lines = {
            item(QStringLiteral("Acetaminofén 500mg"), 10.00, 2, 0.16),
            item(QStringLiteral("Gasa estéril"), 5.55, 1, 0.16, 0.25),
            item(QStringLiteral("Agua mineral"), 1.99, 3, 0),
            item(QStringLiteral("Alcohol isopropílico"), 3.335, 1.5, 0.08, 0.1, QStringLiteral(" Promo aniversario ")),
        };
        // Each payment but the last prints its medium and amount, here 04 and 500.00. The last one
        // prints only 1 and its medium, as it closes the document with whatever is left.
        r.payments = { pay(QStringLiteral("PAGO_MOVIL"), 13.6986, false, 500.0),
            pay(QStringLiteral("EFECTIVO_USD"), 21, true) };

        // Subtotal 1,264.04 Bs: 34.63 USD of reference.
        const QStringList expected {
            QStringLiteral("iR*V-12345678"),
            QStringLiteral("iS*JOSE PEREZ DE LOS RIOS ALTAMIR"),
            QStringLiteral("i01NRO DE CONTROL: 1000123 | CAJA: C-01"),
            QStringLiteral("i02DIR: AV. BOLIVAR, LOCAL 3"),
            QStringLiteral("i03REF USD: $ 34.63 @ BS 36.50"),
            QStringLiteral("!000003146600002000ACETAMINOFEN 500MG"),
            QStringLiteral("!000001746300001000GASA ESTERIL"),
            QStringLiteral("q-000004373"),
            QStringLiteral("@DESCUENTO 25%"),
            QStringLiteral(" 000000726400003000AGUA MINERAL"),
            QStringLiteral("\"000001128800001500ALCOHOL ISOPROPILICO"),
            QStringLiteral("q-000001723"),
            QStringLiteral("@PROMO ANIVERSARIO"),
            QStringLiteral("3"),
            QStringLiteral("204000000050000"),
            QStringLiteral("102"),
        };
        // The order matters as much as the text: customer, header lines, each item followed by its
        // own discount, then the closing. The first character of an item gives its VAT rate: ! for
        // 16 %, a quote for 8 % and a space for exempt.
        QCOMPARE(buildInvoiceCommands(r), expected);
    }

    void invoiceItemsAndHeader_data()
    {
        QTest::addColumn<InvoiceCommandRequest>("request");
        QTest::addColumn<QStringList>("expected");

        InvoiceCommandRequest oneAndAHalf;
        oneAndAHalf.exchangeRateUsdBs = 1;
        // 11.60 / 1.16 = 10.00 a unit; 1.5 units make 15.00 plus 2.40 of VAT, the 17.40 of the
        // reference line.
        oneAndAHalf.lines = { item(QStringLiteral("Jarabe"), 11.60, 1.5, 0.16) };
        QTest::newRow("1.5 units at 11.60 Bs with VAT")
            << oneAndAHalf << QStringList { "i01REF USD: $ 17.40 @ BS 1.00", "!000000100000001500JARABE", "3", "101" };

        InvoiceCommandRequest tinyDiscount = oneAndAHalf;
        // The counter customer is recognised in any case and prints no customer lines. Header
        // lines are numbered as they appear, so the till takes i01 when there is no control
        // number.
        tinyDiscount.customer.doc = QStringLiteral("mostrador");
        tinyDiscount.terminalCode = QStringLiteral("C-02");
        // 11.60 less 0.01 % is 11.59884, which rounds back to 11.60, so there is no discount to
        // print.
        tinyDiscount.lines = { item(QStringLiteral("Jarabe"), 11.60, 1, 0.16, 0.0001) };
        QTest::newRow("discount under a cent prints the item alone")
            << tinyDiscount
            << QStringList { "i01CAJA: C-02", "i02REF USD: $ 11.60 @ BS 1.00", "!000000100000001000JARABE", "3",
                   "101" };

        InvoiceCommandRequest widths;
        widths.exchangeRateUsdBs = 1;
        // Prices take ten digits, quantities eight with three decimals, and discounts nine: 10 %
        // of 123.00 is 000001230.
        widths.lines = { item(QStringLiteral("Equipo"), 1234.56, 1, 0), item(QStringLiteral("Caja"), 123, 1, 0, 0.1) };
        widths.payments = { pay(QStringLiteral("PAGO_MOVIL"), 100, false, 100.0),
            pay(QStringLiteral("EFECTIVO_BS"), 1245.26, false, 1245.26) };
        QTest::newRow("field widths") << widths
                                      << QStringList { "i01REF USD: $ 1345.26 @ BS 1.00", " 000012345600001000EQUIPO",
                                             " 000001230000001000CAJA", "q-000001230", "@DESCUENTO 10%", "3",
                                             "204000000010000", "101" };

        InvoiceCommandRequest noRate;
        // A real document with a blank name prints the document line alone.
        noRate.customer.doc = QStringLiteral("J-30123456-7");
        noRate.customer.name = QStringLiteral("   ");
        // With no exchange rate the dollar reference is left out, and an empty description becomes
        // ITEM so that the field is not blank.
        noRate.lines = { item(QString(), 0, 1, 0.08) };
        QTest::newRow("no rate, blank name, empty description")
            << noRate << QStringList { "iR*J-30123456-7", "\"000000000000001000ITEM", "3", "101" };
    }
    void invoiceItemsAndHeader()
    {
        QFETCH(InvoiceCommandRequest, request);
        QFETCH(QStringList, expected);
        QCOMPARE(buildInvoiceCommands(request), expected);
    }

    void invoiceClosingWithIgtf()
    {
        // The reference includes the IGTF: (365.01 + 5.48) / 36.5 = 10.15 USD.
        const QStringList items { "i01NRO DE CONTROL: 7", "i02REF USD: $ 10.15 @ BS 36.50",
            "!000003146600001000TERMOMETRO DIGITAL" };
        // 182.50 Bs in dollars, the other 182.51 Bs of the 365.01 by mobile payment, IGTF in medium 5.
        QCOMPARE(buildInvoiceCommands(igtfInvoice()),
            join({ items, { "3", "220000000018250", "204000000018251", "105", "199" } }));

        // A sale that charged no IGTF on a machine that closes with it: foreign payments as national.
        InvoiceCommandRequest national = igtfInvoice();
        // The machine still closes with 199; what changes is that the foreign payment keeps its
        // own medium and no IGTF medium is used.
        national.divisaComoNacional = true;
        national.igtfBs = 0;
        national.igtfBaseBs.reset();
        // Medium 20 is set on purpose: it has to be replaced by 02, or the machine would take the
        // payment as foreign.
        national.payments.first().fiscalMedium = 20;
        QCOMPARE(buildInvoiceCommands(national),
            join({ { "i01NRO DE CONTROL: 7", "i02REF USD: $ 10.00 @ BS 36.50" }, { items.last() },
                { "3", "202000000018250", "104", "199" } }));

        // Without the payment list the dollars paid stand for them.
        InvoiceCommandRequest byDollars = igtfInvoice();
        // The 5 USD paid give 182.50 Bs in medium 20, and the remaining 182.51 go to cash, medium
        // 01, because no list says how they were paid.
        byDollars.payments.clear();
        QCOMPARE(buildInvoiceCommands(byDollars),
            join({ items, { "3", "220000000018250", "201000000018251", "105", "199" } }));
    }

    void notes()
    {
        // The invoice number is padded to twelve digits and the printer's serial put in upper
        // case. Unlike an invoice, a note for the counter customer does print a customer, the
        // generic one.
        const QStringList header { "iF*000000000123", "iD*05/01/2024", "iI*Z1B-001234", "iR*V-00000000",
            "iS*CONSUMIDOR FINAL" };
        // The note unit is not rounded: 2.5 × 0.8 × 36.5 = 73.00 Bs, exempt.
        QCOMPARE(buildNoteCommands(note(NoteKind::Credit)),
            join({ header,
                { "d1000003146600001000TERMOMETRO DIGITAL", "d0000000730000002000AGUA MINERAL 500ML", "3", "101" } }));

        // A debit note differs in the item prefix, a backtick where a credit note has d; the digit
        // after it gives the VAT rate in both, 1 for 16 % and 0 for exempt.
        NoteCommandRequest debit = note(NoteKind::Debit);
        // More digits than the field holds: the letters are dropped and the last twelve digits are
        // kept.
        debit.reference.affectedInvoiceNumber = QStringLiteral("FAC-000123456789012");
        debit.reference.affectedInvoiceDate = QStringLiteral("2024-01-05T10:00");
        debit.customer = { QStringLiteral("e-81234567"), QStringLiteral("  María   "), {} };
        debit.igtfEnabled = true;
        debit.igtfMedium = 5;
        // The note comes to 365.01 + 146.00 = 511.01 Bs, so 311.01 is left in cash after the
        // 200.00 of foreign currency.
        debit.divisaBs = 200;
        QCOMPARE(buildNoteCommands(debit),
            QStringList({ "iF*123456789012", "iD*2024010510", "iI*Z1B-001234", "iR*E-81234567", "iS*MARIA",
                "`1000003146600001000TERMOMETRO DIGITAL", "`0000000730000002000AGUA MINERAL 500ML", "3",
                "220000000020000", "201000000031101", "105", "199" }));
    }

    void paymentSection_data()
    {
        QTest::addColumn<PaymentSectionInput>("input");
        QTest::addColumn<QStringList>("expected");
        // An entry is the medium, the amount in bolívares and whether it is foreign currency. The
        // rate is fixed at 36.5, which matters only to the rows that start from dollars.
        const auto section = [](bool igtf, QList<FiscalPaymentEntry> payments, double documentBs,
                                 std::optional<double> igtfMedium = {}, std::optional<double> aplicada = {}) {
            PaymentSectionInput in;
            in.igtfEnabled = igtf;
            in.payments = std::move(payments);
            in.documentBs = documentBs;
            in.igtfMedium = igtfMedium;
            in.divisaAplicadaBs = aplicada;
            in.exchangeRateUsdBs = 36.5;
            return in;
        };

        // Exactly 0.005 is dropped as well: a payment has to exceed half a cent. With none left,
        // cash closes the document.
        QTest::newRow("nothing above half a cent, no IGTF")
            << section(false, { { 1, 0.005, false }, { 4, 0.004, false } }, 100) << QStringList { "3", "101" };
        QTest::newRow("nothing above half a cent, IGTF closing")
            << section(true, { { 4, 0.001, false } }, 100) << QStringList { "3", "101", "199" };
        QTest::newRow("no IGTF: partials and a final") << section(false, { { 4, 100, false }, { 2, 50, true } }, 150)
                                                       << QStringList { "3", "204000000010000", "102" };
        // Medium 5 is ignored because nothing was paid in foreign currency; the last national
        // payment closes.
        QTest::newRow("IGTF closing, national payments only") << section(true, { { 4, 100, false }, { 13, 50, false } },
            150, 5) << QStringList { "3", "204000000010000", "113", "199" };
        // Only 40 of the 50 paid in foreign currency count, so the national part is 100 − 40 = 60,
        // not the 70 received. Medium 05 closes because it collects the IGTF.
        QTest::newRow("applied foreign amount and an IGTF medium")
            << section(true, { { 2, 50, true }, { 4, 70, false } }, 100, 5, 40)
            << QStringList { "3", "220000000004000", "204000000006000", "105", "199" };
        // The payments add up to 110 for a document of 100, yet the 30.00 is printed as received,
        // since the last national payment closes without an amount.
        QTest::newRow("no IGTF medium: national payments in full")
            << section(true, { { 4, 30, false }, { 2, 60, true }, { 1, 20, false } }, 100)
            << QStringList { "3", "220000000006000", "204000000003000", "101", "199" };
        // Medium 20 stands for the foreign part itself, so it cannot also be the one that closes;
        // the result equals that of the row before.
        QTest::newRow("IGTF medium 20 does not count")
            << section(true, { { 4, 30, false }, { 2, 60, true }, { 1, 20, false } }, 100, 20)
            << QStringList { "3", "220000000006000", "204000000003000", "101", "199" };
        // 60 applied is cut to the document's 40. Nothing is left for the national payment, which
        // is not printed at all.
        QTest::newRow("applied above the foreign part: capped by the document") << section(true,
            { { 2, 50, true }, { 4, 10, false } }, 40, 5, 60) << QStringList { "3", "220000000004000", "105", "199" };
        QTest::newRow("foreign only") << section(true, { { 2, 120, true } }, 100, 5)
                                      << QStringList { "3", "220000000010000", "105", "199" };

        PaymentSectionInput dollars = section(true, {}, 511.01);
        // With no payment list the foreign part comes from the dollars: 3 × 36.5 = 109.50. The
        // rest closes in cash.
        dollars.fxPaidUsd = 3;
        QTest::newRow("dollars paid, no IGTF medium")
            << dollars << QStringList { "3", "220000000010950", "101", "199" };
        PaymentSectionInput anchored = section(true, {}, 100, 5);
        // The anchored amount takes precedence over the 36.50 that one dollar would give, and is
        // then cut to the document's 100.00.
        anchored.divisaBsAnclada = 150.004;
        anchored.fxPaidUsd = 1;
        QTest::newRow("anchored foreign part above the document")
            << anchored << QStringList { "3", "220000000010000", "105", "199" };
    }
    void paymentSection()
    {
        QFETCH(PaymentSectionInput, input);
        QFETCH(QStringList, expected);
        QCOMPARE(paymentSectionCommands(input), expected);
    }

    // The printer has no sign and fixed widths: such documents are refused whole, never padded with
    // zeros or cut.
    void refusals_data()
    {
        QTest::addColumn<InvoiceCommandRequest>("invoice");
        QTest::addColumn<QString>("message");
        // One item per invoice, so the message can only refer to that item.
        const auto invoiceOf = [](FiscalLine line, QList<FiscalPaymentInput> payments = {}) {
            InvoiceCommandRequest r;
            r.exchangeRateUsdBs = 36.5;
            r.lines = { std::move(line) };
            r.payments = std::move(payments);
            return r;
        };
        QTest::newRow("negative price") << invoiceOf(item(QStringLiteral("Ajuste"), -1, 1, 0.16))
                                        << QStringLiteral("No se puede imprimir: el precio del artículo «AJUSTE» es "
                                                          "menor que cero y la impresora fiscal no acepta valores "
                                                          "negativos.");
        QTest::newRow("negative quantity") << invoiceOf(item(QStringLiteral("Jarabe"), 1, -2, 0.16))
                                           << QStringLiteral("No se puede imprimir: la cantidad del artículo «JARABE» "
                                                             "es menor que cero y la impresora fiscal no acepta "
                                                             "valores negativos.");
        // 3,000,000 × 36.5 = 109,500,000.00, eleven digits with the cents for a field of ten.
        QTest::newRow("price wider than its field")
            << invoiceOf(item(QStringLiteral("Equipo"), 3000000, 1, 0))
            << QStringLiteral("No se puede imprimir: el precio del artículo «EQUIPO» no cabe en el campo de la "
                              "impresora fiscal.");
        // 100000 with three decimals takes nine digits and the field has eight; the price is tiny
        // so that it is not refused first.
        QTest::newRow("quantity wider than its field")
            << invoiceOf(item(QStringLiteral("Tornillo"), 0.01, 100000, 0))
            << QStringLiteral("No se puede imprimir: la cantidad del artículo «TORNILLO» no cabe en el campo de la "
                              "impresora fiscal.");
        // The second payment is needed: a payment that closes prints no amount, so on its own the
        // large one would never reach its field.
        QTest::newRow("payment wider than its field")
            << invoiceOf(item(QStringLiteral("Jarabe"), 1, 1, 0),
                   { pay(QStringLiteral("PAGO_MOVIL"), 1, false, 1e10), pay(QStringLiteral("EFECTIVO_BS"), 1, false) })
            << QStringLiteral("No se puede imprimir: el monto de un pago no cabe en el campo de la impresora fiscal.");
        // NaN compares false with everything, so checks for negative or oversized values would let
        // it through; it needs a check of its own.
        QTest::newRow("price not a number") << invoiceOf(item(QStringLiteral("Jarabe"), std::nan(""), 1, 0))
                                            << QStringLiteral("No se puede imprimir: el precio del artículo «JARABE» "
                                                              "no es un número válido.");
    }
    void refusals()
    {
        QFETCH(InvoiceCommandRequest, invoice);
        QFETCH(QString, message);
        // Only FiscalCommandError is caught; an exception of another type would fail the test as
        // unexpected.
        try {
            buildInvoiceCommands(invoice);
            QFAIL("the invoice was built");
        } catch (const FiscalCommandError& e) {
            // The message quotes the item as it would be printed, in upper case.
            QCOMPARE(e.message(), message);
        }
    }

    // A note whose lines come to less than zero would print a negative foreign part.
    void negativeDocumentIsRefused()
    {
        PaymentSectionInput section;
        section.igtfEnabled = true;
        section.documentBs = -10;
        // The foreign part is cut to the document, so the 50 would turn into −10, which the
        // printer cannot take.
        section.divisaBsAnclada = 50;
        QVERIFY_THROWS_EXCEPTION(FiscalCommandError, paymentSectionCommands(section));
        section.igtfEnabled = false;
        // Without the IGTF closing no amount is printed for this document, so the same negative
        // total passes.
        QCOMPARE(paymentSectionCommands(section), QStringList({ "3", "101" }));
    }

    void igtfConfiguration()
    {
        // The first argument says whether the sale charged IGTF and the second whether the machine
        // is set up for it. Charged without the set-up is the one combination of the four that is
        // refused.
        const IgtfConfigurationCheck refused = checkIgtfConfiguration(true, false);
        QVERIFY(!refused.ok);
        QCOMPARE(refused.message,
            QStringLiteral("La venta cobró IGTF y la impresora no está configurada para IGTF: la factura saldría "
                           "sin él. Soporte técnico lo activa con Ctrl+Alt+I → «Impresora fiscal» → «3 · IGTF» → "
                           "«Configurar la máquina para IGTF», después de un Reporte Z y antes de la primera "
                           "venta del día."));
        const IgtfConfigurationCheck both = checkIgtfConfiguration(true, true);
        QVERIFY(both.ok && both.cierreIgtf && !both.divisaComoNacional);
        // The machine closes with IGTF even for a sale that charged none, so foreign payments have
        // to go as national to keep it from adding the tax.
        const IgtfConfigurationCheck machineOnly = checkIgtfConfiguration(false, true);
        QVERIFY(machineOnly.ok && machineOnly.cierreIgtf && machineOnly.divisaComoNacional);
        const IgtfConfigurationCheck neither = checkIgtfConfiguration(false, false);
        QVERIFY(neither.ok && !neither.cierreIgtf && !neither.divisaComoNacional);
    }
};

QTEST_GUILESS_MAIN(TestFiscalCommands)
#include "test_fiscal_commands.moc"
