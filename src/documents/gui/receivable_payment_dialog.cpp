/*
 * Finds a customer by identity document, collects payments towards that customer's debt and
 * registers them. The search fills in the customer and balance; the typed amount and the balance
 * give the sum in Bs, and the payment model gathers lines against that sum. Registering then
 * passes a snapshot of this state to registrarAbono. refresh() derives visibility, enabling,
 * button texts and the model's props from the members, so code that changes a member has to be
 * followed by a call to it. Once a payment line exists, customer and amount stay frozen until the
 * lines are removed or registered.
 */
#include "documents/gui/receivable_payment_dialog.h"

#include "core/formatters.h"
#include "core/money.h"
#include "data/customers_repository.h"
#include "documents/customer_records.h"
#include "documents/identity_document.h"
#include "payments/gui/payment_entry.h"
#include "payments/payment_amounts.h"
#include "ui/notice_box.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents::gui {

Q_LOGGING_CATEGORY(lcAbonoDialog, "talmir.documents.abono.dialog")

namespace {

// "V-" before a text that does not start with a document letter.
QString withLetter(const QString& text)
{
    // "12345678" becomes "V-12345678", while "J-123" and "j-123" come back trimmed but otherwise
    // unchanged. Empty text stays empty, which is how the callers tell "nothing typed" from a bad
    // document.
    const QString t = text.trimmed();
    static const QRegularExpression letter(u"^[VEJGPvejgp]"_s);
    if (t.isEmpty() || letter.match(t).hasMatch())
        return t;
    return u"V-"_s + t;
}

QPushButton* button(const QString& text, const QString& name, const QString& variant, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("variant", variant);
    b->setProperty("color", u"primary"_s);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a field would
    // also click one. Here Enter belongs to the fields: it searches from the document and moves on
    // from the amount.
    b->setAutoDefault(false);
    return b;
}

} // namespace

