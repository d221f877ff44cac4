/*
 * Plays a cashier's entries through the payment model and checks the bolívar figures, messages and
 * notes that come out. Each entry takes the same path: choosing a method gives the amount due with
 * it, the typed text becomes a submission, a limit guard may refuse it, and only then is it added.
 * The amount due depends on the payments already in the model, so the order of entries matters.
 * Other cases call the helpers directly: the sales screen's check, defaults, refunds, store credit
 * and the cleaning of typed text.
 */
#include "core/notices.h"
#include "payments/payment_amounts.h"
#include "payments/payment_entry_model.h"
#include "payments/payment_panel_entries.h"
#include "platform/clock.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;

namespace {

// Bolívares per dollar. The expected figures are worked out by hand from it, such as 4.67 × 36.5 =
// 170.455, shown as 170.46, so changing it means recomputing them.
constexpr double kRate = 36.5;

// The last argument, isFx, marks the methods whose payments carry IGTF here, and the kind feeds
// isCashMethod. Zelle is foreign but not cash, so it bears the tax and still may not exceed what
// is due.
QList<ActivePaymentMethod> tillMethods()
{
    const auto method
        = [](const QString& code, const QString& label, const QString& currency, const QString& kind, bool fx) {
              ActivePaymentMethod m;
              m.code = code;
              m.label = label;
              m.currency = currency;
              m.kind = kind;
              m.isFx = fx;
              return m;
          };
    return { method(u"EFECTIVO_USD"_s, u"Efectivo ($)"_s, u"USD"_s, u"efectivo"_s, true),
        method(u"EFECTIVO_EUR"_s, u"Efectivo (€)"_s, u"EUR"_s, u"efectivo"_s, true),
        method(u"EFECTIVO_BS"_s, u"Efectivo (Bs)"_s, u"VES"_s, u"efectivo"_s, false),
        method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s, u"VES"_s, u"pago_movil"_s, false),
        method(u"ZELLE"_s, u"Zelle"_s, u"USD"_s, u"otro"_s, true) };
}

// One thing the cashier enters: a method and what is typed (bills for cash, else the amount).
struct Typed
{
    QString method;
    // Only EFECTIVO_USD reads this as bills, joined by plus signs: "10+1" is a ten and a one.
    // Bolívar cash is typed as an amount, like the remaining methods.
    QString text;
};

// What the charge box does with it: the panel's entry, the limit guard, then the box's own check.
QString enter(PaymentEntryModel& model, const Typed& typed)
{
    // Choosing comes first because it yields what is due with this method, IGTF included, given
    // the payments already in the model. An empty result means the method could not be chosen.
    // From here on an empty string means the entry was accepted, and other text says why it was
    // not.
    const auto due = model.choose(typed.method);
    if (!due)
        return u"(no se pudo elegir)"_s;
    PanelMoney money;
    money.remainingUSD = due->remainingUSD;
    money.remainingBsExact = due->remainingBsExact;
    money.rate = kRate;
    const ActivePaymentMethod* method = findMethod(model.methods(), typed.method);
    EntryResult entry;
    if (typed.method == u"EFECTIVO_USD"_s) {
        QList<PaymentBill> bills;
        for (const QString& bill : typed.text.split(u'+'))
            bills.append(PaymentBill { bill.toInt(), QString() });
        entry = cashBillsEntry(typed.method, bills, money);
    } else if (typed.method == u"EFECTIVO_BS"_s) {
        entry = bsCashEntry(typed.text, money);
    } else {
        entry = configuredEntry(*method, { typed.text, {}, {}, {} }, money);
    }
    if (!entry.submission)
        return entry.error;
    // Runs before add, so a refused entry leaves the model as it was. The cash flag lets bills
    // exceed the amount due, since they can be given change.
    const QString refusal
        = limitRefusal({ entry.submission->amountUsd, entry.submission->extra.enteredBs,
                           entry.submission->extra.granoUsd, isCashMethod(method->code, method->kind) },
            money);
    if (!refusal.isEmpty())
        return refusal;
    // A refusal by the model itself gets its own marker, so a failing case shows whether the guard
    // or the model turned the entry down.
    return model.add(*entry.submission) ? QString() : u"(rechazado)"_s;
}

} // namespace

