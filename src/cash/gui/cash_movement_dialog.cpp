/*
 * Lets a cashier record one cash deposit or payout for a shift, in bolívares or in dollars. Each
 * widget writes its value into m_form and calls refresh(), which runs checkMovement() on the form
 * and the shift and redraws the dialog from the answer, so the rules stay out of the widgets.
 * load() reads the drawer's bills at once and the shift's report in the background, and the check
 * is repeated when that report arrives. submit() hands a copy of the form to a coroutine, and
 * finish() either shows its error or announces the movement and closes. m_busy spans the time
 * between those two and bars a second run.
 */
#include "cash/gui/cash_movement_dialog.h"

#include "cash/cash_session_service.h"
#include "cash/gui/bill_serials_input.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/notice_panel.h"
#include "payments/gui/bill_picker.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcMovementDialog, "talmir.cash.movement.dialog")

namespace talmir::cash {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setWordWrap(true);
    ui::setTone(label, u"secondary"_s);
    return label;
}

void colour(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    ui::setTone(label, u"secondary"_s);
}

// Joining the group is what makes the two buttons of a pair exclude each other and what sends
// their changes to the group's buttonToggled handler. The object name is there for looking the
// button up.
QRadioButton* choice(const QString& text, const QString& name, QButtonGroup* group, QWidget* parent)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    group->addButton(button);
    return button;
}

} // namespace

// The dialog's awaited work; results are dropped once the dialog has gone.
struct CashMovementDialog::Flows
{
    // Takes a QPointer in place of this, since the dialog may be destroyed during the await. The
    // pointer then reads null, so it has to be tested after the co_await and before any member is
    // touched.
    static QCoro::Task<> loadReport(QPointer<CashMovementDialog> self, CashSessionService* cash, QString sessionId)
    {
        std::optional<XReport> report;
        try {
            report = co_await cash->fetchXReport(sessionId);
        } catch (const std::exception& error) {
            // Without the report the opening amounts stand for what the drawer holds.
            qCInfo(lcMovementDialog) << "X report not read:" << error.what();
        }
        if (!self)
            co_return;
        // Stored even when the read failed, as an empty optional. m_loaded then turns true as
        // well: it says that the reading is over, not that a report came. The refresh comes before
        // the signal, so listeners find the widgets up to date.
        self->m_context.shift.report = report;
        self->m_loaded = true;
        self->refresh();
        emit self->loaded();
    }

    // The form and the shift are taken by value and live in the coroutine's frame. The fields stay
    // editable while the movement is being written, and what is typed meanwhile must not reach the
    // one under way.
    static QCoro::Task<> submit(
        QPointer<CashMovementDialog> self, MovementContext context, MovementForm form, MovementShift shift)
    {
        const MovementResult result = co_await registrarMovimiento(context, form, shift);
        if (self)
            self->finish(result);
    }
};

