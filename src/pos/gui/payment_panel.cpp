/*
 * Shows the payment column of a sale or a return and takes payments into it. The owner pushes a
 * complete state through setState(), which computes the figures and lets refresh() derive the
 * widgets from both. A method picked by click or by digit key goes through selectMethod() to
 * openEntry(), whose form emits to submit(); there the payment is checked and offered to the
 * owner's callback. The panel adds no payment to its own list: a new line shows up when the owner
 * sends the next state. The chosen method, m_active, is carried by the panel from one state to the
 * next.
 */
#include "pos/gui/payment_panel.h"

#include "payments/bs_shares.h"
#include "payments/gui/bill_picker.h"
#include "payments/gui/payments_list.h"
#include "payments/method_digits.h"
#include "payments/payment_amounts.h"

#include "core/formatters.h"
#include "pos/gui/card_refund_list.h"
#include "pos/gui/change_panel.h"
#include "ui/plain_text.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

// These widgets take digits as text. A null focus widget fails the casts and gives false.
bool isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

QLabel* note(const ui::Theme& theme, const QString& name, ui::ColorRole role)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setProperty("box", ui::colorRoleName(role));
    label->setProperty("dense", true);
    label->setFont(theme.font(ui::TextStyle::Caption));
    return label;
}

} // namespace

