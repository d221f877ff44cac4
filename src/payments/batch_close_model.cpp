/*
 * Holds the state behind closing card terminal batches and builds the texts shown for it. reload
 * fills the terminal lists from the database; read, reprint and close then start coroutines that
 * mark their terminal busy, wait for the device and store or announce the outcome. The usual path
 * is read, askClose, close, and an approved close ends in another reload. The text methods compute
 * their answer on demand from the stored read, the journal's groups and m_acquirer, so listeners
 * of changed() can simply ask for them again.
 */
#include "payments/batch_close_model.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "data/payment_methods_repository.h"
#include "payments/card_journal_reads.h"

#include <QLoggingCategory>

#include <cmath>

using namespace std::chrono_literals;

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcBatchDialog, "talmir.payments.batches")

BatchCloseModel::BatchCloseModel(BatchCloseContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

// Ends the watches held by suspended coroutines. One that resumes afterwards sees watch.ended()
// and returns before it touches a member of the destroyed model.
BatchCloseModel::~BatchCloseModel()
{
    m_liveness.end();
}

// The order matters: reload copies reads and failure notes from the old list to the new one, so
// they have to be dropped before it runs.
void BatchCloseModel::open()
{
    clearLearnt();
    reload();
}

void BatchCloseModel::clearLearnt()
{
    // busy is left alone, because it belongs to an operation still waiting for the device and that
    // coroutine clears it itself.
    for (auto& terminal : m_terminals) {
        terminal.read.reset();
        terminal.failureNote.reset();
        terminal.voucherShown = false;
        terminal.confirming = false;
    }
}

void BatchCloseModel::reload()
{
    // A running operation finds its terminal again by index and clears busy there. Replacing the
    // list meanwhile could move the terminal or lose the flag, so the reload is skipped
    // altogether.
    if (anyBusy())
        return;
    const auto previous = m_terminals;
    try {
        const auto methods = data::findActiveLocalPaymentMethods(m_context.deps.db);
        const auto groups = data::listOpenBatchGroups(m_context.deps.db);
        m_unresolved = int(data::listUnresolvedTerminalCharges(m_context.deps.db).size());
        m_acquirer = getCardTerminalSettings(m_context.deps.db).batchAcquirer;
        const PaymentServices services
            = m_context.services ? m_context.services() : readPaymentServices(m_context.deps.db);
        m_showsIntegrated = pinpadProviderKey(services).has_value();
        m_parkedCardUsd = m_context.parkedCardUsd ? m_context.parkedCardUsd() : 0;

        QList<IntegratedTerminal> terminals;
        QStringList drivers;
        QList<WirelessTerminal> wireless;
        for (const auto& method : methods) {
            // Methods that share a driver are one device. The comparison ignores case and outer
            // spaces, so "Abc" and "abc " give a single terminal, with the label and code of the
            // first method found.
            const QString driver = method.posDriver.trimmed();
            if (driver.isEmpty()) {
                // Without a driver only this kind becomes a wireless terminal; other methods have
                // no batch to close here.
                if (method.kind == QLatin1String("punto_venta"))
                    wireless.append({ method.code, data::paymentMethodLabel(method.code, method.label) });
                continue;
            }
            if (drivers.contains(driver.toLower()))
                continue;
            drivers << driver.toLower();
            IntegratedTerminal terminal;
            terminal.provider = driver;
            terminal.label = data::paymentMethodLabel(method.code, method.label);
            terminal.methodCode = method.code;
            terminal.groups = groupsOfProvider(groups, driver);
            terminals.append(terminal);
        }
        // A provider with open batches and no method left (the method was removed since) is still closed.
        for (const auto& group : groups) {
            if (drivers.contains(group.provider.trimmed().toLower()))
                continue;
            drivers << group.provider.trimmed().toLower();
            // methodCode stays empty here, as no active method stands for this provider. The label
            // is made from the codes recorded in its groups: "A,B" and "B" give "A, B", and with
            // no codes the provider's own name is shown.
            IntegratedTerminal terminal;
            terminal.provider = group.provider;
            terminal.groups = groupsOfProvider(groups, group.provider);
            QStringList codes;
            for (const auto& own : terminal.groups) {
                for (const QString& code : own.methodCodes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    if (!codes.contains(code))
                        codes << code;
                }
            }
            terminal.label = codes.isEmpty() ? group.provider : codes.join(QStringLiteral(", "));
            terminals.append(terminal);
        }
        // Reads, failure notes and the voucher state follow the provider, not the position, since
        // the order may have changed. confirming is not carried over, so a reload withdraws a
        // pending confirmation and the user has to ask again with the new figures in view.
        for (auto& terminal : terminals) {
            for (const auto& before : previous) {
                if (before.provider.compare(terminal.provider, Qt::CaseInsensitive) != 0)
                    continue;
                terminal.read = before.read;
                terminal.failureNote = before.failureNote;
                terminal.voucherShown = before.voucherShown;
            }
        }
        // The lists are replaced only once every query has succeeded. If one throws, the previous
        // terminals stay on show next to the load error.
        m_terminals = terminals;
        m_wireless = wireless;
        m_loadError.clear();
    } catch (const std::exception& error) {
        m_loadError = QStringLiteral("No se pudieron leer los lotes de la caja: ") + QString::fromUtf8(error.what());
    }
    emit changed();
}

// Creates the card on first request and returns the same one afterwards. The map owns it, so
// callers must not delete the pointer. The label is fixed at creation; a code that is not in
// m_wireless is used as its own label.
TranscribedCloseCard* BatchCloseModel::wirelessCard(const QString& methodCode)
{
    auto& card = m_wirelessCards[methodCode];
    if (!card) {
        QString label = methodCode;
        for (const auto& terminal : m_wireless) {
            if (terminal.methodCode == methodCode)
                label = terminal.label;
        }
        card = std::make_unique<TranscribedCloseCard>(m_context.transcribed, methodCode, label);
    }
    return card.get();
}

bool BatchCloseModel::nothingToClose() const
{
    // Integrated terminals count only while they are shown: with m_showsIntegrated false and no
    // wireless terminal there is nothing to close, even if m_terminals has entries.
    return (!m_showsIntegrated || m_terminals.isEmpty()) && m_wireless.isEmpty();
}

bool BatchCloseModel::anyBusy() const
{
    for (const auto& terminal : m_terminals) {
        if (terminal.busy)
            return true;
    }
    return false;
}

// Returns null for an index out of range. The pointer leads into m_terminals and must not be kept
// across a reload or a co_await.
IntegratedTerminal* BatchCloseModel::at(int index)
{
    return index >= 0 && index < m_terminals.size() ? &m_terminals[index] : nullptr;
}

const IntegratedTerminal* BatchCloseModel::at(int index) const
{
    return index >= 0 && index < m_terminals.size() ? &m_terminals[index] : nullptr;
}

// One unresolved charge blocks the normal close of every terminal, because m_unresolved is a count
// for the whole till. The read need not contain totals: runRead stores whatever answer came.
bool BatchCloseModel::canClose(int index) const
{
    const auto* terminal = at(index);
    return terminal && terminal->read && m_unresolved == 0 && !terminal->busy;
}

void BatchCloseModel::setAcquirer(Acquirer acquirer)
{
    if (acquirer == m_acquirer)
        return;
    m_acquirer = acquirer;
    // A read was asked of one network, so its figures cannot be compared with another network's
    // groups. The open confirmation rested on them and goes too.
    for (auto& terminal : m_terminals) {
        terminal.read.reset();
        terminal.voucherShown = false;
        terminal.confirming = false;
    }
    emit changed();
}

BatchOperationInput BatchCloseModel::inputFor(const IntegratedTerminal& terminal, bool forced) const
{
    BatchOperationInput input;
    input.provider = terminal.provider;
    input.acquirer = m_acquirer;
    input.methodCode = terminal.methodCode;
    // Only the groups of the chosen network are sent as the system's side, the same selection that
    // the comparison on screen uses.
    input.system = groupsOfNetwork(terminal.groups, m_acquirer);
    input.forced = forced;
    return input;
}

void BatchCloseModel::read(int index)
{
    // The task starts running at once, so busy is already set when this returns and a second click
    // is turned away by the check.
    if (const auto* terminal = at(index); terminal && !terminal->busy)
        runRead(index);
}

// The caller must have checked the index and busy: the pointer is used here without a null test.
QCoro::Task<> BatchCloseModel::runRead(int index)
{
    // The watch has to be taken before the wait, while the model surely exists; afterwards it is
    // the only thing that may be consulted until it says the model is alive.
    const auto watch = m_liveness.watch();
    IntegratedTerminal* terminal = at(index);
    const QString provider = terminal->provider;
    terminal->busy = true;
    emit changed();
    const BatchOperationInput input = inputFor(*terminal, false);
    const AgentResult result = co_await readTerminalBatch(m_context.deps, input);
    if (watch.ended())
        co_return;
    // Looked up again instead of reusing the pointer from before the wait. The provider, copied
    // earlier, confirms that the index still means the same device.
    terminal = at(index);
    if (!terminal || terminal->provider != provider)
        co_return;
    terminal->busy = false;
    // Stored even when the device gave no totals. The user is then warned with its message, and
    // the comparison texts stay empty.
    terminal->read = result;
    terminal->voucherShown = false;
    if (!result.batchTotals)
        m_context.notices.warning(result.message, 8s);
    emit changed();
}

void BatchCloseModel::reprint(int index)
{
    if (const auto* terminal = at(index); terminal && !terminal->busy)
        runReprint(index);
}

QCoro::Task<> BatchCloseModel::runReprint(int index)
{
    const auto watch = m_liveness.watch();
    IntegratedTerminal* terminal = at(index);
    const QString provider = terminal->provider;
    terminal->busy = true;
    emit changed();
    const AgentResult result = co_await reprintTerminalVoucher(m_context.deps, provider);
    if (watch.ended())
        co_return;
    // The outcome is announced before the terminal is looked up, because it concerns the paper at
    // the device and holds whatever the list now contains.
    if (result.approved)
        m_context.notices.success(QStringLiteral("Comprobante reimpreso en el punto de venta."));
    else
        m_context.notices.error(result.message, 10s);
    terminal = at(index);
    if (terminal && terminal->provider == provider)
        terminal->busy = false;
    emit changed();
}

// First of two steps: it only raises the confirmation. close checks the conditions again, since
// they may have changed by the time the user confirms.
void BatchCloseModel::askClose(int index)
{
    if (!canClose(index))
        return;
    at(index)->confirming = true;
    emit changed();
}

void BatchCloseModel::cancelClose(int index)
{
    if (auto* terminal = at(index)) {
        terminal->confirming = false;
        emit changed();
    }
}

void BatchCloseModel::close(int index, bool forced)
{
    auto* terminal = at(index);
    if (!terminal || terminal->busy)
        return;
    // A normal close waits for a read and for every charge to be resolved; forcing follows a failed close.
    if (!forced && !canClose(index))
        return;
    if (forced && !terminal->failureNote)
        return;
    terminal->confirming = false;
    runClose(index, forced);
}

// Shared by the normal and the forced close; close has already checked which of them is allowed.
// Only input.forced, the wording of the success notice and the handling of a failure differ.
QCoro::Task<> BatchCloseModel::runClose(int index, bool forced)
{
    const auto watch = m_liveness.watch();
    IntegratedTerminal* terminal = at(index);
    const QString provider = terminal->provider;
    terminal->busy = true;
    emit changed();
    const BatchOperationInput input = inputFor(*terminal, forced);
    const AgentResult result = co_await closeTerminalBatch(m_context.deps, input);
    if (watch.ended())
        co_return;
    terminal = at(index);
    if (!terminal || terminal->provider != provider)
        co_return;
    // Must come before the reload below, which returns without doing anything while a terminal is
    // busy.
    terminal->busy = false;
    if (result.approved) {
        if (forced)
            m_context.notices.success(QStringLiteral("Lote cerrado a la fuerza. Revise con el banco las transacciones "
                                                     "que quedaron sin confirmar."),
                12s);
        else
            m_context.notices.success(
                QStringLiteral("Lote cerrado. A partir de ahora los cobros de ese lote ya no se anulan."), 5s);
        // The read describes the batch that has just been closed. It is dropped before reload,
        // which would otherwise copy it to the new entry and compare old device totals with the
        // new groups.
        terminal->read.reset();
        terminal->failureNote.reset();
        terminal->voucherShown = false;
        reload();
        co_return;
    }
    // Not a failed close: the terminal does not work with this network. No failure note is
    // written, so this answer does not open the way to forcing.
    if (isNotRegisteredOnNetwork(result)) {
        m_context.notices.info(
            QStringLiteral("Esta terminal no opera %1: no hay lote que cerrar ahí.").arg(acquirerLabel(m_acquirer)));
    } else {
        m_context.notices.error(QStringLiteral("No se cerró el lote: ") + result.message, 12s);
        // The note is what lets close accept a forced attempt. A forced attempt that fails leaves
        // the earlier note in place, so forcing can be tried again.
        if (!forced)
            terminal->failureNote = result.message;
    }
    emit changed();
}

void BatchCloseModel::toggleVoucher(int index)
{
    if (auto* terminal = at(index); terminal && terminal->read && terminal->read->voucher) {
        terminal->voucherShown = !terminal->voucherShown;
        emit changed();
    }
}

QString BatchCloseModel::countText(qint64 count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("cobro") : QStringLiteral("cobros"));
}

