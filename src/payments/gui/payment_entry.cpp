/*
 * Shows the state of a payment model as a charge box: the model's `changed` signal runs render(),
 * which brings summary, hints, grid, list and notices up to date. A pick in the grid runs
 * chooseMethod(), which asks the model what is due, keeps it in m_due and opens a modal dialog
 * whose panel starts from panelState(). What the panel submits goes back to the model, and an
 * accepted line closes the dialog. Voids take another path: voidRequested leads to openVoid(), its
 * dialog to runVoid(), which awaits the model. m_due must be set before panelState() runs and is
 * cleared when the dialog finishes.
 */
#include "payments/gui/payment_entry.h"

#include "payments/gui/card_void_dialog.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/payment_method_grid.h"
#include "payments/gui/payments_list.h"
#include "payments/method_digits.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"

#include <QAbstractSpinBox>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// True for the editors in which a digit is text, so that keyPressEvent() does not take it as a
// method number. A null widget gives false, as qobject_cast passes null through.
bool typingInto(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)
        || qobject_cast<QAbstractSpinBox*>(widget);
}

} // namespace

PaymentEntry::PaymentEntry(PaymentEntryModel& model, const ui::Theme& theme, PaymentPanelSetup setup, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
    , m_setup(std::move(setup))
{
    setObjectName(u"paymentEntry"_s);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // All visible content sits in m_body, so render() can disable and dim it as one piece. The
    // dialogs are children of the box itself, outside that dimmed part.
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_summary = new QFrame(m_body);
    m_summary->setObjectName(u"entrySummary"_s);
    m_summary->setProperty("card", true);
    m_summaryGrid = new QGridLayout(m_summary);
    m_summaryGrid->setContentsMargins(16, 12, 16, 12);
    m_summaryGrid->setHorizontalSpacing(24);
    m_summaryGrid->setVerticalSpacing(6);
    column->addWidget(m_summary);
    m_noResult = statusLine(u"noResultText"_s, m_body);
    column->addWidget(m_noResult);
    m_hint = statusLine(u"igtfHint"_s, m_body);
    column->addWidget(m_hint);

    auto* heading = ui::plainLabel(u"Con qué paga"_s, m_body);
    heading->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(heading);
    m_grid = new PaymentMethodGrid(m_body);
    column->addWidget(m_grid);
    m_list = new PaymentsList(theme, m_body);
    column->addWidget(m_list);
    m_notices = new QWidget(m_body);
    m_noticesColumn = new QVBoxLayout(m_notices);
    m_noticesColumn->setContentsMargins(0, 0, 0, 0);
    m_noticesColumn->setSpacing(6);
    column->addWidget(m_notices);
    column->addStretch(1);

    if (m_setup.services.proveedor)
        m_list->setProviderName(m_setup.services.proveedor->nombre);
    connect(m_grid, &PaymentMethodGrid::selected, this, &PaymentEntry::chooseMethod);
    connect(m_list, &PaymentsList::removeRequested, this, [this](qint64 id) { m_model.remove(id); });
    connect(&m_model, &PaymentEntryModel::changed, this, &PaymentEntry::render);
    connect(&m_model, &PaymentEntryModel::voidRequested, this, &PaymentEntry::openVoid);
    // The first render comes last because it touches the widgets created above; later ones follow
    // from the model's `changed`.
    render();
}

PaymentEntry::~PaymentEntry() = default;

QDialog* PaymentEntry::methodDialog() const
{
    return m_dialog;
}

PaymentMethodPanel* PaymentEntry::panel() const
{
    return m_panel;
}

CardVoidDialog* PaymentEntry::voidDialog() const
{
    return m_void;
}

void PaymentEntry::render()
{
    const PaymentEntryProps& props = m_model.props();
    // A layout item does not own its widget, so the label and the item are both deleted. takeAt(0)
    // returns null once the grid is empty, which ends the loop.
    while (QLayoutItem* item = m_summaryGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SummaryRow> rows = m_model.summary();
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = ui::plainLabel(rows.at(i).label, m_summary);
        label->setObjectName(u"summaryLabel"_s);
        auto* value = ui::plainLabel(rows.at(i).value, m_summary);
        value->setObjectName(u"summaryValue"_s);
        ui::useMonoFont(
            value, m_theme, rows.at(i).strong ? 16 : 14, rows.at(i).strong ? QFont::DemiBold : QFont::Normal);
        if (rows.at(i).strong)
            label->setFont(m_theme.font(ui::TextStyle::Subtitle2));
        m_summaryGrid->addWidget(label, i, 0);
        m_summaryGrid->addWidget(value, i, 1, Qt::AlignRight);
    }
    m_summary->setVisible(!rows.isEmpty());
    setStatus(m_noResult, m_theme, u"warning"_s, m_model.result() ? QString() : m_model.noResultText());
    setStatus(m_hint, m_theme, u"info"_s, m_model.igtfHint());

    m_grid->setMethods(m_model.offeredMethods(), m_model.allowedCodes());
    // Without an open dialog no method stays highlighted. While one is open, the highlight marks
    // the method it was opened for.
    if (!m_dialog)
        m_grid->setSelected(QString());
    m_list->setPayments(m_model.pagos(), false, false);

    const QList<EntryNotice> notices = m_model.notices();
    // The boxes are rebuilt just when the notices differ from those shown, so other renders leave
    // them in place.
    if (notices != m_noticesShown) {
        m_noticesShown = notices;
        // Direct children only: QLabel is a QFrame too, so a recursive search could also list
        // frames inside a box, which die with the box and would then be deleted twice.
        qDeleteAll(m_notices->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly));
        for (const EntryNotice& notice : notices) {
            QFrame* box = ui::noticeBox(notice.kind, QString(), notice.text, m_notices);
            box->setProperty("entryNotice", true);
            m_noticesColumn->addWidget(box);
        }
    }

    m_body->setEnabled(!props.bloqueado);
    // The effect itself records whether the box is already dimmed, so repeated renders do not
    // stack new ones. Passing nullptr to setGraphicsEffect() also deletes the old effect.
    if (props.bloqueado && !m_body->graphicsEffect()) {
        auto* dim = new QGraphicsOpacityEffect(m_body);
        dim->setOpacity(0.45);
        m_body->setGraphicsEffect(dim);
    } else if (!props.bloqueado && m_body->graphicsEffect()) {
        m_body->setGraphicsEffect(nullptr);
    }
    // Blocking the box also closes an open method dialog; its `finished` handler then does the
    // usual cleanup.
    if (props.bloqueado && m_dialog)
        m_dialog->reject();
}

