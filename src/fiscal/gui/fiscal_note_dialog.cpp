/*
 * Collects what a debit note needs in three steps (invoice, charge, payment) and emits it. Edits
 * in the fields and payment changes lead to refresh(), which derives the state of the widgets from
 * the invoice found, the charge, the payments and the searching, emitting and in-doubt states.
 * runSearch() and runEmission() are coroutines that set their flag, refresh, wait, and then check
 * that the dialog still exists before touching it. Payments lock the charge they were taken for,
 * and closing is refused until they are removed or the note goes out. A successful emission clears
 * the form before announcing the note and accepting.
 */
#include "fiscal/gui/fiscal_note_dialog.h"

#include "core/notices.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "fiscal/gui/note_payment_entry.h"
#include "fiscal/gui/note_reason_field.h"
#include "fiscal/gui/sale_picker_dialog.h"
#include "fiscal/typed_amount.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcNoteDialog, "talmir.fiscal.notes.dialog")

namespace {

const QString kTitle = u"Nota de débito"_s;
const QString kLockedText = u"Quite los pagos para cambiar el cargo: el cobro es de este monto."_s;
const QString kInDoubtText = u"No se sabe si la nota salió: «Emitir la nota» le pregunta primero a la máquina fiscal "
                             "y no imprime otra si ya salió."_s;
const QString kPaymentsLeft = u"Hay pagos cobrados en esta nota: emítala, o quítelos antes de cerrar (la tarjeta se "
                              "anula en el punto)."_s;
constexpr std::chrono::milliseconds kPaymentsLeftNotice { 8'000 };

// A duration of zero or less means that the sender set none and the default applies; 8000 ms is
// passed on as it is.
std::optional<std::chrono::milliseconds> noticeTime(std::chrono::milliseconds duration)
{
    return duration.count() > 0 ? duration : defaultNoticeDuration;
}

} // namespace

// The context is moved into m_context and m_emission is built from that member, so m_context has
// to be initialised first; the parameter is no longer usable by then.
FiscalNoteDialog::FiscalNoteDialog(FiscalNoteDialogContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
    , m_emission(m_context.emission)
{
    setObjectName(u"fiscalNoteDialog"_s);
    setWindowTitle(kTitle);
    setModal(true);
    setFixedWidth(theme.px(720));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 14, 24, 16);
    column->setSpacing(8);
    column->addLayout(dialogHeading(kTitle, u"pos:receipt"_s, theme, this));

    column->addWidget(stepTitle(u"Paso 1 · Factura afectada"_s, theme, this));
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    m_search = new QLineEdit(this);
    m_search->setObjectName(u"invoiceField"_s);
    m_search->setMaxLength(40);
    // Lets eventFilter() catch Enter in this field and start the search.
    m_search->installEventFilter(this);
    searchRow->addWidget(labelledField(u"N° de factura fiscal (o ticket)"_s, m_search, this), 1);
    m_find = new QPushButton(u"Buscar"_s, this);
    m_find->setObjectName(u"searchButton"_s);
    m_find->setAutoDefault(false);
    m_find->setProperty("variant", u"outlined"_s);
    m_find->setProperty("color", u"primary"_s);
    searchRow->addWidget(m_find, 0, Qt::AlignBottom);
    column->addLayout(searchRow);
    m_invoiceCaption = ui::plainLabel(QString(), this);
    m_invoiceCaption->setObjectName(u"invoiceCaption"_s);
    m_invoiceCaption->setProperty("chip", u"soft"_s);
    m_invoiceCaption->setProperty("color", u"success"_s);
    m_invoiceCaption->hide();
    column->addWidget(m_invoiceCaption, 0, Qt::AlignLeft);

    column->addWidget(stepTitle(u"Paso 2 · Cargo"_s, theme, this));
    auto* chargeRow = new QHBoxLayout;
    chargeRow->setSpacing(8);
    m_concept = new QLineEdit(this);
    m_concept->setObjectName(u"conceptField"_s);
    m_concept->setMaxLength(120);
    chargeRow->addWidget(labelledField(u"Concepto del cargo"_s, m_concept, this), 5);
    m_amount = new QLineEdit(this);
    m_amount->setObjectName(u"amountField"_s);
    m_amount->setAlignment(Qt::AlignRight);
    // This limits typing to 20 digits, points and commas, so "1,,2" still gets through;
    // chargeAmount() decides whether the text is a usable amount.
    m_amount->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9.,]{0,20}"_s), m_amount));
    chargeRow->addWidget(labelledField(u"Monto (Bs, IVA incl.)"_s, m_amount, this), 3);
    m_vat = new QComboBox(this);
    m_vat->setObjectName(u"vatCombo"_s);
    // Each entry carries its rate as a fraction, which line() and input() read through
    // currentData(). The order matters too: index 1, the 16% entry, is the starting choice here
    // and in resetAll().
    m_vat->addItem(u"Exento"_s, 0.0);
    m_vat->addItem(u"16%"_s, 0.16);
    m_vat->addItem(u"8%"_s, 0.08);
    m_vat->setCurrentIndex(1);
    chargeRow->addWidget(labelledField(u"IVA"_s, m_vat, this), 2);
    column->addLayout(chargeRow);
    m_amountError = errorLine(this, u"amountError"_s);
    column->addWidget(m_amountError);
    m_reason = new NoteReasonField(debitNoteTemplates(), theme, this);
    column->addWidget(m_reason);
    m_locked = captionLine(kLockedText, theme, this, u"chargeLockedCaption"_s);
    m_locked->hide();
    column->addWidget(m_locked);