// The worked examples of a charge at 36.5 Bs/USD with IGTF at 3 %, entered as a cashier enters them: every
// figure comes from the landed exact money and IGTF operations.
class TestPaymentAmounts : public QObject
{
    Q_OBJECT

private slots:
    void mixesOfMethodsAndCurrencies_data()
    {
        QTest::addColumn<double>("documento");
        QTest::addColumn<bool>("porPago");
        QTest::addColumn<QList<Typed>>("entries");
        QTest::addColumn<QString>("refusal"); // of the last entry; empty: it went in
        QTest::addColumn<QList<double>>("figures"); // falta, igtf, total, vuelto, redondeo, sePasa
        QTest::addColumn<bool>("cubierto");

        const auto typed = [](std::initializer_list<Typed> list) { return QList<Typed>(list); };
        // Ten dollars make Bs. 365, the whole document, but they bring 3 % of 365 = 10.95 of tax
        // with them, and that is what stays missing.
        QTest::newRow("dollar bills short of the IGTF")
            << 365.0 << false << typed({ { u"EFECTIVO_USD"_s, u"10"_s } }) << QString()
            << QList<double> { 10.95, 10.95, 375.95, 0, 0, 0 } << false;
        // In document mode the foreign payment must also cover the tax on itself: 165 ÷ 0.97 =
        // 170.10, of which 5.10 is IGTF. 4.66 dollars make only 170.09, so 4.67 is needed; its
        // 170.46 leaves 0.36 as rounding, and that excess is not taxed.
        QTest::newRow("mobile payment then a Zelle cent that covers")
            << 365.0 << false << typed({ { u"PAGO_MOVIL"_s, u"200"_s }, { u"ZELLE"_s, u"4.67"_s } }) << QString()
            << QList<double> { 0, 5.10, 370.10, 0, 0.36, 0 } << true;
        // 4.68 makes 170.82, but 4.67 already covers 170.10, so the extra cent is refused. The
        // figures are those after the first payment alone: 365 - 200 = 165 missing and no tax.
        QTest::newRow("mobile payment then a Zelle cent too many")
            << 365.0 << false << typed({ { u"PAGO_MOVIL"_s, u"200"_s }, { u"ZELLE"_s, u"4.68"_s } })
            << u"Falta cobrar Bs. 170,10: con este medio no se cobra más que eso."_s
            << QList<double> { 165.00, 0, 365.00, 0, 0, 0 } << false;
        // Five dollars make 182.50, and cash is taxed on all of it: 5.475, shown as 5.48. The
        // total is 370.48 against 382.50 received, hence 12.02 of change.
        QTest::newRow("mobile payment then dollar bills with change")
            << 365.0 << false << typed({ { u"PAGO_MOVIL"_s, u"200"_s }, { u"EFECTIVO_USD"_s, u"5"_s } }) << QString()
            << QList<double> { 0, 5.48, 370.48, 12.02, 0, 0 } << true;
        // The taxed base stops at the document: 3 % of 100 is 3.00, although 2.83 dollars make
        // 103.30. The 0.30 over the total of 103 is rounding, not change.
        QTest::newRow("a Zelle over a small document keeps its base")
            << 100.0 << false << typed({ { u"ZELLE"_s, u"2.83"_s } }) << QString()
            << QList<double> { 0, 3.00, 103.00, 0, 0.30, 0 } << true;
        QTest::newRow("bolívares past what is due")
            << 365.0 << false << typed({ { u"PAGO_MOVIL"_s, u"365.01"_s } })
            << u"Falta cobrar Bs. 365,00: con este medio no se cobra más que eso."_s
            << QList<double> { 365.00, 0, 365.00, 0, 0, 0 } << false;
        QTest::newRow("cash in bolívares may pass what is due")
            << 365.0 << false << typed({ { u"EFECTIVO_BS"_s, u"400"_s } }) << QString()
            << QList<double> { 0, 0, 365.00, 35.00, 0, 0 } << true;
        // Eleven dollars make 401.50; less 365 and its 10.95 of tax, 25.55 is left as change.
        QTest::newRow("per payment: dollar bills with change")
            << 365.0 << true << typed({ { u"EFECTIVO_USD"_s, u"10+1"_s } }) << QString()
            << QList<double> { 0, 10.95, 375.95, 25.55, 0, 0 } << true;
        // 10.30 dollars make exactly 375.95, so 10.31 is one cent too many. With no payment
        // accepted, this mode reports a total of 0 beside the 365 missing, whereas document mode
        // reports 365 for both.
        QTest::newRow("per payment: a Zelle cent too many")
            << 365.0 << true << typed({ { u"ZELLE"_s, u"10.31"_s } })
            << u"Falta cobrar Bs. 375,95: con este medio no se cobra más que eso."_s
            << QList<double> { 365.00, 0, 0, 0, 0, 0 } << false;
        // Per payment, the tax goes on top of the part covered: 165 × 1.03 = 169.95, not the
        // 170.10 of document mode. That is why 4.66, worth 170.09, is enough here and leaves 0.14
        // of rounding.
        QTest::newRow("per payment: mobile payment then the Zelle cent that covers")
            << 365.0 << true << typed({ { u"PAGO_MOVIL"_s, u"200"_s }, { u"ZELLE"_s, u"4.66"_s } }) << QString()
            << QList<double> { 0, 4.95, 369.95, 0, 0.14, 0 } << true;
    }

