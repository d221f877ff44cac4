/*
 * Edits the receipt printer settings and prints a test paper, with TicketPrinterSetup holding all
 * the state. User edits go from the widgets to the setup object, which answers with changed, and
 * render() then copies its whole state back into the widgets. For this not to run in circles, the
 * edits are taken from signals that fire for user actions only, and render() writes text only
 * where it differs. The constructor connects everything before it opens the setup and draws the
 * first state.
 */
#include "fiscal/gui/ticket_printer_dialog.h"

#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

QPushButton* button(const QString& text, const QString& name, QWidget* parent, const QString& variant)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Turned off so that Enter cannot press a button merely because QDialog chose it as the
    // default. keyPressEvent() decides instead.
    b->setAutoDefault(false);
    b->setProperty("variant", variant);
    b->setProperty("color", u"primary"_s);
    return b;
}

QLabel* caption(const ui::Theme& theme, const QString& name, const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    ui::setTone(label, u"secondary"_s);
    label->setFont(theme.font(ui::TextStyle::Body2));
    return label;
}

// Adds a titled card to the given layout and returns the column inside it for the caller to fill.
// Widgets created with the dialog as parent move under the card when they are added to that
// column.
QVBoxLayout* section(const ui::Theme& theme, const QString& title, QWidget* parent, QVBoxLayout* into)
{
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    auto* heading = ui::plainLabel(title, card);
    heading->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(heading);
    into->addWidget(card);
    return column;
}

} // namespace

