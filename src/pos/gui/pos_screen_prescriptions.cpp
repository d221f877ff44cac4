// Prescriptions: a product that needs one, and one captured from the clinical profile.

#include "pos/gui/pos_screen.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "pos/catalog_queries.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/prescription_dialog.h"

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

// Adds a product that needs a prescription to the cart. The dialog supplies the pick, a PIN is
// asked if a controlled product still lacks an authorizer, and then the store adds the line with
// the prescription item, its remaining units and the authorizer attached. Cancelling either step
// adds nothing.
QCoro::Task<> PosScreen::runPrescription(CatalogItem item, double quantity)
{
    const auto watch = m_liveness.watch();
    const auto& customer = m_store->state().customer;
    // Customer id and name are copied into the request here, before the wait, so the dialog does
    // not depend on the store's customer staying put.
    const PrescriptionRequest request { item.id, item.name, item.isControlled, customer ? customer->id : QString(),
        customer ? customer->name : QString(), quantity };
    const PrescriptionServices services { m_context.db, m_context.clock, m_context.client, m_context.newUuid };
    QPointer<PrescriptionDialog> dialog
        = new PrescriptionDialog(request, services, m_context.supervisor, m_theme, this);
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (watch.ended())
        co_return;
    --m_openPrompts;
    std::optional<PrescriptionPick> pick;
    QString registered; // the notice of a prescription written in the dialog
    if (dialog) {
        pick = dialog->pick();
        registered = dialog->savedNotice();
        dialog->deleteLater();
    }
    if (!pick) {
        backToOmnibar();
        co_return;
    }
    // Already filled when the dialog has just created a controlled prescription, since that PIN
    // covered the dispensing as well; the user is then not asked twice. A pick from the list of
    // existing prescriptions comes without it.
    QString authorizer = pick->autorizadoPor;
    if (item.isControlled && authorizer.isEmpty()) {
        // A controlled drug is dispensed only with the pharmacist's PIN.
        std::optional<data::SupervisorAuthorization> authorization;
        if (m_context.supervisor) {
            const payments::PinRequest pin { u"dispensar el controlado "_s + item.name, u"controlados.dispense"_s };
            authorization = co_await m_context.supervisor(pin);
        }
        if (watch.ended())
            co_return;
        if (!authorization || !authorization->valid) {
            backToOmnibar();
            co_return;
        }
        authorizer = authorization->userId;
    }
    AddRequest add;
    add.prescriptionItemId = pick->item.id;
    add.authorizedQty = pick->remaining;
    add.quantity = quantity;
    add.authorizingUserId = authorizer;
    const AddOutcome outcome = m_store->tryAddProduct(item, add);
    if (!outcome.ok) {
        m_context.notices.error(u"No se pudo agregar %1."_s.arg(item.name));
    } else {
        // The count is shown above one unit: 3 added gives "3 × " before the name, 1 gives no
        // prefix.
        const QString prefix = outcome.added > 1 ? formatDecimal(outcome.added, 0, 3) + u" × "_s : QString();
        const QString doctor = pick->prescription.doctorName;
        // A prescription written in the dialog has its own notice, which takes precedence over
        // both dispensing texts.
        m_context.notices.success(!registered.isEmpty() ? registered
                : item.isControlled
                ? u"%1%2 dispensado (récipe Dr. %3, autorizado por el regente)."_s.arg(prefix, item.name, doctor)
                : u"%1%2 añadido al ticket (récipe Dr. %3)."_s.arg(prefix, item.name, doctor));
    }
    backToOmnibar();
}

// Records a prescription for the cart's customer without selling anything, so no pick is read
// back. It needs a customer with an id and ends quietly otherwise.
QCoro::Task<> PosScreen::runCapturePrescription()
{
    const auto watch = m_liveness.watch();
    const auto& customer = m_store->state().customer;
    if (!customer || customer->id.isEmpty())
        co_return;
    PrescriptionRequest request;
    request.customerId = customer->id;
    request.customerName = customer->name;
    request.captureMode = true;
    const PrescriptionServices services { m_context.db, m_context.clock, m_context.client, m_context.newUuid };
    QPointer<PrescriptionDialog> dialog
        = new PrescriptionDialog(request, services, m_context.supervisor, m_theme, this);
    // The callback uses this screen directly, which holds because the dialog is its child and
    // cannot outlive it.
    dialog->setMedicineSearch([this](const QString& text) {
        return browseCatalog(m_context.db, m_context.clock, m_context.tax, text, m_context.branchId, 20).products;
    });
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (watch.ended())
        co_return;
    --m_openPrompts;
    if (dialog) {
        // The notice is empty after a cancel, so only a saved prescription is announced.
        if (!dialog->savedNotice().isEmpty())
            m_context.notices.success(dialog->savedNotice());
        dialog->deleteLater();
    }
    // The profile shows the prescription just recorded.
    if (m_profileDrawer->isVisible())
        runOpenProfile();
}

} // namespace talmir::pos::gui
