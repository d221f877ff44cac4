/*
 * Checks how IGTF is charged on a document paid in a mix of Bs and foreign currency, and how the
 * result splits into what is missing, change, rounding and over-payment. The central table gives a
 * document and its payments to calcularIgtf in one of two modes: Documento taxes the foreign
 * payments of the document as a whole, PorPago taxes each payment on the part of the document it
 * settles. Other slots require the helpers for missing amounts, fitting bases and tax in cents to
 * agree with it to the cent. The last ones cover rate lookup, percentage text, payment values and
 * conversion of payment lines into IGTF inputs.
 */
#include "payments/igtf.h"

#include "core/money.h"

#include <QtTest>

#include <cmath>

using namespace talmir;
using namespace talmir::payments;

namespace {

// Leaves efectivo and granoUsd untouched, so whether a payment can give change has to follow from
// its method code in the rows built from this.
IgtfPaymentInput pago(const QString& method, double usd, bool isFx, std::optional<double> enteredBs = std::nullopt)
{
    IgtfPaymentInput p;
    p.method = method;
    p.amountUSD = usd;
    p.isFx = isFx;
    p.enteredBs = enteredBs;
    return p;
}

IgtfPaymentInput usdCash(double usd)
{
    return pago(QStringLiteral("EFECTIVO_USD"), usd, true);
}

IgtfPaymentInput zelle(double usd)
{
    return pago(QStringLiteral("ZELLE"), usd, true);
}

// The USD are left unrounded here, since the typed Bs figure is what values this payment: 200 Bs
// counts as exactly 200.
IgtfPaymentInput pagoMovil(double bs)
{
    return pago(QStringLiteral("PAGO_MOVIL"), bs / 36.5, false, bs);
}

// A euro transfer: foreign, not cash, paid in steps of 0.011 USD.
IgtfPaymentInput euroTransfer(double usd, std::optional<double> grain)
{
    IgtfPaymentInput p = pago(QStringLiteral("TRANSFERENCIA_EUR"), usd, true);
    // Not being cash, the transfer cannot give change, so any excess must be either rounding or an
    // over-payment.
    p.efectivo = false;
    p.granoUsd = grain;
    return p;
}

// The braces fill the fields by position: document, mode, payments, rate in Bs per USD, whether
// IGTF is perceived, and the IGTF rate. Rows that need another rate or no perception spell out the
// braces themselves.
IgtfChargeInput charge(IgtfModo modo, QList<IgtfPaymentInput> pagos, double documentoBs = 365)
{
    return { documentoBs, modo, std::move(pagos), 36.5, true, 0.03 };
}

// The figures a charge comes to, in the order of the columns below.
struct Expected
{
    bool cubierto;
    // In each row at most one of faltaBs, vueltoBs, redondeoBs and sePasaBs is above zero: a
    // charge is short, gives change, has an excess accepted as rounding, or goes over. An amount
    // in sePasaBs goes with cubierto false, although enough was paid.
    double faltaBs, igtfBaseBs, igtfBs, totalBs, vueltoBs, redondeoBs, sePasaBs;
};

} // namespace

// These must stand at global scope, outside the unnamed namespace, because the macro specialises a
// Qt template there.
Q_DECLARE_METATYPE(IgtfChargeInput)
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(QList<IgtfPortion>)