TicketPrinterDialog::TicketPrinterDialog(TicketPrinterSetupContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_setup(new TicketPrinterSetup(std::move(context), this))
{
    setObjectName(u"ticketPrinterDialog"_s);
    setWindowTitle(TICKET_PRINTER_TITLE);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* title = ui::plainLabel(TICKET_PRINTER_TITLE, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    outer->addWidget(title);

    // The sections scroll on a short screen; the title and "Cerrar" stay in view.
    auto* scroll = new QScrollArea(this);
    // The content follows the width of the viewport, so word-wrapped texts reflow and only
    // vertical scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself out of the Tab order, which then holds just the fields and
    // buttons.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(m_content);
    sections->setContentsMargins(0, 0, 4, 0);
    sections->setSpacing(12);
    scroll->setWidget(m_content);
    // The dialog's own paper behind the sections (setWidget fills it with the window colour).
    m_content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    QVBoxLayout* column = section(theme, u"Configuración"_s, m_content, sections);
    m_mode = new QComboBox(this);
    m_mode->setObjectName(u"modeChoice"_s);
    // The mode's value travels as item data. render() finds the row by it and the setup receives
    // it, so the labels can change freely.
    for (const TicketPrinterMode& mode : ticketPrinterModes())
        m_mode->addItem(mode.label, mode.value);
    auto* modeLabel = ui::plainLabel(u"Conexión"_s, this);
    modeLabel->setBuddy(m_mode);
    column->addWidget(modeLabel);
    column->addWidget(m_mode);

    m_target = new QLineEdit(this);
    m_target->setObjectName(u"targetField"_s);
    m_printers = new QStringListModel(this);
    // Owned by the dialog and not by the field, because a line edit deletes a completer it owns
    // when another one replaces it. render() takes this one off and puts it back as the mode
    // changes.
    m_completer = new QCompleter(m_printers, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matches anywhere in the name, so typing "caja" also finds "Recibos-Caja2".
    m_completer->setFilterMode(Qt::MatchContains);
    m_targetLabel = ui::plainLabel({}, this);
    m_targetLabel->setObjectName(u"targetLabel"_s);
    m_targetLabel->setBuddy(m_target);
    column->addWidget(m_targetLabel);
    column->addWidget(m_target);
    m_targetHint = caption(theme, u"targetHint"_s, {}, this);
    column->addWidget(m_targetHint);
    column->addWidget(caption(theme, u"configNote"_s,
        u"Por acá salen los comprobantes del punto de venta, el crédito a favor, los abonos y el arqueo. En un "
        u"equipo sin ticketera, deje el destino vacío."_s,
        this));
    m_save = button(u"Guardar configuración"_s, u"saveButton"_s, this, u"contained"_s);
    column->addWidget(m_save, 0, Qt::AlignLeft);

    column = section(theme, u"Encabezado de los papeles"_s, m_content, sections);
    m_preview = ui::plainLabel({}, this);
    m_preview->setObjectName(u"headerPreview"_s);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setProperty("paper", u"outlined"_s);
    m_preview->setContentsMargins(12, 10, 12, 10);
    m_preview->setWordWrap(true);
    ui::useMonoFont(m_preview, theme, 13);
    column->addWidget(m_preview);
    m_source = caption(theme, u"headerSource"_s, {}, this);
    column->addWidget(m_source);
    m_footer = new QLineEdit(this);
    m_footer->setObjectName(u"footerField"_s);
    m_footer->setPlaceholderText(u"Gracias por elegirnos. Te esperamos pronto."_s);
    auto* footerLabel = ui::plainLabel(u"Nota al pie"_s, this);
    footerLabel->setBuddy(m_footer);
    column->addWidget(footerLabel);
    column->addWidget(m_footer);

    column = section(theme, u"Diagnóstico"_s, m_content, sections);
    m_testReceipt = button(u"Imprimir recibo de prueba"_s, u"testReceiptButton"_s, this, u"outlined"_s);
    column->addWidget(m_testReceipt, 0, Qt::AlignLeft);
    sections->addStretch(1);

    m_close = button(u"Cerrar"_s, u"closeButton"_s, this, u"contained"_s);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_close);
    outer->addLayout(bottom);

    // The activated signal fires only when the user chooses an entry, so the setCurrentIndex() in
    // render() does not come back here as a new choice.
    connect(m_mode, &QComboBox::activated, this,
        [this](int index) { m_setup->setMode(m_mode->itemData(index).toString()); });
    // Unlike textChanged, textEdited stays silent on setText(), so render() can write the field
    // without reporting an edit. A suggestion also arrives by setText(), which is why the
    // completer has a connection of its own.
    connect(m_target, &QLineEdit::textEdited, m_setup, &TicketPrinterSetup::setTarget);
    // A suggestion taken from the list is a typed name too.
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), m_setup, &TicketPrinterSetup::setTarget);
    // The Enter that takes a suggestion reaches the field first, with the list still open: it only takes the
    // name, the next one saves.
    connect(m_target, &QLineEdit::returnPressed, this, [this] {
        // The field has a completer only in print queue mode, so the pointer is tested before its
        // list is asked for.
        if (m_target->completer() && m_target->completer()->popup()->isVisible())
            return;
        m_setup->save();
    });
    connect(m_footer, &QLineEdit::textEdited, m_setup, &TicketPrinterSetup::setFooter);
    connect(m_footer, &QLineEdit::returnPressed, m_setup, &TicketPrinterSetup::save);
    connect(m_save, &QPushButton::clicked, m_setup, &TicketPrinterSetup::save);
    connect(m_testReceipt, &QPushButton::clicked, m_setup, &TicketPrinterSetup::printTest);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_setup, &TicketPrinterSetup::changed, this, &TicketPrinterDialog::render);

    // Opened after the connections, so a change it announces is already drawn. The explicit
    // render() fills the widgets even if it announces none.
    m_setup->open();
    render();
    m_mode->setFocus();
    // Sized last, because the height depends on the hint, header and source texts that render()
    // has just filled in.
    resize(sizeHint());
}

TicketPrinterDialog::~TicketPrinterDialog() = default;

