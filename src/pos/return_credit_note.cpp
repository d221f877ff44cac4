// The return's credit note on paper, printed at most once, and the journals that hold it until the return is
// registered: a note held for the next try, a note in doubt settled by the printer's counter.

#include "pos/return_registration_run.h"

#include "cash/cash_bill_entries.h"
#include "core/chained_error.h"
#include "core/crash_point.h"
#include "core/money.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/customers_repository.h"
#include "data/lots_repository.h"
#include "data/return_drafts_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/document_numbers.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/note_printing.h"
#include "fiscal/pending_notes.h"
#include "payments/bs_shares.h"
#include "payments/change_bills.h"
#include "platform/clock.h"
#include "pos/return_rules.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

namespace {

fiscal::NoteTaxTotals totalsFromJson(const QJsonObject& json)
{
    fiscal::NoteTaxTotals totals;
    totals.exemptBs = data::jsonNumberOr(json.value(u"exemptBs"_s));
    totals.taxableBaseBs = data::jsonNumberOr(json.value(u"taxableBaseBs"_s));
    totals.vatBs = data::jsonNumberOr(json.value(u"vatBs"_s));
    const QJsonObject byRate = json.value(u"taxableBaseByRateBs"_s).toObject();
    // QJsonObject walks its keys in sorted order, so the rates come back sorted as text, whatever
    // order they were written in.
    for (auto it = byRate.begin(); it != byRate.end(); ++it)
        totals.taxableBaseByRateBs.append({ it.key(), it.value().toDouble() });
    return totals;
}

} // namespace

QJsonObject HeldCreditNote::toJson() const
{
    // These keys are read back by fromJson, possibly after a restart; renaming one makes marks
    // already stored unreadable or incomplete.
    return { { u"ticketId"_s, ticketId }, { u"devolucionUuid"_s, devolucionUuid }, { u"emittedNote"_s, emittedNote },
        { u"noteMachineBs"_s, fiscal::noteTaxTotalsJson(noteMachineBs) } };
}

std::optional<HeldCreditNote> HeldCreditNote::fromJson(const QString& text)
{
    const auto json = data::parseJsonObject(text);
    if (!json)
        return std::nullopt;
    HeldCreditNote held;
    held.ticketId = textOf(*json, u"ticketId"_s);
    held.devolucionUuid = textOf(*json, u"devolucionUuid"_s);
    held.emittedNote = json->value(u"emittedNote"_s).toObject();
    held.noteMachineBs = totalsFromJson(json->value(u"noteMachineBs"_s).toObject());
    // A note without a ticket or a number cannot be matched to a sale, so it is refused. A missing
    // UUID is let through, because emitCreditNote makes a new one for it.
    if (held.ticketId.isEmpty() || textOf(held.emittedNote, u"documentNumber"_s).isEmpty())
        return std::nullopt;
    return held;
}

QJsonObject ReturnRegistration::NoteInDoubt::toJson() const
{
    // The counter goes out as text: a JSON number is read as a double, which is exact only up to
    // 2^53, while the counter is read back as a 64-bit integer.
    return { { u"ticketId"_s, ticketId }, { u"devolucionUuid"_s, uuid },
        { u"kind"_s, attempt.kind == fiscal::NoteKind::Credit ? u"credit"_s : u"debit"_s }, { u"port"_s, attempt.port },
        { u"machineSerial"_s, attempt.machineSerial }, { u"counterBefore"_s, QString::number(attempt.counterBefore) } };
}