class TestIgtf : public QObject
{
    Q_OBJECT

private slots:
    // At 36.5 Bs/USD, IGTF 3 %, perceived, a 365.00 Bs document unless the row says otherwise.
    void calcularIgtf_data()
    {
        QTest::addColumn<IgtfChargeInput>("input");
        QTest::addColumn<Expected>("expected");
        QTest::addColumn<QList<IgtfPortion>>("porciones");
        const auto D = IgtfModo::Documento;
        const auto P = IgtfModo::PorPago;

        // 10.30 × 36.5 is 375.95, which is 365 plus its IGTF of 10.95.
        QTest::newRow("doc: 10.30 USD cash covers exactly")
            << charge(D, { usdCash(10.30) }) << Expected { true, 0, 365, 10.95, 375.95, 0, 0, 0 }
            << QList<IgtfPortion>();
        // The 365 Bs equal the document but leave its IGTF of 10.95 unpaid. In this mode the
        // missing amount includes the tax.
        QTest::newRow("doc: 10.00 USD cash misses the IGTF")
            << charge(D, { usdCash(10) }) << Expected { false, 10.95, 365, 10.95, 375.95, 0, 0, 0 }
            << QList<IgtfPortion>();
        // A payment in Bs adds nothing to the base, so the total remains 365.
        QTest::newRow("doc: 200 Bs mobile payment")
            << charge(D, { pagoMovil(200) }) << Expected { false, 165, 0, 0, 365, 0, 0, 0 } << QList<IgtfPortion>();
        // 4.66 USD (170.09 Bs) would leave 0.01 missing: the excess is rounding and the base is refitted.
        QTest::newRow("doc: Zelle that cannot be split finer")
            << charge(D, { pagoMovil(200), zelle(4.67) }) << Expected { true, 0, 170.10, 5.10, 370.10, 0, 0.36, 0 }
            << QList<IgtfPortion>();
        // 4.68 USD is 170.82 Bs, 0.70 more than needed. One cent of USD less, 4.67, would still
        // cover, so the excess is not rounding: the charge is refused and the base stays at the
        // full payment.
        QTest::newRow("doc: Zelle a step too high")
            << charge(D, { pagoMovil(200), zelle(4.68) }) << Expected { false, 0, 170.82, 5.12, 370.12, 0, 0, 0.70 }
            << QList<IgtfPortion>();
        // The IGTF is charged on the whole foreign payment, change included.
        QTest::newRow("doc: change from dollars")
            << charge(D, { pagoMovil(200), usdCash(5) }) << Expected { true, 0, 182.50, 5.48, 370.48, 12.02, 0, 0 }
            << QList<IgtfPortion>();
        // 2.83 USD is 103.30 Bs. The base stops at the document's 100, giving 3.00 of IGTF, and
        // the 0.30 left is rounding because 2.82 USD, at 102.93, would fall short of 103.
        QTest::newRow("doc: foreign part already covers the document") << charge(D, { zelle(2.83) },
            100) << Expected { true, 0, 100, 3.00, 103.00, 0, 0.30, 0 } << QList<IgtfPortion>();
        // One step of 0.01 USD less would still cover, one grain of 0.011 would not.
        QTest::newRow("doc: euro transfer rounding by its grain")
            << charge(D, { pagoMovil(200), euroTransfer(4.671, 0.011) })
            << Expected { true, 0, 170.10, 5.10, 370.10, 0, 0.39, 0 } << QList<IgtfPortion>();
        // Without a grain the step is 0.01 USD. 4.661 USD is 170.13 Bs and still covers, so the
        // same 4.671 now goes over by 0.38.
        QTest::newRow("doc: same transfer without a grain is an over-payment")
            << charge(D, { pagoMovil(200), euroTransfer(4.671, std::nullopt) })
            << Expected { false, 0, 170.49, 5.11, 370.11, 0, 0, 0.38 } << QList<IgtfPortion>();
        // With no IGTF the 401.50 Bs received settle the bare 365, and the cash returns 36.50.
        QTest::newRow("doc: branch does not perceive IGTF")
            << IgtfChargeInput { 365, D, { usdCash(11) }, 36.5, false, 0.03 }
            << Expected { true, 0, 0, 0, 365, 36.50, 0, 0 } << QList<IgtfPortion>();
        // A zero rate must not divide or fail: the dollars count for nothing and the whole
        // document is missing.
        QTest::newRow("doc: no rate values foreign payments at 0")
            << IgtfChargeInput { 365, D, { usdCash(11) }, 0, true, 0.03 } << Expected { false, 365, 0, 0, 365, 0, 0, 0 }
            << QList<IgtfPortion>();

        // The base is the 365 that the payment settles, not the 401.50 received. The remaining
        // 401.50 − 375.95 = 25.55 is change.
        QTest::newRow("per payment: 11 USD cash gives change")
            << charge(P, { usdCash(11) }) << Expected { true, 0, 365, 10.95, 375.95, 25.55, 0, 0 }
            << QList { IgtfPortion { 365, 10.95, 25.55, std::nullopt } };
        // 10.31 USD is 376.32 Bs. Since 10.30 pays exactly 375.95, the last 0.37 is an
        // over-payment.
        QTest::newRow("per payment: Zelle a step too high")
            << charge(P, { zelle(10.31) }) << Expected { false, 0, 365, 10.95, 375.95, 0, 0, 0.37 }
            << QList { IgtfPortion { 365, 10.95, 0, std::nullopt } };
        // The Zelle portion is taxed on the 165 it settles, so 169.95 is enough, where Documento
        // mode needs 170.10. 4.66 USD is 170.09, and 4.65 would be short, so 0.14 is rounding and
        // is recorded on that portion.
        QTest::newRow("per payment: mobile payment then Zelle rounding")
            << charge(P, { pagoMovil(200), zelle(4.66) }) << Expected { true, 0, 165, 4.95, 369.95, 0, 0.14, 0 }
            << QList { IgtfPortion { 200, 0, 0, std::nullopt }, IgtfPortion { 165, 4.95, 0, 0.14 } };
        // 2 USD is 73 Bs, which must hold both base and tax: 70.87 + 2.13. What is missing is 365
        // − 170.87 = 194.13, without the IGTF a later payment might add, and the total counts just
        // the 173 applied so far.
        QTest::newRow("per payment: not enough")
            << charge(P, { pagoMovil(100), usdCash(2) }) << Expected { false, 194.13, 70.87, 2.13, 173, 0, 0, 0 }
            << QList { IgtfPortion { 100, 0, 0, std::nullopt }, IgtfPortion { 70.87, 2.13, 0, std::nullopt } };
    }
    void calcularIgtf()
    {
        QFETCH(IgtfChargeInput, input);
        QFETCH(Expected, expected);
        QFETCH(QList<IgtfPortion>, porciones);
        const IgtfResult r = talmir::payments::calcularIgtf(input);
        QCOMPARE(r.cubierto, expected.cubierto);
        QCOMPARE(r.faltaBs, expected.faltaBs);
        QCOMPARE(r.igtfBaseBs, expected.igtfBaseBs);
        QCOMPARE(r.igtfBs, expected.igtfBs);
        QCOMPARE(r.totalBs, expected.totalBs);
        QCOMPARE(r.vueltoBs, expected.vueltoBs);
        QCOMPARE(r.redondeoBs, expected.redondeoBs);
        QCOMPARE(r.sePasaBs, expected.sePasaBs);
        // The totals alone would not show how the amounts fall on each payment. Documento mode
        // expects an empty list here, PorPago one portion per payment in the same order.
        QCOMPARE(r.porciones, porciones);
        QCOMPARE(r.documentoBs, input.documentoBs);
        // The shortfall in USD is derived from the one in Bs, to 4 decimals: 165 / 36.5 gives
        // 4.5205. Without a positive rate it is 0.
        QCOMPARE(r.faltaUsd, input.tasa > 0 ? std::floor(r.faltaBs / input.tasa * 10000 + 0.5) / 10000 : 0.0);
    }