    void mixesOfMethodsAndCurrencies()
    {
        QFETCH(double, documento);
        QFETCH(bool, porPago);
        QFETCH(QList<Typed>, entries);
        QFETCH(QString, refusal);
        QFETCH(QList<double>, figures);
        QFETCH(bool, cubierto);

        // Locals are destroyed in reverse order, so the clock and the notices outlive the model
        // that is handed both.
        ManualClock clock;
        Notices notices(clock);
        PaymentEntryModel model(tillMethods(), clock, notices);
        PaymentEntryProps props;
        props.documentoBs = documento;
        props.modo = porPago ? IgtfModo::PorPago : IgtfModo::Documento;
        props.tasa = kRate;
        props.percibeIgtf = true;
        props.tasaIgtf = 0.03;
        model.setProps(props);

        QString last;
        for (const Typed& typed : entries) {
            last = enter(model, typed);
            // Compares addresses, not values, so two equal entries in a row are still told apart;
            // this works only because the loop takes each entry by reference. Those before the
            // last must be accepted, or the figures would describe another charge.
            if (&typed != &entries.last())
                QCOMPARE(last, QString());
        }
        QCOMPARE(last, refusal);
        // A refused last entry must not be stored, so the list is then one shorter than what was
        // typed.
        QCOMPARE(model.pagos().size(), refusal.isEmpty() ? entries.size() : entries.size() - 1);

        const IgtfResult r = *model.result();
        // The order must match the figures column, as the two lists are compared by index.
        const QList<double> got { r.faltaBs, r.igtfBs, r.totalBs, r.vueltoBs, r.redondeoBs, r.sePasaBs };
        // An absolute tolerance well below a cent is used because many expected figures are 0,
        // where Qt's relative comparison of doubles is of no use.
        for (int i = 0; i < figures.size(); ++i)
            QVERIFY2(qAbs(got.at(i) - figures.at(i)) < 0.001,
                qPrintable(u"figure %1: %2, expected %3"_s.arg(i).arg(got.at(i)).arg(figures.at(i))));
        QCOMPARE(r.cubierto, cubierto);
    }

    // What a method's dialog offers: the Bs missing with that method, its IGTF included.
    void chosenMethodCarriesItsOwnIgtf()
    {
        ManualClock clock;
        Notices notices(clock);
        PaymentEntryModel model(tillMethods(), clock, notices);
        PaymentEntryProps props;
        props.documentoBs = 365;
        props.modo = IgtfModo::Documento;
        props.tasa = kRate;
        props.percibeIgtf = true;
        props.tasaIgtf = 0.03;
        model.setProps(props);

        // 365 × 1.03 = 375.95, and divided by 36.5 that is 10.30 dollars. The bolívar method below
        // is offered the bare 365, as it carries no tax.
        QCOMPARE(model.choose(u"ZELLE"_s)->subtitle, u"Falta cobrar: Bs. 375,95 · $10,30"_s);
        QCOMPARE(model.choose(u"PAGO_MOVIL"_s)->subtitle, u"Falta cobrar: Bs. 365,00 · $10,00"_s);
        QCOMPARE(model.igtfHint(), u"Si paga en divisa, se le suma el IGTF (3 %): Bs. 10,95 sobre lo que falta."_s);
        QCOMPARE(enter(model, { u"PAGO_MOVIL"_s, u"200"_s }), QString());
        const MethodDue zelle = *model.choose(u"ZELLE"_s);
        // 165 ÷ 0.97 = 170.10 to the cent, and 170.10 ÷ 36.5 = 4.6603: the dollars due keep four
        // decimals, so they are finer than what a cashier can type.
        QCOMPARE(zelle.remainingBsExact, 170.10);
        QCOMPARE(zelle.remainingUSD, 4.6603);
        // The summary does not depend on a method, so it shows the 165 without tax: 165 ÷ 36.5 =
        // 4.52 dollars.
        QCOMPARE(model.summary().last(), (SummaryRow { u"Falta cobrar"_s, u"Bs. 165,00 · $4,52"_s, true }));

        // Per payment, the hint is the amount the foreign method has to bring.
        props.modo = IgtfModo::PorPago;
        // Setting new props keeps the payment of 200 already entered: the hint below is 165 × 1.03
        // = 169.95, worked out from what is still missing under the new mode.
        model.setProps(props);
        QCOMPARE(model.igtfHint(),
            u"Si paga en divisa, el IGTF (3 %) va encima, con el mismo medio: para cubrir lo que falta son Bs. 169,95."_s);
        QCOMPARE(enter(model, { u"ZELLE"_s, u"4.66"_s }), QString());
        QCOMPARE(model.chooseRefusal(), u"El cobro ya está cubierto. Quite un pago si quiere cambiarlo."_s);
        // Once the charge is covered, choose gives nothing for any further method, cash included,
        // and the reason is also found among the notices.
        QVERIFY(!model.choose(u"EFECTIVO_USD"_s));
        QCOMPARE(notices.all().first().text, u"El cobro ya está cubierto. Quite un pago si quiere cambiarlo."_s);
    }

