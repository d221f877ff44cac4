// The cart's customer: looked up while typed, picked, registered, and the clinical profile.

#include "pos/gui/pos_screen.h"

#include "core/notices.h"
#include "documents/customer_records.h"
#include "documents/identity_document.h"
#include "pos/clinical_record.h"
#include "pos/customer_at_till.h"
#include "sync/connectivity.h"

#include <QLoggingCategory>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

// Links the cart to customer records by document: a lookup while the cashier types, a pick, a
// registration and the clinical profile. The two plain methods answer from the store's cache where
// they can and otherwise start a coroutine that queries the records. Each coroutine takes a
// liveness watch before its first wait and checks it after every wait, because the screen can be
// gone when the answer arrives. Results reach the cart through m_store, and the cashier hears of
// them through notices.
Q_LOGGING_CATEGORY(lcScreen, "talmir.pos.screen")

PosCustomer toPosCustomer(const documents::CustomerRecord& record)
{
    PosCustomer customer;
    customer.id = record.id;
    customer.doc = record.doc;
    customer.name = record.name;
    customer.type = record.type;
    customer.phone = record.phone;
    customer.creditLimitUsd = record.creditLimitUsd;
    customer.creditDays = record.creditDays;
    customer.defaultDiscountPercent = record.defaultDiscountPercent;
    customer.outstandingBalanceUsd = record.outstandingBalanceUsd;
    return customer;
}

} // namespace

void PosScreen::lookUpCustomerWhileTyping(const QString& text)
{
    const auto input = documents::classifySearchInput(text);
    if (input.kind != documents::SearchKind::Cliente || m_store->state().customerDb.contains(input.value))
        return;
    // Each lookup gets its own number. If the counter stands at 4, this one runs as 5. Another
    // lookup started before the answer makes the counter 6, and the answer to 5 is then discarded.
    runCustomerLookup(input.value, ++m_customerLookup);
}

// The text is taken by value because the coroutine outlives the call that started it.
QCoro::Task<> PosScreen::runCustomerLookup(QString doc, quint64 generation)
{
    const auto watch = m_liveness.watch();
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    const auto record = co_await documents::findCustomerByDocument(services, doc);
    // An answer for an older text is dropped.
    if (watch.ended() || generation != m_customerLookup || !record)
        co_return;
    PosCustomer customer = toPosCustomer(*record);
    // The entry carries the text that was searched for, the same value lookUpCustomerWhileTyping
    // checks against the cache, even if the record spells the document differently.
    customer.doc = doc;
    m_store->cacheCustomers({ customer });
    showOmnibarResults();
}

// A cached customer with an id is attached at once, without a query. One that is missing or has no
// id goes through runPickCustomer.
void PosScreen::pickCustomer(const QString& doc)
{
    const auto known = m_store->state().customerDb.constFind(doc);
    if (known != m_store->state().customerDb.cend() && !known->id.isEmpty()) {
        // A copy: attaching rewrites the cache the iterator points into.
        const PosCustomer customer = *known;
        m_store->attachCustomer(customer);
        m_context.notices.success(u"Cliente asociado: "_s + customer.name);
        return;
    }
    runPickCustomer(doc);
}

// The registering flag decides what a miss means: the registration form opens when it is set,
// otherwise the bare document goes on the cart. A customer that is found is attached either way,
// so registering an existing one creates no second record.
QCoro::Task<> PosScreen::runPickCustomer(QString text, bool registering)
{
    const auto watch = m_liveness.watch();
    const auto documento = documents::parseDocumento(text);
    if (!documento) {
        if (registering) {
            m_registration->openFor(text);
            refreshParkedLink();
            co_return;
        }
        m_store->assignCustomerByDoc(text);
        m_context.notices.info(u"Cliente asociado localmente (%1)."_s.arg(text));
        co_return;
    }
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    // From here on the canonical form is used for the search, the reactivation, the form and the
    // cart. The text as typed is used only when it does not parse as a document.
    const QString canonical = documento->canonical();
    auto record = co_await documents::findCustomerByDocument(services, canonical);
    if (watch.ended())
        co_return;
    if (record) {
        m_store->attachCustomer(toPosCustomer(*record));
        m_context.notices.success(
            (registering ? u"Cliente ya registrado: "_s : u"Cliente asociado: "_s) + record->name);
        co_return;
    }
    if (registering) {
        // A deactivated customer comes back instead of being registered twice.
        record = co_await documents::reactivarClientePorDocumento(services, canonical);
        if (watch.ended())
            co_return;
        if (record) {
            m_store->attachCustomer(toPosCustomer(*record));
            m_context.notices.info(documents::MSG_CLIENTE_REACTIVADO, 6s);
            co_return;
        }
        m_registration->openFor(canonical);
        refreshParkedLink();
        co_return;
    }
    // The document is on the cart before connectivity is looked at. Being online or offline only
    // chooses which warning the cashier reads.
    m_store->assignCustomerByDoc(canonical);
    if (!m_context.connectivity.isCurrentlyOnline())
        m_context.notices.warning(
            u"Sin internet y cliente %1 no está en cache local. La venta seguirá como anónima."_s.arg(canonical), 6s);
    else
        m_context.notices.warning(u"Cliente %1 no encontrado. Regístrelo para asociarlo a la venta: si estaba "
                                  "desactivado, se reactiva su ficha."_s.arg(canonical),
            6s);
}