PaymentPanel::PaymentPanel(const ui::Theme& theme, Notices& notices, PaymentWidgets widgets, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_notices(notices)
    , m_widgets(std::move(widgets))
{
    setObjectName(u"paymentPanel"_s);
    // The fallback clock for now(), read while setClock() has given no other.
    m_steady.start();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    m_storeCredit = note(theme, u"storeCredit"_s, ui::ColorRole::Success);
    column->addWidget(m_storeCredit);
    m_storeCreditDebt = note(theme, u"storeCreditDebt"_s, ui::ColorRole::Warning);
    column->addWidget(m_storeCreditDebt);
    m_heading = ui::plainLabel(QString());
    m_heading->setObjectName(u"paymentHeading"_s);
    m_heading->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(m_heading);
    m_unscanned = note(theme, u"unscanned"_s, ui::ColorRole::Warning);
    column->addWidget(m_unscanned);

    m_missingCustomer = new QFrame;
    m_missingCustomer->setObjectName(u"missingCustomer"_s);
    auto* missing = new QVBoxLayout(m_missingCustomer);
    auto* missingTitle = ui::plainLabel(u"Falta el cliente"_s);
    missingTitle->setFont(theme.font(ui::TextStyle::Subtitle2));
    missing->addWidget(missingTitle);
    auto* missingText = ui::plainLabel(
        u"Búsquelo por cédula en el buscador para poder cobrar. Mientras tanto puede seguir agregando productos."_s);
    missingText->setWordWrap(true);
    missing->addWidget(missingText);
    column->addWidget(m_missingCustomer);

    m_earlierRefund = note(theme, u"earlierRefundNote"_s, ui::ColorRole::Warning);
    m_earlierRefund->setTextFormat(Qt::RichText);
    column->addWidget(m_earlierRefund);
    m_cardRefunds = new CardRefundList(theme);
    column->addWidget(m_cardRefunds);
    // The remaining amount is read at the click, so it is that of the latest state.
    connect(m_cardRefunds, &CardRefundList::voidRequested, this,
        [this](const QString& id) { emit cardVoidRequested(id, m_figures.remainingUsd); });
    m_cardNotVoidable = note(theme, u"cardNotVoidableNote"_s, ui::ColorRole::Info);
    column->addWidget(m_cardNotVoidable);

    m_chooser = m_widgets.methodChooser(nullptr);
    column->addWidget(m_chooser);
    m_refundNote = note(theme, u"refundNote"_s, ui::ColorRole::Info);
    column->addWidget(m_refundNote);
    connect(m_chooser, &MethodChooser::chosen, this, &PaymentPanel::selectMethod);

    m_paymentsHeading = ui::plainLabel(QString());
    m_paymentsHeading->setObjectName(u"paymentsHeading"_s);
    m_paymentsHeading->setFont(theme.font(ui::TextStyle::Overline));
    column->addWidget(m_paymentsHeading);
    m_payments = new payments::PaymentsList(theme);
    // A click on a payment leaves the focus where the cashier was; Tab reaches the list.
    m_payments->view()->setFocusPolicy(Qt::TabFocus);
    column->addWidget(m_payments);
    connect(m_payments, &payments::PaymentsList::removeRequested, this, &PaymentPanel::removePaymentRequested);

    m_redondeo = note(theme, u"redondeoNote"_s, ui::ColorRole::Info);
    column->addWidget(m_redondeo);
    m_sePasa = note(theme, u"sePasaNote"_s, ui::ColorRole::Error);
    column->addWidget(m_sePasa);
    m_changePanel = new ChangePanel;
    m_changePanel->setObjectName(u"changePanel"_s);
    m_changePanel->setBillPicker(new payments::BillPicker(theme));
    column->addWidget(m_changePanel);
    connect(m_changePanel, &ChangePanel::usdBillsChosen, this, &PaymentPanel::usdBillsChosen);
    connect(m_changePanel, &ChangePanel::restMethodChosen, this, &PaymentPanel::restMethodChosen);
    connect(m_changePanel, &ChangePanel::restReferenceEdited, this, &PaymentPanel::restReferenceEdited);
    connect(m_changePanel, &ChangePanel::billsPicked, this, &PaymentPanel::changeBillsPicked);
    column->addStretch(1);

    auto* footer = new QFrame;
    footer->setObjectName(u"paymentFooter"_s);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(14, 8, 14, 10);
    auto* secondary = new QHBoxLayout;
    m_clear = new QPushButton(u"Limpiar"_s);
    m_clear->setObjectName(u"clearButton"_s);
    secondary->addWidget(m_clear);
    m_suspend = new QPushButton(u"F8 — Suspender"_s);
    m_suspend->setObjectName(u"suspendButton"_s);
    secondary->addWidget(m_suspend);
    footerColumn->addLayout(secondary);
    m_checkout = new QPushButton(u"F2 — Cobrar"_s);
    m_checkout->setObjectName(u"checkoutButton"_s);
    m_checkout->setProperty("variant", u"contained"_s);
    m_checkout->setProperty("color", u"primary"_s);
    m_checkout->setMinimumHeight(48);
    m_checkout->setFont(theme.font(ui::TextStyle::H6));
    footerColumn->addWidget(m_checkout);
    outer->addWidget(footer);
    connect(m_clear, &QPushButton::clicked, this, &PaymentPanel::clearRequested);
    connect(m_suspend, &QPushButton::clicked, this, &PaymentPanel::suspendRequested);
    connect(m_checkout, &QPushButton::clicked, this, &PaymentPanel::checkoutRequested);

    // A digit selects its method after kDigitGapMs without another key, because eventFilter()
    // stops this timer at the next one. The list is read again when it fires, and the index
    // checked against it, since a new state may have shortened it meanwhile.
    m_pendingSelection.setSingleShot(true);
    m_pendingSelection.setInterval(int(kDigitGapMs));
    connect(&m_pendingSelection, &QTimer::timeout, this, [this] {
        const auto methods = offeredMethods(m_state.input.methods);
        if (m_pendingIndex >= 0 && m_pendingIndex < methods.size())
            selectMethod(methods.at(m_pendingIndex).code);
        m_pendingIndex = -1;
    });
    // Runs once on the default state, so the notes with nothing to say start hidden rather than as
    // empty boxes.
    refresh();
}

PaymentPanel::~PaymentPanel()
{
    if (m_listening && qApp)
        qApp->removeEventFilter(this);
    // The dialog is a child of the window, not of this panel, so it would otherwise outlive the
    // panel.
    delete m_entry;
}

void PaymentPanel::setAddPayment(std::function<bool(const PaymentSubmission&)> addPayment)
{
    m_addPayment = std::move(addPayment);
}

void PaymentPanel::setClock(std::function<qint64()> nowMs)
{
    m_nowMs = std::move(nowMs);
}

qint64 PaymentPanel::now() const
{
    return m_nowMs ? m_nowMs() : m_steady.elapsed();
}

void PaymentPanel::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The filter sits on the whole application, so it is kept just while the panel is visible; the
    // flag keeps installs and removals paired.
    if (!m_listening && qApp) {
        qApp->installEventFilter(this);
        m_listening = true;
    }
}

