/*
 * Decides where foreign bills go when a shift closes and turns that into totals, messages and
 * journal rows. The shift's entries become candidates, and the cashier's choices and the count are
 * spread over them as a distribution keyed by bill id. The bills are then grouped by currency and
 * denomination, and problems, totals and rows are read from those groups together with the
 * distribution, so both must come from the same candidates and count. Reconciliation takes a
 * separate path: it uses the ids still present after the distribution to pair missing bills with
 * recorded exits. No state is held between calls.
 */
#include "cash/bill_destinations.h"

#include "cash/cash_bill_entries.h"

#include <QMap>
#include <QUuid>

#include <cmath>

#include <algorithm>

namespace talmir::cash {

using namespace Qt::StringLiterals;

namespace {

// Journal denominations are doubles while groups and counts use int keys, so the value is rounded
// to the nearest whole number instead of being cut: 19.9999 becomes 20, not 19.
int denominationOf(double value)
{
    return static_cast<int>(std::llround(value));
}

// True for the two states that leave a bill in the closing's money. "no_esta" and an empty,
// undecided state both give false, which is why callers can pass the default value of a failed
// lookup.
bool keeps(const QString& state)
{
    return state == BillState::fondo || state == BillState::cajaFuerte;
}

// Groups in their order: dollars first, then euros, each largest first.
QList<QPair<QString, int>> groupOrder(const QList<CandidateBill>& candidatos, const ClosingCounts& conteo)
{
    QList<QPair<QString, int>> order;
    for (const auto& currency : { USD, EUR }) {
        // Counted denominations join those of the candidates, so a counted 50 that has no incoming
        // row still gets a group and can be reported as unregistered.
        QSet<int> denominations;
        for (const auto& bill : candidatos) {
            if (bill.currency == currency)
                denominations.insert(bill.denomination);
        }
        const auto& counts = conteo.of(currency);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (billCount(it.value()) > 0)
                denominations.insert(it.key());
        }
        // The set has no useful order, so the denominations are sorted here; messages, totals and
        // rows all follow this order.
        QList<int> sorted(denominations.cbegin(), denominations.cend());
        std::sort(sorted.begin(), sorted.end(), std::greater<> {});
        for (const int denomination : sorted)
            order.append({ currency, denomination });
    }
    return order;
}

QList<CandidateBill> billsOf(const QList<CandidateBill>& candidatos, const QString& currency, int denomination)
{
    QList<CandidateBill> bills;
    for (const auto& bill : candidatos) {
        if (bill.currency == currency && bill.denomination == denomination)
            bills.append(bill);
    }
    return bills;
}

QString billsText(qint64 n)
{
    return n == 1 ? u"1 billete"_s : u"%1 billetes"_s.arg(n);
}

} // namespace

QString groupKey(const QString& currency, int denomination)
{
    return currency + u':' + QString::number(denomination);
}

QList<CandidateBill> closingCandidates(const QString& currency, const data::ShiftBills& shift)
{
    QSet<QString> chosenByCashier;
    QSet<QString> assumed;
    // Exits are split by who chose the bill. A cashier's choice is taken as fact and removes the
    // bill from the candidates; another origin is an assumption that the count may still overturn.
    for (const auto& exit : shift.salidas) {
        if (exit.fromBillId.isEmpty())
            continue;
        if (exit.chosenBy == ChosenBy::cajero)
            chosenByCashier.insert(exit.fromBillId);
        else
            assumed.insert(exit.fromBillId);
    }
    QList<CandidateBill> candidates;
    for (const auto& bill : shift.entradas) {
        if (chosenByCashier.contains(bill.id))
            continue;
        // An assumed exit keeps the bill in the list but marks it provisional, which makes it the
        // first to be given up in distributeBills when the count falls short.
        candidates.append(
            { currency, denominationOf(bill.denomination), bill.id, bill.serial, assumed.contains(bill.id) });
    }
    return candidates;
}

