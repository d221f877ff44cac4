/*
 * Holds a tenant's fiscal notes and answers which of them still wait to be printed. Notes enter
 * the desk's pending list through addNote, and the GET route filters that list against the till
 * books and the notes put on forms. Nothing here removes a note from the list, so what is pending
 * is worked out afresh on each request.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/note_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace talmir::sim {

QJsonObject& NoteDesk::addNote(const QString& id, const QString& type, const QString& invoice, const QString& serial,
    double unitPriceUsd, double vatRate, double rate)
{
    QJsonObject line { { u"name"_s, u"Acetaminofén 500 mg"_s }, { u"unitPriceUsd"_s, unitPriceUsd },
        { u"discount"_s, 0 }, { u"quantity"_s, 1 }, { u"vatRate"_s, vatRate } };
    // The total is the price with its VAT: 10 at 0.16 gives 11.6.
    pending.append(QJsonObject { { u"id"_s, id }, { u"type"_s, type }, { u"affectedInvoiceNumber"_s, invoice },
        { u"affectedInvoiceDate"_s, u"2026-03-05"_s }, { u"affectedMachineSerial"_s, serial },
        { u"customerRif"_s, u"V-12345678"_s }, { u"customerName"_s, u"María Pérez"_s },
        { u"lines"_s, QJsonArray { line } }, { u"exchangeRate"_s, rate }, { u"fxPaidUsd"_s, 0 },
        { u"totalUsd"_s, unitPriceUsd * (1 + vatRate) }, { u"createdAt"_s, u"2026-03-06T14:30:00.000Z"_s } });
    // The reference points into the list, so a caller can add fields such as branchId, but must do
    // so before another note is appended.
    return pending.last();
}

NoteDesk& noteDesk(TenantState& tenant)
{
    if (!tenant.noteDesk)
        tenant.noteDesk = std::make_shared<NoteDesk>();
    return *tenant.noteDesk;
}

namespace {

// Notes already confirmed printed (through the uploads' route) or put on a form are no longer pending.
QSet<QString> settledNotes(RequestContext& context)
{
    QSet<QString> settled;
    for (const auto& record : tillBooks(*context.tenant).emittedNotes)
        settled.insert(record.body.value(u"noteId"_s).toString());
    for (const auto& record : noteDesk(*context.tenant).onForms)
        settled.insert(record.noteId);
    return settled;
}

HttpResponse pendingNotes(RequestContext& context)
{
    const QString branch = context.request.queryValue(u"branchId"_s);
    const QSet<QString> settled = settledNotes(context);
    QJsonArray list;
    for (const auto& note : noteDesk(*context.tenant).pending) {
        const QString noteBranch = note.value(u"branchId"_s).toString();
        if (settled.contains(note.value(u"id"_s).toString()))
            continue;
        // Only two different branches exclude a note: one without a branchId is listed for every
        // branch, and a request without a branch gets the notes of all of them.
        if (!branch.isEmpty() && !noteBranch.isEmpty() && noteBranch != branch)
            continue;
        list.append(note);
    }
    return HttpResponse::json(200, list);
}

} // namespace

void addFiscalNoteRoutes(BackendSimulator& simulator)
{
    const auto till = Access::UserOrTerminal;
    simulator.route("GET", u"/v1/fiscal-notes/pending"_s, till, pendingNotes);
    // The contingency state and the notes on forms are the machine desk's routes (contingency_routes.cpp).
}

} // namespace talmir::sim
