/*
 * Builds the setup window once, in the constructor, and afterwards repaints it from
 * FiscalPrinterSetup, which holds the values, the busy flags and the results. Edits and most
 * clicks go straight to slots of m_setup, and its changed signal leads back to render(). The
 * widgets keep little state of their own: whether diagnostics are unfolded, the report widget on
 * show and a focus flag on the buttons. The order in the constructor matters: m_content must exist
 * before section() is called, and the signals are connected before open() and the first render().
 */
#include "fiscal/gui/fiscal_printer_setup_dialog.h"

#include "fiscal/gui/fiscal_report_summary.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

using Action = FiscalPrinterSetup::Action;

// Auto-default is switched off because QDialog otherwise treats its push buttons as candidates for
// Enter, and here keyPressEvent() decides what Enter presses. The variant and color are dynamic
// properties; a caller that passes neither gets an outlined button in the primary colour.
QPushButton* button(const QString& text, const QString& name, QWidget* parent, const QString& variant = u"outlined"_s,
    const QString& color = u"primary"_s)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setProperty("variant", variant);
    b->setProperty("color", color);
    return b;
}

// Word wrap lets a long help text break inside its section instead of widening it, which matters
// because the scroll area has no horizontal bar to reach the cut part.
QLabel* caption(const ui::Theme& theme, const QString& name, const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    ui::setTone(label, u"secondary"_s);
    label->setFont(theme.font(ui::TextStyle::Body2));
    return label;
}

// The buddy ties the label to its field for mnemonics and accessibility, so the field has to be
// created before its label.
QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Returns a layout without an owner; the caller's addLayout() gives it one and moves the widgets
// under the widget that layout manages. The stretch at the end takes the spare width, so the row
// stays packed to the left.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    row->addStretch(1);
    return row;
}

// The theme colours a notice by its own name, so the name a test looks for goes on a holder around it.
QWidget* held(QFrame* box, const QString& name, QWidget* parent)
{
    // The holder is also what gets shown and hidden: showPanel() reaches it as the box's
    // parentWidget(), so a box given to showPanel() must have passed through here first. Hiding
    // only the box would leave an empty holder in the layout.
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    box->setParent(holder);
    layout->addWidget(box);
    return holder;
}

// QLineEdit::setText() moves the cursor to the end, so the text is written only when it differs.
// Without the comparison, a render during typing would throw the cashier out of the middle of a
// port name.
void setTextKeepingCursor(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// One run result serves both panels: its origin picks the panel that shows it and the other is
// hidden, so a diagnostics result takes an earlier connection result off the screen. With no
// result both stay hidden. A failed run is shown as a warning, with one line of text per entry.
void showPanel(QFrame* box, const std::optional<CompanionRunPanel>& panel, CompanionRunPanel::Origin origin)
{
    const bool shown = panel && panel->origin == origin;
    if (shown) {
        ui::setNotice(box, panel->ok ? u"success"_s : u"warning"_s, panel->title, panel->lines.join(u'\n'));
    }
    box->parentWidget()->setVisible(shown);
}

} // namespace