// Builds the panel's starting state from m_due and the model. It dereferences m_due unchecked, so
// it may run only between a successful choose() and the end of the dialog. The result is a
// snapshot: chooseMethod() hands it over once, and render() does not renew it.
PaymentPanelState PaymentEntry::panelState() const
{
    const PaymentEntryProps& props = m_model.props();
    PaymentPanelState state;
    state.method = m_due->code;
    // A code that is not among the model's methods leaves methodConfig at its default.
    if (const auto* method = findMethod(m_model.methods(), m_due->code))
        state.methodConfig = *method;
    state.posTerminals = posTerminalsOf(m_model.methods());
    state.money.remainingUSD = m_due->remainingUSD;
    state.money.remainingBsExact = m_due->remainingBsExact;
    state.money.rate = props.tasa;
    state.money.eurRate = props.tasaEur;
    state.customer = props.customer;
    state.storeCreditUsd = m_due->storeCreditRemaining;
    state.terminalAsksAccount = props.terminalAsksAccount;
    // Collects the validations the sale's lines already cite, in line order. Lines with ids "a",
    // "" and "b" give a, b.
    for (const auto& line : m_model.pagos()) {
        if (!line.paymentValidationId.isEmpty())
            state.validacionesEnLaVenta << line.paymentValidationId;
    }
    state.cashSessionId = props.cashSessionId;
    return state;
}

