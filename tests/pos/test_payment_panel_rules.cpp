/*
 * Checks the rules behind the payment panel and the cart lines of a till: what is still owed, when
 * a method may be chosen, which payments and credit sales are accepted, and the Spanish texts
 * shown with them. The payment tests build a Panel, whose constructor fills the input and derives
 * the figures from it, and then compare figures, blocking texts or submission verdicts. The
 * figures are a snapshot: a test that edits the input afterwards has to compute them again before
 * using them. The line tests work directly on a PosLine.
 */
#include "pos_fixtures.h"

#include "pos/cart_line_figures.h"
#include "pos/payment_panel_rules.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

PaymentMethodConfig method(const QString& code, const QString& currency, bool fx = false, const QString& kind = {})
{
    PaymentMethodConfig m;
    m.code = code;
    m.label = code;
    m.currency = currency;
    m.isFx = fx;
    m.kind = kind;
    return m;
}

// Limit and balance can be empty because unknown and zero are different cases: an empty limit
// means the till does not know it, 0 means no credit was granted. The id is filled in because a
// customer without one is refused credit.
PosCustomer creditCustomer(std::optional<double> limit, std::optional<double> balance, std::optional<double> days = {})
{
    PosCustomer c = customer(u"J-123456784"_s);
    c.id = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;
    c.creditLimitUsd = limit;
    c.outstandingBalanceUsd = balance;
    c.creditDays = days;
    return c;
}

// Total and remaining start equal, as in a sale with nothing paid yet. No rate is set, so there
// are no figures in Bs until a test supplies one.
struct Panel
{
    explicit Panel(double total = 100, bool returnMode = false)
    {
        input.totals.totalUSD = total;
        input.totals.remainingUSD = total;
        input.returnMode = returnMode;
        input.methods = { method(u"EFECTIVO_USD"_s, u"USD"_s, true, u"efectivo"_s), method(u"PAGO_MOVIL"_s, u"VES"_s),
            method(u"CREDITO"_s, u"USD"_s) };
        figures = paymentPanelFigures(input);
    }

    SubmissionVerdict submit(const QString& code, double usd, const std::optional<PosCustomer>& who,
        double unsynced = 0, const QString& details = u"d"_s)
    {
        SubmissionContext context { input, figures };
        context.customer = who;
        context.unsyncedCreditUsd = unsynced;
        // A fixed day keeps due dates the same whenever the tests run.
        context.businessDate = QDate(2026, 1, 15);
        context.amountCheck = basicAmountCheck;
        return checkPaymentSubmission(context, { code, usd, details, {} });
    }

    PaymentPanelInput input;
    PaymentPanelFigures figures;
};

} // namespace

class PaymentPanelRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void coveredAndRemaining();
    void whatStopsChoosingAMethod();
    void creditWithinWhatIsAvailable();
    void creditRefusals_data();
    void creditRefusals();
    void creditSaleCarriesItsDueDate();
    void refundsAndAmountRule();
    void cartLineFigures();
    void quantityStatus_data();
    void quantityStatus();
};

void PaymentPanelRulesTest::coveredAndRemaining()
{
    Panel sale(10);
    QVERIFY(!sale.figures.covered);
    QCOMPARE(sale.figures.remainingUsd, 10.0);
    QVERIFY(!sale.figures.remainingBs); // no rate

    // A return: the shown total less what was refunded, to the cent, never below 0.
    Panel back(10, true);
    // totals.remainingUSD stays at 10 here, so in a return the figure has to come from the total
    // and the payments. 10 − 4.005 = 5.995 gives 6.00; cutting off the digits would give 5.99.
    back.input.payments = { payment(1, u"EFECTIVO_USD"_s, 4.005) };
    back.figures = paymentPanelFigures(back.input);
    QCOMPARE(back.figures.remainingUsd, 6.0);
    back.input.payments = { payment(1, u"EFECTIVO_USD"_s, 12) };
    back.figures = paymentPanelFigures(back.input);
    QCOMPARE(back.figures.remainingUsd, 0.0);
    QVERIFY(back.figures.covered);

    // With a rate, the Bs decide; in a return 0.04 Bs still to refund counts as complete.
    back.input.rate = 40;
    // 10 USD at 40 is 400 Bs. The refund of 9.999 USD was entered as 399.96 Bs, so 0.04 is left.
    back.input.totals.totalBs = 400;
    back.input.payments = { payment(1, u"PAGO_MOVIL"_s, 9.999) };
    back.input.payments.first().enteredBs = 399.96;
    back.figures = paymentPanelFigures(back.input);
    QCOMPARE(back.figures.remainingBs, 0.04);
    QVERIFY(back.figures.covered);
}