ReceivablePaymentDialog::ReceivablePaymentDialog(
    ReceivableDialogContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"receivablePaymentDialog"_s);
    setWindowTitle(u"Abono de un cliente"_s);
    setModal(true);
    // Built from m_context because the parameter has been moved from. It has to exist before the
    // payment entry below, which receives a reference to it, and before the first refresh(), which
    // writes to it.
    m_model = std::make_unique<payments::PaymentEntryModel>(
        m_context.methods, m_context.services.clock, m_context.notices, m_context.cardDeps);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    auto* title = new QLabel(u"Abono de un cliente"_s, this);
    title->setObjectName(u"abonoTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    auto* caption = new QLabel(u"Se aplica primero a lo más antiguo y entra en la jornada de caja"_s, this);
    caption->setProperty("secondary", true);
    column->addWidget(caption);

    m_sessionBanner = ui::noticeBox(u"error"_s, {},
        u"No hay una caja abierta. Abra la caja antes de recibir un abono: el efectivo tiene que entrar a una gaveta."_s,
        this);
    m_sessionBanner->setObjectName(u"abonoSessionBanner"_s);
    column->addWidget(m_sessionBanner);

    auto* docLabel = new QLabel(u"Cédula o RIF del cliente"_s, this);
    column->addWidget(docLabel);
    auto* docRow = new QHBoxLayout;
    m_doc = new QLineEdit(this);
    m_doc->setObjectName(u"abonoDocField"_s);
    m_doc->setPlaceholderText(u"V-12345678"_s);
    docLabel->setBuddy(m_doc);
    m_search = button(u"Buscar"_s, u"abonoSearchButton"_s, u"outlined"_s, this);
    docRow->addWidget(m_doc, 1);
    docRow->addWidget(m_search);
    column->addLayout(docRow);
    m_docHint = new QLabel(this);
    m_docHint->setObjectName(u"abonoDocHint"_s);
    m_docHint->setProperty("error", true);
    column->addWidget(m_docHint);
    m_status = new QLabel(this);
    m_status->setObjectName(u"abonoStatus"_s);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_card = new QFrame(this);
    m_card->setObjectName(u"abonoCustomerCard"_s);
    m_card->setProperty("card", true);
    auto* cardColumn = new QVBoxLayout(m_card);
    m_cardText = new QLabel(m_card);
    m_cardText->setWordWrap(true);
    m_cardText->setTextFormat(Qt::PlainText);
    cardColumn->addWidget(m_cardText);
    column->addWidget(m_card);
    m_offline = ui::noticeBox(u"warning"_s, {},
        u"Sin conexión: este saldo es del último sync menos lo cobrado acá. El abono se registra y sube cuando "
        "vuelva la red."_s,
        this);
    m_offline->setObjectName(u"abonoOfflineBanner"_s);
    column->addWidget(m_offline);

    auto* amountLabel = new QLabel(u"Monto del abono ($)"_s, this);
    column->addWidget(amountLabel);
    auto* amountRow = new QHBoxLayout;
    m_amount = new QLineEdit(this);
    m_amount->setObjectName(u"abonoAmountField"_s);
    // Limits typing to digits, dots and commas but does not check that they form a number: "1,,2"
    // gets through, and amount() decides what it means. The validator does not filter text set
    // from code.
    m_amount->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9.,]*"_s), m_amount));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    amountLabel->setBuddy(m_amount);
    m_all = button(u"Todo"_s, u"abonoAllButton"_s, u"outlined"_s, this);
    amountRow->addWidget(m_amount, 1);
    amountRow->addWidget(m_all);
    column->addLayout(amountRow);
    m_amountHint = new QLabel(this);
    m_amountHint->setObjectName(u"abonoAmountHint"_s);
    m_amountHint->setWordWrap(true);
    column->addWidget(m_amountHint);

    m_entry = new payments::PaymentEntry(*m_model, theme, m_context.setup, this);
    m_entry->setObjectName(u"abonoEntry"_s);
    column->addWidget(m_entry, 1);
    m_rest = new QLabel(u"Si el cliente no paga el resto, registre lo cobrado: el abono es lo que entró."_s, this);
    m_rest->setObjectName(u"abonoRestHint"_s);
    m_rest->setWordWrap(true);
    column->addWidget(m_rest);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = button(u"Cancelar"_s, u"abonoCancelButton"_s, u"text"_s, this);
    m_register = button(u"Registrar abono"_s, u"abonoRegisterButton"_s, u"contained"_s, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_register);
    column->addLayout(buttons);

    setTabOrder(m_doc, m_search);
    setTabOrder(m_search, m_amount);
    setTabOrder(m_amount, m_all);
    setTabOrder(m_all, m_entry);
    setTabOrder(m_entry, m_cancel);
    setTabOrder(m_cancel, m_register);

    connect(m_doc, &QLineEdit::returnPressed, this, &ReceivablePaymentDialog::search);
    connect(m_search, &QPushButton::clicked, this, &ReceivablePaymentDialog::search);
    // textEdited fires for typing but not for setText() or clear(), so resetting the form does not
    // run the validation. The letter is added first, as in search(), so a bare number is judged in
    // the form that would be searched.
    connect(m_doc, &QLineEdit::textEdited, this, [this] {
        const QString text = m_doc->text().trimmed();
        m_docHint->setText(text.isEmpty() ? QString() : validateDocumento(withLetter(text)).reason);
        m_docHint->setVisible(!m_docHint->text().isEmpty());
    });
    connect(m_amount, &QLineEdit::textChanged, this, &ReceivablePaymentDialog::refresh);
    connect(m_amount, &QLineEdit::returnPressed, this, [this] { m_entry->setFocus(); });
    connect(m_all, &QPushButton::clicked, this, [this] {
        if (m_balance)
            m_amount->setText(payments::amountFieldText(roundCents(m_balance->balanceUsd)));
    });
    // m_lines is the dialog's own copy of the model's payments. It is replaced before refresh(),
    // which locks the customer and amount fields according to it and compares it with the model's
    // list.
    connect(m_model.get(), &payments::PaymentEntryModel::pagosChange, this,
        [this](const QList<payments::PaymentLine>& pagos) {
            m_lines = pagos;
            refresh();
        });
    connect(m_cancel, &QPushButton::clicked, this, &ReceivablePaymentDialog::reject);
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and keeps running
    // after its Task object is gone.
    connect(m_register, &QPushButton::clicked, this, [this] { runRegister(); });

    m_doc->setFocus();
    refresh();
}

ReceivablePaymentDialog::~ReceivablePaymentDialog()
{
    // Ends the watches held by suspended coroutines. When one resumes after the dialog is gone,
    // ended() is true and it returns before touching a member.
    m_liveness.end();
}

std::optional<double> ReceivablePaymentDialog::amount() const
{
    return parseAbonoAmount(m_amount->text());
}

// The sum to collect in Bs for the typed dollars, at the context's rate. It is empty without a
// balance or a readable amount, and refresh() then hands the model no document amount.
std::optional<double> ReceivablePaymentDialog::documentBs() const
{
    if (!m_balance)
        return std::nullopt;
    const auto typed = amount();
    return typed ? abonoDocumentBs(*typed, *m_balance, m_context.rate) : std::nullopt;
}