    m_collect = new QWidget(this);
    m_collect->setObjectName(u"collectStep"_s);
    auto* collect = new QVBoxLayout(m_collect);
    collect->setContentsMargins(0, 0, 0, 0);
    collect->setSpacing(6);
    collect->addWidget(stepTitle(u"Paso 3 · Cobro"_s, theme, m_collect));
    // The context may supply its own payment entry; otherwise the simple one is built from the
    // active local methods. If these cannot be read, the dialog still opens, with an empty list of
    // methods.
    if (m_context.paymentEntry) {
        m_entry = m_context.paymentEntry(m_collect);
    } else {
        QList<data::PaymentMethodRow> methods;
        try {
            methods = data::findActiveLocalPaymentMethods(m_context.emission.db);
        } catch (const std::exception& error) {
            qCWarning(lcNoteDialog) << "payment methods not read:" << error.what();
        }
        m_entry = new SimpleNotePaymentEntry(methods, theme, m_collect);
    }
    collect->addWidget(m_entry);
    m_collect->hide();
    column->addWidget(m_collect);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAutoDefault(false);
    m_cancel->setProperty("variant", u"text"_s);
    buttons->addWidget(m_cancel);
    m_emit = new QPushButton(u"Emitir la nota"_s, this);
    m_emit->setObjectName(u"emitButton"_s);
    // None of these three buttons is auto-default, so QDialog does not press one of them when
    // Enter is typed in a field.
    m_emit->setAutoDefault(false);
    m_emit->setProperty("variant", u"contained"_s);
    m_emit->setProperty("color", u"primary"_s);
    buttons->addWidget(m_emit);
    column->addLayout(buttons);

    setTabOrder(m_search, m_find);
    setTabOrder(m_find, m_concept);
    setTabOrder(m_concept, m_amount);
    setTabOrder(m_amount, m_vat);
    setTabOrder(m_vat, m_reason->combo());
    setTabOrder(m_reason->combo(), m_reason->editor());
    // The reason's editor leads to the first field inside the payment entry, so the keyboard
    // follows the order of the steps.
    setTabOrder(m_reason->editor(), m_entry->firstField());
    setTabOrder(m_entry, m_emit);
    setTabOrder(m_emit, m_cancel);