// Manual states are copied first and are not overwritten. With a general mode set, the remaining
// bills of each group take that mode as far as the count reaches and the rest become "no_esta".
// Without a mode they stay undecided, and closeBillProblems asks for them.
BillDistribution distributeBills(
    const QList<CandidateBill>& candidatos, const ClosingCounts& conteo, const ManualChoices& manual)
{
    BillDistribution reparto;
    reparto.estados = manual.estados;
    for (auto it = manual.estados.cbegin(); it != manual.estados.cend(); ++it)
        reparto.elegidosPorElCajero.insert(it.key());

    for (const auto& [currency, denomination] : groupOrder(candidatos, conteo)) {
        const auto key = groupKey(currency, denomination);
        // A choice made for this group wins over the general mode; if neither names a place to
        // keep the bills, the key stays out and the destination remains an open question.
        const auto chosen = manual.sinRegistro.value(key);
        if (keeps(chosen))
            reparto.sinRegistro.insert(key, chosen);
        else if (keeps(manual.modo))
            reparto.sinRegistro.insert(key, manual.modo);

        if (!keeps(manual.modo))
            continue;
        const auto bills = billsOf(candidatos, currency, denomination);
        QList<CandidateBill> open;
        qint64 keptByHand = 0;
        // Bills decided by hand are left alone, but those kept use up part of the count. One
        // marked "no_esta" by hand uses none of it.
        for (const auto& bill : bills) {
            if (!manual.estados.contains(bill.id))
                open.append(bill);
            else if (keeps(manual.estados.value(bill.id)))
                ++keptByHand;
        }
        // The bills the system already assumed gone are the first to be taken as missing.
        std::stable_partition(open.begin(), open.end(), [](const auto& bill) { return !bill.provisional; });
        // With 3 counted and 1 kept by hand there is room for 2: of four open bills, the first two
        // take the mode and the last two become "no_esta". The floor at 0 covers a cashier who
        // kept more by hand than was counted.
        qint64 room = std::max<qint64>(0, billCount(conteo.of(currency).value(denomination)) - keptByHand);
        for (const auto& bill : open)
            reparto.estados.insert(bill.id, room-- > 0 ? manual.modo : BillState::noEsta);
    }
    return reparto;
}

// Tallies the state of the bills in each group against its count. A bill with no state, or with an
// unknown one, counts as undecided.
QList<BillGroup> groupBillsForClose(
    const QList<CandidateBill>& candidatos, const ClosingCounts& conteo, const BillDistribution& reparto)
{
    QList<BillGroup> groups;
    for (const auto& [currency, denomination] : groupOrder(candidatos, conteo)) {
        BillGroup group;
        group.clave = groupKey(currency, denomination);
        group.currency = currency;
        group.denomination = denomination;
        group.billetes = billsOf(candidatos, currency, denomination);
        group.contados = billCount(conteo.of(currency).value(denomination));
        for (const auto& bill : group.billetes) {
            const auto state = reparto.estados.value(bill.id);
            if (state == BillState::fondo)
                ++group.fondo;
            else if (state == BillState::cajaFuerte)
                ++group.cajaFuerte;
            else if (state == BillState::noEsta)
                ++group.noEstan;
            else
                ++group.sinDecidir;
        }
        // Counted 2 with 3 marked as kept gives 1 too many.
        group.marcadosDeMas = std::max<qint64>(0, group.fondo + group.cajaFuerte - group.contados);
        // Registered bills not declared missing should explain the count: 5 counted, 4 registered
        // and 1 missing leaves 5 - (4 - 1) = 2 unregistered. Undecided bills count as present
        // here. This figure and marcadosDeMas cannot both be above 0 in one group.
        group.sinRegistro = std::max<qint64>(0, group.contados - (group.billetes.size() - group.noEstan));
        groups.append(group);
    }
    return groups;
}