// Recomputes the whole dialog from its members and is meant to be called repeatedly. The order
// matters: the model gets its props and lines first, and its result is read afterwards to set the
// register button.
void ReceivablePaymentDialog::refresh()
{
    const bool session = !m_context.cashSessionId.isEmpty();
    // Payments already collected were measured against this customer and amount, so changing
    // either would leave them attached to the wrong sum.
    const bool locked = !m_lines.isEmpty() || m_registering;
    m_sessionBanner->setVisible(!session);
    m_doc->setEnabled(!locked && !m_searching);
    m_search->setEnabled(!locked && !m_searching);
    m_search->setText(m_searching ? u"Buscando…"_s : u"Buscar"_s);
    m_docHint->setVisible(!m_docHint->text().isEmpty());
    m_status->setVisible(!m_status->text().isEmpty());

    const double debt = m_balance ? m_balance->balanceUsd : 0;
    // A balance of zero or less still shows the customer card, but the amount and payment widgets
    // stay hidden because there is nothing to collect.
    const bool hasDebt = m_balance && debt > 0;
    m_card->setVisible(m_balance.has_value());
    if (m_balance) {
        QString text = m_customerName + u'\n' + formatRif(m_customerDoc) + u"\nDeuda actual: "_s + formatUsd(debt);
        if (debt > 0 && m_context.rate > 0)
            text += u"\nBs %1 a la tasa de hoy"_s.arg(formatNumber2(roundCents(debt * m_context.rate)));
        m_cardText->setText(text);
    }
    m_offline->setVisible(hasDebt && m_balance->offline);

    for (QWidget* w : { static_cast<QWidget*>(m_amount), static_cast<QWidget*>(m_all) })
        w->setVisible(hasDebt);
    m_amount->setEnabled(hasDebt && !locked);
    m_all->setEnabled(hasDebt && !locked);
    const auto typed = amount();
    const auto bs = documentBs();
    QString hint;
    // The first matching case wins, so a missing rate hides the amount messages. The comparison is
    // negated so that a NaN rate is refused as well.
    if (!(m_context.rate > 0))
        hint = u"No hay tasa USD/Bs vigente: no se puede cobrar."_s;
    else if (locked && !m_lines.isEmpty())
        hint = u"Quite los pagos para cambiar el monto del abono."_s;
    else if (typed && *typed > debt + 0.001)
        hint = u"El «Monto del abono» no puede pasar de la deuda (%1)."_s.arg(formatUsd(debt));
    else if (!m_amount->text().trimmed().isEmpty() && !(typed && *typed > 0))
        hint = u"El «Monto del abono» tiene que ser mayor que cero."_s;
    else if (bs)
        hint = u"Bs %1 a la tasa de hoy. Puede abonar menos que la deuda."_s.arg(formatNumber2(*bs));
    m_amountHint->setText(hint);
    m_amountHint->setVisible(hasDebt && !hint.isEmpty());

    // Props are built afresh on each call, so a value that is not set here falls back to the
    // struct's default instead of keeping the previous one; that is what happens to tasa when
    // there is no rate.
    payments::PaymentEntryProps props;
    props.documentoBs = bs;
    props.modo = payments::IgtfModo::PorPago;
    if (m_context.rate > 0)
        props.tasa = m_context.rate;
    props.tasaEur = m_context.eurRate;
    props.percibeIgtf = m_context.percibeIgtf;
    props.tasaIgtf = m_context.igtfRate;
    props.customer = { m_customerId, m_customerDoc, m_customerName };
    props.referenciaDelCobro = u"ABONO "_s + m_customerDoc;
    props.rotulo = u"Abono"_s;
    props.rotuloDeLoQueFalta = u"Falta para completar el abono"_s;
    props.cashSessionId = m_context.cashSessionId;
    props.bloqueado = m_registering || !hasDebt;
    // What the customer will still owe if the typed amount is paid in full: a debt of 25.00 with
    // 10.00 typed leaves 15.00.
    if (bs && typed)
        props.quedaDebiendoUsd = roundCents(debt - *typed);
    m_model->setProps(props);
    // Pushes the dialog's lines when they differ from the model's, as after a reset or a partly
    // registered payment. When the change came from the model itself the lists match and it is not
    // written again.
    if (m_model->pagos() != m_lines)
        m_model->setPagos(m_lines);
    m_entry->setVisible(hasDebt);

    const auto result = m_model->result();
    const bool covered = result && result->cubierto;
    m_rest->setVisible(hasDebt && !m_lines.isEmpty() && !covered);
    // Paying less than the typed amount is allowed, so coverage is not required here; paying more
    // is not, hence sePasaBs. An open cash session, a branch and at least one line are also
    // needed.
    const bool can = !m_customerId.isEmpty() && session && !m_context.branchId.isEmpty() && debt > 0 && result
        && result->sePasaBs <= 0 && !m_lines.isEmpty() && !m_registering;
    m_register->setEnabled(can);
    // The label shows what has actually been collected, not the typed amount: with 400 due and 150
    // still missing it reads Bs 250.
    if (m_registering)
        m_register->setText(u"Registrando…"_s);
    else if (m_lines.isEmpty() || !result)
        m_register->setText(u"Registrar abono"_s);
    else
        m_register->setText(
            u"Registrar abono de Bs %1"_s.arg(formatNumber2(roundCents(result->documentoBs - result->faltaBs))));
    m_cancel->setEnabled(!m_registering);
}