    connect(m_find, &QPushButton::clicked, this, &FiscalNoteDialog::search);
    connect(m_emit, &QPushButton::clicked, this, &FiscalNoteDialog::emitNote);
    connect(m_cancel, &QPushButton::clicked, this, &FiscalNoteDialog::reject);
    connect(m_concept, &QLineEdit::textChanged, this, &FiscalNoteDialog::refresh);
    connect(m_amount, &QLineEdit::textChanged, this, &FiscalNoteDialog::refresh);
    connect(m_vat, &QComboBox::currentIndexChanged, this, &FiscalNoteDialog::refresh);
    connect(m_reason, &NoteReasonField::changed, this, &FiscalNoteDialog::refresh);
    connect(m_entry, &NotePaymentEntry::paymentsChanged, this, &FiscalNoteDialog::refresh);

    // Sets the starting state: with no invoice and no charge, the emit button is disabled.
    refresh();
    m_search->setFocus();
}

FiscalNoteDialog::~FiscalNoteDialog()
{
    // Tells a search or an emission still waiting that the dialog is gone, so that it returns
    // without using it.
    m_liveness.end();
}

std::optional<FiscalLine> FiscalNoteDialog::line() const
{
    return debitNoteLine({ m_concept->text(), m_amount->text(), m_vat->currentData().toDouble() }, m_context.rate);
}

// Without a valid line the total is 0, which refresh() does not use for payment because it first
// requires a complete charge.
double FiscalNoteDialog::total() const
{
    const auto note = line();
    return note ? debitNoteTotal(*note, m_context.rate) : 0;
}

bool FiscalNoteDialog::chargeComplete() const
{
    // A concept made of spaces counts as empty, and the amount has to parse. The invoice is not
    // part of this check, so the payment step can open before one is found.
    return !m_concept->text().trimmed().isEmpty() && chargeAmount(m_amount->text()) && m_reason->accepted();
}

// Gathers the whole note from the current widgets. refresh() also calls it while m_invoice is
// still empty, just to work out the coverage; runEmission() runs behind a button that needs an
// invoice.
DebitNoteInput FiscalNoteDialog::input() const
{
    DebitNoteInput input;
    input.cashSessionId = m_context.cashSessionId;
    input.terminalId = m_context.terminalId;
    input.branchId = m_context.branchId;
    input.cashierUserId = m_context.cashierUserId;
    input.rate = m_context.rate;
    input.invoice = m_invoice;
    input.charge = { m_concept->text(), m_amount->text(), m_vat->currentData().toDouble() };
    input.justification = m_reason->justification();
    input.payments = m_entry->payments();
    input.methods = m_entry->methodInfo();
    input.percibeIgtf = m_context.percibeIgtf;
    input.igtfRate = m_context.igtfRate;
    return input;
}