QStringList closeBillProblems(const QList<BillGroup>& grupos, const BillDistribution& reparto)
{
    QStringList problems;
    for (const auto& group : grupos) {
        const auto bill = billLabel(group.currency, group.denomination);
        // Undecided bills come first because the other two figures can still change once they are
        // settled; the cashier gets one question per group at a time.
        if (group.sinDecidir > 0)
            problems << u"Falta decir qué pasa con %1 de %2."_s.arg(billsText(group.sinDecidir), bill);
        else if (group.marcadosDeMas > 0)
            problems << u"De %1 contó %2 y marcó %3 en la gaveta: diga cuál no está."_s.arg(bill)
                            .arg(group.contados)
                            .arg(group.fondo + group.cajaFuerte);
        else if (group.sinRegistro > 0 && !reparto.sinRegistro.contains(group.clave))
            problems << (group.sinRegistro == 1
                    ? u"Diga adónde va el billete de %1 que contó sin registro."_s.arg(bill)
                    : u"Diga adónde van los %1 billetes de %2 que contó sin registro."_s.arg(group.sinRegistro)
                          .arg(bill));
    }
    return problems;
}

DestinationTotals destinationTotals(const QList<BillGroup>& grupos, const BillDistribution& reparto)
{
    DestinationTotals totals;
    for (const auto& group : grupos) {
        // Cents are whole numbers, so a 20 bill is 2000 and the sums below need no rounding.
        const Cents face = Cents(group.denomination) * 100;
        const bool euros = group.currency == EUR;
        Cents fondo = group.fondo * face;
        Cents caja = group.cajaFuerte * face;
        const auto unregistered = reparto.sinRegistro.value(group.clave);
        // Unregistered bills are added to the destination chosen for their group. Without one they
        // enter neither total, so the totals are complete only once closeBillProblems returns
        // nothing.
        if (unregistered == BillState::fondo)
            fondo += group.sinRegistro * face;
        else if (unregistered == BillState::cajaFuerte)
            caja += group.sinRegistro * face;
        (euros ? totals.fondoEur : totals.fondoUsd) += fondo;
        (euros ? totals.cajaFuerteEur : totals.cajaFuerteUsd) += caja;
    }
    return totals;
}

// Takes in all bills with a state other than "no_esta". An undecided bill has no entry at all, so
// reconcileOutgoingBills would treat it as absent; the distribution should be complete before this
// is used.
QSet<QString> presentBillIds(const BillDistribution& reparto)
{
    QSet<QString> present;
    for (auto it = reparto.estados.cbegin(); it != reparto.estados.cend(); ++it) {
        if (it.value() != BillState::noEsta)
            present.insert(it.key());
    }
    return present;
}

QList<data::NewCashBill> closeBillRows(const QString& cashSessionId, const QString& terminalId,
    const QList<BillGroup>& grupos, const BillDistribution& reparto, const std::function<QString()>& newUuid)
{
    QList<data::NewCashBill> rows;
    // Holds the fields common to both kinds of closing exit; the caller adds the bill it refers to
    // and who chose it.
    const auto exit = [&](const BillGroup& group, const QString& destination) {
        data::NewCashBill row;
        row.cashSessionId = cashSessionId;
        row.terminalId = terminalId;
        row.currency = group.currency;
        row.denomination = group.denomination;
        row.direction = BillDirection::out;
        row.reason = BillReason::close;
        row.destination = destination;
        return row;
    };
    for (const auto& group : grupos) {
        for (const auto& bill : group.billetes) {
            // A missing bill gets no closing row: its departure belongs to an earlier exit, which
            // reconcileOutgoingBills tries to match.
            const auto state = reparto.estados.value(bill.id);
            if (!keeps(state))
                continue;
            auto row = exit(group, state);
            row.fromBillId = bill.id;
            row.serial = bill.serial;
            // The set of hand-picked ids separates the cashier's decisions from those filled in by
            // the general mode.
            row.chosenBy = reparto.elegidosPorElCajero.contains(bill.id) ? ChosenBy::cajero : ChosenBy::sistema;
            rows.append(row);
        }
        const auto destination = reparto.sinRegistro.value(group.clave);
        if (group.sinRegistro <= 0 || !keeps(destination))
            continue;
        for (qint64 k = 0; k < group.sinRegistro; ++k) {
            data::NewCashBill found;
            // The id has to exist before the row is stored, because the closing exit below names
            // this found bill as its origin. A missing generator, or one that returns an empty id,
            // falls back to a random UUID.
            found.id = newUuid ? newUuid() : QString();
            if (found.id.isEmpty())
                found.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            found.cashSessionId = cashSessionId;
            found.terminalId = terminalId;
            found.currency = group.currency;
            found.denomination = group.denomination;
            found.direction = BillDirection::in;
            found.reason = BillReason::found;
            found.notes = u"Apareció en el conteo del cierre sin entrada registrada."_s;
            // The entry goes before the exit that points to it, so a journal written in list order
            // knows the bill before it leaves.
            rows.append(found);
            auto row = exit(group, destination);
            row.fromBillId = found.id;
            row.chosenBy = ChosenBy::sistema;
            rows.append(row);
        }
    }
    return rows;
}