void ReceivablePaymentDialog::search()
{
    // Enter in the field and the button both arrive here. A search replaces the customer and
    // balance, so it is refused while another one runs, while payments are held or during
    // registration.
    if (m_searching || !m_lines.isEmpty() || m_registering)
        return;
    const QString text = withLetter(m_doc->text());
    if (text.isEmpty())
        return;
    const auto check = validateDocumento(text);
    if (!check.valid) {
        m_docHint->setText(check.reason);
        m_docHint->setVisible(true);
        return;
    }
    runSearch(text);
}

// The text is taken by value because the coroutine's frame must own it across the waits; a
// reference could outlive the caller's local string.
QCoro::Task<> ReceivablePaymentDialog::runSearch(QString text)
{
    const auto watch = m_liveness.watch();
    m_searching = true;
    m_status->clear();
    // The previous balance and customer id go before the first wait, so the old customer's card
    // disappears and nothing can be registered against it while the look-up runs.
    m_balance.reset();
    m_customerId.clear();
    refresh();
    const CustomerServices customers { m_context.services.db, m_context.services.clock, m_context.services.client };
    std::optional<CustomerRecord> customer;
    customer = co_await findCustomerByDocument(customers, text, true);
    if (watch.ended())
        co_return;
    QString status;
    QString kind = u"error"_s;
    if (!customer) {
        status = u"No se encontró un cliente con ese documento."_s;
    } else if (customer->id.isEmpty()) {
        // A customer without an id is known here but not on the server, so there is no account
        // whose balance could be requested.
        status = u"%1 todavía no está sincronizado con el servidor; no tiene cuenta."_s.arg(customer->name);
    } else {
        // Stays empty when the read throws, which keeps "balance unknown" apart from "owes
        // nothing". In the unknown case the customer id is not set either, so registering remains
        // disabled.
        std::optional<ReceivableBalance> balance;
        try {
            const QString id = customer->id;
            balance = co_await fetchReceivableBalance(m_context.services, id);
        } catch (const std::exception& error) {
            qCWarning(lcAbonoDialog) << "balance not read:" << error.what();
        }
        if (watch.ended())
            co_return;
        if (!balance) {
            status = u"No se pudo consultar el saldo del cliente."_s;
        } else {
            m_customerId = customer->id;
            m_customerDoc = customer->doc;
            m_customerName = customer->name;
            m_balance = balance;
            if (balance->balanceUsd <= 0) {
                status = u"%1 no tiene deuda pendiente."_s.arg(customer->name);
                kind = u"info"_s;
                m_amount->clear();
            } else {
                // Proposes the full debt, which the cashier may lower. The balance is stored
                // before this line because setText() triggers refresh(), which reads it.
                m_amount->setText(payments::amountFieldText(roundCents(balance->balanceUsd)));
                // The store credit is just a hint read from the local database, so a failure here
                // is ignored and the payment can go on. Amounts up to half a cent count as none:
                // 0.004 is skipped, 0.01 is announced.
                try {
                    const auto local = data::findLocalCustomerById(m_context.services.db, customer->id);
                    if (local && local->storeCreditUsd > 0.005) {
                        status
                            = u"%1 tiene %2 de crédito a favor. Puede usarlo para bajar la deuda eligiendo «Crédito a "
                              "favor» como forma de pago, o dejarlo para su próxima compra."_s.arg(
                                  customer->name, formatUsd(local->storeCreditUsd));
                        kind = u"info"_s;
                    }
                } catch (const std::exception&) { }
            }
        }
    }
    m_status->setText(status);
    m_status->setProperty("error", kind == u"error"_s);
    // The flag is cleared and refresh() run before the focus moves, because a disabled field
    // cannot take the focus and both fields are disabled or hidden during the search.
    m_searching = false;
    refresh();
    if (m_balance && m_balance->balanceUsd > 0) {
        m_amount->setFocus();
        m_amount->selectAll();
    } else {
        m_doc->setFocus();
    }
    emit settled();
}

