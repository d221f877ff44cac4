#include "pos/gui/pos_screen.h"

#include "core/notices.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/other_branch_dialogs.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {
Q_LOGGING_CATEGORY(lcOtherBranches, "talmir.pos.screen.branches")
}

// Substitutes in stock here for a product of the catalogue; the one picked enters as any pick does.
void PosScreen::openAlternatives(const CatalogItem& product)
{
    auto run = [](QPointer<PosScreen> self, CatalogItem product) -> QCoro::Task<> {
        QPointer<AlternativesDialog> dialog = new AlternativesDialog(product, self->rateInUse(), self->m_theme, self);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        try {
            const QList<Alternative> found = localAlternatives(
                self->m_context.db, self->m_context.clock, self->m_context.tax, product.id, self->m_context.branchId);
            if (dialog)
                dialog->setAlternatives(found);
        } catch (const std::exception& error) {
            qCInfo(lcOtherBranches) << "alternatives not read:" << error.what();
            if (dialog)
                dialog->setFailed();
        }
        ++self->m_openPrompts;
        const QPointer<QDialog> waited(dialog.data());
        co_await awaitDialog(waited);
        if (!self)
            co_return;
        --self->m_openPrompts;
        std::optional<CatalogItem> picked;
        if (dialog) {
            picked = dialog->picked();
            dialog->deleteLater();
        }
        if (picked)
            self->pickProduct(*picked);
        else
            self->backToOmnibar();
    };
    // A named pointer: GCC 12 destroys a coroutine's by-value argument made from a temporary twice.
    const QPointer<PosScreen> self(this);
    run(self, product);
}

// The omnibar's branch chip of a product out of stock here: the goods are put aside there for a customer.
QCoro::Task<> PosScreen::runReservation(CatalogItem product, BranchStock branch)
{
    const auto watch = m_liveness.watch();
    const PosQueryContext ctx = queries();
    const QString productId = product.id;
    const QString branchId = branch.branchId;
    const documents::CustomerServices customers { m_context.db, m_context.clock, m_context.client,
        m_context.pullCustomer, m_context.newUuid };
    BackendClient* client = &m_context.client;
    const ReservationTarget target { product.id, product.name, branch };
    const QString sourceBranch = m_context.branchId;

    ReservationDeps deps { m_context.notices };
    // Plain lambdas around the coroutines: the dialog may go while one still waits on the server.
    deps.reloadAvailable = [ctx, productId, branchId] { return unitsInBranch(ctx, productId, branchId); };
    deps.lookUp = [customers](QString doc) { return documents::findCustomerByDocument(customers, doc); };
    deps.reserve = [customers, client, target, sourceBranch](double quantity, QString doc, QString name) {
        return reserveInBranch(customers, *client, target, quantity, sourceBranch, doc, name);
    };
    QPointer<ReservationDialog> dialog
        = new ReservationDialog(target, m_store->state().customer, std::move(deps), m_theme, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    ++m_openPrompts;
    const QPointer<QDialog> waited(dialog.data());
    co_await awaitDialog(waited);
    if (watch.ended())
        co_return;
    --m_openPrompts;
    if (dialog)
        dialog->deleteLater();
    backToOmnibar();
}

} // namespace talmir::pos::gui
