/*
 * Splits the change of a sale into whole dollar bills and a bolívar rest, and judges whether that
 * plan can be charged. computeChangeBreakdown builds the plan from the dollars owed and the rate;
 * changeNotReadyReason reads it later with the panel's fields and returns the first obstacle
 * found, which isChangeReady reduces to yes or no. Bolívar sums are compared and subtracted in
 * whole Int128 cents and become doubles on the way out. No function keeps state between calls.
 */
#include "pos/change_breakdown.h"

#include "core/formatters.h"
#include "core/money.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Takes one off the quotient when the division is inexact and the signs differ, so -1230 by 100
// gives -13. Rounding up in roundChangeBs relies on this, since it floors the negated amount.
Int128 floorDiv(Int128 n, Int128 d)
{
    Int128 q = n / d;
    if (!(n % d).isZero() && (n.isNegative() != d.isNegative()))
        q -= 1;
    return q;
}

double fromCents(Int128 cents)
{
    return cents.toDouble() / 100;
}

} // namespace

QStringList restMethods()
{
    return { kRestEfectivoBs, kRestPagoMovil, kRestTransferencia, kRestCreditoFavor };
}

QString restMethodLabel(const QString& method)
{
    if (method == kRestPagoMovil)
        return u"Pago Móvil"_s;
    if (method == kRestTransferencia)
        return u"Transferencia"_s;
    if (method == kRestCreditoFavor)
        return u"Crédito a favor"_s;
    return u"Efectivo Bs"_s;
}

double roundChangeBs(double amountBs, double minBs, const QString& policy)
{
    // In whole cents: a division of doubles would put 12.30 / 0.10 just under 123.
    const Int128 amount = round2(amountBs);
    // A minimum that is not finite, or that comes to zero cents or less, means no rounding; this
    // also keeps zero out of the divisions below.
    const Int128 step = std::isfinite(minBs) ? round2(minBs) : Int128(0);
    if (step <= Int128(0))
        return fromCents(amount);
    // For 12.50 with a minimum of 5, that is 1250 and 500 cents: "store" gives 2 steps (10),
    // "customer" 3 steps (15), and the nearest (2500 + 500) / 1000 = 3 steps (15), the half going
    // up.
    Int128 q;
    if (policy == u"store"_s)
        q = floorDiv(amount, step);
    else if (policy == u"customer"_s)
        q = -floorDiv(-amount, step);
    else
        q = floorDiv(amount * Int128(2) + step, step * Int128(2));
    return fromCents(q * step);
}

ChangeBreakdown computeChangeBreakdown(double changeUsd, double rate, const ChangeRoundingConfig& config,
    double usdInBills, const QString& restMethod, std::optional<double> owedBs)
{
    ChangeBreakdown plan;
    plan.restMethod = restMethod;
    // Without a usable change or rate the plan keeps its zeros, apart from the change itself and
    // the rest method.
    if (!std::isfinite(changeUsd) || !std::isfinite(rate) || changeUsd <= 0 || rate <= 0) {
        plan.changeUsd = std::isfinite(changeUsd) ? std::max(0.0, changeUsd) : 0;
        return plan;
    }
    plan.changeUsd = changeUsd;
    const Int128 owed
        = owedBs && std::isfinite(*owedBs) && *owedBs > 0 ? round2(*owedBs) : round2(usdToBs(changeUsd, rate));
    plan.owedBs = fromCents(owed);
    // The tiny addition lets a change of 4.9999999999, left by double arithmetic, still count as 5
    // whole dollars.
    plan.maxUsdGivable = int(std::floor(changeUsd + 0.000000001));
    const double bills = std::isfinite(usdInBills) ? std::floor(usdInBills) : 0;
    plan.usdGiven = int(std::clamp(bills, 0.0, double(plan.maxUsdGivable)));
    plan.restUsd = roundCents(changeUsd - plan.usdGiven);

    // The rest is what the bills leave of the Bs owed, not a conversion of restUsd, so both parts
    // add up to the debt. Owing 296.00 at a rate of 40 with 5 dollars given leaves 96.00; a
    // minimum of 5 under "store" hands over 95 and roundingBs is 1.00.
    const Int128 dollarsBs = round2(usdToBs(plan.usdGiven, rate));
    const Int128 remainder = owed > dollarsBs ? owed - dollarsBs : Int128(0);
    plan.bsRemainderExact = fromCents(remainder);
    if (restMethod == kRestEfectivoBs) {
        plan.givenBs = roundChangeBs(plan.bsRemainderExact, config.minBs, config.policy);
        plan.roundingBs = fromCents(remainder - round2(plan.givenBs));
    } else {
        // Electronic change and store credit go to the cent.
        plan.givenBs = plan.bsRemainderExact;
        plan.roundingBs = 0;
    }
    return plan;
}