QCoro::Task<> ReceivablePaymentDialog::runRegister()
{
    // Relies on the button's state so that the conditions worked out in refresh() are not repeated
    // here. The balance is checked separately because it is dereferenced below.
    if (m_registering || !m_register->isEnabled() || !m_balance)
        co_return;
    const auto watch = m_liveness.watch();
    // Set before the wait so that a second click, a new search and closing the dialog are refused
    // while the payment is being registered.
    m_registering = true;
    refresh();
    AbonoDeps deps { m_context.services, m_context.notices, m_context.printTicket, m_context.subirLoPendiente,
        m_context.printFxNotes };
    // A copy of the dialog's state held in the coroutine's frame. Its amountUsd is used again
    // after the wait to work out what remains.
    AbonoRequest request;
    request.customerId = m_customerId;
    request.customerDoc = m_customerDoc;
    request.customerName = m_customerName;
    request.branchId = m_context.branchId;
    request.cashierUserId = m_context.cashierUserId;
    request.cashSessionId = m_context.cashSessionId;
    request.terminalId = m_context.terminalId;
    request.debtUsd = m_balance->balanceUsd;
    request.amountUsd = amount().value_or(0);
    request.balance = *m_balance;
    request.rate = m_context.rate;
    request.percibeIgtf = m_context.percibeIgtf;
    request.igtfRate = m_context.igtfRate;
    request.lines = m_lines;
    for (const auto& method : m_context.methods)
        request.methods.append({ method.code, method.kind, method.currency });
    const auto outcome = co_await registrarAbono(deps, request);
    if (watch.ended())
        co_return;
    m_registering = false;
    // The form is emptied before settled() is emitted, so listeners see a clean dialog. The base
    // reject() is called directly since the reset is already done; the dialog therefore closes
    // with the Rejected code even on success, and that code does not tell whether a payment was
    // registered.
    if (outcome.completed) {
        resetAll();
        emit settled();
        QDialog::reject();
        co_return;
    }
    // Part of the lines went through before it stopped. The registered ones are dropped from the
    // front so a retry does not record them twice: with three lines and one registered, the last
    // two stay. The amount shrinks likewise, so 50.00 with 20.00 applied leaves 30.00, never below
    // zero.
    if (outcome.registered > 0) {
        m_lines = m_lines.mid(outcome.registered);
        const double left = std::max(0.0, roundCents(request.amountUsd - outcome.appliedUsd));
        try {
            const QString id = m_customerId;
            // If this read fails the assignment does not happen and the earlier balance stays in
            // place, so the remaining lines are kept with a balance to go with them.
            m_balance = co_await fetchReceivableBalance(m_context.services, id);
        } catch (const std::exception& error) {
            qCWarning(lcAbonoDialog) << "balance not read again:" << error.what();
        }
        if (watch.ended())
            co_return;
        m_amount->setText(left > 0 ? payments::amountFieldText(left) : u"0,00"_s);
    }
    // Needed even after setText(), which signals nothing when the text is unchanged. It also
    // unlocks the dialog when no line was registered.
    refresh();
    emit settled();
}

// Lines and balance are cleared before the amount field, because clearing that field can run
// refresh() at once, and it would otherwise rebuild the card and the model from the old payment.
void ReceivablePaymentDialog::resetAll()
{
    m_lines.clear();
    m_customerId.clear();
    m_customerDoc.clear();
    m_customerName.clear();
    m_balance.reset();
    m_doc->clear();
    m_amount->clear();
    m_status->clear();
    m_docHint->clear();
    m_model->setPagos({});
    refresh();
}

// Escape and the window's close button also end up here in a QDialog, so returning early keeps the
// dialog open for them too. During registration it must stay, as the coroutine still has to report
// the outcome.
void ReceivablePaymentDialog::reject()
{
    if (m_registering)
        return;
    // These payments have been taken but not recorded; closing now would lose track of them, so
    // the cashier has to register or remove them first.
    if (!m_lines.isEmpty()) {
        m_context.notices.warning(u"Hay pagos cobrados en este abono: regístrelo, o quítelos antes de cerrar (la "
                                  "tarjeta se anula en el punto)."_s,
            8s);
        return;
    }
    resetAll();
    QDialog::reject();
}

} // namespace talmir::documents::gui