// Pairs absent bills with exits whose bill was not picked by the cashier, one denomination at a
// time. Call it with one currency's shift, since currency is not compared here.
Reconciliation reconcileOutgoingBills(const data::ShiftBills& turno, const QSet<QString>& presentes)
{
    // Bills the cashier named in an exit are known to be gone, so they are not looked for again.
    QSet<QString> certain;
    for (const auto& exit : turno.salidas) {
        if (exit.chosenBy == ChosenBy::cajero && !exit.fromBillId.isEmpty())
            certain.insert(exit.fromBillId);
    }
    // Both sides feed the set, so a denomination that has exits but no entries is still reported
    // as unexplained.
    QSet<int> denominations;
    for (const auto& bill : turno.entradas)
        denominations.insert(denominationOf(bill.denomination));
    for (const auto& exit : turno.salidas)
        denominations.insert(denominationOf(exit.denomination));
    QList<int> sorted(denominations.cbegin(), denominations.cend());
    std::sort(sorted.begin(), sorted.end(), std::greater<> {});

    Reconciliation result;
    for (const int denomination : sorted) {
        QList<data::ShiftBills::Entrada> absent;
        for (const auto& bill : turno.entradas) {
            if (denominationOf(bill.denomination) == denomination && !certain.contains(bill.id)
                && !presentes.contains(bill.id))
                absent.append(bill);
        }
        QList<data::ShiftBills::Salida> unclaimed;
        for (const auto& exit : turno.salidas) {
            // Exits chosen by the system or by an earlier closing both qualify, so a repeated
            // closing can point them to other bills.
            if (denominationOf(exit.denomination) == denomination && exit.chosenBy != ChosenBy::cajero)
                unclaimed.append(exit);
        }
        // Bills of one denomination are interchangeable here, so they are paired by position. With
        // 3 absent and 2 exits, two pairs are made and the gap records 1 absent bill without an
        // exit and 0 exits without a bill.
        const auto paired = std::min(absent.size(), unclaimed.size());
        for (qsizetype k = 0; k < paired; ++k)
            result.asignaciones.append({ unclaimed.at(k).id, absent.at(k).id, absent.at(k).serial });
        if (absent.size() != unclaimed.size())
            result.sinExplicar.append({ denomination, std::max<qint64>(0, absent.size() - paired),
                std::max<qint64>(0, unclaimed.size() - paired) });
    }
    return result;
}

// After the pairing at most one side of a gap is above 0, so a gap from reconcileOutgoingBills
// gives one warning: bills that left unrecorded, or exits the count contradicts.
QStringList unexplainedWarnings(const QString& currency, const QList<Unexplained>& sinExplicar)
{
    QStringList warnings;
    for (const auto& gap : sinExplicar) {
        const auto bill = billLabel(currency, gap.denomination);
        if (gap.ausentesSinSalida > 0)
            warnings << u"%1 billete(s) de %2 no están en la gaveta y ninguna salida los reclama: salieron sin "
                        u"registrarse."_s.arg(gap.ausentesSinSalida)
                            .arg(bill);
        if (gap.salidasSinOrigen > 0)
            warnings << u"%1 salida(s) de %2 sin billete que las explique: el conteo dice que todos siguen en la "
                        u"gaveta."_s.arg(gap.salidasSinOrigen)
                            .arg(bill);
    }
    return warnings;
}

} // namespace talmir::cash