void FiscalNoteDialog::refresh()
{
    // Changing the widgets below can raise signals that are connected back to this method; the
    // flag makes such a nested call return at once. resetAll() uses the same flag.
    if (m_refreshing)
        return;
    m_refreshing = true;
    const bool hasPayments = !m_entry->payments().isEmpty();
    // The charge must not change once payments were taken for its total, while the note is being
    // emitted, or while it is unknown whether it came out.
    const bool chargeLocked = hasPayments || m_emitting || m_emission.inDoubt();
    for (QWidget* widget : std::initializer_list<QWidget*> { m_search, m_concept, m_amount, m_vat })
        widget->setEnabled(!chargeLocked);
    m_find->setEnabled(!chargeLocked && !m_searching);
    m_find->setText(m_searching ? u"Buscando…"_s : u"Buscar"_s);
    m_reason->setLocked(chargeLocked);
    ui::setPlainText(m_locked, m_emission.inDoubt() ? kInDoubtText : kLockedText);
    // When the charge is locked for doubt and for payments, the doubt text wins. During emission
    // the caption stays hidden, as the button already tells what is going on.
    m_locked->setVisible(chargeLocked && !m_emitting);

    const QString amountError = chargeAmountError(m_amount->text());
    ui::setPlainText(m_amountError, amountError);
    m_amountError->setVisible(!amountError.isEmpty());

    const bool complete = chargeComplete();
    // Payments keep this step on screen even if the charge stops being complete, so they can still
    // be seen and removed.
    m_collect->setVisible(complete || hasPayments);
    if (complete) {
        bool printerIgtf = false;
        try {
            // Read again on each refresh with a complete charge, so a changed printer setting
            // takes effect. If the read fails, the printer counts as not set up for IGTF.
            printerIgtf = m_context.emission.store.getFiscalPrinterConfig().igtfEnabled;
        } catch (const std::exception& error) {
            qCWarning(lcNoteDialog) << "fiscal settings not read:" << error.what();
        }
        QList<data::PaymentMethodRow> methods;
        try {
            methods = data::findActiveLocalPaymentMethods(m_context.emission.db);
        } catch (const std::exception& error) {
            qCWarning(lcNoteDialog) << "payment methods not read:" << error.what();
        }
        NotePaymentSetup setup;
        setup.totalBs = total();
        setup.rate = m_context.rate;
        setup.eurRate = m_context.eurRate;
        setup.percibeIgtf = m_context.percibeIgtf;
        setup.igtfRate = m_context.igtfRate;
        setup.excluded = excludedDebitNoteMethods(methods, m_context.percibeIgtf, printerIgtf);
        // Shown when the context asks for IGTF but the printer is not configured for it; the same
        // two values also decide which methods are excluded.
        if (m_context.percibeIgtf && !printerIgtf)
            setup.warning = u"La impresora no está configurada para IGTF: esta nota se cobra en bolívares."_s;
        if (m_invoice) {
            // Left unset until an invoice is found. A blank customer name becomes "Cliente", and
            // invoice 00001234 gives the reference "ND 00001234".
            setup.customerDoc = m_invoice->customerDocument;
            setup.customerName = m_invoice->customerName.isEmpty() ? u"Cliente"_s : m_invoice->customerName;
            setup.reference = u"ND "_s + m_invoice->invoiceNumber;
        }
        m_entry->setup(setup);
    }
    m_entry->setLocked(m_emitting);

    // Read after setup(), so the coverage is worked out from the payments the entry holds now.
    const DebitNoteInput current = input();
    const bool covered = complete
        && debitNoteCoverage(
            total(), current.payments, current.methods, current.rate, current.percibeIgtf, current.igtfRate)
               .cubierto;
    // The note needs an invoice, a complete charge and payments that cover it, with no search or
    // emission running. Doubt does not disable the button, because pressing it again is how the
    // cashier resolves it.
    m_emit->setEnabled(m_invoice.has_value() && complete && covered && !m_emitting && !m_searching);
    m_emit->setText(m_emitting ? u"Emitiendo…"_s : u"Emitir la nota"_s);
    m_cancel->setEnabled(!m_emitting);
    m_refreshing = false;
}

void FiscalNoteDialog::search()
{
    // The search button is disabled in these cases, but Enter also leads here, and the field stays
    // enabled while a search is running.
    if (m_searching || m_emitting || !m_entry->payments().isEmpty() || m_emission.inDoubt())
        return;
    if (m_search->text().trimmed().isEmpty())
        return;
    runSearch(std::nullopt);
}

QCoro::Task<> FiscalNoteDialog::runSearch(std::optional<QString> picked)
{
    const auto watch = m_liveness.watch();
    // Set before refresh(), which then disables the button and changes its text for the length of
    // the wait.
    m_searching = true;
    refresh();
    const InvoiceSearchInput request { m_context.terminalId, m_context.branchId, m_search->text(), picked };
    const InvoiceSearch found = co_await findAffectedInvoice(m_context.lookup, m_context.emission.db, request);
    if (watch.ended())
        co_return;
    m_searching = false;
    switch (found.kind) {
    // Leaves an invoice found earlier in place.
    case InvoiceSearch::Kind::Nothing:
        break;
    case InvoiceSearch::Kind::Pick:
        // The picker opens without blocking, so the refresh and settled() below run while it is
        // still on screen; its choice starts a second search.
        pickAmong(m_search->text().trimmed(), found.matches);
        break;
    case InvoiceSearch::Kind::Refused:
        // Drops the earlier invoice as well, so the note cannot be emitted against it after the
        // new number was refused.
        m_invoice.reset();
        m_invoiceCaption->hide();
        m_context.notices.error(found.message, noticeTime(found.duration));
        break;
    case InvoiceSearch::Kind::Found:
        m_invoice = found.invoice;
        ui::setPlainText(m_invoiceCaption, affectedInvoiceCaption(found.invoice));
        m_invoiceCaption->show();
        // The reason field gets the details of this invoice before the cashier moves on to the
        // concept.
        m_reason->setContext(debitNoteContext(found.invoice));
        m_concept->setFocus();
        break;
    }
    refresh();
    emit settled();
}