// The setup object is a child of the dialog, so Qt deletes it together with the dialog. The theme
// is kept by reference and read again after construction, so it must outlive the dialog.
FiscalPrinterSetupDialog::FiscalPrinterSetupDialog(
    FiscalPrinterSetupContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_setup(new FiscalPrinterSetup(std::move(context), this))
{
    setObjectName(u"fiscalPrinterSetup"_s);
    setWindowTitle(FISCAL_PRINTER_SETUP_TITLE);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* title = ui::plainLabel(FISCAL_PRINTER_SETUP_TITLE, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    outer->addWidget(title);

    m_scroll = new QScrollArea(this);
    // The content follows the width of the viewport, so wrapped texts reflow and only the height
    // scrolls. The area refuses the focus so that Tab goes from field to button without stopping
    // on it.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget(m_scroll);
    auto* sections = new QVBoxLayout(m_content);
    sections->setContentsMargins(0, 0, 4, 0);
    sections->setSpacing(12);
    m_scroll->setWidget(m_content);
    // The dialog's own paper behind the sections (setWidget fills it with the window colour).
    m_content->setAutoFillBackground(false);
    // The viewport has a fill of its own, which would still show behind the content once that one
    // is transparent.
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    // 1 · the port
    QVBoxLayout* column = nullptr;
    // section() points column at the new card's layout, so what is added below lands in the card
    // opened last. m_content is only the first parent of these widgets: adding them to the layout
    // makes the card their parent.
    sections->addWidget(section(u"1 · Puerto de la impresora"_s, column));
    m_port = new QLineEdit(m_content);
    m_port->setObjectName(u"portField"_s);
    m_port->setPlaceholderText(u"COM3 · /dev/ttyUSB0"_s);
    column->addWidget(fieldLabel(u"Puerto de la impresora fiscal"_s, m_port, m_content));
    column->addWidget(m_port);
    column->addWidget(
        caption(theme, u"portHelp"_s, u"Windows: COM3 · Linux: /dev/ttyUSB0. «Detectar» lo busca solo."_s, m_content));
    m_detect = button(u"Detectar"_s, u"detectButton"_s, m_content);
    m_test = button(u"Probar conexión"_s, u"testButton"_s, m_content);
    m_savePort = button(u"Guardar puerto"_s, u"savePortButton"_s, m_content, u"contained"_s);
    column->addLayout(buttonRow({ m_detect, m_test, m_savePort }));
    m_connectionPanel = ui::noticeBox(u"success"_s, {}, {}, m_content);
    column->addWidget(held(m_connectionPanel, u"connectionPanel"_s, m_content));

    // 2 · the binding
    sections->addWidget(section(u"2 · Impresora vinculada a esta caja"_s, column));
    column->addWidget(caption(theme, u"bindingCaption"_s,
        u"Esta caja sólo factura en su impresora vinculada. Si la conectada no es esa, la caja no emite. El "
        u"administrativo habilita el emparejamiento; acá se verifica y se vincula."_s,
        m_content));
    m_bind = button(u"Verificar y vincular"_s, u"bindButton"_s, m_content);
    column->addLayout(buttonRow({ m_bind }));
    m_bindingText = ui::plainLabel({}, m_content);
    m_bindingText->setObjectName(u"bindingText"_s);
    m_bindingText->setWordWrap(true);
    column->addWidget(m_bindingText);

    // 3 · IGTF
    sections->addWidget(section(u"3 · IGTF"_s, column));
    m_igtfStatus = ui::plainLabel({}, m_content);
    m_igtfStatus->setObjectName(u"igtfStatus"_s);
    m_igtfStatus->setWordWrap(true);
    column->addWidget(m_igtfStatus);
    m_medium = new QLineEdit(m_content);
    m_medium->setObjectName(u"mediumField"_s);
    m_medium->setPlaceholderText(u"8"_s);
    m_medium->setMaxLength(2);
    // The pattern accepts an empty field as well as one or two digits. That matters for Enter:
    // QLineEdit holds returnPressed back while its validator does not accept the text, so an empty
    // field can still reach saveMedium().
    m_medium->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,2}"_s), m_medium));
    m_medium->setFixedWidth(theme.px(96));
    m_saveMedium = button(u"Guardar medio del IGTF"_s, u"saveMediumButton"_s, m_content);
    column->addWidget(fieldLabel(u"Medio fiscal del IGTF (opcional)"_s, m_medium, m_content));
    column->addLayout(buttonRow({ m_medium, m_saveMedium }));
    m_mediumHelp = caption(theme, u"mediumHelp"_s, {}, m_content);
    column->addWidget(m_mediumHelp);
    // The body is markup put together from bold() and escaped() pieces, so a plain sentence added
    // here has to go through escaped() as well. render() does not touch this notice.
    auto* warning = ui::noticeBox(u"warning"_s, {},
        ui::bold(u"Requiere un Reporte Z previo."_s)
            + ui::escaped(u" La impresora no acepta programar tasas con ventas del día en curso (manual "
                          u"§11.4). Haga el cierre Z y configure el IGTF "_s)
            + ui::bold(u"antes"_s)
            + ui::escaped(u" de la primera venta: si lo intenta con ventas pendientes, la impresora pita y la "
                          u"operación se agota por tiempo."_s),
        m_content, true);
    column->addWidget(held(warning, u"igtfWarning"_s, m_content));
    // Created without a text because the setup decides the wording; render() fills it from
    // programButtonText().
    m_program = button({}, u"programButton"_s, m_content, u"outlined"_s, u"warning"_s);
    column->addLayout(buttonRow({ m_program }));

    // The confirmation: what it programs, the commands it sends, and the two answers.
    auto* confirmPanel = new QWidget(m_content);
    confirmPanel->setObjectName(u"confirmPanel"_s);
    auto* confirmColumn = new QVBoxLayout(confirmPanel);
    confirmColumn->setContentsMargins(0, 0, 0, 0);
    confirmColumn->setSpacing(8);
    // This notice must stay a direct child of confirmPanel: render() shows and hides the whole
    // confirmation through m_confirm's parent, so the notice, the commands and both buttons come
    // and go together.
    m_confirm = ui::noticeBox(u"warning"_s, {}, {}, confirmPanel);
    confirmColumn->addWidget(m_confirm);
    m_confirmCommands = ui::plainLabel({}, confirmPanel);
    m_confirmCommands->setObjectName(u"confirmCommands"_s);
    m_confirmCommands->setProperty("paper", u"outlined"_s);
    m_confirmCommands->setContentsMargins(10, 6, 10, 6);
    m_confirmCommands->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::useMonoFont(m_confirmCommands, theme, 13);
    confirmColumn->addWidget(m_confirmCommands);
    m_cancelProgram = button(u"Cancelar"_s, u"cancelProgramButton"_s, confirmPanel);
    m_confirmProgram
        = button(u"Confirmar y programar"_s, u"confirmProgramButton"_s, confirmPanel, u"contained"_s, u"warning"_s);
    auto* confirmButtons = new QHBoxLayout;
    confirmButtons->addStretch(1);
    confirmButtons->addWidget(m_cancelProgram);
    confirmButtons->addWidget(m_confirmProgram);
    confirmColumn->addLayout(confirmButtons);
    column->addWidget(confirmPanel);

    // 4 · diagnostics, folded until asked for
    auto* diagnosticsCard = new QFrame(m_content);
    diagnosticsCard->setProperty("card", true);
    auto* diagnosticsColumn = new QVBoxLayout(diagnosticsCard);
    diagnosticsColumn->setContentsMargins(16, 12, 16, 14);
    diagnosticsColumn->setSpacing(8);
    m_diagnosticsToggle = new QToolButton(diagnosticsCard);
    m_diagnosticsToggle->setObjectName(u"diagnosticsToggle"_s);
    m_diagnosticsToggle->setText(u"4 · Diagnóstico"_s);
    // The checked state is the record of whether the section is open. render() leaves it alone, so
    // a repaint does not fold a section the cashier has opened.
    m_diagnosticsToggle->setCheckable(true);
    m_diagnosticsToggle->setAutoRaise(true);
    m_diagnosticsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_diagnosticsToggle->setArrowType(Qt::RightArrow);
    m_diagnosticsToggle->setFont(theme.font(ui::TextStyle::Subtitle1));
    diagnosticsColumn->addWidget(m_diagnosticsToggle, 0, Qt::AlignLeft);
    m_diagnostics = new QWidget(diagnosticsCard);
    m_diagnostics->setObjectName(u"diagnostics"_s);
    auto* inner = new QVBoxLayout(m_diagnostics);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    m_testPrint = button(u"Imprimir prueba"_s, u"testPrintButton"_s, m_diagnostics);
    inner->addLayout(buttonRow({ m_testPrint }));
    m_readX = button(u"Leer Reporte X (totales del día)"_s, u"readXButton"_s, m_diagnostics);
    inner->addLayout(buttonRow({ m_readX }));
    inner->addWidget(caption(
        theme, u"readXCaption"_s, u"Lee el acumulado del día en curso. No imprime ni cierra nada."_s, m_diagnostics));
    m_voucher = button(u"Probar copia no fiscal (crédito)"_s, u"voucherButton"_s, m_diagnostics);
    inner->addLayout(buttonRow({ m_voucher }));
    inner->addWidget(caption(
        theme, u"voucherCaption"_s, u"Imprime un documento no fiscal de ejemplo (comandos 800/810)."_s, m_diagnostics));
    m_manual = new QLineEdit(m_diagnostics);
    m_manual->setObjectName(u"manualField"_s);
    m_manual->setPlaceholderText(u"Ej: 101"_s);
    m_sendManual = button(u"Enviar"_s, u"sendManualButton"_s, m_diagnostics);
    inner->addWidget(fieldLabel(u"Comando manual"_s, m_manual, m_diagnostics));
    auto* manualRow = new QHBoxLayout;
    manualRow->setSpacing(8);
    manualRow->addWidget(m_manual, 1);
    manualRow->addWidget(m_sendManual);
    inner->addLayout(manualRow);
    inner->addWidget(caption(theme, u"manualHelp"_s,
        u"Manda un comando crudo a la impresora: recuperar una factura pendiente, cerrar a mano."_s, m_diagnostics));
    m_diagnosticsPanel = ui::noticeBox(u"success"_s, {}, {}, m_diagnostics);
    inner->addWidget(held(m_diagnosticsPanel, u"diagnosticsPanel"_s, m_diagnostics));
    auto* reportArea = new QWidget(m_diagnostics);
    reportArea->setObjectName(u"reportArea"_s);
    // Reserves the place of the report summary in the column, because render() creates and deletes
    // that widget as reports come and go.
    m_reportArea = new QVBoxLayout(reportArea);
    m_reportArea->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(reportArea);
    diagnosticsColumn->addWidget(m_diagnostics);
    // Set by hand to match the unchecked toggle and its right arrow, since toggled fires only on a
    // change. Hidden, the block also adds nothing to the height that sizeHint() measures at the
    // end of the constructor.
    m_diagnostics->setVisible(false);
    sections->addWidget(diagnosticsCard);
    sections->addStretch(1);

    m_errorLine = ui::plainLabel({}, this);
    m_errorLine->setObjectName(u"errorLine"_s);
    m_errorLine->setWordWrap(true);
    ui::setTone(m_errorLine, u"error"_s);
    outer->addWidget(m_errorLine);

    m_close = button(u"Cerrar"_s, u"closeButton"_s, this, u"contained"_s);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_close);
    outer->addLayout(bottom);

    // textEdited fires for typing but not for setText(), so what render() writes into a field does
    // not return to the setup as an edit. The same holds for the medium and the manual command.
    connect(m_port, &QLineEdit::textEdited, m_setup, &FiscalPrinterSetup::setPort);
    connect(m_port, &QLineEdit::returnPressed, m_setup, &FiscalPrinterSetup::testConnection);
    connect(m_medium, &QLineEdit::textEdited, m_setup, &FiscalPrinterSetup::setMediumText);
    connect(m_medium, &QLineEdit::returnPressed, m_setup, &FiscalPrinterSetup::saveMedium);
    connect(m_manual, &QLineEdit::textEdited, m_setup, &FiscalPrinterSetup::setManualCommand);
    connect(m_manual, &QLineEdit::returnPressed, m_setup, &FiscalPrinterSetup::sendManual);
    connect(m_detect, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::detect);
    connect(m_test, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::testConnection);
    connect(m_savePort, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::savePort);
    connect(m_saveMedium, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::saveMedium);
    connect(m_bind, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::verifyBinding);
    connect(m_program, &QPushButton::clicked, this, [this] {
        m_setup->askProgramming();
        // The focus goes to "Cancelar" so that a repeated Enter cancels instead of programming the
        // printer. The view then scrolls until the confirming button is in sight too.
        m_cancelProgram->setFocus();
        m_scroll->ensureWidgetVisible(m_confirmProgram);
    });
    connect(m_cancelProgram, &QPushButton::clicked, this, [this] {
        m_setup->cancelProgramming();
        m_program->setFocus();
    });
    connect(m_confirmProgram, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::program);
    connect(m_diagnosticsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_diagnostics->setVisible(open);
        m_diagnosticsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // Unfolding adds its height below what is visible, so the view scrolls to the manual field
        // to bring the opened block into sight.
        if (open)
            m_scroll->ensureWidgetVisible(m_manual);
    });
    connect(m_testPrint, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::testPrint);
    connect(m_readX, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::readX);
    connect(m_voucher, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::printVoucher);
    connect(m_sendManual, &QPushButton::clicked, m_setup, &FiscalPrinterSetup::sendManual);
    connect(m_close, &QPushButton::clicked, this, [this] { QDialog::reject(); });
    // Connected ahead of open(), so that a change announced while opening is painted as well.
    connect(m_setup, &FiscalPrinterSetup::changed, this, &FiscalPrinterSetupDialog::render);

    // render() is called outright, so the first paint does not depend on open() emitting changed.
    // resize() comes last because sizeHint() measures the content, and by then render() has hidden
    // the panels that have nothing to show.
    m_setup->open();
    render();
    m_port->setFocus();
    resize(sizeHint());
}