QString BatchCloseModel::unresolvedTitle() const
{
    return QStringLiteral("Hay %1 sin resolver").arg(countText(m_unresolved));
}

QString BatchCloseModel::parkedText() const
{
    // Written as a negation so that NaN gives no text either.
    if (!(m_parkedCardUsd > 0))
        return {};
    return QStringLiteral("De esos, %1 están esperando en una venta parqueada. Recupérela con Shift+F8 y termínela, o "
                          "devuelva el cobro desde la venta: no la anule desde el listado de cobros.")
        .arg(formatUsd(m_parkedCardUsd));
}

QList<data::OpenBatchGroup> BatchCloseModel::groups(int index) const
{
    const auto* terminal = at(index);
    return terminal ? groupsOfNetwork(terminal->groups, m_acquirer) : QList<data::OpenBatchGroup> {};
}

QString BatchCloseModel::chipText(const data::OpenBatchGroup& group) const
{
    return QStringLiteral("lote %1 · %2")
        .arg(group.batch.isEmpty() ? QStringLiteral("—") : group.batch, formatBs(group.totalBs));
}

QString BatchCloseModel::deviceBatch(int index) const
{
    const auto* terminal = at(index);
    if (!terminal || !terminal->read)
        return {};
    // The batch inside the totals wins; the one in the answer itself serves when the totals are
    // missing or do not name it.
    if (terminal->read->batchTotals && terminal->read->batchTotals->batch)
        return *terminal->read->batchTotals->batch;
    return terminal->read->batch.value_or(QString());
}