void FiscalNoteDialog::pickAmong(const QString& number, const QList<SaleSearchMatch>& matches)
{
    auto* picker = new SalePickerDialog(number, matches, m_theme, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Runs the search again with the chosen id next to the number still in the field, so the
    // picked sale takes the same path as a direct match. Cancelling the picker returns to the
    // field instead.
    connect(picker, &SalePickerDialog::chosen, this, [this](const QString& id) { runSearch(id); });
    connect(picker, &QDialog::rejected, this, [this] { m_search->setFocus(); });
    picker->open();
}

void FiscalNoteDialog::emitNote()
{
    // Repeats the button's own conditions, so a call from elsewhere cannot emit an incomplete note
    // or start a second emission.
    if (!m_emit->isEnabled() || m_emitting)
        return;
    runEmission();
}

QCoro::Task<> FiscalNoteDialog::runEmission()
{
    const auto watch = m_liveness.watch();
    m_emitting = true;
    refresh();
    // A local copy taken once the fields are locked; it stays alive in the coroutine for as long
    // as the emission needs it.
    const DebitNoteInput note = input();
    const DebitNoteOutcome outcome = co_await m_emission.emitNote(note);
    if (watch.ended())
        co_return;
    m_emitting = false;
    // On any other outcome the invoice, charge and payments stay as they were, so the cashier can
    // try again without typing or collecting twice.
    if (outcome.kind != DebitNoteOutcome::Kind::Emitted) {
        m_context.notices.error(outcome.message, noticeTime(outcome.duration));
        refresh();
        emit settled();
        co_return;
    }
    // An emitted note can still carry a message; it is shown, and the dialog goes on as for a
    // success.
    if (!outcome.message.isEmpty())
        m_context.notices.error(outcome.message, noticeTime(outcome.duration));
    // Clears the payments and the emission state before the signals go out, so their receivers
    // find an empty form. The summary belongs to the local outcome and survives the reset.
    resetAll();
    emit settled();
    emit emitted(*outcome.summary);
    accept();
}

void FiscalNoteDialog::resetAll()
{
    // Holds refresh() back while the fields are emptied one by one; otherwise it would run several
    // times on a half-cleared note.
    m_refreshing = true;
    m_search->clear();
    m_invoice.reset();
    m_invoiceCaption->hide();
    m_concept->clear();
    m_amount->clear();
    m_vat->setCurrentIndex(1);
    m_reason->clear();
    m_entry->clear();
    // Has to come before the refresh below, because an emission still in doubt would keep the
    // fields locked.
    m_emission.reset();
    m_refreshing = false;
    refresh();
    // Comes after refresh(), since a field that is still disabled cannot take the focus.
    m_search->setFocus();
}

// Esc and the window's close button arrive here as well as "Cancelar", so these checks cover the
// three ways out.
void FiscalNoteDialog::reject()
{
    if (m_emitting)
        return;
    if (!m_entry->payments().isEmpty()) {
        m_context.notices.error(kPaymentsLeft, kPaymentsLeftNotice);
        return;
    }
    // The form is emptied on closing, so the same dialog starts from scratch if it is shown again.
    resetAll();
    QDialog::reject();
}

void FiscalNoteDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

bool FiscalNoteDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            search();
            // Consumed even when search() does nothing, so Enter in this field never reaches the
            // rest of the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::fiscal
