/*
 * Values payments in Bs, charges the IGTF on foreign ones and sorts the difference from the
 * document into missing, change, rounding or over-payment. Payment lines become inputs in
 * toCheckoutPayments, and paymentBsCents gives their value for both modes. calcularIgtf then
 * either hands the document to igtfPorDocumento, which works on the whole-cent sums of
 * documentTotals, or walks the payments in list order with amounts rounded to cents at each step.
 * faltaConMedio starts from that finished result, so calcularIgtf has to run before it. No state
 * is kept between calls.
 */
#include "payments/igtf.h"

#include "core/money.h"

#include <algorithm>
#include <cmath>

namespace talmir::payments {

namespace {

const Int128 kZero = 0LL;

double orZero(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

double centsToAmount(Int128 cents)
{
    return cents.toDouble() / 100.0;
}

// Decides whether an excess can be handed back as change. An explicit flag wins even when it is
// false; the method code is read only when the flag is unset.
bool isEfectivo(const IgtfPaymentInput& p)
{
    if (p.efectivo)
        return *p.efectivo;
    return p.method.isEmpty() || p.method.startsWith(u"EFECTIVO_");
}

bool isEnDolares(const IgtfPaymentInput& p)
{
    return p.enDolares.value_or(p.isFx);
}

// Callers subtract this step to ask whether a slightly smaller payment would do, so a zero,
// negative or non-finite step must not get through.
double stepUsd(const IgtfPaymentInput& p)
{
    return p.granoUsd && std::isfinite(*p.granoUsd) && *p.granoUsd > 0 ? *p.granoUsd : 0.01;
}

double toUsd(double bs, double tasa)
{
    return std::isfinite(tasa) && tasa > 0 ? round4(bs / tasa) : 0.0;
}

bool igtfCharged(bool percibeIgtf, double tasaIgtf)
{
    return percibeIgtf && std::isfinite(tasaIgtf) && tasaIgtf > 0;
}

// Rounds a plain decimal text ("2.555") half away from zero at two decimals and writes it es-VE style.
QString esVeTwoDecimals(const QString& decimal)
{
    // Works on the text because a double cannot hold 2.555 exactly: the third digit, 5, rounds
    // "255" up to "256", which is written 2,56.
    QString text = decimal;
    const bool negative = text.startsWith(u'-');
    if (negative)
        text.remove(0, 1);
    QString whole = text.section(u'.', 0, 0);
    QString fraction = text.section(u'.', 1, 1);
    if (fraction.size() > 2) {
        // The third decimal alone decides, since from 5 on the value is at least half and later
        // digits cannot change that.
        const bool up = fraction.at(2) >= u'5';
        fraction.truncate(2);
        if (up) {
            // Whole part and decimals are joined so that a carry can cross the point: 9.995 gives
            // "999", then "000", then "1000", split again into 10 and 00.
            QString digits = whole + fraction;
            int i = int(digits.size()) - 1;
            while (i >= 0 && digits.at(i) == u'9') {
                digits[i] = u'0';
                --i;
            }
            if (i < 0)
                digits.prepend(u'1');
            else
                digits[i] = QChar(digits.at(i).unicode() + 1);
            whole = digits.left(digits.size() - 2);
            fraction = digits.right(2);
        }
    }
    // 2.50 becomes 2,5, and 3.00 loses both decimals and so its comma.
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    // Spanish groups thousands only from five digits on.
    if (whole.size() >= 5) {
        // Goes from right to left so that a new point does not shift the positions still to come:
        // 1234567 becomes 1234.567, then 1.234.567.
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, u'.');
    }
    QString out = whole;
    if (!fraction.isEmpty())
        out += u',' + fraction;
    // A negative value that rounds to zero is written without its sign.
    if (negative && out != u"0")
        out.prepend(u'-');
    return out;
}

IgtfDocumentInput withDocument(const IgtfChargeInput& input, double documentoBs)
{
    // The values follow the field order of IgtfDocumentInput; reordering that struct would
    // silently swap amounts here.
    return { documentoBs, input.pagos, input.tasa, input.percibeIgtf, input.tasaIgtf };
}

// What a payment line tells of its amount and currency.
IgtfPaymentInput paymentInput(const PaymentLine& line)
{
    // The cash flag, the currency flag and the step stay unset. Valuing a payment does not need
    // them, and toCheckoutPayments fills them in afterwards.
    IgtfPaymentInput p;
    p.amountUSD = line.amountUSD;
    p.isFx = line.isFx;
    p.method = line.method;
    p.enteredBs = line.enteredBs;
    p.terminalChargeBs = line.terminalChargeBs;
    return p;
}

} // namespace

double getIgtfRate(double cachedIgtfRate)
{
    return std::isfinite(cachedIgtfRate) && cachedIgtfRate > 0 ? cachedIgtfRate : IGTF_POR_DEFECTO;
}

QString formatIgtfPct(double rate)
{
    const double percent = rate * 100;
    QString decimal = shortestDecimalText(percent);
    // esVeTwoDecimals splits at the decimal point, so a text with an exponent has to be rewritten
    // in fixed notation first.
    if (decimal.contains(u'e') || !std::isfinite(percent))
        decimal = toFixedText(percent, 2);
    return esVeTwoDecimals(decimal) + QStringLiteral(" %");
}

double igtfRateOfSale(const StoredSaleIgtf& sale)
{
    if (sale.igtfRate && std::isfinite(*sale.igtfRate) && *sale.igtfRate > 0)
        return *sale.igtfRate;
    const double base = sale.igtfBaseBs.value_or(0);
    const double amount = sale.igtfAmountBs.value_or(0);
    // Rounds the quotient to thousandths to undo the cent rounding of the stored amount: 1.87 /
    // 62.35 is 0.02999 and gives 0.03. With a base of 50, half a cent moves the quotient by
    // 0.0001; with smaller bases the error grows towards the half thousandth that would change the
    // result.
    if (std::isfinite(base) && std::isfinite(amount) && base >= 50 && amount > 0)
        return std::floor(amount / base * 1000 + 0.5) / 1000;
    return IGTF_POR_DEFECTO;
}

QList<IgtfPaymentInput> toIgtfPayments(const QList<PaymentLine>& lines, const QList<IgtfMethodInfo>& methods)
{
    QHash<QString, IgtfMethodInfo> byCode;
    for (const IgtfMethodInfo& method : methods) {
        // The first record of a repeated code wins; a plain insert would let the last one replace
        // it.
        if (!byCode.contains(method.code))
            byCode.insert(method.code, method);
    }
    // The hash argument selects the other overload. Passing the list on would call the overload
    // that calls this function, without end.
    return toCheckoutPayments(lines, byCode);
}

QList<IgtfPaymentInput> toCheckoutPayments(const QList<PaymentLine>& lines, const QList<IgtfMethodInfo>& methods)
{
    return toIgtfPayments(lines, methods);
}

QList<IgtfPaymentInput> toCheckoutPayments(
    const QList<PaymentLine>& lines, const QHash<QString, IgtfMethodInfo>& methodsByCode)
{
    QList<IgtfPaymentInput> inputs;
    inputs.reserve(lines.size());
    for (const PaymentLine& line : lines) {
        const auto found = methodsByCode.constFind(line.method);
        const bool known = found != methodsByCode.cend();
        IgtfPaymentInput p = paymentInput(line);
        p.granoUsd = line.granoUsd;
        // The record's kind beats the code's prefix. The flag is set in both cases, so the
        // fallback of isEfectivo no longer applies and a line with an empty code and no record is
        // not cash.
        p.efectivo
            = known && !found->kind.isEmpty() ? found->kind == u"efectivo" : line.method.startsWith(u"EFECTIVO_");
        QString currency;
        // The record's currency comes first. CREDITO_FAVOR counts as dollars even when the line is
        // not foreign: its excess may then be rounding, while the IGTF still follows isFx.
        if (known && !found->currency.isEmpty())
            currency = found->currency;
        else if (line.method == u"CREDITO_FAVOR" || line.isFx)
            currency = QStringLiteral("USD");
        else
            currency = QStringLiteral("VES");
        p.enDolares = line.isFx || currency != u"VES";
        inputs.append(p);
    }
    return inputs;
}

Int128 paymentBsCents(const IgtfPaymentInput& payment, double rate)
{
    if (!payment.isFx) {
        const auto nonZero = [](std::optional<double> v) { return v && std::isfinite(*v) && *v != 0; };
        // A terminal charge that is unset, zero or not finite gives way to the entered Bs. A
        // negative one is chosen but fails the next test, so the USD amount decides.
        const std::optional<double> figure
            = nonZero(payment.terminalChargeBs) ? payment.terminalChargeBs : payment.enteredBs;
        // Up to half a cent the figure is ignored; otherwise a near-zero entry would hide the
        // value of the USD amount.
        if (figure && std::isfinite(*figure) && *figure > 0.005)
            return round2(*figure);
    }
    return scaledProductToCents(toUsd4(payment.amountUSD), scaleRate8(rate));
}

double paymentBs(const IgtfPaymentInput& payment, double rate)
{
    return centsToAmount(paymentBsCents(payment, rate));
}

double paymentBs(const PaymentLine& line, double rate)
{
    return paymentBs(paymentInput(line), rate);
}

Int128 igtfCents(Int128 baseCents, double igtfRate)
{
    return igtfCentsOf(baseCents, igtfRate);
}

IgtfDocumentTotals documentTotals(const IgtfDocumentInput& input)
{
    IgtfDocumentTotals t;
    t.doc = std::max(kZero, round2(input.documentoBs));
    for (const IgtfPaymentInput& p : input.pagos) {
        const Int128 value = paymentBsCents(p, input.tasa);
        if (p.isFx)
            t.divisa += value;
        t.recibido += value;
    }
    t.nacional = t.recibido - t.divisa;
    // The base stops at the document, so foreign money beyond it bears no IGTF: 12000 cents
    // against a document of 10000 at 3 % give a base of 10000, an IGTF of 300 and an excess of
    // 1700.
    t.base = input.percibeIgtf && t.divisa > kZero ? std::min(t.divisa, t.doc) : kZero;
    t.igtf = t.base > kZero ? igtfCents(t.base, input.tasaIgtf) : kZero;
    t.total = t.doc + t.igtf;
    return t;
}

IgtfBreakdown igtfPorDocumento(const IgtfDocumentInput& input)
{
    const IgtfDocumentTotals t = documentTotals(input);
    IgtfBreakdown b;
    b.igtfBaseBs = centsToAmount(t.base);
    b.igtfBs = centsToAmount(t.igtf);
    b.totalBs = centsToAmount(t.total);
    b.recibidoBs = centsToAmount(t.recibido);
    b.divisaBs = centsToAmount(t.divisa);
    if (t.recibido < t.total) {
        b.faltaBs = centsToAmount(t.total - t.recibido);
        return b;
    }
    const Int128 excess = t.recibido - t.total;
    if (excess == kZero)
        return b;

    // Rounding: the last payment is foreign, not cash, and one step less would no longer cover.
    bool rounding = false;
    if (!input.pagos.isEmpty()) {
        const IgtfPaymentInput& last = input.pagos.last();
        const double step = stepUsd(last);
        // The tolerance lets a payment of exactly one step through despite double noise; a smaller
        // payment cannot be lowered by a step.
        if (isEnDolares(last) && !isEfectivo(last) && last.amountUSD > step - 1e-9) {
            // All totals are computed again on a copy, because a smaller foreign payment may also
            // lower the IGTF. Without IGTF, a document of 100.10 at a rate of 40 paid with 2.51
            // USD receives 100.40; 2.50 USD would give 100.00, too little, so the 0.30 is
            // rounding.
            IgtfDocumentInput lowered = input;
            lowered.pagos.last().amountUSD = round4(last.amountUSD - step);
            const IgtfDocumentTotals less = documentTotals(lowered);
            rounding = less.recibido < less.total;
        }
    }
    if (!rounding) {
        // One cash payment anywhere in the list is enough to make the excess change, even if the
        // last payment is not cash.
        const bool anyCash = std::any_of(input.pagos.cbegin(), input.pagos.cend(), isEfectivo);
        (anyCash ? b.vueltoBs : b.sePasaBs) = centsToAmount(excess);
        return b;
    }
    // Here the base stays as charged: there is none, or the foreign part still reaches the whole
    // document after giving up the excess.
    if (t.base == kZero || t.divisa - excess >= t.doc) {
        b.redondeoBs = centsToAmount(excess);
        return b;
    }

    // The foreign part only had to cover what the Bs payments left: lower the base to the smallest
    // c whose c - IGTF(c) still covers it. c - IGTF(c) never decreases with c, so the start only
    // saves steps; it is kept within the foreign part, where the result is capped anyway.
    const double igtfRate = input.tasaIgtf;
    // What the foreign part must cover after its own IGTF. With a document of 20000 cents and
    // 10300 paid in Bs this is 9700; at 3 % c becomes 10000, because 10000 less 300 is 9700.
    const Int128 s = t.doc - t.nacional;
    const auto covers = [&](Int128 c) { return c - igtfCents(c, igtfRate) >= s; };
    const double estimate = std::ceil(s.toDouble() / (1 - igtfRate));
    // Starts from the whole foreign part when the estimate is not finite, as with a rate of 1, or
    // not below it.
    Int128 c = t.divisa;
    if (std::isfinite(estimate) && estimate < t.divisa.toDouble())
        c = std::max(kZero, Int128(static_cast<long long>(std::max(0.0, estimate))));
    // The estimate ignores the cent rounding of the IGTF, so c is first lowered while one cent
    // less still covers, then raised if it does not cover yet.
    while (c > kZero && covers(c - Int128(1)))
        c -= 1;
    while (c < t.divisa && !covers(c))
        c += 1;
    c = std::min(c, t.divisa);
    const Int128 igtf = igtfCents(c, igtfRate);
    b.igtfBaseBs = centsToAmount(c);
    b.igtfBs = centsToAmount(igtf);
    b.totalBs = centsToAmount(t.doc + igtf);
    b.redondeoBs = centsToAmount(std::max(kZero, t.recibido - t.doc - igtf));
    return b;
}

double faltaConIgtf(const IgtfDocumentInput& input)
{
    const IgtfDocumentTotals t = documentTotals(input);
    Int128 n = std::max(kZero, t.total - t.recibido);
    if (n == kZero || !igtfCharged(input.percibeIgtf, input.tasaIgtf))
        return centsToAmount(n);
    // Paying the missing amount in foreign currency can raise the IGTF and so the amount itself.
    // With nothing paid on 10000 cents at 3 %, n goes from 10000 to 10300 and then holds, as the
    // base is capped at the document. n only grows, and the round limit bounds the loop.
    for (int round = 0; round < 60; ++round) {
        const Int128 a = std::min(t.divisa + n, t.doc);
        const Int128 owed = t.doc + (a > kZero ? igtfCents(a, input.tasaIgtf) : kZero) - t.recibido;
        if (n >= owed)
            break;
        n = owed;
    }
    return centsToAmount(n);
}

double baseFittingWithIgtf(double amount, double igtfRate)
{
    const double n = roundCents(orZero(amount));
    // The negated test also catches a rate that is NaN; the whole amount then fits, as no IGTF is
    // taken out.
    if (n <= 0 || !(igtfRate > 0))
        return std::max(0.0, n);
    // Starts slightly high and steps down by cents until base and rounded IGTF fit. For 104 at 3 %
    // it tries 100.99 and 100.98, then takes 100.97, whose IGTF of 3.03 makes exactly 104.
    double r = roundCents(std::floor(n / (1 + igtfRate) * 100) / 100 + 0.02);
    while (r > 0 && roundCents(r + igtfOf(r, igtfRate)) > n + 1e-9)
        r = roundCents(r - 0.01);
    return std::max(0.0, r);
}

IgtfResult calcularIgtf(const IgtfChargeInput& input)
{
    const double d = roundCents(std::max(0.0, orZero(input.documentoBs)));
    double receivedSum = 0;
    for (const IgtfPaymentInput& p : input.pagos)
        receivedSum += paymentBs(p, input.tasa);
    const double received = roundCents(receivedSum);

    IgtfResult result;
    result.documentoBs = d;
    result.recibidoBs = received;

    if (input.modo == IgtfModo::Documento) {
        const IgtfBreakdown b = igtfPorDocumento(withDocument(input, d));
        // Change and rounding leave the document covered; a missing amount or an over-payment does
        // not.
        result.cubierto = b.faltaBs <= 0 && b.sePasaBs <= 0;
        result.faltaBs = b.faltaBs;
        result.faltaUsd = toUsd(b.faltaBs, input.tasa);
        result.igtfBaseBs = b.igtfBaseBs;
        result.igtfBs = b.igtfBs;
        result.totalBs = b.totalBs;
        result.vueltoBs = b.vueltoBs;
        result.redondeoBs = b.redondeoBs;
        result.sePasaBs = b.sePasaBs;
        return result;
    }

    // Per payment: each payment covers the document in list order, a foreign one with its own IGTF.
    double owed = d;
    double over = 0;
    double igtfSum = 0, baseSum = 0, vueltoSum = 0, redondeoSum = 0;
    for (const IgtfPaymentInput& p : input.pagos) {
        const double s = paymentBs(p, input.tasa);
        const bool withIgtf = p.isFx && igtfCharged(input.percibeIgtf, input.tasaIgtf);
        const double available = owed;
        // The part of the document that j Bs can pay, capped at what is still owed. It is a
        // function because the rounding test below repeats it for one step less.
        const auto apply
            = [&](double j) { return std::min(withIgtf ? baseFittingWithIgtf(j, input.tasaIgtf) : j, available); };
        const double applied = apply(s);
        const double igtf = withIgtf ? igtfOf(applied, input.tasaIgtf) : 0.0;
        // With 100 owed, a foreign payment of 120 at 3 % applies 100, bears 3 of IGTF and leaves
        // 17.
        const double left = roundCents(s - applied - igtf);
        owed = roundCents(owed - applied);

        IgtfPortion portion { applied, igtf, 0, std::nullopt };
        if (left > 0) {
            if (isEfectivo(p)) {
                portion.vueltoBs = left;
            } else {
                const double step = stepUsd(p);
                const double lessOneStep = isEnDolares(p) ? usdToBs(std::max(0.0, p.amountUSD - step), input.tasa) : s;
                // The rest is rounding only if one step less would pay less of the document. A
                // payment that finds nothing owed applies 0, so unless it is cash all of it counts
                // as over-payment.
                if (isEnDolares(p) && apply(lessOneStep) < applied)
                    portion.redondeoBs = left;
                else
                    over = roundCents(over + left);
            }
        }
        igtfSum += portion.igtfBs;
        if (portion.igtfBs > 0)
            baseSum += portion.documentoBs;
        vueltoSum += portion.vueltoBs;
        redondeoSum += portion.redondeoBs.value_or(0);
        result.porciones.append(portion);
    }

    // The total here covers the part of the document already paid plus its IGTF, whereas document
    // mode totals the whole document.
    const double appliedTotal = roundCents(d - owed);
    result.igtfBs = roundCents(igtfSum);
    result.igtfBaseBs = roundCents(baseSum);
    result.totalBs = roundCents(appliedTotal + result.igtfBs);
    result.vueltoBs = roundCents(vueltoSum);
    result.redondeoBs = roundCents(redondeoSum);
    result.sePasaBs = over;
    result.faltaBs = owed;
    result.faltaUsd = toUsd(owed, input.tasa);
    result.cubierto = owed <= 0 && over <= 0;
    return result;
}

double faltaConMedio(const IgtfResult& result, bool methodIsFx, const IgtfSettings& settings)
{
    if (!methodIsFx || !igtfCharged(settings.percibeIgtf, settings.tasaIgtf))
        return result.faltaBs;
    if (settings.modo == IgtfModo::PorPago)
        return roundCents(result.faltaBs + igtfOf(result.faltaBs, settings.tasaIgtf));
    if (!(result.faltaBs > 0))
        return result.faltaBs;
    // Grows r as faltaConIgtf does, adding it to the base already charged. With a document of 100,
    // 40 received in Bs and 3 %, r goes 60, 61.80, 61.85, 61.86 and stays there.
    double r = result.faltaBs;
    for (int round = 0; round < 60; ++round) {
        const double base = std::min(result.igtfBaseBs + r, result.documentoBs);
        const double need = roundCents(result.documentoBs + igtfOf(base, settings.tasaIgtf) - result.recibidoBs);
        if (r >= need)
            break;
        r = need;
    }
    return r;
}

double igtfOnMissing(double amountBs, double igtfRate)
{
    return igtfOf(amountBs, igtfRate);
}

} // namespace talmir::payments