// Copies the state of the setup object into the widgets. It runs at every change, also in the
// middle of typing, so it must leave alone whatever is already right.
void TicketPrinterDialog::render()
{
    const TicketPrinterSetup& s = *m_setup;
    const TicketPrinterMode& mode = s.modeRow();
    const int index = m_mode->findData(mode.value);
    if (m_mode->currentIndex() != index)
        m_mode->setCurrentIndex(index);
    // Only this mode names one of the system's printers, so it decides both the label of the field
    // and whether suggestions are offered.
    const bool queue = mode.value == kDefaultTicketPrinterMode;
    m_targetLabel->setText(queue ? u"Impresora"_s : u"Destino"_s);
    m_target->setPlaceholderText(mode.placeholder);
    m_targetHint->setText(mode.hint);
    // Only the system's printers are suggested, and only for its print queue.
    m_target->setCompleter(queue ? m_completer : nullptr);
    // setStringList() resets the model under the suggestion list, so it is called only when the
    // printers really changed.
    if (m_printers->stringList() != s.printers())
        m_printers->setStringList(s.printers());
    // setText() moves the cursor to the end and drops the undo history. Comparing first lets the
    // cashier type in the middle of a name while each keystroke comes back through here.
    if (m_target->text() != s.target())
        m_target->setText(s.target());

    m_save->setEnabled(!s.saving());
    m_preview->setText(s.headerLines().join(u'\n'));
    // Without header lines the outlined box would stand empty, so it is hidden.
    m_preview->setVisible(!s.headerLines().isEmpty());
    m_source->setText(s.headerSourceText());
    // Compared first for the same reason as the target: the cursor must stay where the cashier is
    // typing.
    if (m_footer->text() != s.business().footer)
        m_footer->setText(s.business().footer);

    const bool canTest = s.canPrintTest();
    // Qt moves the focus elsewhere by itself when a focused widget is disabled, so it is sent to
    // the close button first, where this method can recognise it later.
    if (!canTest && m_testReceipt->hasFocus()) {
        // Back to it once the paper is out, unless the focus went somewhere on purpose.
        m_testReceipt->setProperty("focusWhenFree", s.printingTest());
        m_close->setFocus();
    }
    m_testReceipt->setEnabled(canTest);
    // The flag is cleared whether or not the focus goes back, so one test print returns it at most
    // once. If the close button no longer has the focus, the cashier has moved on and is left
    // there.
    if (canTest && m_testReceipt->property("focusWhenFree").toBool()) {
        m_testReceipt->setProperty("focusWhenFree", false);
        if (m_close->hasFocus())
            m_testReceipt->setFocus();
    }
    m_testReceipt->setText(s.printingTest() ? u"Imprimiendo…"_s : u"Imprimir recibo de prueba"_s);
}

// Asks for the height the sections need at the dialog's width, kept within what the window of the
// till offers. The result counts only as a preference: the sections scroll when the dialog ends up
// smaller.
QSize TicketPrinterDialog::sizeHint() const
{
    // Everything in view when the till's window lets it be.
    const int content = m_content->layout()->totalHeightForWidth(dialogWidth - 52) + 130;
    // Leaves 48 pixels of the parent window's height free. Without a parent the limit is 900.
    const int limit = parentWidget() ? parentWidget()->window()->height() - 48 : 900;
    // If the content comes to 830 and the parent window is 768 high, the limit is 720 and the
    // dialog gets 720. With a window of 300 the limit would be 252, below the minimum, so std::max
    // raises it to 360: std::clamp is undefined when its upper bound is under the lower one.
    return { dialogWidth, std::clamp(content, 360, std::max(360, limit)) };
}

void TicketPrinterDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused button, never one the cashier did not choose.
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        // A line edit with the focus has already answered Enter through returnPressed. It is no
        // button, so nothing more happens for it here.
        if (focused && focused->isEnabled() && focused->isVisible())
            focused->click();
        // Enter ends here even if nothing was pressed, so QDialog never gets to look for a default
        // button.
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::fiscal