QCoro::Task<> PosScreen::runRegisterCustomer(RegistrationInput input)
{
    const auto watch = m_liveness.watch();
    // Set before the wait and cleared before the outcome is examined, so a failed registration
    // leaves the form open and usable with what was entered.
    m_registration->setBusy(true);
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    const documents::NewCustomer customer { input.document, input.name, input.phone, input.email, input.address };
    const RegistrationOutcome outcome = co_await registerCustomerAtTill(services, customer);
    if (watch.ended())
        co_return;
    m_registration->setBusy(false);
    using Kind = RegistrationOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Failed:
        m_context.notices.error(outcome.message);
        co_return;
    case Kind::CartOnly:
        // This outcome is handled from the form's own fields and does not touch outcome.record.
        // The two cases below dereference it, so they depend on the record being set.
        m_store->registerCustomer(input.document, input.name, input.phone);
        m_context.notices.warning(outcome.message);
        break;
    case Kind::Offline: {
        PosCustomer attached = toPosCustomer(*outcome.record);
        // Offline replaces whatever type the record has, while Registered fills in the same label
        // only when the type is empty.
        attached.type = u"Nuevo"_s;
        m_store->attachCustomer(attached);
        m_context.notices.warning(outcome.message, 7s);
        break;
    }
    case Kind::Registered: {
        PosCustomer attached = toPosCustomer(*outcome.record);
        if (attached.type.isEmpty())
            attached.type = u"Nuevo"_s;
        m_store->attachCustomer(attached);
        if (outcome.record->reactivado)
            m_context.notices.info(outcome.message, 6s);
        else
            m_context.notices.success(outcome.message);
        break;
    }
    }
    m_registration->hide();
    refreshParkedLink();
    backToOmnibar();
}

QCoro::Task<> PosScreen::runOpenProfile()
{
    const auto watch = m_liveness.watch();
    const auto& customer = m_store->state().customer;
    if (!customer || customer->id.isEmpty())
        co_return;
    // Copied before the wait: customer refers into the store's state, which may hold someone else
    // by the time the profile arrives.
    const QString id = customer->id;
    m_profileDrawer->setLoading();
    m_profileDrawer->show();
    std::optional<data::ClinicalProfile> profile;
    // A failed fetch or an unreadable answer is only logged here. The profile stays empty, and
    // that is what leads to setFailed below.
    try {
        const ClinicalProfileAnswer answer = co_await fetchClinicalProfile(queries(), id);
        if (answer.offline)
            profile = answer.offline;
        else
            profile = clinicalProfileFromJson(answer.online);
    } catch (const std::exception& error) {
        qCInfo(lcScreen) << "clinical profile not read:" << error.what();
    }
    if (watch.ended())
        co_return;
    // If the cart moved from customer A to customer B during the wait, A's profile is dropped
    // instead of being shown for B.
    const auto& now = m_store->state().customer;
    if (!now || now->id != id)
        co_return;
    if (profile && profile->customer.id.isEmpty())
        profile->customer.id = id;
    if (profile)
        m_profileDrawer->setProfile(*profile, m_context.clock.now());
    else
        m_profileDrawer->setFailed();
}

} // namespace talmir::pos::gui