std::optional<ReturnRegistration::NoteInDoubt> ReturnRegistration::NoteInDoubt::fromJson(const QString& text)
{
    const auto json = data::parseJsonObject(text);
    if (!json)
        return std::nullopt;
    NoteInDoubt doubt;
    doubt.ticketId = textOf(*json, u"ticketId"_s);
    doubt.uuid = textOf(*json, u"devolucionUuid"_s);
    const QString kind = textOf(*json, u"kind"_s);
    // An unknown kind falls to Credit here for the moment; the check below then refuses the whole
    // mark, so the guess is not used.
    doubt.attempt.kind = kind == u"debit"_s ? fiscal::NoteKind::Debit : fiscal::NoteKind::Credit;
    doubt.attempt.port = textOf(*json, u"port"_s);
    doubt.attempt.machineSerial = textOf(*json, u"machineSerial"_s);
    // Tells a counter that really is 0 from text that is empty or not a number, for which
    // toULongLong also gives 0.
    bool counted = false;
    doubt.attempt.counterBefore = textOf(*json, u"counterBefore"_s).toULongLong(&counted);
    // Without its counter the attempt cannot be settled; a mark that does not read is left for support.
    if (doubt.ticketId.isEmpty() || doubt.uuid.isEmpty() || !counted || (kind != u"credit"_s && kind != u"debit"_s))
        return std::nullopt;
    return doubt;
}

