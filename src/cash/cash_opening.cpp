/*
 * Opens a cash shift in two stages: a planning step that yields either a refusal or a complete
 * request, then a coroutine that sends it and does the follow-up work. Permission is checked
 * before planning. Once the service accepts, the resulting session id ties the bill rows to the
 * shift, and a failure to store them does not undo the opening. The last branch hands over to a
 * first download or refreshes cached session data.
 */
#include "cash/cash_opening.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_session_service.h"
#include "core/cash_session_keys.h"
#include "core/chained_error.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "sync/synced_queries.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcOpening, "talmir.cash.open")

namespace talmir::cash {

namespace {

constexpr std::chrono::milliseconds kErrorShown { 6'000 };

// Runs a task to its end by itself; its failure is only logged.
QCoro::Task<> downloadInBackground(
    std::function<QCoro::Task<>(QString, QString)> download, QueryCache* cache, QString branchId, QString terminalId)
{
    // The caller does not await this task, so the arguments are held by value and exceptions are
    // caught here. The cache is a plain pointer and must outlive the download. Its keys are
    // invalidated after success, so a failed download leaves them alone.
    try {
        co_await download(branchId, terminalId);
        cache->invalidate(sync::lastSyncQueryKey);
        cache->invalidate({ u"catalog-browse"_s });
        cache->invalidate({ u"exchange-rate"_s });
    } catch (const std::exception& error) {
        qCWarning(lcOpening) << "[cash-open] bootstrap background falló (offline):" << error.what();
    }
}

} // namespace

// Administrators pass without a look at their permissions. Other users need a permission list that
// contains the opening permission; no user or no list means no.
bool mayOpenCashSession(const std::optional<SessionUser>& user)
{
    if (!user)
        return false;
    if (user->roleName() == u"administrador"_s)
        return true;
    const auto permissions = user->permissions();
    return permissions && permissions->contains(CASH_OPEN_PERMISSION);
}

OpeningPlan planOpening(const OpeningForm& form, const OpeningTarget& target, const QString& nowIso)
{
    OpeningPlan plan;
    const QStringList problems = floatProblems(form.fondo, form.answers, form.missingNote);
    if (!problems.isEmpty()) {
        plan.refusal = problems.first();
        return plan;
    }

    const FloatCounts present = floatCounts(form.fondo, form.answers);
    // Float bills and separately counted bills are added face by face: "2" and "1" for $20 become
    // "3", which adds 6000 cents to the request.
    const CountMap usd = addCounts(present.usd, form.usd);
    const CountMap eur = addCounts(present.eur, form.eur);
    // Empty or unreadable text opens with 0 bolívares, but "-3" parses to -300 and is refused.
    const Cents bolivares = parseAmountText(form.bolivares).value_or(0);
    if (bolivares < 0) {
        plan.refusal = BS_NEGATIVO;
        return plan;
    }
    const QString missing = missingFloatText(form.fondo, form.answers, form.missingNote);
    const QString userId = target.user ? target.user->id().trimmed() : QString();
    if (userId.isEmpty()) {
        plan.refusal = SIN_CAJERO_AUTENTICADO;
        return plan;
    }

    CashOpenRequest& request = plan.request;
    request.terminalId = target.terminalId;
    request.cashierUserId = userId;
    request.openingAmountUsd = sumDenomsCents(usdDenoms(), usd);
    request.openingAmountEur = sumDenomsCents(eurDenoms(), eur);
    request.openingAmountBs = bolivares;
    request.openingDenominations = toDenominationList(USD, usd) + toDenominationList(EUR, eur);
    QStringList notes;
    if (!form.notes.trimmed().isEmpty())
        notes.append(form.notes.trimmed());
    if (!missing.isEmpty())
        notes.append(missing);
    request.notes = notes.join(u" · "_s);
    request.clientOpenedAt = nowIso;
    return plan;
}

QCoro::Task<OpeningResult> abrirJornada(CashOpeningContext context, OpeningForm form, OpeningTarget target)
{
    OpeningResult result;
    // Fills the returned error and shows the same text as a notice; opened is still false at each
    // call.
    const auto refuse = [&](const QString& message) {
        result.error = message;
        context.notices.error(message, kErrorShown);
        return result;
    };
    if (!mayOpenCashSession(target.user))
        co_return refuse(SIN_PERMISO_PARA_ABRIR);

    auto& cash = context.cash;
    const QString nowIso = cash.context().clock.now().toUTC().toString(Qt::ISODateWithMs);
    const OpeningPlan plan = planOpening(form, target, nowIso);
    if (!plan.refusal.isEmpty())
        co_return refuse(plan.refusal);

    OpenOutcome opened;
    try {
        const CashOpenRequest request = plan.request;
        opened = co_await cash.openCashSession(request);
    } catch (const std::exception& error) {
        co_return refuse(errorMessage(error));
    }
    result.opened = true;
    result.online = opened.online;
    // A queued opening is identified by its client uuid instead of a server session id, and the
    // bill rows below are written under whichever applies.
    result.sessionId = opened.online ? opened.session.id : opened.clientUuid;

    try {
        // Rows are built from the form rather than from the plan's merged counts, which carry no
        // serials.
        QList<data::NewCashBill> bills
            = floatBillRows({ result.sessionId, target.terminalId, form.fondo, form.answers, form.missingNote });
        bills += billsFromCounts(USD, form.usd, result.sessionId, {}, form.usdSerials);
        bills += billsFromCounts(EUR, form.eur, result.sessionId, {}, form.eurSerials);
        if (!bills.isEmpty())
            data::recordCashBills(cash.context().db, bills);
    } catch (const std::exception& error) {
        // The shift is open; its bills only feed the change and the count, so the opening stands.
        qCWarning(lcOpening) << "opening bills not recorded:" << error.what();
    }
    if (context.startCashUploads)
        context.startCashUploads();
    context.notices.success(SESION_ABIERTA);

    std::optional<QString> lastDownload;
    try {
        // A missing callback, an empty answer and an exception end alike: no date, which leads to
        // the first download when a callback for it exists.
        if (context.lastBootstrapAt)
            lastDownload = context.lastBootstrapAt();
    } catch (const std::exception&) {
        lastDownload.reset();
    }
    if (!lastDownload && context.openFirstDownload) {
        result.firstDownload = true;
        context.openFirstDownload(target.branchId, target.terminalId);
        co_return result;
    }
    cash.context().cache.invalidate(cashSessionKeys::all());
    if (context.backgroundDownload)
        downloadInBackground(context.backgroundDownload, &cash.context().cache, target.branchId, target.terminalId);
    co_return result;
}

} // namespace talmir::cash