// The bills may fall short of the amount: for 60 with one 50 and three 20s, the 50 is taken and
// the last 10 stays uncovered. Denominations missing from the stock count as zero.
QMap<int, int> greedyUsdBills(double amountUsd, const QMap<int, int>& stock)
{
    QMap<int, int> chosen;
    Int128 remaining = std::isfinite(amountUsd) && amountUsd > 0 ? round2(amountUsd) : Int128(0);
    for (auto it = kUsdDenominations.crbegin(); it != kUsdDenominations.crend(); ++it) {
        const int denomination = *it;
        const Int128 cents = Int128(denomination) * Int128(100);
        const long long fits = (remaining / cents).toInt64();
        const int count = int(std::min<long long>(std::max(0, stock.value(denomination)), fits));
        if (count <= 0)
            continue;
        chosen.insert(denomination, count);
        remaining -= cents * Int128(count);
    }
    return chosen;
}

int billsValue(const QMap<int, int>& bills)
{
    int value = 0;
    for (auto it = bills.cbegin(); it != bills.cend(); ++it)
        value += it.key() * it.value();
    return value;
}

int greedyUsdValue(double amountUsd, const QMap<int, int>& stock)
{
    return billsValue(greedyUsdBills(amountUsd, stock));
}

QString vueltoStatusText(const ProviderChange& change)
{
    if (change.modo == u"manual"_s)
        return {};
    // A change that went out, or whose outcome is unknown, blocks nothing here; any other state
    // falls through to the checks, so the data is asked for again.
    if (change.enviado) {
        const QString estado = change.enviado->value(u"estado"_s).toString();
        if (estado == u"enviado"_s || estado == u"no_se_sabe"_s)
            return {};
    }
    if (change.conexion == u"probando"_s)
        return u"Probando la conexión con el servidor…"_s;
    if (change.conexion == u"sin_conexion"_s)
        return u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar."_s;
    if (!(change.montoBs > 0))
        return u"No hay vuelto que mandar."_s;
    static const QRegularExpression phone(u"^04\\d{9}$"_s);
    if (!phone.match(change.telefono).hasMatch())
        return u"Falta el teléfono del cliente: 11 dígitos, 04…"_s;
    static const QRegularExpression document(u"^[VEJGP]?\\d{5,10}$"_s);
    if (!document.match(change.documento).hasMatch())
        return u"Falta la cédula del cliente: letra y números."_s;
    if (change.banco.trimmed().isEmpty())
        return u"Falta el banco del cliente."_s;
    return {};
}

QString changeNotReadyReason(const ChangeComposer& composer)
{
    const ChangeBreakdown& plan = composer.plan;
    if (plan.usdGiven > composer.availableUsd + 0.01)
        return u"No hay tantos dólares en caja (disponible %1)."_s.arg(formatUsd(composer.availableUsd));
    if (!(plan.restUsd > 0.005))
        return {};
    // Mobile payment through the provider is judged by its own data and needs no typed reference;
    // in manual mode it falls to the reference check below, like a transfer.
    const bool throughProvider = composer.vueltoProveedor && composer.vueltoProveedor->modo == u"proveedor"_s;
    if (plan.restMethod == kRestPagoMovil && throughProvider)
        return vueltoStatusText(*composer.vueltoProveedor);
    if ((plan.restMethod == kRestTransferencia || plan.restMethod == kRestPagoMovil)
        && composer.restReference.trimmed().isEmpty())
        return u"Cargue la referencia de la %1."_s.arg(restMethodLabel(plan.restMethod).toLower());
    if (plan.restMethod == kRestCreditoFavor && !composer.hasCustomer)
        return u"El crédito a favor requiere un cliente registrado."_s;
    return {};
}

bool isChangeReady(const ChangeComposer& composer)
{
    return changeNotReadyReason(composer).isEmpty();
}

bool restMethodOffered(const QString& method, const QStringList& activeMethods)
{
    return method == kRestEfectivoBs || activeMethods.isEmpty() || activeMethods.contains(method);
}

} // namespace talmir::pos