// Fills r with the note's UUID, JSON and totals. True means the return may go on, with or without
// a paper: r.emittedNote is set only when there is one. False means it must stop, because a note
// is in doubt or this object's life ended during a wait. A held note is looked at first, then one
// in doubt, and only then is a new one printed.
QCoro::Task<bool> ReturnRegistration::emitCreditNote(Run& r)
{
    auto& notices = m_services.notices;
    if (m_held && m_held->ticketId == r.context.ticketId) {
        r.emittedNote = m_held->emittedNote;
        r.noteBs = m_held->noteMachineBs;
        // The paper keeps the UUID it was issued under, so a repeated attempt counts as the same
        // return.
        r.uuid = m_held->devolucionUuid.isEmpty() ? uuid() : m_held->devolucionUuid;
        notices.info(u"Se reutiliza la nota de crédito N° %1, ya emitida."_s.arg(
                         textOf(m_held->emittedNote, u"documentNumber"_s)),
            6s);
        co_return true;
    }
    const auto inDoubtText
        = u"La máquina fiscal no contestó y no se sabe si la nota de crédito salió. No se emite otra: "
          "revise el papel y el reporte X de la máquina antes de repetir la devolución."_s;
    std::optional<fiscal::NoteAttempt> earlier;
    if (m_inDoubt && m_inDoubt->ticketId == r.context.ticketId) {
        earlier = m_inDoubt->attempt;
        // The attempt in doubt keeps its UUID too: if the counter shows that its paper came out,
        // the note is held under the return that asked for it.
        r.uuid = m_inDoubt->uuid;
    } else {
        r.uuid = uuid();
    }
    // r.uuid is already set above, so the return has its identity even when it leaves here without
    // a note.
    if (!m_services.fiscal || r.context.affectedInvoiceNumber.isEmpty())
        co_return true;
    fiscal::FiscalPrinterConfig printer;
    try {
        printer = m_services.fiscal->store().getFiscalPrinterConfig();
    } catch (const std::exception&) {
        // A printer configuration that cannot be read is handled like a disabled printer: the
        // return goes on without a note.
        co_return true;
    }
    if (!printer.enabled || printer.port.trimmed().isEmpty())
        co_return true;

    QList<fiscal::FiscalLine> lines;
    double fxUsd = 0;
    double bsUsd = 0;
    for (const auto& line : r.lines) {
        // Cart lines that do not come from the sale have no place on a note against its invoice.
        if (!line.saleTicketItemId.isEmpty())
            lines << line.fiscalLine();
    }
    // A refund counts as foreign currency by its own flag or by its method. With 20 USD in foreign
    // cash and 5 USD worth of bolívares, fxUsd ends at 20 and is what the request declares as paid
    // in foreign currency.
    for (const auto& refund : r.refunds)
        (refund.isFx || isForeignRefundMethod(refund.method) ? fxUsd : bsUsd) += refund.amountUSD;
    const QString date = fiscal::formatDate(r.context.affectedInvoiceDate);
    QString serial;
    const QString port = printer.port;
    // Taken before the first wait. The object may be destroyed while the coroutine is suspended,
    // so each co_await is followed by a look at this local watch before any member is touched.
    const auto watch = m_liveness.watch();
    const auto binding = co_await m_services.fiscal->binding().verifyFiscalPrinterBinding(port);
    if (watch.ended())
        co_return false;
    // Stays empty when the binding does not check out; the two branches below depend on that.
    if (binding.ok)
        serial = binding.serial;
    // A note in doubt is settled by the printer's counter, or the return waits.
    if (earlier && serial.isEmpty()) {
        notices.error(inDoubtText, 15s);
        co_return false;
    }
    if (serial.isEmpty() || date.isEmpty()) {
        notices.warning(u"La NC no se pudo emitir en el acto (falta el serial de la máquina fiscal o la fecha de la "
                        "factura); quedará pendiente en la cola de notas."_s,
            7s);
        co_return true;
    }

    fiscal::NoteEmissionRequest request;
    request.port = port;
    request.kind = fiscal::NoteKind::Credit;
    request.reference = { r.context.affectedInvoiceNumber, date, serial };
    request.lines = lines;
    request.exchangeRateUsdBs = r.rate;
    if (!r.context.customerName.isEmpty())
        request.customer = fiscal::EmissionCustomer { r.context.customerRif, r.context.customerName, {}, {} };
    request.fxPaidUsd = roundCents(fxUsd);
    // Left unset when the refund has no IGTF base, instead of sending a 0.
    if (r.igtf.baseBs > 0)
        request.divisaBs = r.igtf.baseBs;
    fiscal::NotePrinting printing(
        m_services.fiscal->documents(), m_services.fiscal->counters(), m_services.db, m_services.clock);
    // The key is made from the ticket, so another try at the same return finds the same note
    // journal. The earlier attempt goes along so that it can be settled before anything new is
    // printed.
    const fiscal::NotePrintOutcome printed
        = co_await printing.print(request, fiscal::returnNoteKey(r.context.ticketId), earlier);
    // Gone meanwhile: the note's own journal gives this paper back to the next try, never printed again.
    if (watch.ended())
        co_return false;

    const QString inDoubtKey = documents::creditNoteInDoubtKey(r.context.ticketId);
    if (printed.state == fiscal::NotePrintOutcome::State::Uncertain) {
        if (printed.attempt) {
            m_inDoubt = NoteInDoubt { r.context.ticketId, r.uuid, *printed.attempt };
            // Memory serves a repeat from this screen, and the mark serves one after a restart.
            // Both need the attempt, because its counter is what settles the doubt later.
            writeMark(inDoubtKey, QString::fromUtf8(QJsonDocument(m_inDoubt->toJson()).toJson(QJsonDocument::Compact)));
        }
        notices.error(inDoubtText, 15s);
        co_return false;
    }
    const bool wasInDoubt = earlier.has_value();
    // The outcome is known from here on, so the doubt leaves memory at once; its stored mark goes
    // at one of two later points, depending on whether a paper came out.
    m_inDoubt.reset();
    // Settled: nothing came out, so the mark goes now; a note that did come out is held first below.
    if (wasInDoubt && !printed.printed())
        writeMark(inDoubtKey, QString());
    if (!printed.printed() || !printed.result.invoiceNumber) {
        notices.warning(u"No se pudo imprimir la NC (%1). Quedará pendiente en la cola de notas."_s.arg(
                            printed.message.isEmpty() ? printed.result.message : printed.message),
            6s);
        co_return true;
    }

    // The totals the machine reports come first; those worked out from the lines and the rate
    // stand in when it gives none.
    const fiscal::NoteTaxTotals totals = printed.result.notaBs.value_or(fiscal::noteTaxTotals(lines, r.rate));
    // The number is stored as text, the form in which the held note is checked and shown later.
    QJsonObject note { { u"documentNumber"_s, QString::number(*printed.result.invoiceNumber) },
        { u"emittedAt"_s, Clock::isoText(m_services.clock.now()) } };
    if (printed.result.raw)
        note.insert(u"rawResponse"_s, *printed.result.raw);
    const QJsonObject figures = fiscal::noteTaxTotalsJson(totals);
    // The totals are spread over the note itself, beside the number and the date, and not nested
    // under a key of their own.
    for (auto it = figures.begin(); it != figures.end(); ++it)
        note.insert(it.key(), it.value());
    if (r.igtf.baseBs > 0)
        note.insert(u"igtfBaseBs"_s, r.igtf.baseBs);
    r.emittedNote = note;
    r.noteBs = totals;

    // Journalled before anything else can fail: a repeated F2 reuses this paper and this UUID.
    m_held = HeldCreditNote { r.context.ticketId, r.uuid, note, totals };
    writeMark(documents::creditNotePrintedKey(r.context.ticketId),
        QString::fromUtf8(QJsonDocument(m_held->toJson()).toJson(QJsonDocument::Compact)));
    // Cleared only after the printed note's mark was attempted. If the till stops between the two
    // writes, both marks remain, and the held note wins because emitCreditNote looks at it first.
    if (wasInDoubt)
        writeMark(inDoubtKey, QString());
    notices.success(u"Nota de crédito N° %1 emitida en la máquina fiscal."_s.arg(textOf(note, u"documentNumber"_s)));
    co_return true;
}