CashMovementDialog::CashMovementDialog(CashMovementDialogContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"cashMovementDialog"_s);
    setWindowTitle(u"Entrada o salida de efectivo"_s);
    setMinimumWidth(dialogWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* title = ui::plainLabel(u"Entrada o salida de efectivo"_s, this);
    title->setObjectName(u"movementTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(secondaryLabel(u"Fondo de cambio que entra a la gaveta o efectivo que sale"_s, this));

    // A session id made of blanks counts as no shift. The form is still built in full and just
    // hidden, so refresh() can use its widgets without null checks; the notice and the cancel
    // button are what remains to be seen.
    const bool withShift = !m_context.shift.sessionId.trimmed().isEmpty();
    if (!withShift) {
        auto* none = ui::plainLabel(u"No hay sesión de caja abierta."_s, this);
        none->setObjectName(u"noShift"_s);
        column->addWidget(none);
    }

    m_body = new QFrame(this);
    m_body->setVisible(withShift);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    column->addWidget(m_body);

    auto* choices = new QHBoxLayout;
    choices->setSpacing(24);
    auto* typeBox = new QWidget(m_body);
    auto* typeRow = new QHBoxLayout(typeBox);
    typeRow->setContentsMargins(0, 0, 0, 0);
    m_types = new QButtonGroup(this);
    m_deposit = choice(u"Carga"_s, u"depositChoice"_s, m_types, typeBox);
    m_payout = choice(u"Retiro"_s, u"payoutChoice"_s, m_types, typeBox);
    typeRow->addWidget(m_deposit);
    typeRow->addWidget(m_payout);
    auto* methodBox = new QWidget(m_body);
    auto* methodRow = new QHBoxLayout(methodBox);
    methodRow->setContentsMargins(0, 0, 0, 0);
    m_methods = new QButtonGroup(this);
    m_bolivaresChoice = choice(u"Bolívares"_s, u"bolivaresChoice"_s, m_methods, methodBox);
    m_dollarsChoice = choice(u"Dólares"_s, u"dollarsChoice"_s, m_methods, methodBox);
    methodRow->addWidget(m_bolivaresChoice);
    methodRow->addWidget(m_dollarsChoice);
    choices->addWidget(typeBox);
    choices->addWidget(methodBox);
    choices->addStretch(1);
    body->addLayout(choices);
    // Checked before the handlers below are connected. The type handler clears m_serials, which
    // does not exist yet at this point, so connecting first would make it run on a null pointer.
    m_deposit->setChecked(true);
    m_bolivaresChoice->setChecked(true);

    // This box and the dollars box are both built now, and refresh() shows one of them at a time.
    // What was typed in one survives a change of method and is there again on coming back.
    m_bolivaresBox = new QWidget(m_body);
    auto* bolivares = new QVBoxLayout(m_bolivaresBox);
    bolivares->setContentsMargins(0, 0, 0, 0);
    auto* amountRow = new QHBoxLayout;
    auto* amountLabel = ui::plainLabel(u"Monto en Bs"_s, m_bolivaresBox);
    amountLabel->setFont(theme.font(ui::TextStyle::Subtitle2));
    auto* prefix = ui::plainLabel(u"Bs"_s, m_bolivaresBox);
    ui::useMonoFont(prefix, theme, 15, QFont::DemiBold);
    m_bolivares = new QLineEdit(m_bolivaresBox);
    m_bolivares->setObjectName(u"bolivaresAmount"_s);
    m_bolivares->setAlignment(Qt::AlignRight);
    m_bolivares->setPlaceholderText(u"0.00"_s);
    m_bolivares->setMaxLength(16);
    // Up to twelve digits, then optionally a point and up to two decimals: "1250.5" and "1250.50"
    // can be typed, "1,250" and "1.255" cannot. The longest match has 12 + 1 + 2 = 15 characters,
    // so this pattern sets the limit before the maximum length of 16 does. An empty field and a
    // lone "." also match, so the text still has to be checked as an amount.
    m_bolivares->setValidator(
        new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,12}(\\.[0-9]{0,2})?"_s), m_bolivares));
    ui::useMonoFont(m_bolivares, theme, 15);
    m_bolivares->setMinimumWidth(200);
    amountLabel->setBuddy(m_bolivares);
    amountRow->addWidget(amountLabel);
    amountRow->addStretch(1);
    amountRow->addWidget(prefix);
    amountRow->addWidget(m_bolivares);
    bolivares->addLayout(amountRow);
    m_amountHint = secondaryLabel(QString(), m_bolivaresBox);
    m_amountHint->setObjectName(u"amountHint"_s);
    m_amountHint->setAlignment(Qt::AlignRight);
    bolivares->addWidget(m_amountHint);
    m_available = ui::plainLabel(QString(), m_bolivaresBox);
    m_available->setObjectName(u"availableLine"_s);
    bolivares->addWidget(m_available);
    body->addWidget(m_bolivaresBox);

    m_dollarsBox = new QWidget(m_body);
    auto* dollars = new QVBoxLayout(m_dollarsBox);
    dollars->setContentsMargins(0, 0, 0, 0);
    dollars->setSpacing(8);
    m_counter = new DenominationCounter(USD, theme, m_dollarsBox);
    m_counter->setObjectName(u"dollarCounter"_s);
    dollars->addWidget(m_counter);
    m_serials = new BillSerialsInput(USD, theme, m_dollarsBox);
    m_serials->setObjectName(u"dollarSerials"_s);
    dollars->addWidget(m_serials);
    m_dollarTotal = ui::plainLabel(QString(), m_dollarsBox);
    m_dollarTotal->setObjectName(u"dollarTotal"_s);
    ui::useMonoFont(m_dollarTotal, theme, 15, QFont::DemiBold);
    dollars->addWidget(m_dollarTotal);
    m_stockLine = secondaryLabel(QString(), m_dollarsBox);
    m_stockLine->setObjectName(u"stockLine"_s);
    dollars->addWidget(m_stockLine);
    m_picker = new payments::BillPicker(theme, m_dollarsBox);
    dollars->addWidget(m_picker);
    body->addWidget(m_dollarsBox);

    m_noRate = new NoticePanel(u"noRate"_s, u"warning"_s, SIN_TASA_VIVA, m_body);
    body->addWidget(m_noRate);
    m_over = new NoticePanel(u"overText"_s, u"error"_s, {}, m_body);
    body->addWidget(m_over);

    auto* reasonLabel = ui::plainLabel(u"Motivo"_s, m_body);
    reasonLabel->setFont(theme.font(ui::TextStyle::Subtitle2));
    body->addWidget(reasonLabel);
    m_reason = new QPlainTextEdit(m_body);
    m_reason->setObjectName(u"reasonField"_s);
    // Without this, Tab would insert a tab character and the keyboard could not leave the field
    // that way.
    m_reason->setTabChangesFocus(true);
    m_reason->setFixedHeight(QFontMetrics(m_reason->font()).lineSpacing() * 2 + 18);
    body->addWidget(m_reason);

    auto* info = new NoticePanel(u"movementInfo"_s, u"info"_s,
        u"Los dólares se cuentan billete por billete y entran o salen del inventario de la gaveta, que es de donde el "
        "vuelto sabe qué puede dar. Los bolívares suman a la pila Bs por monto. Todo queda registrado en el arqueo."_s,
        m_body);
    body->addWidget(info);

    m_error = ui::plainLabel(QString(), this);
    m_error->setObjectName(u"movementError"_s);
    m_error->setWordWrap(true);
    colour(m_error, theme.colors.error.main);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field could
    // then click one. Both buttons opt out, leaving Enter to keyPressEvent().
    m_cancel->setAutoDefault(false);
    m_register = new QPushButton(u"Registrar carga"_s, this);
    m_register->setObjectName(u"registerButton"_s);
    m_register->setProperty("variant", u"contained"_s);
    m_register->setAutoDefault(false);
    m_register->setVisible(withShift);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_register);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_register, &QPushButton::clicked, this, &CashMovementDialog::submit);
    // Changing the choice toggles two buttons, one off and one on. Acting on the one that turns on
    // runs the handler once per change, when the new choice is already in place.
    connect(m_types, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (!on)
            return;
        m_form.type = m_payout->isChecked() ? MovementType::payout : MovementType::deposit;
        // A payout takes no serials: the bills that leave are the drawer's.
        m_form.serials.clear();
        // Picked bills belong to a payout, so they go too. The counts stay: three $20 bills
        // entered as a deposit are still three $20 bills after switching to a payout.
        m_form.picked.clear();
        m_serials->setSerials({});
        refresh();
    });
    connect(m_methods, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (!on)
            return;
        // The amount and the counts both stay in the form whatever the method, so whoever reads
        // the form must look at the method to know which of them applies.
        m_form.method = m_dollarsChoice->isChecked() ? MovementMethod::dolares : MovementMethod::bolivares;
        refresh();
    });
    connect(m_bolivares, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_form.bolivares = text;
        refresh();
    });
    connect(m_counter, &DenominationCounter::countsChanged, this, [this](const CountMap& counts) {
        m_form.counts = counts;
        // The serials widget has to know the new counts as well, since it takes serials for the
        // bills counted here.
        m_serials->setCounts(counts);
        refresh();
    });
    connect(m_serials, &BillSerialsInput::serialsChanged, this, [this](const SerialMap& serials) {
        m_form.serials = serials;
        refresh();
    });
    connect(m_picker, &payments::BillPicker::changed, this, [this](const QStringList& chosen) {
        m_form.picked = chosen;
        refresh();
    });
    connect(m_reason, &QPlainTextEdit::textChanged, this, [this] {
        m_form.reason = m_reason->toPlainText();
        refresh();
    });

    // Comes after every widget and connection is in place. A QCoro task starts running as soon as
    // it is called, so a report that is ready without waiting would reach refresh() from inside
    // this constructor.
    load();
    refresh();
    if (withShift)
        m_deposit->setFocus();
    else
        m_cancel->setFocus();
}