    // Half-cent ties: the sales screen's document mode, the payments on account's per-payment mode, what is
    // shown as missing and the debit notes all round the IGTF as the fiscal printer does, on the exact
    // product (its own arithmetic: base in cents × rate in hundredths of a percent, half up).
    void oneRoundingEverywhere_data()
    {
        // Except for the last row, 3 % of each base ends on half a cent: 5.50 gives 0.165 and
        // 182.50 gives 5.475.
        QTest::addColumn<double>("base");
        QTest::newRow("5,50") << 5.50;
        QTest::newRow("30,50") << 30.50;
        QTest::newRow("182,50 (worked example)") << 182.50;
        QTest::newRow("1.013,50") << 1013.50;
        QTest::newRow("365,00 (no tie)") << 365.0;
    }
    void oneRoundingEverywhere()
    {
        QFETCH(double, base);
        // llround recovers the whole cents, so 5.50 becomes 550 and what follows uses no binary
        // fractions.
        const qint64 baseCents = std::llround(base * 100);
        // 300 is 3 % in hundredths of a percent, and adding 5000 before the integer division
        // rounds half up: (165000 + 5000) / 10000 is 17, or 0.17.
        const double printer = double((baseCents * 300 + 5000) / 10000) / 100;

        QCOMPARE(igtfCents(talmir::Int128(baseCents), 0.03).toDouble() / 100, printer);
        QCOMPARE(igtfOf(base, 0.03), printer);
        QCOMPARE(igtfOnMissing(base, 0.03), printer);

        // Paid exactly with its IGTF, in foreign cash at a rate of 1: covered to the cent in both modes.
        const double paid = std::round((base + printer) * 100) / 100;
        // A rate of 1 makes USD and Bs the same number, so conversion adds no rounding of its own.
        // For the 5.50 base, 5.67 must cover with no change in either mode.
        for (const IgtfModo modo : { IgtfModo::Documento, IgtfModo::PorPago }) {
            const IgtfChargeInput input { base, modo, { usdCash(paid) }, 1, true, 0.03 };
            const IgtfResult r = talmir::payments::calcularIgtf(input);
            QCOMPARE(r.igtfBs, printer);
            QCOMPARE(r.totalBs, paid);
            QVERIFY(r.cubierto);
            QCOMPARE(r.vueltoBs, 0.0);
        }

        // With nothing paid yet, a foreign method has to bring the document and that same IGTF.
        const IgtfChargeInput nothing { base, IgtfModo::Documento, {}, 1, true, 0.03 };
        QCOMPARE(
            faltaConMedio(talmir::payments::calcularIgtf(nothing), true, { IgtfModo::Documento, true, 0.03 }), paid);
        // This helper starts from the document and its payments, the one above from a finished
        // result. Both must ask for the same amount.
        QCOMPARE(faltaConIgtf({ base, {}, 1, true, 0.03 }), paid);
    }