void ReturnRegistration::writeMark(const QString& key, const QString& value)
{
    // A failed write is logged and goes no further: the paper may already be out, and m_held or
    // m_inDoubt still covers a repeat while this object lives. An empty value clears the mark.
    try {
        data::guardarMarca(m_services.db, m_services.clock, key, value);
    } catch (const std::exception& error) {
        qCWarning(lcReturnRegistration) << "return mark not written:" << key << error.what();
    }
}

void ReturnRegistration::readJournals(const QString& ticketId, const QStringList& keptCharges)
{
    // A note already in memory for this ticket is kept and not read again, since its mark may have
    // failed to write. One of another ticket is dropped first, so it cannot be reused for this
    // sale.
    if (!m_held || m_held->ticketId != ticketId) {
        m_held.reset();
        try {
            if (const auto mark = data::leerMarca(m_services.db, documents::creditNotePrintedKey(ticketId))) {
                // The ticket inside the mark must match as well as the key it was found under.
                if (auto held = HeldCreditNote::fromJson(*mark); held && held->ticketId == ticketId)
                    m_held = held;
            }
        } catch (const std::exception& error) {
            qCWarning(lcReturnRegistration) << "credit-note mark not read:" << error.what();
        }
    }
    if (!m_inDoubt || m_inDoubt->ticketId != ticketId) {
        // Read in a try of its own, so a failure with the printed note's mark does not hide a note
        // in doubt.
        m_inDoubt.reset();
        try {
            if (const auto mark = data::leerMarca(m_services.db, documents::creditNoteInDoubtKey(ticketId))) {
                if (auto doubt = NoteInDoubt::fromJson(*mark); doubt && doubt->ticketId == ticketId)
                    m_inDoubt = doubt;
            }
        } catch (const std::exception& error) {
            qCWarning(lcReturnRegistration) << "credit-note doubt not read:" << error.what();
        }
    }

    // A till stopped between registering a return and clearing its mark leaves a note that belongs to that
    // return: reusing it for the rest of the sale would send its UUID twice and put one paper on two returns.
    if (!m_held || !heldNoteRegistered())
        return;
    // Copied before the reset because closing the journals still needs its ticket, UUID and
    // number.
    const HeldCreditNote stale = *m_held;
    m_held.reset();
    closeJournalsOfRegistered(stale, keptCharges);
}

bool ReturnRegistration::heldNoteRegistered() const
{
    try {
        // Needs m_held to be set; readJournals checks that before calling. If the lookup fails the
        // answer is false, so the note stays held and its paper can still be reused.
        return documents::returnRegistered(
            m_services.db, m_held->devolucionUuid, m_held->ticketId, textOf(m_held->emittedNote, u"documentNumber"_s));
    } catch (const std::exception& error) {
        qCWarning(lcReturnRegistration) << "registered returns not read:" << error.what();
    }
    return false;
}