data::OpenBatchGroup BatchCloseModel::systemTotals(int index) const
{
    const auto* terminal = at(index);
    const QString batch = deviceBatch(index);
    // Without a device batch there is nothing to match, so an empty group is returned and the
    // header counts 0 cobros.
    if (!terminal || batch.isEmpty())
        return {};
    return systemTotalsForBatch(groupsOfNetwork(terminal->groups, m_acquirer), batch);
}

QString BatchCloseModel::systemHeader(int index) const
{
    const QString batch = deviceBatch(index);
    QString header = QStringLiteral("Sistema");
    if (!batch.isEmpty())
        header += QStringLiteral(" · lote ") + batch;
    return header + QStringLiteral(" (") + countText(systemTotals(index).count) + QLatin1Char(')');
}

QString BatchCloseModel::deviceHeader(int index) const
{
    const auto* terminal = at(index);
    QString header = QStringLiteral("Equipo");
    if (!terminal || !terminal->read || !terminal->read->batchTotals)
        return header;
    const auto& totals = *terminal->read->batchTotals;
    if (totals.terminal)
        header += QStringLiteral(" (") + *totals.terminal + QLatin1Char(')');
    if (totals.batch)
        header += QStringLiteral(" · lote ") + *totals.batch;
    return header;
}

QString BatchCloseModel::closedElsewhereText(int index) const
{
    const auto* terminal = at(index);
    // Requires an approved answer with totals, because the text states as fact that older batches
    // are closed. A failed read is no ground for that.
    if (!terminal || !terminal->read || !terminal->read->approved || !terminal->read->batchTotals)
        return {};
    const QString device = deviceBatch(index);
    const auto behind = batchesBehind(groupsOfNetwork(terminal->groups, m_acquirer), device);
    if (behind.isEmpty())
        return {};
    QStringList batches;
    for (const auto& group : behind)
        batches << QStringLiteral("%1 (%2)").arg(group.batch, formatBs(group.totalBs));
    const bool one = behind.size() == 1;
    return QStringLiteral("El equipo va por el lote %1, así que %2 %3 ya %4 — desde el propio pinpad o por el "
                          "adquirente. Quedan asentados como cerrados y no vuelven a aparecer. Sus cobros siguen "
                          "registrados con su venta; lo único que ya no se puede es anularlos.")
        .arg(device, one ? QStringLiteral("el lote") : QStringLiteral("los lotes"), batches.join(QStringLiteral(", ")),
            one ? QStringLiteral("se cerró") : QStringLiteral("se cerraron"));
}