void PaymentPanel::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    if (m_listening && qApp) {
        qApp->removeEventFilter(this);
        m_listening = false;
    }
    // A digit still waiting must not open an entry for a column that is no longer on screen.
    m_pendingSelection.stop();
}

void PaymentPanel::setState(const PaymentPanelState& state)
{
    m_state = state;
    // In a return the owner's method wins when it names one; otherwise the panel's own choice is
    // written into the new state. This comes before the figures, because they are computed from an
    // input that includes the active method.
    if (m_state.input.returnMode && !m_state.input.activeMethod.isEmpty())
        m_active = m_state.input.activeMethod;
    m_state.input.activeMethod = m_active;
    m_figures = paymentPanelFigures(m_state.input);
    refresh();
}

void PaymentPanel::refresh()
{
    const bool returnMode = m_state.input.returnMode;
    const auto& customer = m_state.customer;
    // Half a cent is the floor, so a rounding leftover isn't announced as credit.
    const bool credit = !returnMode && customer && m_state.storeCreditUsd > 0.005;
    ui::setPlainText(
        m_storeCredit, credit ? u"Crédito a Favor Disponible  "_s + formatUsd(m_state.storeCreditUsd) : QString());
    m_storeCredit->setVisible(credit);
    const bool owes = credit && customer->outstandingBalanceUsd && *customer->outstandingBalanceUsd > 0.005;
    ui::setPlainText(m_storeCreditDebt,
        owes ? u"Este cliente también debe %1. Puede usar su crédito a favor para bajar la deuda desde «Recibir abono "
               "de un cliente»."_s.arg(formatUsd(*customer->outstandingBalanceUsd))
             : QString());
    m_storeCreditDebt->setVisible(owes);

    ui::setPlainText(m_heading, returnMode ? u"Método de Reembolso"_s : u"Seleccione Método de Pago"_s);
    const bool unscanned = !returnMode && !m_state.unscannedNames.isEmpty();
    ui::setPlainText(
        m_unscanned, unscanned ? u"Falta escanear  "_s + m_state.unscannedNames.join(u" · "_s) : QString());
    m_unscanned->setVisible(unscanned);

    const bool earlier = returnMode && m_state.earlierRefundedBs > 0.004;
    // The label is rich text, so the formatted amount is escaped; the tags around it are fixed.
    m_earlierRefund->setText(earlier
            ? u"<b>Esta venta ya tiene %1 devueltos</b><br>El cobro con tarjeta se anuló en una devolución anterior "
              "que quedó a medias, así que ese dinero ya salió y no se puede traer de vuelta. Está aplicado abajo "
              "como reembolso: <b>no lo entregue otra vez</b>. Si esta devolución fuera por menos de lo que ya se "
              "devolvió, no va a poder confirmarse — tienen que ser los mismos artículos de aquella vez."_s.arg(
                  formatBs(m_state.earlierRefundedBs).toHtmlEscaped())
            : QString());
    m_earlierRefund->setVisible(earlier);
    // Outside a return the list is given no charges, which also clears those of an earlier return.
    const QList<ReturnCardCharge> charges = returnMode ? m_state.refundCharges : QList<ReturnCardCharge>();
    m_cardRefunds->setCharges(charges, m_figures.remainingUsd, m_state.refundRate, m_state.voidingCharges);
    const bool notVoidable
        = !charges.isEmpty() && anyCardNotVoidable(charges, m_figures.remainingUsd, m_state.refundRate);
    ui::setPlainText(m_cardNotVoidable,
        notVoidable ? u"Esta venta se cobró con tarjeta y el cobro no se puede anular: conviene el crédito a favor. "
                      "Devolver efectivo por una compra con tarjeta saca plata de la gaveta que nunca entró en ella."_s
                    : QString());
    m_cardNotVoidable->setVisible(notVoidable);

    const bool noCustomer = !returnMode && !customer;
    m_missingCustomer->setVisible(noCustomer);
    m_chooser->setVisible(!noCustomer);
    m_chooser->setMethods(
        offeredMethods(m_state.input.methods), returnMode ? m_state.allowedRefundMethods : QStringList());
    // A closed entry remains as a hidden dialog until the next openEntry(), so the pointer alone
    // doesn't tell whether one is open.
    m_chooser->setActive(m_entry && m_entry->isVisible() ? m_active : QString());
    // A payment needs a customer: when the sale loses its customer with the entry open, the entry
    // is closed.
    if (noCustomer && m_entry)
        m_entry->reject();
    const QString refundNote = returnMode ? refundMethodsNote(m_state.allowedRefundMethods) : QString();
    ui::setPlainText(m_refundNote, refundNote);
    m_refundNote->setVisible(!refundNote.isEmpty());

    ui::setPlainText(m_paymentsHeading, returnMode ? u"Reembolsos Aplicados"_s : u"Pagos Procesados"_s);
    // The provider is read only when a payment shows its mark.
    const auto confirmed = [](const payments::PaymentLine& line) { return !line.paymentValidationId.isEmpty(); };
    if (m_widgets.providerName
        && std::any_of(m_state.input.payments.cbegin(), m_state.input.payments.cend(), confirmed)) {
        if (const QString name = m_widgets.providerName(); !name.isEmpty())
            m_payments->setProviderName(name);
    }
    m_payments->setPayments(m_state.input.payments, returnMode, returnMode);

    const auto& totals = m_state.input.totals;
    const bool redondeo = !returnMode && totals.redondeoBs > 0;
    ui::setPlainText(m_redondeo,
        redondeo
            ? u"Redondeo del dólar: %1 a favor de la farmacia. El pago en divisas va con el centavo que cubre lo que "
              "faltaba (uno menos no alcanzaba): no es vuelto y no se entrega."_s.arg(formatBs(totals.redondeoBs))
            : QString());
    m_redondeo->setVisible(redondeo);
    const bool sePasa = !returnMode && totals.sePasaBs > 0;
    ui::setPlainText(m_sePasa,
        sePasa
            ? u"Los pagos pasan el total por %1, y no es efectivo ni el centavo que cubre: así no se cobra. Quite el "
              "último pago y cárguelo por lo que falta."_s.arg(formatBs(totals.sePasaBs))
            : QString());
    m_sePasa->setVisible(sePasa);

    // m_state.change is tested here because it is dereferenced just below; change due without a
    // composer shows no panel.
    const bool showChange = !returnMode && totals.changeUSD > 0.01 && m_state.change;
    if (showChange)
        m_changePanel->setComposer(*m_state.change);
    m_changePanel->setVisible(showChange);

    const bool processing = m_state.processing;
    const auto& payments = m_state.input.payments;
    m_clear->setVisible(!returnMode);
    m_suspend->setVisible(!returnMode);
    m_clear->setEnabled(!processing && (m_state.hasLines || customer || !payments.isEmpty()));
    m_suspend->setEnabled(!processing && m_state.hasLines);
    if (returnMode) {
        m_checkout->setText(processing ? u"Procesando…"_s : u"Confirmar Devolución"_s);
        double refunded = 0;
        for (const auto& payment : payments)
            refunded += payment.amountUSD;
        // The refund has to match the total: `covered` guards against too little, and the sum
        // against about a cent or more too much. For a return of 10.00, a refund of 10.004 passes
        // and 10.02 does not.
        m_checkout->setEnabled(!processing && m_figures.shownTotalUsd > 0 && !payments.isEmpty() && m_figures.covered
            && refunded - m_figures.shownTotalUsd < 0.01);
    } else {
        m_checkout->setText(processing ? u"Emitiendo…"_s : u"F2 — Cobrar"_s);
        // isPayable and changeReady come decided by the owner; the panel adds the customer and
        // that no checkout is running.
        m_checkout->setEnabled(!processing && customer && m_state.isPayable && m_state.changeReady);
    }
}