    void whatIsMissingWithForeignCurrency()
    {
        IgtfDocumentInput noPayments { 365, {}, 36.5, true, 0.03 };
        QCOMPARE(faltaConIgtf(noPayments), 375.95);
        IgtfDocumentInput mobile { 365, { pagoMovil(200) }, 36.5, true, 0.03 };
        // The foreign payment is taxed on itself, tax included: 3 % of 170.10 is 5.10, and 165 +
        // 5.10 is 170.10. Adding 3 % of 165 would give 169.95 and leave the document short.
        QCOMPARE(faltaConIgtf(mobile), 170.10);
        mobile.percibeIgtf = false;
        QCOMPARE(faltaConIgtf(mobile), 165.0);

        const IgtfResult r = talmir::payments::calcularIgtf(charge(IgtfModo::Documento, { pagoMovil(200) }));
        const IgtfSettings documento { IgtfModo::Documento, true, 0.03 };
        QCOMPARE(faltaConMedio(r, true, documento), 170.10);
        // Paying the rest with a method that is not foreign adds no tax, so just the 165 remains.
        QCOMPARE(faltaConMedio(r, false, documento), 165.0);
        QCOMPARE(faltaConMedio(r, true, { IgtfModo::Documento, false, 0.03 }), 165.0);

        const IgtfResult rp = talmir::payments::calcularIgtf(charge(IgtfModo::PorPago, { pagoMovil(200) }));
        // Per payment the tax falls on the 165 still to settle: 165 + 4.95 is 169.95.
        QCOMPARE(faltaConMedio(rp, true, { IgtfModo::PorPago, true, 0.03 }), 169.95);
    }

