/*
 * Lays out the set-up page at once and fills it in as answers come. The constructor builds the
 * printer rows with their first texts and then starts three coroutines: one reads the printers'
 * settings, one asks the server for the station's label, and one asks for its pinpad provider,
 * which may add a third row. They run on the widget's thread and are not awaited, so each takes a
 * watch on `m_liveness` before it waits and checks it before touching the page again. A failed
 * read is logged and leaves the page usable. Closing a printer's dialog runs the printers' reading
 * again.
 */
#include "app/gui/station_setup_checklist.h"

#include "app/app_services.h"
#include "app/gui/station_equipment_openers.h"
#include "core/backend_client.h"
#include "core/endpoints.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/ticket_printer.h"
#include "station/pairing.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcChecklist, "talmir.app.checklist")

namespace {

// Kept apart because the caption is written twice: alone at first, then after the station's label
// once the server has answered.
const QString kIntro = u"Ahora ajusta las impresoras de este equipo. Se hace una vez, antes de que el primer cajero "
                       u"abra su jornada."_s;

QLabel* styled(const QString& text, const QFont& font, const QString& tone, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    ui::setTone(label, tone);
    return label;
}

} // namespace

StationSetupChecklist::StationSetupChecklist(AppServices& services, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_theme(theme)
{
    setObjectName(u"stationSetupChecklist"_s);
    // A QWidget subclass does not paint a style sheet's background unless this is set.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("surface", u"muted"_s);

    auto* outer = new QVBoxLayout(this);
    auto* card = new QFrame(this);
    card->setObjectName(u"checklistCard"_s);
    // A fixed width lets the wrapped captions ask for the height they need.
    card->setFixedWidth(720);
    outer->addWidget(card, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(36, 32, 36, 28);
    column->setSpacing(14);

    auto* check = new QLabel(u"✓"_s, card);
    check->setAlignment(Qt::AlignCenter);
    check->setFixedSize(56, 56);
    check->setProperty("setupStep", u"check"_s);
    column->addWidget(check, 0, Qt::AlignHCenter);
    auto* heading = styled(u"Estación vinculada"_s, theme.font(ui::TextStyle::H5, 1440), QString(), card);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    m_caption = styled(kIntro, theme.font(ui::TextStyle::Body1), u"secondary"_s, card);
    m_caption->setObjectName(u"stationCaption"_s);
    m_caption->setAlignment(Qt::AlignCenter);
    column->addWidget(m_caption);

    // The rows have a layout of their own, so the pinpad's row, which arrives later, still lands
    // under the printers and above the notice.
    m_items = new QVBoxLayout;
    m_items->setSpacing(10);
    column->addLayout(m_items);
    m_fiscalItem = addItem(1, u"fiscal"_s, u"Impresora fiscal"_s,
        u"El puerto donde está conectada y la vinculación de esta caja a su máquina. Sin vincular, la caja no emite "
        u"documentos fiscales."_s);
    m_receiptItem = addItem(2, u"receipt"_s, u"Impresora de recibos"_s,
        u"Por acá salen el comprobante del punto de venta, el documento de crédito y el arqueo. Es opcional: la caja "
        u"factura igual sin ella."_s);
    // Gives the chips and buttons a text before the first reading ends, since `addItem` leaves
    // them blank.
    showStatus(m_fiscalItem, m_fiscal, 1);
    showStatus(m_receiptItem, m_receipt, 2);
    connect(m_fiscalItem.button, &QPushButton::clicked, this,
        [this] { openPrinterDialog(openFiscalPrinterSetup(m_services, m_theme, window())); });
    connect(m_receiptItem.button, &QPushButton::clicked, this,
        [this] { openPrinterDialog(openTicketPrinterSetup(m_services, m_theme, window())); });

    auto* notice = new QLabel(card);
    notice->setObjectName(u"checklistNotice"_s);
    notice->setWordWrap(true);
    // Needed for the bold key combination; the text is a constant, with nothing from the server in
    // it.
    notice->setTextFormat(Qt::RichText);
    notice->setText(u"¿La impresora o el pinpad aún no están conectados? Termine ahora y vuelva aquí desde la caja con "
                    u"<b>Ctrl+Alt+I</b>, ya adentro, con la credencial de soporte técnico. El cajero no ve esta "
                    u"pantalla."_s);
    notice->setProperty("alert", u"info"_s);
    // The alert's padding, two pixels wider on each side.
    notice->setContentsMargins(2, 0, 2, 0);
    column->addWidget(notice);

    auto* listo = new QPushButton(u"Listo, abrir la caja"_s, card);
    listo->setObjectName(u"listoButton"_s);
    listo->setProperty("variant", u"contained"_s);
    listo->setProperty("color", u"primary"_s);
    listo->setAutoDefault(true);
    connect(listo, &QPushButton::clicked, this, &StationSetupChecklist::listo);
    column->addWidget(listo);
    setFocusProxy(listo);

    // Each call runs until its first real wait and then returns here; dropping the returned task
    // does not stop the coroutine. They come last because they write to the labels and rows made
    // above.
    refreshPrinters();
    fetchStation();
    fetchProvider();
}

StationSetupChecklist::~StationSetupChecklist()
{
    // A coroutine may still be waiting for an answer when the page goes. Ending the liveness makes
    // its watch report it, so it returns without using the destroyed widget.
    m_liveness.end();
}

// Appends a row to `m_items` and returns pointers to the parts that change later. Object names
// come from `key`: "fiscal" gives "fiscalItem", "fiscalChip" and "fiscalButton". The row takes its
// parent from the layout, so the returned pointers are valid as long as the page.
StationSetupChecklist::Item StationSetupChecklist::addItem(
    int number, const QString& key, const QString& title, const QString& caption)
{
    auto* row = new QFrame;
    row->setObjectName(key + u"Item"_s);
    row->setProperty("setupStep", u"row"_s);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(14);
    Item item;
    item.circle = new QLabel(QString::number(number), row);
    item.circle->setAlignment(Qt::AlignCenter);
    item.circle->setProperty("setupStep", u"circle"_s);
    item.circle->setFixedSize(32, 32);
    line->addWidget(item.circle, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    top->addWidget(styled(title, m_theme.font(ui::TextStyle::Subtitle1), QString(), row));
    item.chip = ui::plainLabel(QString(), row);
    item.chip->setObjectName(key + u"Chip"_s);
    item.chip->setFont(m_theme.font(ui::TextStyle::Caption));
    item.chip->setProperty("setupStep", u"chip"_s);
    top->addWidget(item.chip);
    top->addStretch(1);
    texts->addLayout(top);
    texts->addWidget(styled(caption, m_theme.font(ui::TextStyle::Body2), u"secondary"_s, row));
    // The texts take the spare width, which keeps the button at the right edge and gives the
    // wrapped caption room.
    line->addLayout(texts, 1);

    item.button = new QPushButton(row);
    item.button->setObjectName(key + u"Button"_s);
    item.button->setProperty("variant", u"outlined"_s);
    item.button->setProperty("color", u"primary"_s);
    item.button->setAutoDefault(false);
    line->addWidget(item.button, 0, Qt::AlignVCenter);
    m_items->addWidget(row);
    return item;
}

// Puts a status on the row's three changing parts. With `number` 2, a pending item shows "2" and
// "Configurar"; once done it shows a check mark and "Revisar". The number is passed each time
// because the check mark overwrites it in the circle.
void StationSetupChecklist::showStatus(Item& item, const ChecklistItemStatus& status, int number)
{
    item.circle->setText(status.hecho ? u"✓"_s : QString::number(number));
    ui::setStyleProperty(item.circle, "done", status.hecho);
    ui::setPlainText(item.chip, status.detalle);
    ui::setStyleProperty(item.chip, "done", status.hecho);
    item.button->setText(status.hecho ? u"Revisar"_s : u"Configurar"_s);
}

void StationSetupChecklist::openPrinterDialog(QDialog* dialog)
{
    // Whatever the dialog changed shows when it closes.
    connect(dialog, &QDialog::finished, this, [this] { refreshPrinters(); });
    // Returns at once instead of blocking, so the result is picked up through `finished`,
    // connected beforehand. The dialog deletes itself on closing and is not kept here.
    dialog->open();
}

QCoro::Task<> StationSetupChecklist::refreshPrinters()
{
    const auto watch = m_liveness.watch();
    // Each setting is read in its own try block: one that fails stays empty, and the others are
    // still read and shown.
    std::optional<QString> port;
    std::optional<QString> serial;
    try {
        port = m_services.fiscal().store().getFiscalPort();
    } catch (const std::exception& error) {
        qCInfo(lcChecklist) << "fiscal port not read:" << error.what();
    }
    try {
        serial = m_services.fiscal().store().getPairedFiscalSerial();
    } catch (const std::exception& error) {
        qCInfo(lcChecklist) << "paired serial not read:" << error.what();
    }
    std::optional<QString> target;
    try {
        const fiscal::TicketPrinterConfig config = co_await m_services.ticketPrinter().getTicketPrinterConfig();
        target = config.target;
    } catch (const std::exception& error) {
        qCInfo(lcChecklist) << "receipt printer not read:" << error.what();
    }
    // The page may have been destroyed during the wait above. Up to here the results are only in
    // locals; the members are written after this check.
    if (watch.ended())
        co_return;
    m_fiscal = fiscalItemStatus(port, serial);
    m_receipt = receiptItemStatus(target);
    showStatus(m_fiscalItem, m_fiscal, 1);
    showStatus(m_receiptItem, m_receipt, 2);
    emit printersRefreshed();
}

QCoro::Task<> StationSetupChecklist::fetchStation()
{
    const auto watch = m_liveness.watch();
    try {
        const MyTerminal terminal = co_await m_services.terminals().fetchMyTerminal();
        if (watch.ended())
            co_return;
        // With a label "Caja 2" the caption becomes "Caja 2. " followed by the introduction. If
        // the fetch fails, the introduction stays alone.
        ui::setPlainText(m_caption, stationLabel(terminal) + u". "_s + kIntro);
    } catch (const std::exception& error) {
        qCInfo(lcChecklist) << "station not fetched:" << error.what();
    }
    // Reached after a failure too, so a listener hears that the request is over, not that it
    // succeeded.
    if (!watch.ended())
        emit serverAnswered();
}

QCoro::Task<> StationSetupChecklist::fetchProvider()
{
    const auto watch = m_liveness.watch();
    std::optional<StationPinpadProvider> provider;
    try {
        const QString path = endpoints.paymentProviders.miCaja;
        const BackendResponse answer = co_await m_services.client().get(path);
        provider = pinpadProviderOf(answer.data);
    } catch (const std::exception& error) {
        qCInfo(lcChecklist) << "payment provider not fetched:" << error.what();
    }
    if (watch.ended())
        co_return;
    // An empty provider, whether from a failed request or from an answer without one, adds no row.
    // The second condition keeps a repeated fetch from adding the row twice.
    if (provider && !m_provider) {
        m_provider = provider;
        m_pinpadItem = addItem(3, u"pinpad"_s, u"Pinpad del punto de venta"_s,
            u"Esta caja cobra con el pinpad. «Detectar el puerto del pinpad» dice dónde está conectado y dónde lo "
            u"busca el programa del proveedor; si no coinciden, «Corregir el puerto del pinpad», y después «Pruebas "
            u"de comunicación»."_s);
        // Never marked done: its chip names the provider.
        showStatus(m_pinpadItem, ChecklistItemStatus { false, provider->nombre }, 3);
        connect(m_pinpadItem.button, &QPushButton::clicked, this, [this] {
            // Naming the driver makes the menu use the server's answer just received instead of
            // the provider stored in the till. The supervisor prompt and the user are left empty
            // because nobody has signed in yet, and `true` opens it in its installation form.
            QDialog* menu = openCardTerminalMenu(
                m_services, m_theme, window(), true, {}, {}, m_provider->driver, m_provider->servicios);
            // The opener gives no dialog when the driver is empty and the till has no stored
            // provider either.
            if (menu)
                menu->open();
        });
    }
    emit serverAnswered();
}

} // namespace talmir