// Reached from the chooser's click and from the digit timer. Without a customer a sale does
// nothing here; another obstacle is told to the cashier as a notice. Past those checks it records
// the method, recomputes the figures for it and opens the entry, in that order, because
// openEntry() reads the due from m_figures.
void PaymentPanel::selectMethod(const QString& code)
{
    const bool returnMode = m_state.input.returnMode;
    if (!returnMode && !m_state.customer)
        return;
    if (const auto block = methodSelectionBlock(m_figures, returnMode, m_state.unscannedNames)) {
        m_notices.info(*block);
        return;
    }
    m_active = code;
    // Emitted before m_state is touched: if the owner answers with setState(), the state is
    // replaced, and the lines below then write the method and figures into the newer one.
    if (returnMode)
        emit refundMethodChanged(code);
    m_state.input.activeMethod = code;
    m_figures = paymentPanelFigures(m_state.input);
    openEntry(code);
    m_chooser->setActive(code);
}

void PaymentPanel::openEntry(const QString& code)
{
    // There is one entry at a time; this also disposes of the hidden one left from the last
    // payment.
    delete m_entry;
    const auto& methods = m_state.input.methods;
    PaymentMethodConfig method;
    // With a code that isn't in the list the entry still opens, titled with the code itself.
    method.code = code;
    for (const auto& candidate : methods) {
        if (candidate.code == code)
            method = candidate;
    }
    const bool returnMode = m_state.input.returnMode;
    const QString label = method.label.isEmpty() ? code : method.label;

    auto* dialog = new QDialog(window());
    dialog->setObjectName(u"paymentEntry"_s);
    dialog->setWindowTitle(label);
    dialog->setMinimumWidth(420);
    auto* column = new QVBoxLayout(dialog);
    auto* title = ui::plainLabel(returnMode ? u"Reembolso: "_s + label : label);
    title->setObjectName(u"entryTitle"_s);
    title->setFont(m_theme.font(ui::TextStyle::H6));
    column->addWidget(title);

    // What is still due: Bs first, then the USD (with this payment's IGTF when it raises the due).
    const std::optional<double> dueBs = m_figures.dueWithIgtf;
    const std::optional<double> rate = m_state.input.rate;
    // Four thousandths of a bolívar are taken as rounding: with 1000.00 remaining, 1000.003 isn't
    // a raise and 1030.00 is. Without a rate the raised sum can't be turned into dollars, so the
    // subtitle falls back to the plain remaining dollars.
    const bool igtfRaises = dueBs && m_figures.remainingBs && *dueBs > *m_figures.remainingBs + 0.004;
    QString subtitle = returnMode ? u"Falta reembolsar: "_s : u"Falta cobrar: "_s;
    if (dueBs)
        subtitle += formatBs(*dueBs) + u" · "_s;
    if (igtfRaises && rate)
        subtitle += formatUsd(bsToUsdExact(*dueBs, *rate)) + u", con el IGTF de este pago"_s;
    else
        subtitle += formatUsd(m_figures.remainingUsd);
    auto* sub = ui::plainLabel(subtitle);
    sub->setObjectName(u"entrySubtitle"_s);
    column->addWidget(sub);

    PaymentFormContext context;
    context.method = method;
    context.remainingUsd = m_figures.remainingUsd;
    context.remainingBs = dueBs;
    context.rate = rate;
    context.eurRate = m_state.input.eurRate;
    context.customer = m_state.customer;
    // The form offers what this sale has not used yet of the customer's store credit.
    context.storeCreditUsd = payments::storeCreditRemaining(m_state.input.payments, m_state.storeCreditUsd);
    context.returnMode = returnMode;
    context.methods = methods;
    context.chargeCard = m_chargeCard;
    if (returnMode) {
        context.usdStock = m_state.refundUsdStock;
        context.drawer = m_state.refundDrawer;
        context.picks = m_state.refundPicks;
        context.pickBills = [this](const QStringList& ids) { emit refundBillsPicked(ids); };
    }
    // The form is made anew for this opening from a snapshot of the figures: a state that arrives
    // while it is open isn't passed on to it.
    PaymentForm* form = m_widgets.entryForm(context, nullptr);
    column->addWidget(form);
    connect(form, &PaymentForm::submitted, this, &PaymentPanel::submit);
    auto* close = new QPushButton(u"Cerrar"_s);
    close->setObjectName(u"entryClose"_s);
    // Buttons in a QDialog are auto-default, so Enter could otherwise land on Cerrar.
    close->setAutoDefault(false);
    column->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // `finished` covers both an accepted payment and a dialog closed without one.
    connect(dialog, &QDialog::finished, this, [this] { m_chooser->setActive(QString()); });
    m_entry = dialog;
    // open() returns at once instead of waiting as exec() would, so the focus can still be given
    // to the form once it is on screen.
    dialog->open();
    form->focusAmount();
}

