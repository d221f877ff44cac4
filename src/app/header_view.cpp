/*
 * Turns the till's state and the window width into the texts, tones and tooltips of the header,
 * without touching a widget. headerView() fills one HeaderView: small helpers make the station,
 * fiscal printer and clock chips, while the rate, the data status and the menus come from
 * functions shared through other headers. Below the width limits the station and clock labels
 * shorten and their full text moves into the tooltip. A missing station, printer, branch, role or
 * user name becomes a fixed text.
 */
#include "app/header_view.h"

#include "app/data_status.h"
#include "app/rate_chip.h"
#include "core/formatters.h"

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Raises just the first letter of each word and leaves the rest: "cajero PRINCIPAL" gives "Cajero
// PRINCIPAL". Runs of spaces shrink to one.
QString capitalisedWords(const QString& text)
{
    QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    for (auto& word : words)
        word = word.left(1).toUpper() + word.mid(1);
    return words.join(u' ');
}

// Takes the first key whose text is not blank, in this order, so a display name of spaces falls
// through to the full name.
QString userName(const SessionUser& user)
{
    for (const char* key : { "displayName", "fullName", "username" }) {
        const QString value = user.record.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    return u"\u2014"_s;
}

ChipView stationChip(const std::optional<TerminalSelection>& selection, int width)
{
    ChipView chip;
    chip.icon = u"pos:store"_s;
    if (!selection) {
        chip.label = u"Sin estación"_s;
        return chip;
    }
    const QString code = selection->terminal.code;
    const QString name = selection->terminal.name.trimmed();
    const QString full = name.isEmpty() ? code : code + u" · "_s + name;
    // At 1439 the label is the bare code and the tooltip carries code and name; at 1440 the label
    // has both and no tooltip is set.
    if (width < kFullIdentityFrom) {
        chip.label = code;
        chip.tooltip = full;
    } else {
        chip.label = full;
    }
    return chip;
}

ChipView fiscalChip(const std::optional<QString>& serial, int width)
{
    ChipView chip;
    chip.icon = u"pos:printer"_s;
    // An empty serial counts as no paired printer, the same as an unset one.
    if (serial && !serial->isEmpty()) {
        chip.tone = ChipTone::Success;
        chip.label = width < kLongChipsFrom ? u"Fiscal"_s : *serial;
        chip.tooltip = u"Impresora fiscal vinculada · serial "_s + *serial;
    } else {
        chip.tone = ChipTone::Error;
        chip.label = width < kLongChipsFrom ? u"Sin fiscal"_s : u"Sin impresora fiscal"_s;
        chip.tooltip = u"Esta caja no tiene impresora fiscal vinculada: no puede facturar. Llame a soporte."_s;
    }
    return chip;
}

ChipView clockChip(const QDateTime& now, int width, const QTimeZone& zone)
{
    ChipView chip;
    chip.icon = u"pos:clock"_s;
    const QString full = formatFechaHoraCorta(now, zone);
    if (width < kLongChipsFrom) {
        chip.label = formatDiaMesHora(now, zone);
        chip.tooltip = full;
    } else {
        chip.label = full;
    }
    return chip;
}

} // namespace

QString initials(const QString& name)
{
    const QStringList words = name.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return u"··"_s;
    QString result;
    // Two words at most: "María José González" gives "MJ".
    for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()); ++i)
        result += words[i].left(1).toUpper();
    return result;
}

HeaderView headerView(const FrameState& state, int windowWidth, const QTimeZone& zone)
{
    HeaderView view;
    view.brandTextShown = windowWidth >= kBrandTextFrom;
    view.brandTitle = u"TALMIR POS"_s;
    const QString branch = state.selection ? state.selection->branch.name.trimmed() : QString();
    view.brandSubtitle = branch.isEmpty() ? u"Tienda · Estación de venta"_s : branch;

    view.station = stationChip(state.selection, windowWidth);
    view.fiscal = fiscalChip(state.pairedFiscalSerial, windowWidth);
    view.clock = clockChip(state.now, windowWidth, zone);
    view.rate = rateChip(state.usdRate, state.eurRate, windowWidth);
    view.data
        = dataStatus(state.lastPull, state.connectivity.online, state.connectivity.servidorLento, state.now, zone);
    view.dataClickable = state.selection.has_value();
    // Zero leaves view.pending unset; 1 reads "1 pendiente" and 3 reads "3 pendientes".
    if (state.pendingCount > 0) {
        const qint64 n = state.pendingCount;
        ChipView pending;
        pending.label = QString::number(n) + u" pendiente"_s + (n != 1 ? u"s"_s : QString());
        pending.tooltip = QString::number(n)
            + u" operación(es) en cola: ventas, caja, cierres Z o notas fiscales. Click para ver el detalle."_s;
        pending.tone = ChipTone::Warning;
        pending.look = ChipLook::Filled;
        pending.icon = u"pos:upload"_s;
        view.pending = pending;
    }

    view.menus = arrangeMenus(
        buildHeaderMenus({ state.hasSession, state.fiscalPrinterEnabled, state.batchCloseAvailable }), windowWidth);

    if (state.user) {
        const QString role = capitalisedWords(state.user->roleName().trimmed());
        view.user.role = role.isEmpty() ? u"Usuario"_s : role;
        view.user.name = userName(*state.user);
    } else {
        view.user.role = u"Usuario"_s;
        view.user.name = u"\u2014"_s;
    }
    // The dash that stands for a missing name is swapped for an empty string, so the avatar gets
    // "··" and not a dash.
    view.user.initials = initials(view.user.name == u"\u2014"_s ? QString() : view.user.name);
    view.user.avatarOnly = windowWidth < kFullIdentityFrom;
    view.user.tooltip = view.user.role + u" · "_s + view.user.name;
    return view;
}

} // namespace talmir
