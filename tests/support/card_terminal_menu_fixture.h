#pragma once

// The card-terminal menu over real parts: the agent simulator (charges, voids, batches), the back-end
// simulator paired (payment validation and change), the pinpad commands with a copy of the agent program
// installed beside its CliSitef.ini, notices and a scripted supervisor. Header-only; Linux.

#include "backend_fixture.h"
#include "card_terminal_fixture.h"
#include "sitef_agent_fixture.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "data/settings_repository.h"
#include "payments/card_terminal_menu.h"
#include "payments/payment_services.h"
#include "payments/pinpad_diagnosis.h"
#include "sim/backend/payment_desk.h"

#include <QTimeZone>

namespace talmir::test {

struct CardTerminalMenuFixture
{
    CardTerminalMenuFixture()
        : card(onBothNetworks())
        , notices(card.clock)
        , pinpad(*agent.dispatcher, card.temp.db(), card.clock)
        , validation(backend.client)
        , validationMenu(validation, [this] { return QStringLiteral("menu-%1").arg(++uuids); })
        , menu(context(), QStringLiteral("sitef"))
    {
        backend.pair();
        // The pinpad on COM7, the agent configured for COM3 and closed, found by the remembered path.
        agent.lister->set({ plainEntry(QStringLiteral("COM1")), pinpadEntry(QStringLiteral("COM7")) });
        agent.writeIni("[PinPad]\r\nPorta=COM3\r\n");
        data::setLocalSetting(card.temp.db(), card.clock, data::kSettingSitefAgent, agent.agent);
    }

    // The terminal belongs to both acquirer networks, so every report and close has a batch to work on.
    static sim::CardAgentState::Settings onBothNetworks()
    {
        sim::CardAgentState::Settings settings;
        settings.affiliated = { QStringLiteral("platco"), QStringLiteral("consorcio") };
        return settings;
    }

    payments::CardTerminalMenuContext context()
    {
        return { card.deps(), notices, &pinpad, &validationMenu, supervisor.prompt(),
            [] { return QStringLiteral("cajero-1"); }, [this] { return vueltoPidePin; } };
    }

    static QStringList allServices()
    {
        namespace s = payments::payment_service;
        return { s::pinpad, s::validarPagoMovil, s::validarTransferencia, s::vueltoPagoMovil };
    }

    sim::PaymentDesk& desk() { return sim::paymentDesk(backend.server.tenant()); }

    // Texts of the live notices, newest first.
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const Notice& notice : notices.all())
            texts << notice.text;
        return texts;
    }

    CardTerminalFixture card;
    SitefAgentFixture agent;
    BackendFixture backend;
    ScriptedSupervisor supervisor;
    bool vueltoPidePin = true;
    int uuids = 0;
    Notices notices;
    payments::PinpadPortService pinpad;
    payments::PaymentValidationService validation;
    payments::PaymentValidationMenu validationMenu;
    payments::CardTerminalMenu menu;
};

} // namespace talmir::test