void PaymentPanel::submit(const PaymentSubmission& payment)
{
    // The form's answer starts as refused, so the early returns below need not say so; the form
    // reads it as soon as its emit ends. The QPointer is there because the owner's callback runs
    // before the last use.
    QPointer<PaymentForm> form = qobject_cast<PaymentForm*>(sender());
    if (form)
        form->setLastAccepted(false);
    SubmissionContext context { m_state.input, m_figures };
    context.customer = m_state.customer;
    context.storeCreditUsd = m_state.storeCreditUsd;
    context.unsyncedCreditUsd = m_state.unsyncedCreditUsd;
    context.maxCreditRefundUsd = m_state.maxCreditRefundUsd;
    context.refundCustomerRegistered = m_state.refundCustomerRegistered;
    context.businessDate = m_state.businessDate;
    context.amountCheck = m_widgets.amountCheck;
    // These are copies, so the due for another method is worked out from the same input and
    // figures the checks see, whatever happens to the members.
    const PaymentPanelInput input = m_state.input;
    const PaymentPanelFigures figures = m_figures;
    context.dueWithIgtfFor = [input, figures](const QString& method) { return dueWithIgtfOf(input, figures, method); };
    const SubmissionVerdict verdict = checkPaymentSubmission(context, payment);
    if (!verdict.accepted) {
        if (verdict.errorSeconds > 0)
            m_notices.error(verdict.error, std::chrono::seconds(verdict.errorSeconds));
        else
            m_notices.error(verdict.error);
        return;
    }
    if (!verdict.warning.isEmpty())
        m_notices.warning(verdict.warning, 7s);
    // The details that join the sale are those of the verdict, not the form's.
    PaymentSubmission accepted = payment;
    accepted.details = verdict.details;
    // The owner has the last word: a refusal here, or no callback set, leaves the entry open and
    // the form marked as refused.
    if (!m_addPayment || !m_addPayment(accepted))
        return;
    if (form)
        form->setLastAccepted(true);
    // accept() hides the dialog without deleting it, which matters because the form is still
    // inside its own signal.
    if (m_entry)
        m_entry->accept();
}