    void baseFittingWithIgtf_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("expected");
        QTest::newRow("document and its IGTF") << 375.95 << 0.03 << 365.00;
        // 3 % of one cent rounds to 0, so the whole cent can be base.
        QTest::newRow("one cent") << 0.01 << 0.03 << 0.01;
        // 401.50 / 1.03 is 389.8058..., so cutting to cents would give 389.80. But the IGTF of
        // 389.81 rounds down to 11.69 and the sum is exactly 401.50, so the higher base fits.
        QTest::newRow("one cent short of the next base") << 401.50 << 0.03 << 389.81;
        QTest::newRow("zero") << 0.0 << 0.03 << 0.0;
        QTest::newRow("negative") << -5.0 << 0.03 << 0.0;
        QTest::newRow("no IGTF") << 100.0 << 0.0 << 100.0;
    }
    void baseFittingWithIgtf()
    {
        QFETCH(double, amount);
        QFETCH(double, rate);
        QFETCH(double, expected);
        const double base = talmir::payments::baseFittingWithIgtf(amount, rate);
        QCOMPARE(base, expected);
        // The two checks say that the base fits and that one cent more does not. They are skipped
        // when the base is 0, since for an amount of −5 even 0 would exceed it.
        if (base > 0 && rate > 0) {
            QVERIFY(talmir::roundCents(base + productToCent(base, rate)) <= amount);
            QVERIFY(talmir::roundCents(base + 0.01 + productToCent(base + 0.01, rate)) > amount);
        }
    }

    void rates_data()
    {
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<std::optional<double>>("base");
        QTest::addColumn<std::optional<double>>("amount");
        QTest::addColumn<double>("expected");
        const std::optional<double> none;
        // The stored rate wins even though 30 / 1000 would give 0.03.
        QTest::newRow("own rate") << std::optional(0.02) << std::optional(1000.0) << std::optional(30.0) << 0.02;
        QTest::newRow("base under 50 derives nothing") << none << std::optional(40.0) << std::optional(1.2) << 0.03;
        QTest::newRow("derived 3 %") << none << std::optional(1000.0) << std::optional(30.0) << 0.03;
        QTest::newRow("derived 2 %") << none << std::optional(1000.0) << std::optional(20.0) << 0.02;
        // The derived rate keeps three decimals, so 7.5 / 300 remains 0.025 and is not rounded to
        // a whole percent.
        QTest::newRow("derived, 3 decimals") << none << std::optional(300.0) << std::optional(7.5) << 0.025;
        // A stored 0 counts as no rate, and 20 / 1000 is used instead.
        QTest::newRow("zero own rate falls through")
            << std::optional(0.0) << std::optional(1000.0) << std::optional(20.0) << 0.02;
        QTest::newRow("nothing stored") << none << none << none << 0.03;
    }
    void rates()
    {
        QFETCH(std::optional<double>, rate);
        QFETCH(std::optional<double>, base);
        QFETCH(std::optional<double>, amount);
        QFETCH(double, expected);
        QCOMPARE(igtfRateOfSale({ rate, base, amount }), expected);
    }

    void rateInForceAndItsText()
    {
        QCOMPARE(getIgtfRate(0.05), 0.05);
        // Zero, negative and NaN all yield the default. NaN fails every ordered comparison, so a
        // check for values of 0 or less would let it through.
        QCOMPARE(getIgtfRate(0), IGTF_POR_DEFECTO);
        QCOMPARE(getIgtfRate(-1), IGTF_POR_DEFECTO);
        QCOMPARE(getIgtfRate(std::nan("")), IGTF_POR_DEFECTO);

        QCOMPARE(formatIgtfPct(0.03), QStringLiteral("3 %"));
        QCOMPARE(formatIgtfPct(0.025), QStringLiteral("2,5 %"));
        QCOMPARE(formatIgtfPct(0.07), QStringLiteral("7 %")); // 7.000000000000001
        // At most two decimals are shown, with a decimal comma and a tie going up: 12.345 becomes
        // 12,35.
        QCOMPARE(formatIgtfPct(0.12345), QStringLiteral("12,35 %"));
        // 9.999 rounds to 10.00, and the zeros after the comma are dropped.
        QCOMPARE(formatIgtfPct(0.09999), QStringLiteral("10 %"));
        // 0.015 is 0.01499999... in binary; the shown figure rounds its shortest form.
        QCOMPARE(formatIgtfPct(0.00015), QStringLiteral("0,02 %"));
        // The text shows the rate it is given: here 0 does not turn into the default as it does in
        // getIgtfRate.
        QCOMPARE(formatIgtfPct(0), QStringLiteral("0 %"));
    }

    void paymentValues()
    {
        IgtfPaymentInput card = pago(QStringLiteral("TDD"), 3, false, 100.0);
        // The typed 100 outranks the USD at the rate, which would be 109.50.
        QCOMPARE(paymentBs(card, 36.5), 100.0);
        card.terminalChargeBs = 101.005; // exact: 101.01
        QCOMPARE(paymentBs(card, 36.5), 101.01);
        card.terminalChargeBs = 0.004;
        // A charge that comes to no cents sets aside the typed 100 as well, leaving 3 × 36.5 =
        // 109.50.
        QCOMPARE(paymentBs(card, 36.5), 109.5);
        // A foreign payment is always its USD at the rate, whatever Bs it carries.
        IgtfPaymentInput fx = pago(QStringLiteral("ZELLE"), 4.67, true, 999.0);
        QCOMPARE(paymentBs(fx, 36.5), 170.46);
        // The same value in whole cents: 4.67 × 36.5 is 170.455, which rounds up to 17046.
        QCOMPARE(paymentBsCents(fx, 36.5), talmir::Int128(17046));

        PaymentLine line;
        line.method = QStringLiteral("PAGO_MOVIL");
        line.amountUSD = 2;
        line.enteredBs = 73.0;
        QCOMPARE(paymentBs(line, 36.5), 73.0);
    }

    void inputsFromPaymentLines()
    {
        const auto make = [](const QString& method, bool isFx, std::optional<double> grain = std::nullopt) {
            PaymentLine l;
            l.method = method;
            l.amountUSD = 1;
            l.isFx = isFx;
            l.enteredBs = 36.5;
            l.granoUsd = grain;
            return l;
        };
        // CREDITO_FAVOR and EFECTIVO_BS have no entry in the methods below, so their flags have to
        // come from the code alone.
        const QList<PaymentLine> lines {
            make(QStringLiteral("EFECTIVO_EUR"), true, 0.0108),
            make(QStringLiteral("TDD"), false),
            make(QStringLiteral("CREDITO_FAVOR"), false),
            make(QStringLiteral("EFECTIVO_BS"), false),
            make(QStringLiteral("CAJA_CHICA"), false),
            make(QStringLiteral("ZELLE_EUR"), false),
        };
        const QList<IgtfMethodInfo> methods {
            { QStringLiteral("EFECTIVO_EUR"), QStringLiteral("efectivo"), QStringLiteral("EUR") },
            { QStringLiteral("TDD"), QStringLiteral("punto_venta"), QStringLiteral("VES") },
            { QStringLiteral("CAJA_CHICA"), QStringLiteral("efectivo"), QString() },
            { QStringLiteral("ZELLE_EUR"), QStringLiteral("billetera"), QStringLiteral("EUR") },
        };
        const QList<IgtfPaymentInput> inputs = toIgtfPayments(lines, methods);
        QCOMPARE(inputs.size(), lines.size());
        // Both lists run parallel to lines. EFECTIVO_BS is cash without an entry, and CAJA_CHICA
        // is cash because its entry says so, though its code does not show it.
        const QList<bool> efectivo { true, false, false, true, true, false };
        // This flag does not copy isFx: ZELLE_EUR has isFx false but its entry is in EUR, and
        // CREDITO_FAVOR is true without an entry. CAJA_CHICA, with an empty currency, is false.
        const QList<bool> enDolares { true, false, true, false, false, true };
        // Results are matched to lines by index, so the conversion must keep the order and drop
        // nothing.
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            QCOMPARE(inputs[i].efectivo, std::optional(efectivo[i]));
            QCOMPARE(inputs[i].enDolares, std::optional(enDolares[i]));
            QCOMPARE(inputs[i].method, lines[i].method);
            QCOMPARE(inputs[i].isFx, lines[i].isFx);
            QCOMPARE(inputs[i].enteredBs, lines[i].enteredBs);
        }
        QCOMPARE(inputs[0].granoUsd, std::optional(0.0108));

        // The checkout variant looks methods up in a hash keyed by code instead of a list, and
        // must reach the same flags, also for the two codes the hash lacks.
        QHash<QString, IgtfMethodInfo> byCode;
        for (const IgtfMethodInfo& m : methods)
            byCode.insert(m.code, m);
        const QList<IgtfPaymentInput> fromMap = toCheckoutPayments(lines, byCode);
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            QCOMPARE(fromMap[i].efectivo, inputs[i].efectivo);
            QCOMPARE(fromMap[i].enDolares, inputs[i].enDolares);
        }
    }
};

// This defines a main of its own, so each test file has to be built as a separate executable.
QTEST_GUILESS_MAIN(TestIgtf)
#include "test_igtf.moc"