std::optional<QString> ReturnRegistration::settleRegisteredNote()
{
    if (!m_context)
        return std::nullopt;
    const QString ticketId = m_context->ticketId;
    // Forgotten on purpose, so that readJournals goes back to the stored mark and checks it
    // against the registered returns.
    m_held.reset();
    m_lastSettledNote.reset();
    // With no charges to keep, closing a registered return also settles its voided charges and
    // deletes its draft.
    readJournals(ticketId, {});
    // Still held means that no registered return was found for the note: it waits for the next try
    // and there is nothing to report.
    if (m_held)
        return std::nullopt;
    // readJournals closed a registered return's note, if there was one: tell which.
    std::optional<QString> settled = m_lastSettledNote;
    // Cleared once taken, so the number is reported for this call alone.
    m_lastSettledNote.reset();
    if (settled)
        m_registeredTicketId = ticketId;
    return settled;
}

void ReturnRegistration::closeJournalsOfRegistered(const HeldCreditNote& held, const QStringList& keptCharges)
{
    const QString noteNumber = textOf(held.emittedNote, u"documentNumber"_s);
    qCInfo(lcReturnRegistration) << "credit note" << noteNumber << "already belongs to the registered return"
                                 << held.devolucionUuid;
    // readJournals returns nothing, so the number travels back to settleRegisteredNote through
    // this member.
    m_lastSettledNote = noteNumber;
    writeMark(documents::creditNotePrintedKey(held.ticketId), QString());
    fiscal::closeNoteJournal(m_services.db, m_services.clock, fiscal::returnNoteKey(held.ticketId));
    try {
        // The charges that return voided went back with it; the ones voided for this return stay open.
        QStringList settled;
        const QString provisional = m_context ? m_context->provisionalNumber : QString();
        for (const auto& charge : data::listSaleTerminalCharges(m_services.db, held.ticketId, provisional)) {
            // If charges A and B are both voided and awaiting a return, and B is among
            // keptCharges, only A is settled; B belongs to the return in progress.
            if (charge.status == u"voided"_s && charge.awaitingReturn && !keptCharges.contains(charge.id))
                settled << charge.id;
        }
        data::settleVoidedForReturn(m_services.db, m_services.clock, settled);
        // A draft kept for money already given back in this return stays until this one registers.
        if (keptCharges.isEmpty())
            data::deleteReturnDraft(m_services.db, held.ticketId);
    } catch (const std::exception& error) {
        qCWarning(lcReturnRegistration) << "journals of the registered return not closed:" << error.what();
    }
}

void ReturnRegistration::closeReturnJournals(const Books& books, const Run& r)
{
    // Works from the books and the run it is given and touches no member. Each mark has its own
    // try, so failing to clear one does not leave the other behind.
    for (const auto& key :
        { documents::creditNotePrintedKey(r.context.ticketId), documents::creditNoteInDoubtKey(r.context.ticketId) }) {
        try {
            data::guardarMarca(books.db, books.clock, key, QString());
        } catch (const std::exception& error) {
            qCWarning(lcReturnRegistration) << "return mark not written:" << key << error.what();
        }
    }
    fiscal::closeNoteJournal(books.db, books.clock, fiscal::returnNoteKey(r.context.ticketId));
    try {
        if (!r.request.voidedChargeIds.isEmpty())
            data::settleVoidedForReturn(books.db, books.clock, r.request.voidedChargeIds);
        // Comes after the charges are settled: if that throws, the draft survives along with them.
        data::deleteReturnDraft(books.db, r.context.ticketId);
    } catch (const std::exception& error) {
        qCWarning(lcReturnRegistration) << "return journals not closed:" << error.what();
    }
}

void ReturnRegistration::closeJournals(const Run& r)
{
    // The members are brought up to date before the signal goes out, so a slot called directly by
    // exitReturnMode finds the ticket registered and no note held or in doubt.
    m_registeredTicketId = r.context.ticketId;
    m_held.reset();
    m_inDoubt.reset();
    closeReturnJournals({ m_services.db, m_services.clock, m_services.branchId }, r);
    emit exitReturnMode();
}

} // namespace talmir::pos
