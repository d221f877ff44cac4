#pragma once

#include "app/chip_view.h"
#include "app/frame_menus.h"
#include "core/session_user.h"
#include "data/rates_repository.h"
#include "station/terminal_context.h"
#include "sync/connectivity.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace talmir {

// The widths at which the header changes: the brand's texts go below 900, the short chip labels
// below 1200, the station's code alone and the avatar alone up to 1439.
inline constexpr int kBrandTextFrom = 900;
inline constexpr int kLongChipsFrom = 1200;
inline constexpr int kFullIdentityFrom = 1440;

// "MG" for "María González"; "··" for an empty name.
QString initials(const QString& name);

// Everything the header shows, read from the till's state.
struct FrameState
{
    std::optional<TerminalSelection> selection;
    bool fiscalPrinterEnabled = false;
    std::optional<QString> pairedFiscalSerial;
    QDateTime now;
    std::optional<data::TasaQueRige> usdRate;
    std::optional<data::TasaQueRige> eurRate;
    std::optional<QDateTime> lastPull;
    sync::ConnectivityState connectivity;
    qint64 pendingCount = 0;
    bool hasSession = false;
    bool batchCloseAvailable = false;
    // The card-terminal provider has a pinpad (a stand-alone card terminal alone does not count).
    bool pinpadProvider = false;
    std::optional<SessionUser> user;
};

struct UserBlockView
{
    QString initials;
    QString role; // each word capitalised, or "Usuario"
    QString name; // display name, full name, user name, or "—"
    bool avatarOnly = false; // up to 1439 wide: the avatar, with role · name as its tooltip
    QString tooltip;
};

struct HeaderView
{
    bool brandTextShown = true;
    QString brandTitle;
    QString brandSubtitle; // the branch name, or "Tienda · Estación de venta"
    ChipView station;
    ChipView fiscal;
    ChipView clock;
    ChipView rate;
    ChipView data;
    bool dataClickable = false; // only with a selected terminal: opens the catalogue download
    std::optional<ChipView> pending; // only while something waits to go up
    MenuBar menus;
    UserBlockView user;
};

HeaderView headerView(const FrameState& state, int windowWidth, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace talmir