// Reads the stock and the bills directly and leaves the report to a coroutine. With a blank
// session id it does nothing, so m_loaded stays false and loaded() is not emitted. A failed read
// is logged and the dialog goes on with what it has: if the second read throws, the stock is kept
// and the drawer list stays as it was.
void CashMovementDialog::load()
{
    const QString sessionId = m_context.shift.sessionId;
    if (sessionId.trimmed().isEmpty())
        return;
    auto& db = m_context.movement.cash.context().db;
    try {
        m_form.stock = stockToCounts(data::getBillStock(db, sessionId), USD);
        m_form.drawer = data::billetesEnGaveta(db, sessionId, USD);
    } catch (const std::exception& error) {
        qCWarning(lcMovementDialog) << "drawer bills not read:" << error.what();
    }
    Flows::loadReport(QPointer<CashMovementDialog>(this), &m_context.movement.cash, sessionId);
}

// Derives the whole look of the dialog from m_form, m_context.shift and m_busy, and keeps no state
// of its own. Anything that changes one of those three must call it afterwards, or the buttons and
// notices show an earlier state.
void CashMovementDialog::refresh()
{
    const MovementCheck check = checkMovement(m_form, m_context.shift);
    const bool payout = m_form.type == MovementType::payout;
    const bool dollars = m_form.method == MovementMethod::dolares;

    m_bolivaresBox->setVisible(!dollars);
    m_dollarsBox->setVisible(dollars);
    ui::setPlainText(m_amountHint, check.hint);
    m_amountHint->setVisible(!dollars && check.amount > 0);
    ui::setPlainText(m_available, check.availableLine);
    colour(m_available, check.overWithdrawal ? m_theme.colors.error.main : m_theme.colors.textSecondary);
    m_available->setVisible(!dollars && payout);

    m_counter->setLabel(payout ? u"Billetes que salen de la gaveta"_s : u"Billetes que entran a la gaveta"_s);
    // Serials are asked for on a deposit with at least one bill counted; on a payout the bills are
    // picked from the drawer further down.
    m_serials->setVisible(!payout && countBills(usdDenoms(), m_form.counts) > 0);
    m_serials->setProblems(check.serialProblems);
    ui::setPlainText(m_dollarTotal, check.hint);
    ui::setPlainText(m_stockLine, check.stockLine);
    m_stockLine->setVisible(payout);
    if (payout) {
        m_picker->setBills(check.outgoing, m_form.drawer, m_form.picked);
    } else {
        m_picker->setBills({}, {}, {});
    }

    m_noRate->setVisible(!dollars && check.rate <= 0);
    m_over->set(u"error"_s, {}, check.overText);
    m_over->setVisible(check.overWithdrawal);

    m_reason->setPlaceholderText(payout ? u"Ej. barrido de divisa a caja fuerte"_s : u"Ej. fondo de cambio inicial"_s);
    m_register->setText(m_busy ? u"Registrando…"_s : payout ? u"Registrar retiro"_s : u"Registrar carga"_s);
    const QString color = payout ? u"warning"_s : u"primary"_s;
    // A style sheet does not look at a dynamic property again until the widget is polished anew.
    // As refresh() runs on each keystroke, this is done just when the colour changes.
    if (m_register->property("color").toString() != color) {
        m_register->setProperty("color", color);
        m_register->style()->unpolish(m_register);
        m_register->style()->polish(m_register);
    }
    const bool enabled = check.canRegister && !m_busy;
    // Qt passes the focus on by itself when the focused widget is disabled. Moving it first makes
    // sure it lands in the reason field.
    if (!enabled && m_register->hasFocus())
        m_reason->setFocus();
    m_register->setEnabled(enabled);
    m_cancel->setEnabled(!m_busy);
}