QString BatchCloseModel::comparisonKind(int index) const
{
    const auto* terminal = at(index);
    if (!terminal || !terminal->read || !terminal->read->batchTotals)
        return {};
    const auto comparison = compareBatchTotals(systemTotals(index), *terminal->read->batchTotals);
    // A difference in the total outranks one in the split: the split is looked at only when the
    // amounts agree.
    if (!comparison.matches)
        return QStringLiteral("error");
    return comparison.splitMismatch ? QStringLiteral("warning") : QStringLiteral("success");
}

QString BatchCloseModel::comparisonText(int index) const
{
    const auto* terminal = at(index);
    if (!terminal || !terminal->read || !terminal->read->batchTotals)
        return {};
    const auto& device = *terminal->read->batchTotals;
    const auto system = systemTotals(index);
    const auto comparison = compareBatchTotals(system, device);
    if (comparison.matches) {
        QString text = QStringLiteral("El monto cuadra con el equipo.");
        if (comparison.splitMismatch)
            text += QStringLiteral(" Pero el desglose no: el equipo informa %1 en débito y el sistema %2. De esa "
                                   "naturaleza depende el medio fiscal (13 débito / 14 crédito), así que hay facturas "
                                   "emitidas con el medio equivocado.")
                        .arg(formatBs(device.debitBs.value_or(0)), formatBs(system.debitBs));
        return text;
    }
    // The amount is shown without its sign, which instead picks the explanation: above zero the
    // device charged more than was recorded, below zero the system recorded more than the device
    // declares.
    return QStringLiteral("Descuadre de %1. %2 Revíselo antes de cerrar — después del cierre el equipo pone sus "
                          "contadores en cero y no queda contra qué compararlo.")
        .arg(formatBs(std::abs(comparison.totalDiffBs)),
            comparison.totalDiffBs > 0
                ? QStringLiteral("El equipo cobró más de lo que el sistema registró: hay una venta cobrada al cliente "
                                 "sin quedar registrada.")
                : QStringLiteral("El sistema registró más de lo que el equipo declara: hay un cobro anotado que el "
                                 "banco no procesó."));
}

QString BatchCloseModel::verifierText(int index) const
{
    const auto* terminal = at(index);
    if (!terminal || !terminal->read || !terminal->read->batchTotals || !terminal->read->batchTotals->verifierCode)
        return {};
    return QStringLiteral("Código verificador: %1 — es lo que pide el banco ante un reclamo sobre este lote.")
        .arg(*terminal->read->batchTotals->verifierCode);
}

QString BatchCloseModel::confirmationText(int index) const
{
    QString text = QStringLiteral("El equipo pone sus contadores en cero y arranca un lote nuevo. Los cobros del lote "
                                  "que se cierra ya no se pueden anular desde el sistema: una devolución pasa a "
                                  "gestionarse con el banco.");
    const auto* terminal = at(index);
    if (terminal && terminal->read) {
        // Missing totals appear as 0 here, so the line still shows the system's amount. Before a
        // read the whole line is left out.
        const double device = terminal->read->batchTotals ? terminal->read->batchTotals->totalBs.value_or(0) : 0;
        text += QStringLiteral("\nEquipo %1 · sistema %2").arg(formatBs(device), formatBs(systemTotals(index).totalBs));
    }
    return text;
}

} // namespace talmir::payments