FiscalPrinterSetupDialog::~FiscalPrinterSetupDialog() = default;

// Returns the card without placing it, so the caller still has to add it to the sections layout.
// Whatever column pointed at before is replaced by the layout of the new card, which already
// contains the heading.
QFrame* FiscalPrinterSetupDialog::section(const QString& title, QVBoxLayout*& column)
{
    auto* card = new QFrame(m_content);
    card->setProperty("card", true);
    column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    auto* heading = ui::plainLabel(title, card);
    heading->setFont(m_theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(heading);
    return card;
}

// Sets the text and the enabled state of a button together and carries the focus across a run.
// busy wins over enabled: with both true the button shows the working text and is disabled. With
// enabled false and busy false it keeps the idle text but cannot be pressed.
void FiscalPrinterSetupDialog::showBusy(
    QPushButton* button, bool busy, bool enabled, const QString& idle, const QString& working)
{
    button->setText(busy ? working : idle);
    const bool nowEnabled = enabled && !busy;
    // Qt moves the focus away when the focused widget is disabled, so this has to be noted before
    // setEnabled(). The flag lives on the button itself and therefore survives the renders that
    // happen while the run goes on.
    if (!nowEnabled && button->hasFocus())
        button->setProperty("focusWhenFree", true);
    button->setEnabled(nowEnabled);
    // The one who pressed it gets it back once it is free, unless the focus went somewhere on purpose.
    if (nowEnabled && button->property("focusWhenFree").toBool()) {
        // Cleared before the visibility test, so a button that was hidden in the meantime gives up
        // its claim and does not grab the focus in some later render.
        button->setProperty("focusWhenFree", false);
        if (button->isVisible())
            button->setFocus();
    }
}

// Runs once from the constructor and then on each changed signal. The signal does not say what
// changed, so the widgets are set again from the setup, and a new value on screen needs its own
// line here. It must not assume that a particular action has just ended.
void FiscalPrinterSetupDialog::render()
{
    const FiscalPrinterSetup& s = *m_setup;
    setTextKeepingCursor(m_port, s.port());
    showBusy(m_detect, s.busy(Action::Detect), true, u"Detectar"_s, u"Detectando…"_s);
    showBusy(m_test, s.busy(Action::TestConnection), true, u"Probar conexión"_s, u"Probando…"_s);
    showBusy(m_savePort, s.busy(Action::SavePort), true, u"Guardar puerto"_s, u"Guardando…"_s);
    showPanel(m_connectionPanel, s.runPanel(), CompanionRunPanel::Origin::Connection);

    showBusy(m_bind, s.busy(Action::Bind), true, u"Verificar y vincular"_s, u"Verificando…"_s);
    m_bindingText->setText(s.bindingText());
    // An empty text hides the label, so it leaves no gap under the button.
    m_bindingText->setVisible(!s.bindingText().isEmpty());
    if (const auto& outcome = s.bindingOutcome()) {
        QPalette palette = m_bindingText->palette();
        palette.setColor(QPalette::WindowText, outcome->ok ? m_theme.colors.success.dark : m_theme.colors.error.main);
        ui::setTone(m_bindingText, u"secondary"_s);
    }

    m_igtfStatus->setText(s.igtfStatusText());
    setTextKeepingCursor(m_medium, s.mediumText());
    // Has to come before the field is disabled: Qt would then pass the focus to the next widget in
    // the tab order, while this sends it to the programming button.
    if (!s.mediumEditable() && m_medium->hasFocus())
        m_program->setFocus();
    m_medium->setEnabled(s.mediumEditable());
    m_mediumHelp->setText(s.mediumHelpText());
    m_saveMedium->setVisible(s.mediumEditable());
    showBusy(m_saveMedium, s.busy(Action::SaveMedium), true, u"Guardar medio del IGTF"_s, u"Guardando…"_s);
    // This button only opens the confirmation, so it is never busy itself and its working text can
    // stay empty. It is disabled while the confirmation is open.
    showBusy(m_program, false, !s.confirming(), s.programButtonText(), {});

    // The visibility is settled before showBusy() handles the two buttons of the panel, because
    // showBusy() asks isVisible(): once the confirmation is gone, neither of them takes the focus
    // back.
    m_confirm->parentWidget()->setVisible(s.confirming());
    if (s.confirming()) {
        ui::setNotice(m_confirm, u"warning"_s, s.confirmationPortText(), s.confirmationRatesText());
        m_confirmCommands->setText(s.programmingCommands().join(u'\n'));
    }
    const bool programming = s.busy(Action::Program);
    // Programming cannot be cancelled once it runs, so this button is disabled for its duration;
    // the confirming button is the one that tells what is going on.
    showBusy(m_cancelProgram, false, !programming, u"Cancelar"_s, {});
    showBusy(m_confirmProgram, programming, true, u"Confirmar y programar"_s, u"Programando…"_s);

    showBusy(m_testPrint, s.busy(Action::TestPrint), true, u"Imprimir prueba"_s, u"Imprimiendo…"_s);
    showBusy(m_readX, s.busy(Action::ReadX), true, u"Leer Reporte X (totales del día)"_s, u"Leyendo…"_s);
    showBusy(m_voucher, s.busy(Action::Voucher), true, u"Probar copia no fiscal (crédito)"_s, u"Imprimiendo…"_s);
    setTextKeepingCursor(m_manual, s.manualCommand());
    // Unlike the other run buttons, which are free whenever they are not busy, this one also
    // depends on canSendManual() and can be disabled with nothing running.
    showBusy(m_sendManual, s.busy(Action::Manual), s.canSendManual(), u"Enviar"_s, u"Enviando…"_s);
    showPanel(m_diagnosticsPanel, s.runPanel(), CompanionRunPanel::Origin::Diagnostics);

    const bool reportShown = m_reportSummary != nullptr;
    // Acts only when a report appears or goes, by comparing what is on screen with what the setup
    // has. When one appears the pointer is null and delete does nothing; when one goes, delete
    // also takes the widget out of its layout and its parent.
    if (reportShown != s.report().has_value()) {
        delete m_reportSummary;
        m_reportSummary = nullptr;
        if (s.report()) {
            m_reportSummary = new FiscalReportSummary(*s.report(), {}, m_diagnostics);
            m_reportArea->addWidget(m_reportSummary);
        }
    }

    m_errorLine->setText(s.errorText());
    m_errorLine->setVisible(!s.errorText().isEmpty());
}

// Asks for the content's height plus 150, kept between 420 and a limit, and the rest scrolls.
// Content of 600 gives 750, but over an owner window 768 high the limit is 720, so the result is
// 720. An owner 400 high gives a limit of 352; std::max lifts it to 420, because std::clamp needs
// an upper bound no lower than the lower one. Without an owner the limit is 900.
QSize FiscalPrinterSetupDialog::sizeHint() const
{
    const int content = m_content->sizeHint().height() + 150;
    int limit = 900;
    if (const QWidget* owner = parentWidget())
        limit = owner->window()->height() - 48;
    return { dialogWidth, std::clamp(content, 420, std::max(420, limit)) };
}

// QDialog sends both Esc and the window's own close control here. Returning without calling the
// base keeps the dialog open, so with a confirmation waiting it takes two calls to close: the
// first cancels, the second leaves.
void FiscalPrinterSetupDialog::reject()
{
    // Esc closes the programming confirmation before the dialog; a programming under way is not left unseen.
    if (m_setup->confirming()) {
        if (!m_setup->busy(Action::Program)) {
            m_setup->cancelProgramming();
            m_program->setFocus();
        }
        return;
    }
    QDialog::reject();
}

// QDialog would answer Enter by clicking its default button, so the key stops here. Enter in a
// line edit also arrives, after the field's own returnPressed; the cast then gives null and
// nothing more happens. Other keys go on to QDialog, which turns Esc into reject().
void FiscalPrinterSetupDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused button, never one the cashier did not choose.
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        if (focused && focused->isEnabled() && focused->isVisible())
            focused->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::fiscal