void CashMovementDialog::submit()
{
    // Ctrl+Enter and outside callers get here without going through the button, so its disabled
    // state does not protect this method and the form is checked again.
    if (m_busy || !checkMovement(m_form, m_context.shift).canRegister)
        return;
    // Must be set before the coroutine starts. If that finished without waiting, finish() would
    // clear the flag first and a later assignment would leave the dialog busy for good.
    m_busy = true;
    m_error->hide();
    refresh();
    Flows::submit(QPointer<CashMovementDialog>(this), m_context.movement, m_form, m_context.shift);
}

void CashMovementDialog::finish(const MovementResult& result)
{
    // Cleared before refresh() so that the buttons come back. After an error the dialog stays open
    // with the form as it was, ready for another try.
    m_busy = false;
    refresh();
    if (!result.error.isEmpty()) {
        ui::setPlainText(m_error, result.error);
        m_error->show();
        return;
    }
    if (result.registered) {
        // Emitted before accept(), so directly connected listeners get the result while the dialog
        // is still open.
        emit registered(result);
        accept();
    }
}

// Sees the keys that the focused child did not use up. The order matters: Ctrl+Enter is taken
// before the focused button gets its turn, so it registers even with the focus on the cancel
// button.
void CashMovementDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog closes on Esc, which would hide the outcome of a movement already being written.
    if (m_busy && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers().testFlag(Qt::ControlModifier)) {
        submit();
        return;
    }
    if (ui::pressFocusedButton(this, event))
        return;
    // Enter in a field never registers by itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter moves on to the next widget, as Tab does. The reason field is different: it takes
        // a plain Enter itself as a new line, so the key does not arrive here.
        focusNextChild();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::cash