    void notesUnderTheList_data()
    {
        QTest::addColumn<QList<Typed>>("entries");
        // Bolívares in the drawer; an empty optional means the amount is not given, which differs
        // from a drawer holding 0.
        QTest::addColumn<std::optional<double>>("gaveta");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        QTest::newRow("rounding")
            << QList<Typed> { { u"PAGO_MOVIL"_s, u"200"_s }, { u"ZELLE"_s, u"4.67"_s } } << std::optional<double>()
            << u"info"_s
            << u"Redondeo del dólar: Bs. 0,36 a favor de la empresa. El pago en divisas va con el "
               u"centavo que cubre (uno menos no alcanzaba): no es vuelto y no se entrega."_s;
        QTest::newRow("change from the drawer")
            << QList<Typed> { { u"PAGO_MOVIL"_s, u"200"_s }, { u"EFECTIVO_USD"_s, u"5"_s } } << std::optional(50.0)
            << u"info"_s << u"Vuelto en efectivo: Bs. 12,02. Entrégueselo en bolívares, de la gaveta."_s;
        // Same change of 12.02 as the row above, but the drawer holds 10.00. The note becomes a
        // warning and names the gap, 12.02 - 10.00 = 2.02, yet the payment itself is still
        // accepted.
        QTest::newRow("change the drawer does not have")
            << QList<Typed> { { u"PAGO_MOVIL"_s, u"200"_s }, { u"EFECTIVO_USD"_s, u"5"_s } } << std::optional(10.0)
            << u"warning"_s
            << u"Vuelto en efectivo: Bs. 12,02, en bolívares. El sistema tiene Bs. 10,00 en la gaveta. Si la gaveta sí "
               u"los tiene, cobre y registre la carga de efectivo (Caja → Carga / retiro): hasta que la registre, el "
               u"arqueo va a mostrar un faltante de Bs. 2,02."_s;
    }

    void notesUnderTheList()
    {
        QFETCH(QList<Typed>, entries);
        QFETCH(std::optional<double>, gaveta);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        ManualClock clock;
        Notices notices(clock);
        PaymentEntryModel model(tillMethods(), clock, notices);
        PaymentEntryProps props;
        props.documentoBs = 365;
        props.modo = IgtfModo::Documento;
        props.tasa = kRate;
        props.percibeIgtf = true;
        props.tasaIgtf = 0.03;
        props.gavetaBs = gaveta;
        model.setProps(props);
        for (const Typed& typed : entries)
            QCOMPARE(enter(model, typed), QString());
        // Compares the whole list, so an additional note would fail the case as much as a wrong
        // text.
        QCOMPARE(model.notices(), (QList<EntryNotice> { { kind, text } }));
    }

    // The sales screen's own check before it adds a payment.
    void salesScreenCheck_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("amountUsd");
        QTest::addColumn<QList<PaymentLine>>("payments");
        QTest::addColumn<double>("totalUsd");
        QTest::addColumn<double>("storeCredit");
        QTest::addColumn<std::optional<BsComparison>>("bs");
        QTest::addColumn<QString>("reason");