void PaymentPanelRulesTest::whatStopsChoosingAMethod()
{
    // With a total of 0 nothing remains to be paid either, yet the text asks for products instead
    // of calling the sale covered.
    Panel sale(0);
    QCOMPARE(
        methodSelectionBlock(sale.figures, false, {}), u"Agregue productos al carrito antes de elegir cómo se paga."_s);
    // Same figures, now with two products waiting for scans: that text wins over the empty-cart
    // one.
    QCOMPARE(methodSelectionBlock(sale.figures, false, { u"Atamel"_s, u"Dolex"_s }),
        u"Escanee primero las unidades de Atamel, Dolex."_s);
    Panel due(5);
    QVERIFY(!methodSelectionBlock(due.figures, false, {}));
    // The total stays at 5 and just the remaining amount drops to 0, which is what tells a paid
    // sale from an empty one.
    due.input.totals.remainingUSD = 0;
    due.figures = paymentPanelFigures(due.input);
    QCOMPARE(methodSelectionBlock(due.figures, false, {}),
        u"La venta ya está cubierta: presione F2 — COBRAR para terminarla."_s);
    Panel back(0, true);
    QCOMPARE(methodSelectionBlock(back.figures, true, {}),
        u"Indique primero qué se devuelve: la cantidad de cada producto, en el carrito."_s);
}

void PaymentPanelRulesTest::creditWithinWhatIsAvailable()
{
    // Limit 100, debt 80 and 15 still to upload: 5.00 can go on credit, 5.01 cannot.
    Panel sale(20);
    const auto who = creditCustomer(100, 80);
    QVERIFY(sale.submit(u"CREDITO"_s, 5.00, who, 15).accepted);
    const auto refused = sale.submit(u"CREDITO"_s, 5.01, who, 15);
    QVERIFY(!refused.accepted);
    QCOMPARE(refused.error,
        u"Excede el crédito disponible del cliente: $5,00 (límite $100,00 − deuda $80,00 − $15,00 sin sincronizar)."_s);
    // A total of 50 keeps 25 below the amount due, so the refusal comes from the credit: 100 − 80
    // = 20. With nothing unsynced, that term is left out of the text.
    Panel larger(50);
    QCOMPARE(larger.submit(u"CREDITO"_s, 25, who).error,
        u"Excede el crédito disponible del cliente: $20,00 (límite $100,00 − deuda $80,00)."_s);

    // An unknown debt: taken, with the warning.
    const auto unknown = sale.submit(u"CREDITO"_s, 20, creditCustomer(100, std::nullopt));
    QVERIFY(unknown.accepted);
    QVERIFY(unknown.warning.startsWith(u"No se pudo confirmar la deuda actual del cliente."_s));
}

void PaymentPanelRulesTest::creditRefusals_data()
{
    QTest::addColumn<int>("customerCase");
    QTest::addColumn<QString>("error");
    QTest::newRow("no customer") << 0
                                 << u"La venta a crédito requiere un cliente registrado. Asocie un cliente primero."_s;
    QTest::newRow("not known here") << 1
                                    << u"Para vender a crédito, V-7654321 tiene que estar registrado en esta caja. Sin "
                                       "conexión no se encontró: cobre con otro método."_s;
    QTest::newRow("limit unknown") << 2
                                   << u"Esta caja no conoce el crédito autorizado de este cliente (se asigna en el "
                                      "administrativo y llega al sincronizar). Sin eso no se le puede vender a "
                                      "crédito."_s;
    QTest::newRow("limit 0") << 3
                             << u"El cliente no tiene crédito autorizado (límite 0). Asígnele un límite de crédito en "
                                "el administrativo."_s;
}

void PaymentPanelRulesTest::creditRefusals()
{
    QFETCH(int, customerCase);
    QFETCH(QString, error);
    std::optional<PosCustomer> who;
    if (customerCase == 1) {
        // A document typed but not registered (no record id).
        who = customer(u"V-7654321"_s);
        // Clearing the id is what makes this customer unregistered. The limit of 50 would cover
        // the 1 asked for, so the refusal is not about the amount.
        who->id.clear();
        who->creditLimitUsd = 50;
    } else if (customerCase == 2) {
        who = creditCustomer(std::nullopt, 0);
    } else if (customerCase == 3) {
        who = creditCustomer(0, 0);
    }
    Panel sale(10);
    const auto verdict = sale.submit(u"CREDITO"_s, 1, who);
    QVERIFY(!verdict.accepted);
    QCOMPARE(verdict.error, error);
}