void PaymentEntry::chooseMethod(const QString& code)
{
    // One dialog at a time. m_dialog turns null when the deferred deletion has run, so a pick made
    // just after closing, before that, is ignored as well.
    if (m_dialog)
        return;
    const auto due = m_model.choose(code);
    if (!due) {
        // The grid highlights a button before it emits `selected`, so a refused choice has to be
        // cleared here.
        m_grid->setSelected(QString());
        return;
    }
    m_due = due;
    m_grid->setSelected(code);

    auto* dialog = new QDialog(this);
    dialog->setObjectName(u"methodDialog"_s);
    dialog->setWindowTitle(due->title);
    dialog->setModal(true);
    dialog->setMinimumWidth(600);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    m_dialogTitle = ui::plainLabel(due->title, dialog);
    m_dialogTitle->setObjectName(u"methodTitle"_s);
    m_dialogTitle->setFont(m_theme.font(ui::TextStyle::H6));
    column->addWidget(m_dialogTitle);
    m_dialogSubtitle = ui::plainLabel(due->subtitle, dialog);
    m_dialogSubtitle->setObjectName(u"methodSubtitle"_s);
    column->addWidget(m_dialogSubtitle);

    auto* panel = new PaymentMethodPanel(m_theme, m_setup, dialog);
    PaymentPanelCallbacks callbacks;
    // The dialog may be gone by the time add() returns, so the callback checks this guard and not
    // the raw pointer. When add() refuses, the callback returns false and the dialog stays open.
    QPointer<QDialog> guard(dialog);
    callbacks.onSubmit = [this, guard](const PaymentSubmission& submission) {
        const bool added = m_model.add(submission);
        // The dialog goes once the panel is done with its click.
        if (added && guard)
            QMetaObject::invokeMethod(guard, &QDialog::accept, Qt::QueuedConnection);
        return added;
    };
    // Without card charging in the model, onChargeCard stays unset.
    if (m_model.chargesCards()) {
        callbacks.onChargeCard = [this](CardChargeRequest request) -> QCoro::Task<CardChargeOutcome> {
            const CardChargeOutcome outcome = co_await m_model.chargeCard(request);
            co_return outcome;
        };
    }
    panel->setCallbacks(callbacks);
    panel->setState(panelState());
    column->addWidget(panel, 1);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* close = button(u"closeMethodButton"_s, u"Cerrar"_s, false, dialog);
    footer->addWidget(close);
    column->addLayout(footer);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Accept, reject, Escape and the close button all end here, so the cleanup lives in one place.
    // deleteLater() is needed because the dialog is still emitting. Focus goes back to the chosen
    // method's button or, if the grid no longer has it, to the box, where the digit keys work.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        m_due.reset();
        m_grid->setSelected(QString());
        if (QPushButton* chosen = m_grid->buttonFor(dialog->property("methodCode").toString()))
            chosen->setFocus();
        else
            setFocus();
    });
    dialog->setProperty("methodCode", code);
    m_dialog = dialog;
    m_panel = panel;
    // Settles the width first, as the height below is asked for that width. heightForWidth() gives
    // -1 when the layout's height does not depend on its width, and the size then stays.
    dialog->adjustSize();
    // Wrapped notices need the height of the width the dialog really has.
    if (const int needed = dialog->heightForWidth(dialog->width()); needed > dialog->height())
        dialog->resize(dialog->width(), needed);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    panel->focusEntry();
}

// Asks about the line only if it is still the model's pending void; an outdated id does nothing.
// The dialog is created once and reused, so its signals are connected once.
void PaymentEntry::openVoid(qint64 id)
{
    const PaymentLine* line = m_model.voidPending();
    if (!line || line->id != id)
        return;
    if (!m_void) {
        m_void = new CardVoidDialog(m_theme, this);
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // an owner.
        connect(m_void, &CardVoidDialog::voidRequested, this, [this] { runVoid(); });
        connect(m_void, &CardVoidDialog::kept, this, [this] { m_model.keepVoidPending(); });
    }
    m_void->ask(*line);
}

QCoro::Task<> PaymentEntry::runVoid()
{
    // The box or the dialog can be destroyed while the void is awaited, so both are held by
    // QPointer and checked before any member is used again. If the void fails, the dialog stays
    // open with its voiding state switched off.
    QPointer<PaymentEntry> self(this);
    QPointer<CardVoidDialog> dialog(m_void);
    if (!dialog)
        co_return;
    dialog->setVoiding(true);
    const bool voided = co_await m_model.confirmVoid();
    if (!self || !dialog)
        co_return;
    dialog->setVoiding(false);
    if (voided)
        dialog->accept();
}

void PaymentEntry::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Shift and the keypad modifier are let through; Ctrl and Alt are left for shortcuts. Key 3
    // gives index 2, and the added 1 makes it number 3 for selectNumber(), whose `selected` signal
    // opens the dialog. A number without a method falls through to QWidget.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && !typingInto(focusWidget()) && !m_model.props().bloqueado) {
        if (m_grid->selectNumber(int(methodIndexOfDigit(key - Qt::Key_0)) + 1))
            return event->accept();
    }
    QWidget::keyPressEvent(event);
}

} // namespace talmir::payments