        PaymentLine sixOfCredit;
        sixOfCredit.method = u"CREDITO_FAVOR"_s;
        sixOfCredit.amountUSD = 6;
        const std::optional<BsComparison> none;
        // The three bolívar figures are what is due, what the dollars make and what one cent less
        // makes. 170.46 passes although it exceeds 170.10, because a cent less, 170.09, would fall
        // short.
        QTest::newRow("Zelle cent that covers") << u"ZELLE"_s << 4.67 << QList<PaymentLine>() << 10.0 << 0.0
                                                << std::optional(BsComparison { 170.10, 170.46, 170.09 }) << QString();
        // Here a cent less already makes 170.46, which covers the 170.10 due, so the amount is
        // refused.
        QTest::newRow("Zelle cent too many")
            << u"ZELLE"_s << 4.68 << QList<PaymentLine>() << 10.0 << 0.0
            << std::optional(BsComparison { 170.10, 170.82, 170.46 })
            << u"Faltan Bs 170,10 por cobrar: con este medio no se puede pagar de más ni dar vuelto."_s;
        QTest::newRow("Bs when nothing is due") << u"PAGO_MOVIL"_s << 1.0 << QList<PaymentLine>() << 10.0 << 0.0
                                                << std::optional(BsComparison { 0, 36.50, 36.13 })
                                                << u"El ticket ya está cubierto: no queda saldo por cobrar."_s;
        // With no bolívar comparison the check is made in dollars: 9.00 less the 6.00 of credit
        // already redeemed leaves 3.00, and 3.01 is over it.
        QTest::newRow("dollars past what is due")
            << u"TDD"_s << 3.01 << QList<PaymentLine> { sixOfCredit } << 9.0 << 10.0 << none
            << u"Faltan $3.00 por cobrar: con este medio no se puede pagar de más ni "
               u"dar vuelto."_s;
        QTest::newRow("cash may pass what is due")
            << u"EFECTIVO_USD"_s << 50.0 << QList<PaymentLine>() << 9.0 << 0.0 << none << QString();
        // Of 10.00 in credit, 6.00 is used, so 4.00 is left. One cent over is tolerated and two,
        // in the next row, are not.
        QTest::newRow("store credit left: 4.01 of 4")
            << u"CREDITO_FAVOR"_s << 4.01 << QList<PaymentLine> { sixOfCredit } << 20.0 << 10.0 << none << QString();
        QTest::newRow("store credit left: 4.02 of 4")
            << u"CREDITO_FAVOR"_s << 4.02 << QList<PaymentLine> { sixOfCredit } << 20.0 << 10.0 << none
            << u"Ya se canjearon $6.00 de los $10.00 disponibles: quedan $4.00."_s;
        // With nothing redeemed yet, the message names the whole credit available instead of what
        // is left of it.
        QTest::newRow("store credit not enough") << u"CREDITO_FAVOR"_s << 12.0 << QList<PaymentLine>() << 20.0 << 10.0
                                                 << none << u"Crédito a favor insuficiente: disponible $10.00."_s;
        QTest::newRow("no store credit") << u"CREDITO_FAVOR"_s << 1.0 << QList<PaymentLine>() << 20.0 << 0.0 << none
                                         << u"El cliente no tiene crédito a favor disponible."_s;
    }

    void salesScreenCheck()
    {
        QFETCH(QString, method);
        QFETCH(double, amountUsd);
        QFETCH(QList<PaymentLine>, payments);
        QFETCH(double, totalUsd);
        QFETCH(double, storeCredit);
        QFETCH(std::optional<BsComparison>, bs);
        QFETCH(QString, reason);
        const AmountVerdict verdict
            = validatePaymentAmount({ method, amountUsd, payments, totalUsd, storeCredit, QString(), bs });
        // An accepted amount must come without a reason, and a refused one must always give it.
        QCOMPARE(verdict.ok, reason.isEmpty());
        QCOMPARE(verdict.reason, reason);
    }

    void limitGuardAndDefaults()
    {
        PanelMoney money;
        money.remainingUSD = 10;
        money.remainingBsExact = 365;
        money.rate = kRate;
        money.eurRate = 40.25;
        const PanelDefaults defaults = panelDefaults(money);
        QCOMPARE(*defaults.usd, 10.0);
        // Each default is the smallest amount in its currency that covers what is due, so the
        // cashier can accept it unchanged.
        QCOMPARE(*defaults.bs, 365.0);
        // 9.07 EUR make 9.07 × 40.25 ÷ 36.5 = 10.0018 USD, 365.07 Bs; 9.06 EUR only 364.66 Bs.
        QCOMPARE(*defaults.eur, 9.07);
        QCOMPARE(amountFieldText(defaults.eur), u"9,07"_s);
        // One euro cent in dollars: 0.01 × 40.25 ÷ 36.5 is about 0.01103, rounded to 0.011. It is
        // wider than a dollar cent, so euro amounts move in coarser steps.
        QCOMPARE(*eurStepUsd(money), 0.011);

        // Outside a refund cash is free; in a refund nothing passes what is left, cash included.
        QCOMPARE(limitRefusal({ 50, std::nullopt, std::nullopt, true }, money), QString());
        money.returnMode = true;
        QCOMPARE(limitRefusal({ 10.01, std::nullopt, std::nullopt, true }, money),
            u"Falta reembolsar Bs. 365,00: con este medio no se reembolsa más que eso."_s);
        // Less than a cent over the 10 dollars left still passes, even in a refund, while the full
        // cent over in the check above does not.
        QCOMPARE(limitRefusal({ 10.004, std::nullopt, std::nullopt, true }, money), QString());
        // Without the Bs due and a rate, dollars are compared with the dollars due.
        money = PanelMoney { 10, std::nullopt, std::nullopt, std::nullopt, false };
        QCOMPARE(limitRefusal({ 10.01, std::nullopt, std::nullopt, false }, money),
            u"Con este medio no se cobra más de lo que falta."_s);
        // Without a rate the conversion gives 0 instead of dividing by a missing value, so callers
        // must not read that 0 as a real amount.
        QCOMPARE(usdForBs(100, money), 0.0);

        // A refund's defaults are what is left to refund, not the cent that covers.
        money = PanelMoney { 2.5, 91.25, kRate, std::nullopt, true };
        QCOMPARE(*panelDefaults(money).usd, 2.5);
        // No euro rate is set, so there is no euro default at all, not one of 0.
        QVERIFY(!panelDefaults(money).eur);
    }

    // The credit methods pay exactly the Bs due when the dollars typed are the dollars that cover them.
    void creditPaysTheExactBsDue()
    {
        // 100 ÷ 36.5 = 2.7397 to four decimals, but the cashier can only type cents, and 2.74
        // dollars would make Bs. 100.01. The entry goes back to the exact 2.7397 and 100.00, so no
        // stray cent is taken from the credit.
        const PanelMoney money { 2.7397, 100.0, kRate, std::nullopt, false };
        const CreditEntry exact = creditEntry(u"CREDITO_FAVOR"_s, 2.74, money);
        QCOMPARE(exact.amountUsd, 2.7397);
        QCOMPARE(*exact.enteredBs, 100.0);
        // 2.73 dollars do not cover the 100 due, so the typed amount gets no exact bolívares.
        // Zelle gets none either, even with the covering 2.74, since it is not a credit method.
        QVERIFY(!creditEntry(u"CREDITO_FAVOR"_s, 2.73, money).enteredBs);
        QVERIFY(!creditEntry(u"ZELLE"_s, 2.74, money).enteredBs);
    }

    void typedAmounts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<std::optional<double>>("read");
        QTest::newRow("comma") << u"170,46"_s << u"170,46"_s << std::optional(170.46);
        // Letters are dropped and the third decimal is cut, not rounded: 12.345 becomes 12.34.
        QTest::newRow("letters and a third decimal") << u"1a2.345"_s << u"12.34"_s << std::optional(12.34);
        // Only the first separator survives; the second is dropped and its digit joins the
        // decimals.
        QTest::newRow("second separator") << u"1.2,3"_s << u"1.23"_s << std::optional(1.23);
        // No digits means no value, which keeps an empty field distinct from a typed 0.
        QTest::newRow("nothing") << u"abc"_s << QString() << std::optional<double>();
    }

    void typedAmounts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(std::optional<double>, read);
        QCOMPARE(keepAmountChars(typed), kept);
        // Parses the cleaned text, not the raw one, since the field holds only what
        // keepAmountChars lets through; a comma and a point both work as the decimal separator.
        QCOMPARE(parseAmount(kept), read);
    }
};

QTEST_GUILESS_MAIN(TestPaymentAmounts)
#include "test_payment_amounts.moc"