void PaymentPanelRulesTest::creditSaleCarriesItsDueDate()
{
    Panel sale(10);
    const auto verdict = sale.submit(u"CREDITO"_s, 10, creditCustomer(100, 0, 30), 0, u"A crédito"_s);
    QVERIFY(verdict.accepted);
    // 15/01/2026 plus 30 credit days is 14/02/2026, appended to the details that were submitted.
    QCOMPARE(verdict.details, u"A crédito · vence el 14/02/2026"_s);
    // The two ids differ in one digit, the first of the third group, which holds the UUID version:
    // 7 passes, 9 does not.
    QVERIFY(isCustomerUuid(u"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b"_s)); // version 7
    QVERIFY(!isCustomerUuid(u"0190a6b2-7c3d-9e4f-8a1b-2c3d4e5f6a7b"_s));
}

void PaymentPanelRulesTest::refundsAndAmountRule()
{
    Panel back(10, true);
    SubmissionContext context { back.input, back.figures };
    QCOMPARE(checkPaymentSubmission(context, { u"CREDITO_FAVOR"_s, 5, {}, {} }).error,
        u"El crédito a favor requiere un cliente. Asocie un cliente a la devolución."_s);
    // A refund against the debt is held to what the sale left on credit: 5 is over 4, although it
    // is below the 10 being returned.
    context.maxCreditRefundUsd = 4;
    const auto tooMuch = checkPaymentSubmission(context, { u"CREDITO"_s, 5, {}, {} });
    QCOMPARE(tooMuch.errorSeconds, 7);
    QVERIFY(
        tooMuch.error.startsWith(u"Esta venta dejó $4,00 a crédito; contra la deuda solo se puede abonar $4,00."_s));

    // Cash may pay past the total (it gives change); a mobile payment may not.
    Panel sale(10);
    QVERIFY(sale.submit(u"EFECTIVO_USD"_s, 20, customer(u"V-1"_s)).accepted);
    QVERIFY(!sale.submit(u"PAGO_MOVIL"_s, 10.5, customer(u"V-1"_s)).accepted);
    QVERIFY(sale.submit(u"PAGO_MOVIL"_s, 10, customer(u"V-1"_s)).accepted);
}

void PaymentPanelRulesTest::cartLineFigures()
{
    // 3 units at 1.99 with 10 %: net 5.37, unit 1.79, savings 0.60.
    PosLine line = posLine(u"p"_s, 3, 1.99);
    line.discount = 0.10;
    // Equal to the effective discount, so that the chip names the manual discount as its source.
    line.manualDiscount = 0.10;
    const auto figures = pos::cartLineFigures(line, 36.5);
    // 3 × 1.99 = 5.97, less 10 % = 5.373, rounded to 5.37. The unit is 5.37 / 3 = 1.79 and the
    // savings are 5.97 − 5.37 = 0.60.
    QCOMPARE(figures.lineNet, 5.37);
    QCOMPARE(figures.unitNet, 1.79);
    QCOMPARE(figures.savings, 0.60);
    QVERIFY(figures.lineBs > 0);
    QCOMPARE(discountChipText(line, std::nullopt), u"Desc. manual · −$0,60"_s);
    // With no units there is no line total to divide, and 0 / 0 would be NaN. The unit figure has
    // to come from the price: 1.99 × 0.9 = 1.791, shown as 1.79.
    line.quantity = 0;
    QCOMPARE(pos::cartLineFigures(line, std::nullopt).unitNet, 1.79);
}

void PaymentPanelRulesTest::quantityStatus_data()
{
    QTest::addColumn<double>("quantity");
    QTest::addColumn<double>("target"); // 0: none
    QTest::addColumn<QString>("text");
    QTest::newRow("reached") << 5.0 << 5.0 << u"5 de 5 · listo"_s;
    QTest::newRow("below") << 3.0 << 5.0 << u"3 de 5 · escanee"_s;
    QTest::newRow("above") << 6.0 << 5.0 << QString();
    QTest::newRow("nothing scanned") << 0.0 << 0.0 << u"Escanee las unidades"_s;
}

void PaymentPanelRulesTest::quantityStatus()
{
    QFETCH(double, quantity);
    QFETCH(double, target);
    QFETCH(QString, text);
    PosLine line = posLine(u"p"_s, quantity);
    line.scanRequired = true;
    if (target > 0)
        line.targetQuantity = target;
    QCOMPARE(quantityStatusText(line, false), text);
    // The second argument is the return mode: a line that requires scanning is locked in a sale
    // and open in a return.
    QVERIFY(isScanLocked(line, false));
    QVERIFY(!isScanLocked(line, true));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(PaymentPanelRulesTest)
#include "test_payment_panel_rules.moc"
