// The close-of-day dialog's widgets: the counted cash, the media the report lists, and the buttons.
#include "cash/gui/cash_close_dialog.h"

#include "cash/gui/denomination_counter.h"
#include "cash/gui/notice_panel.h"
#include "fiscal/fiscal_media.h"
#include "fiscal/gui/x_report_media_table.h"
#include "fiscal/x_report_media.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talmir::cash {

using namespace Qt::StringLiterals;

namespace {

const QString kInfo = u"Declara el efectivo contado, billete a billete, y lo que reporta cada medio de pago. Al "
                      u"confirmar ves el arqueo de cada medio."_s;

// Shown only when build() finds a card terminal among the methods and a way to open the batch
// close; otherwise this text goes unused.
const QString kBatchInfo = u"Antes de declarar, cierre el lote de cada punto de venta: el integrado se lee del "
                           u"equipo, y el de un punto inalámbrico se cierra en el aparato y se transcribe. "
                           u"Declare la tarjeta de cada punto con lo que dice su lote."_s;

// Where the fiscal report puts the IGTF, in bold with the words that matter.
QString igtfNoteHtml(std::optional<int> medium)
{
    // With a medium set, say 3, this reads as the medium's name followed by "(medio 3)". With
    // none, the note falls back to describing where the amount usually lands.
    const QString where = medium ? u"%1 (medio %2)"_s.arg(fiscal::fiscalMediumName(*medium)).arg(*medium)
                                 : u"el último medio nacional del cierre, casi siempre EFECTIVO 1"_s;
    // Only the inserted name is escaped. The template keeps its own bold tags, so escaping the
    // finished string instead would show those tags as text.
    return u"Si hubo ventas en divisa, el IGTF aparece en <b>%1</b> del reporte fiscal, pero <b>no es efectivo "
           u"en bolívares</b>: se cobró con la misma divisa. No lo declare en Efectivo (Bs) — cuente sólo los "
           u"billetes de la gaveta."_s.arg(where.toHtmlEscaped());
}

// Starts from the label's own font and changes only the weight, so the size and family it already
// has are kept.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// Makes the widgets once per dialog; Qt refuses a second layout on the same widget. The title, the
// bill warning and the buttons sit in the outer layout, everything else in the scrolled column. Qt
// tabs through widgets in the order they are constructed, so moving a block here also moves its
// fields in the Tab walk, unless setTabOrder() says otherwise.
void CashCloseDialog::build()
{
    auto* outer = new QVBoxLayout(this);
    auto* title = ui::plainLabel(u"Cierre de jornada"_s, this);
    // A QFont reports -1 for the unit it was not set in, so only the unit in use is scaled: 10 pt
    // becomes 14 pt, 15 px becomes 21 px.
    QFont big = title->font();
    // The theme may size fonts in pixels.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.4);
    else if (big.pixelSize() > 0)
        big.setPixelSize(qRound(big.pixelSize() * 1.4));
    big.setBold(true);
    title->setFont(big);
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    // Lets the body follow the width of the viewport, which the word-wrapped labels need in order
    // to wrap instead of being cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    scroll->setWidget(body);
    // The stretch gives the scroll area all the spare height, so the title and the buttons keep
    // their natural size.
    outer->addWidget(scroll, 1);

    // Empty for now. Adding it first reserves the top of the column, so whatever is put in it
    // later appears above the count.
    m_boxes = new QVBoxLayout();
    column->addLayout(m_boxes);

    m_info = ui::plainLabel(kInfo, body);
    m_info->setObjectName(u"countInfo"_s);
    m_info->setWordWrap(true);
    column->addWidget(m_info);
    // Starts hidden as well as empty: a hidden widget takes no room in the layout, while an empty
    // visible label would leave a gap.
    m_reportState = ui::plainLabel(QString(), body);
    m_reportState->setObjectName(u"reportState"_s);
    m_reportState->setWordWrap(true);
    m_reportState->hide();
    column->addWidget(m_reportState);

    m_dollars = new DenominationCounter(USD, m_theme, body);
    m_dollars->setObjectName(u"dollars"_s);
    m_dollars->setLabel(u"Efectivo ($) — desglose"_s);
    column->addWidget(m_dollars);
    // Made even when no euros are counted, so m_euros can be used without a null test once build()
    // is done; showing it is a separate decision.
    m_euros = new DenominationCounter(EUR, m_theme, body);
    m_euros->setObjectName(u"euros"_s);
    m_euros->setLabel(u"Efectivo (€) — desglose"_s);
    m_euros->hide();
    column->addWidget(m_euros);
    m_euroEquivalent = ui::plainLabel(QString(), body);
    m_euroEquivalent->setObjectName(u"euroEquivalent"_s);
    m_euroEquivalent->setWordWrap(true);
    m_euroEquivalent->hide();
    column->addWidget(m_euroEquivalent);
    // The bill panel and its labels are still null when these connections are made, so no counts
    // may be set in a counter before the panel below exists.
    connect(m_dollars, &DenominationCounter::countsChanged, this, [this] { refreshBills(); });
    connect(m_euros, &DenominationCounter::countsChanged, this, [this] {
        refreshEuroEquivalent();
        refreshBills();
    });

    m_billPanel = new QWidget(body);
    m_billPanel->setObjectName(u"billPanel"_s);
    auto* panel = new QVBoxLayout(m_billPanel);
    panel->setContentsMargins(0, 4, 0, 4);
    panel->addWidget(caption(u"Billetes recibidos: ¿qué queda para la próxima jornada?"_s, m_billPanel));
    auto* billCaption = ui::plainLabel(u"Lo que queda de fondo lo recibe la próxima apertura de esta caja, con su "
                                       u"serial. Lo que va a la caja fuerte sale de la caja."_s,
        m_billPanel);
    billCaption->setWordWrap(true);
    panel->addWidget(billCaption);
    auto* bulk = new QHBoxLayout();
    m_allFondo = new QPushButton(u"Todo queda de fondo"_s, m_billPanel);
    m_allFondo->setObjectName(u"allFondo"_s);
    m_allSafe = new QPushButton(u"Todo va a la caja fuerte"_s, m_billPanel);
    m_allSafe->setObjectName(u"allSafe"_s);
    m_byBill = new QPushButton(u"Billete por billete"_s, m_billPanel);
    m_byBill->setObjectName(u"byBill"_s);
    bulk->addWidget(m_allFondo);
    bulk->addWidget(m_allSafe);
    bulk->addWidget(m_byBill);
    bulk->addStretch(1);
    connect(m_byBill, &QPushButton::clicked, this, &CashCloseDialog::openBillByBill);
    panel->addLayout(bulk);
    // Replaces the whole of m_manual, not just its first value: the other two members become
    // empty, so choices held there are dropped. The refresh has to follow the assignment to work
    // from the new choice.
    connect(m_allFondo, &QPushButton::clicked, this, [this] {
        m_manual = { BillState::fondo, {}, {} };
        refreshBills();
    });
    connect(m_allSafe, &QPushButton::clicked, this, [this] {
        m_manual = { BillState::cajaFuerte, {}, {} };
        refreshBills();
    });
    m_billProblems = ui::plainLabel(QString(), m_billPanel);
    m_billProblems->setObjectName(u"billProblems"_s);
    m_billProblems->setWordWrap(true);
    ui::setTone(m_billProblems, u"warning"_s);
    panel->addWidget(m_billProblems);
    m_billTotals = ui::plainLabel(QString(), m_billPanel);
    m_billTotals->setObjectName(u"billTotals"_s);
    panel->addWidget(m_billTotals);
    column->addWidget(m_billPanel);

    column->addWidget(caption(u"Efectivo (Bs) declarado"_s, body));
    m_declaredBs = new QLineEdit(body);
    m_declaredBs->setObjectName(u"declaredBs"_s);
    m_declaredBs->setPlaceholderText(u"Bs. 0,00"_s);
    column->addWidget(m_declaredBs);

    column->addWidget(caption(u"Otros métodos (monto reportado)"_s, body));
    // Holds the place under its caption; fields added to it later stay above the batch notice and
    // the media table.
    m_otherColumn = new QVBoxLayout();
    column->addLayout(m_otherColumn);

    // An empty method list gives false. If either condition fails no notice is made and
    // m_batchInfo stays null, so test it before use.
    const bool cardTerminal = std::any_of(m_context.methods.cbegin(), m_context.methods.cend(),
        [](const auto& method) { return method.kind == u"punto_venta"_s; });
    if (cardTerminal && m_context.openBatchClose) {
        auto* info = new NoticePanel(u"batchInfo"_s, u"info"_s, kBatchInfo, body);
        auto* open = new QPushButton(u"Abrir"_s, info);
        open->setObjectName(u"openBatchInfo"_s);
        open->setAutoDefault(false);
        // Calling an empty std::function throws. The test of openBatchClose above is what allows
        // this call without another one.
        connect(open, &QPushButton::clicked, this, [this] { m_context.openBatchClose(); });
        info->column()->addWidget(open, 0, Qt::AlignLeft);
        column->addWidget(info);
        m_batchInfo = info;
    }

    m_credit = ui::plainLabel(QString(), body);
    m_credit->setObjectName(u"creditInfo"_s);
    m_credit->setWordWrap(true);
    m_credit->hide();
    column->addWidget(m_credit);

    // Worked out once from the context given at construction, so later changes to the methods or
    // the IGTF settings would not reach the table. With no lines the table exists but stays
    // hidden.
    const auto media = fiscal::xReportMediaLines(m_context.methods, m_context.igtfEnabled, m_context.igtfFiscalMedium);
    auto* mediaTable = new fiscal::XReportMediaTable(media, m_theme, true, body);
    mediaTable->setObjectName(u"mediaTable"_s);
    mediaTable->setVisible(!media.isEmpty());
    column->addWidget(mediaTable);

    if (m_context.igtfEnabled) {
        // A bare QLabel set to rich text, because igtfNoteHtml() returns markup that has to be
        // rendered, with its variable part already escaped.
        auto* igtf = new QLabel(body);
        igtf->setObjectName(u"igtfNote"_s);
        igtf->setTextFormat(Qt::RichText);
        igtf->setWordWrap(true);
        igtf->setText(igtfNoteHtml(m_context.igtfFiscalMedium));
        column->addWidget(igtf);
    }

    // The arqueo, the comparison with the journal and the notes all start hidden. The text in
    // kInfo tells the cashier that the arqueo appears on confirming, so showing it earlier would
    // contradict that.
    m_arqueo = ui::plainLabel(QString(), body);
    m_arqueo->setObjectName(u"arqueo"_s);
    m_arqueo->setWordWrap(true);
    m_arqueo->setTextFormat(Qt::PlainText);
    m_arqueo->hide();
    column->addWidget(m_arqueo);
    m_billsVsJournal = ui::plainLabel(QString(), body);
    m_billsVsJournal->setObjectName(u"billsVsJournal"_s);
    m_billsVsJournal->setWordWrap(true);
    m_billsVsJournal->hide();
    column->addWidget(m_billsVsJournal);
    m_notes = new QLineEdit(body);
    m_notes->setObjectName(u"notes"_s);
    m_notes->setPlaceholderText(u"Notas / justificación"_s);
    m_notes->hide();
    column->addWidget(m_notes);
    // Takes up the spare height when the viewport is taller than the content, so the fields stay
    // together at the top.
    column->addStretch(1);

    // A child of the dialog and not of the scrolled body, so it stays in view just above the
    // buttons wherever the column is scrolled.
    m_billWarning = ui::plainLabel(QString(), this);
    m_billWarning->setObjectName(u"billWarning"_s);
    m_billWarning->setWordWrap(true);
    ui::setTone(m_billWarning, u"warning"_s);
    outer->addWidget(m_billWarning);

    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_confirm = new QPushButton(u"Confirmar conteo"_s, this);
    m_confirm->setObjectName(u"confirmButton"_s);
    m_authorise = new QPushButton(u"Autorizar y cerrar la jornada"_s, this);
    m_authorise->setObjectName(u"authoriseButton"_s);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_authorise);
    outer->addLayout(buttons);
    // Qt makes push buttons in a dialog autoDefault, and Enter typed in a line edit would then
    // click one of them, perhaps cancelling or confirming by accident. A button added to this
    // dialog needs the same setting, as the one in the batch notice has.
    for (auto* button : { m_cancel, m_confirm, m_authorise, m_allFondo, m_allSafe, m_byBill })
        button->setAutoDefault(false);
    // Goes through the dialog's own reject() override, not straight to QDialog, so the button
    // obeys the same conditions as every other way of rejecting.
    connect(m_cancel, &QPushButton::clicked, this, &CashCloseDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &CashCloseDialog::confirmCount);
    connect(m_authorise, &QPushButton::clicked, this, &CashCloseDialog::authorise);

    // If sizeHint() is narrower than dialogWidth, the minimum set next still widens the dialog to
    // 760.
    resize(sizeHint());
    setMinimumWidth(dialogWidth);
}

} // namespace talmir::cash