// Turns a lone digit key into a method choice and ignores the bursts of a barcode reader. With a
// scan that begins 7, 5, the 7 starts the timer; the 5 stops it and, coming sooner than
// kDigitGapMs, starts none of its own. Returns true for the digit it takes and false otherwise, so
// other keys go on to their widget.
bool PaymentPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || m_state.input.returnMode)
        return false;
    // A key is offered to the application's filters once per widget on its way: count its first delivery.
    auto* widget = qobject_cast<QWidget*>(watched);
    // With no focus widget, the window itself receives the key and stands for the first delivery.
    QWidget* focus = QApplication::focusWidget();
    if (!widget || (focus ? widget != focus : !widget->isWindow()))
        return false;
    // Keys for another window, or typed while a modal dialog such as the entry is up, are not
    // choices of method.
    if (widget->window() != window() || QApplication::activeModalWidget())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // When the keyboard sent the key, not when a busy window got to it.
    const bool fromStamp = key->timestamp() != 0;
    const qint64 at = fromStamp ? qint64(key->timestamp()) : now();
    // The event's stamp and now() may count from different origins, so a gap between the two kinds
    // has no meaning. It is then taken as endless, as for the first key (m_lastKeyAt below zero),
    // which lets a single digit count.
    const qint64 gap
        = m_lastKeyAt < 0 || fromStamp != m_lastKeyFromStamp ? std::numeric_limits<qint64>::max() : at - m_lastKeyAt;
    // Noted before the tests below, so letters and keys typed into a text field also count for the
    // gap and cancel a waiting digit.
    m_lastKeyAt = at;
    m_lastKeyFromStamp = fromStamp;
    m_pendingSelection.stop();
    m_pendingIndex = -1;
    // The keypad flag is tolerated; a digit with Ctrl or Alt isn't a choice.
    if (key->key() < Qt::Key_0 || key->key() > Qt::Key_9 || (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    if (isTextInput(focus))
        return false;
    // Indexes the same offeredMethods() list the chooser is given, so the key agrees with the
    // method's position there.
    const int index = int(payments::methodIndexOfDigit(key->key() - Qt::Key_0));
    // Keys that close together are the barcode reader typing.
    if (index >= offeredMethods(m_state.input.methods).size() || gap < kDigitGapMs)
        return false;
    m_pendingIndex = index;
    m_pendingSelection.start();
    return true;
}

} // namespace talmir::pos::gui
