#pragma once

// The sales screen's keys (screen_keys.h) with what a CheckoutRig adds to the till: the branch's card terminal
// and the change sent by mobile payment. Header-only, for the e2e tests that drive the screen.

#include "checkout_fixture.h"
#include "screen_keys.h"

#include "data/payment_methods_repository.h"
#include "data/settings_repository.h"
#include "payments/change_attempts.h"
#include "payments/change_out.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "pos/gui/payment_entry_forms.h"

namespace talmir::test {

// The branch's card terminal "Punto Mostrador" on the pinpad, the services the back office gave the till
// (`services`, as the setting holds them), and the payment column the till really shows (the card form
// charges through the terminal).
inline void withCardTerminal(CheckoutRig& rig, const QString& services)
{
    QList<data::PaymentMethodRow> rows = data::findActiveLocalPaymentMethods(rig.temp.db());
    data::PaymentMethodRow terminal;
    terminal.id = QStringLiteral("pm-PV1");
    terminal.code = QStringLiteral("PV1");
    terminal.label = QStringLiteral("Punto Mostrador");
    terminal.currency = QStringLiteral("VES");
    terminal.kind = QStringLiteral("punto_venta");
    terminal.sortOrder = 9;
    terminal.posDriver = QStringLiteral("sitef");
    terminal.bankAccountId = QStringLiteral("cuenta-1");
    rows << terminal;
    data::replaceLocalPaymentMethods(rig.temp.db(), rows);
    data::setLocalSetting(rig.temp.db(), rig.clock, payments::SETTING_PAYMENT_SERVICES, services);
    pos::gui::PaymentEntrySetup setup;
    setup.panel.providers = &rig.registry;
    setup.panel.notices = &rig.notices;
    setup.panel.storage = &rig.storage;
    db::Database* database = &rig.temp.db();
    setup.services = [database] { return payments::readPaymentServices(*database); };
    setup.cashSessionId = rig.cashSessionId;
    rig.payments = pos::gui::paymentEntryWidgets(rig.theme, setup);
}

// The Bs change sent by mobile payment, wired into the rig's checkout: the services with "vuelto_pago_movil"
// (no PIN asked), the server's validation answering within `timeout`, the changes' journal, and attempts named
// "vuelto-1", "vuelto-2", ... counted in `attempts`.
struct MobileChangeRig
{
    MobileChangeRig(CheckoutRig& rig, std::chrono::milliseconds timeout)
        : validation(rig.backend.client, timeout)
        , journal(&rig.storage)
        , changeOut({ validation, journal, rig.clock, rig.notices, rig.supervisor.prompt(),
              [] { return QStringLiteral("u-1"); }, [this] { return QStringLiteral("vuelto-%1").arg(++attempts); } })
    {
        data::setLocalSetting(rig.temp.db(), rig.clock, payments::SETTING_PAYMENT_SERVICES,
            QStringLiteral(R"({"proveedor":{"clave":"sitef","nombre":"SiTef"},"servicios":["vuelto_pago_movil"],)"
                           R"("vuelto":{"pidePin":false}})"));
        rig.checkout.changeOut = &changeOut;
        rig.checkout.validation = &validation;
    }

    int attempts = 0;
    payments::PaymentValidationService validation;
    payments::ChangeAttemptJournal journal;
    payments::ChangeOut changeOut;
};

} // namespace talmir::test
