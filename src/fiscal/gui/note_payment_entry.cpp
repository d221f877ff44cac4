/*
 * Collects the payments of a note as a list of lines and shows how far they cover its total.
 * setup() supplies the total, the rates and the excluded methods; add() and removeCurrent() then
 * change m_payments. Each of these ends in methodChosen(), which proposes the amount still due for
 * the selected method and calls refresh() to redraw the list and the coverage line. Coverage is
 * not stored: coverage() works it out anew from m_setup and m_payments, so both must be up to date
 * before methodChosen() runs.
 */
#include "fiscal/gui/note_payment_entry.h"

#include "core/formatters.h"
#include "core/money.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "fiscal/typed_amount.h"
#include "payments/payment_amounts.h"
#include "payments/payment_panel_entries.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringListModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

// The method combo stays empty until setup() fills it, because which methods are offered depends
// on the exclusions given there.
SimpleNotePaymentEntry::SimpleNotePaymentEntry(
    QList<data::PaymentMethodRow> methods, const ui::Theme& theme, QWidget* parent)
    : NotePaymentEntry(parent)
    , m_methods(std::move(methods))
    , m_theme(theme)
{
    setObjectName(u"notePaymentEntry"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* totals = new QHBoxLayout;
    m_caption = ui::plainLabel(m_setup.caption, this);
    m_caption->setFont(theme.font(ui::TextStyle::Subtitle2));
    totals->addWidget(m_caption);
    totals->addStretch(1);
    m_total = ui::plainLabel(QString(), this);
    m_total->setObjectName(u"noteTotal"_s);
    ui::useMonoFont(m_total, theme, 18, QFont::DemiBold);
    totals->addWidget(m_total);
    column->addLayout(totals);

    m_warning = ui::noticeBox(u"warning"_s, QString(), QString(), this);
    m_warningHolder = namedHolder(u"paymentWarning"_s, m_warning, this);
    m_warningHolder->hide();
    column->addWidget(m_warningHolder);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_method = new QComboBox(this);
    m_method->setObjectName(u"paymentMethodCombo"_s);
    row->addWidget(labelledField(u"Método"_s, m_method, this), 3);
    auto* amountBox = new QWidget(this);
    auto* amountRow = new QHBoxLayout(amountBox);
    amountRow->setContentsMargins(0, 0, 0, 0);
    amountRow->setSpacing(4);
    m_currency = ui::plainLabel(u"Bs."_s, amountBox);
    amountRow->addWidget(m_currency);
    m_amount = new QLineEdit(amountBox);
    m_amount->setObjectName(u"paymentAmountField"_s);
    m_amount->setAlignment(Qt::AlignRight);
    // Restricts the characters and the length only: a text such as "1.2,,3" passes, so add() still
    // has to read the amount and refuse what is not a number.
    m_amount->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9.,]{0,20}"_s), m_amount));
    amountRow->addWidget(m_amount, 1);
    row->addWidget(labelledField(u"Monto"_s, amountBox, this), 2);
    m_reference = new QLineEdit(this);
    m_reference->setObjectName(u"paymentReferenceField"_s);
    m_reference->setMaxLength(30);
    row->addWidget(labelledField(u"Referencia"_s, m_reference, this), 2);
    m_add = new QPushButton(u"Agregar"_s, this);
    m_add->setObjectName(u"addPaymentButton"_s);
    m_add->setAutoDefault(false);
    m_add->setProperty("variant", u"outlined"_s);
    m_add->setProperty("color", u"primary"_s);
    row->addWidget(m_add, 0, Qt::AlignBottom);
    column->addLayout(row);

    m_error = errorLine(this, u"paymentError"_s);
    column->addWidget(m_error);

    m_rows = new QStringListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(u"paymentsList"_s);
    m_list->setModel(m_rows);
    // The items of a QStringListModel are editable by default, and a text edited in the list would
    // not reach m_payments.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setProperty("paper", u"outlined"_s);
    m_list->setFixedHeight(theme.px(60));
    m_list->installEventFilter(this);
    column->addWidget(m_list);

    m_coverage = ui::plainLabel(QString(), this);
    m_coverage->setObjectName(u"coverageLine"_s);
    m_coverage->setFont(theme.font(ui::TextStyle::Subtitle2));
    column->addWidget(m_coverage);

    m_amount->installEventFilter(this);
    m_reference->installEventFilter(this);
    connect(m_method, &QComboBox::currentIndexChanged, this, &SimpleNotePaymentEntry::methodChosen);
    connect(m_add, &QPushButton::clicked, this, &SimpleNotePaymentEntry::add);
    setTabOrder(m_method, m_amount);
    setTabOrder(m_amount, m_reference);
    setTabOrder(m_reference, m_add);
    setTabOrder(m_add, m_list);
}

QWidget* SimpleNotePaymentEntry::firstField() const
{
    return m_method;
}

// An empty currency counts as bolivars. What is neither bolivar nor euro is handled as dollars
// throughout this class, whatever its code.
bool SimpleNotePaymentEntry::isBolivar(const data::PaymentMethodRow& method) const
{
    return method.currency.isEmpty() || method.currency == u"VES"_s || method.currency == u"VEF"_s;
}

bool SimpleNotePaymentEntry::isEuro(const data::PaymentMethodRow& method) const
{
    return method.currency == u"EUR"_s;
}

// The rates are always filled in, the remaining amounts only when something is due. Callers that
// just need a euro conversion therefore pass 0. Without a rate the dollars stay at 0 instead of
// being converted.
payments::PanelMoney SimpleNotePaymentEntry::money(double dueBs) const
{
    payments::PanelMoney money;
    money.rate = m_setup.rate;
    money.eurRate = m_setup.eurRate;
    if (dueBs > 0) {
        money.remainingBsExact = dueBs;
        money.remainingUSD = m_setup.rate > 0 ? bsToUsdExact(dueBs, m_setup.rate) : 0;
    }
    return money;
}

// Takes in inactive and excluded methods too, because a payment already in the list may use a
// method that a later setup() no longer offers.
QList<payments::IgtfMethodInfo> SimpleNotePaymentEntry::methodInfo() const
{
    QList<payments::IgtfMethodInfo> info;
    for (const auto& method : m_methods)
        info.append({ method.code, method.kind, method.currency });
    return info;
}

payments::IgtfResult SimpleNotePaymentEntry::coverage() const
{
    payments::IgtfChargeInput input;
    input.documentoBs = m_setup.totalBs;
    input.modo = payments::IgtfModo::Documento;
    input.pagos = payments::toIgtfPayments(m_payments, methodInfo());
    input.tasa = m_setup.rate;
    input.percibeIgtf = m_setup.percibeIgtf;
    input.tasaIgtf = m_setup.igtfRate;
    return payments::calcularIgtf(input);
}

// Can be called again with payments in the list: they are kept and measured against the new total.
// The amount field is rewritten, so a figure typed but not added is lost.
void SimpleNotePaymentEntry::setup(const NotePaymentSetup& setup)
{
    m_setup = setup;
    const QString chosen = m_method->currentData().toString();
    // Clearing and filling the combo would otherwise run methodChosen() on a half-filled list; it
    // is called once at the end instead.
    m_method->blockSignals(true);
    m_method->clear();
    for (const auto& method : m_methods) {
        if (!method.isActive || setup.excluded.contains(method.code))
            continue;
        m_method->addItem(data::paymentMethodLabel(method.code, method.label), method.code);
    }
    // The earlier choice is kept if it is still offered, otherwise the first method is taken. With
    // no methods at all the combo has no selection and currentMethod() returns null.
    const int again = m_method->findData(chosen);
    m_method->setCurrentIndex(again >= 0 ? again : 0);
    m_method->blockSignals(false);
    ui::setPlainText(m_caption, setup.caption);
    ui::setNotice(m_warning, u"warning"_s, QString(), setup.warning);
    m_warningHolder->setVisible(!setup.warning.isEmpty());
    methodChosen();
}

// The pointer leads into m_methods, so it holds only while that list is unchanged. Callers must
// expect null when nothing is selected.
const data::PaymentMethodRow* SimpleNotePaymentEntry::currentMethod() const
{
    const QString code = m_method->currentData().toString();
    for (const auto& method : m_methods) {
        if (method.code == code)
            return &method;
    }
    return nullptr;
}

// Serves as the common update after any change, not only a change of method. It hides the error
// line, so a message meant to stay must be shown after calling it.
void SimpleNotePaymentEntry::methodChosen()
{
    m_error->hide();
    const auto* method = currentMethod();
    const bool bolivar = !method || isBolivar(*method);
    const bool euro = method && isEuro(*method);
    m_currency->setText(bolivar ? u"Bs."_s : euro ? u"€"_s : u"$"_s);
    m_reference->setEnabled(!m_locked && method && method->requiresReference);
    // What is still due, in the method's currency (in euros, the fewest cents that cover it, as at the sale).
    const payments::IgtfResult result = coverage();
    const payments::IgtfSettings settings { payments::IgtfModo::Documento, m_setup.percibeIgtf, m_setup.igtfRate };
    // The amount due is asked for this particular method, since whether it carries the IGTF can
    // change what is missing.
    const double dueBs = payments::faltaConMedio(result, method && method->appliesIgtf, settings);
    std::optional<double> due;
    // Without a rate no amount is proposed, not even in bolivars, in line with add(), which
    // refuses payments then. A note already covered leaves the field empty as well.
    if (dueBs > 0 && m_setup.rate > 0) {
        if (bolivar)
            due = dueBs;
        else if (euro)
            due = payments::panelDefaults(money(dueBs)).eur;
        else
            due = bsToUsdExact(dueBs, m_setup.rate);
    }
    if (due)
        m_amount->setText(formatNumber2(*due));
    else
        m_amount->clear();
    // Converting one euro is a probe for the euro rate: without it the message appears as soon as
    // the method is chosen, before an amount is typed.
    if (euro && !payments::usdForEur(1, money(0))) {
        ui::setPlainText(m_error, payments::SIN_TASA_EUR_OTROS);
        m_error->show();
    }
    refresh();
}

void SimpleNotePaymentEntry::add()
{
    if (m_locked)
        return;
    const auto* method = currentMethod();
    // Written as a negated comparison so that a rate that is not a number is refused along with
    // zero and negative ones; the division below relies on it.
    if (!method || !(m_setup.rate > 0))
        return;
    const auto amount = readTypedAmount(m_amount->text());
    if (!amount || *amount <= 0) {
        ui::setPlainText(m_error, u"Escriba un monto mayor que cero."_s);
        m_error->show();
        return;
    }
    const QString reference = m_reference->text().trimmed();
    if (method->requiresReference && reference.isEmpty()) {
        ui::setPlainText(m_error, u"Escriba la referencia del pago."_s);
        m_error->show();
        m_reference->setFocus();
        return;
    }
    payments::PaymentLine line;
    line.id = m_nextId++;
    line.method = method->code;
    line.methodLabel = data::paymentMethodLabel(method->code, method->label);
    // Follows the method's IGTF flag and not its currency, so a dollar method without IGTF is not
    // marked.
    line.isFx = method->appliesIgtf;
    if (isBolivar(*method)) {
        // The typed bolivars are kept beside the rounded dollars because the way back is not
        // exact: 100 Bs at a rate of 36.5 become 2.7397 dollars, which are worth 99.999 Bs.
        line.enteredBs = *amount;
        line.amountUSD = round4(*amount / m_setup.rate);
    } else if (isEuro(*method)) {
        const auto usd = payments::usdForEur(*amount, money(0));
        if (!usd) {
            ui::setPlainText(m_error, payments::SIN_TASA_EUR_OTROS);
            m_error->show();
            return;
        }
        line.amountUSD = *usd;
        line.granoUsd = payments::eurStepUsd(money(0));
        // Keeps the euros as typed for the list, since the line itself stores dollars; refresh()
        // shows this text in their place.
        line.details = u"€ "_s + formatNumber2(*amount);
    } else {
        line.amountUSD = round4(*amount);
    }
    line.referenceNumber = reference;
    m_payments.append(line);
    m_error->hide();
    m_reference->clear();
    // Runs before the signal so that listeners find the list, the coverage and the next proposed
    // amount already updated.
    methodChosen();
    emit paymentsChanged();
}

void SimpleNotePaymentEntry::removeCurrent()
{
    // The list shows the payments in the order of m_payments, so its row is the index. It is -1
    // when nothing is selected.
    const int row = m_list->currentIndex().row();
    if (m_locked || row < 0 || row >= m_payments.size())
        return;
    m_payments.removeAt(row);
    methodChosen();
    emit paymentsChanged();
}

void SimpleNotePaymentEntry::refresh()
{
    m_total->setText(formatBs(m_setup.totalBs));
    QStringList rows;
    for (const auto& line : m_payments) {
        // Bolivars as typed come first, then the text kept for euros, and dollars when there is
        // neither.
        const QString amount = line.enteredBs ? formatBs(*line.enteredBs)
            : line.details.isEmpty()          ? formatUsd(line.amountUSD)
                                              : line.details;
        QString text = line.methodLabel + u" · "_s + amount;
        if (!line.referenceNumber.isEmpty())
            text += u" · Ref. "_s + line.referenceNumber;
        rows << text;
    }
    // Replacing the strings resets the model and drops the current row, so removing another
    // payment needs a new selection.
    m_rows->setStringList(rows);
    const payments::IgtfResult result = coverage();
    QStringList parts;
    // Gives the state first and then only the amounts that are not zero, so a note paid exactly
    // and without IGTF reads just "Cubierto".
    parts << (result.cubierto ? u"Cubierto"_s : u"Falta "_s + formatBs(result.faltaBs));
    if (result.igtfBs > 0)
        parts << u"IGTF "_s + formatBs(result.igtfBs);
    if (result.vueltoBs > 0)
        parts << u"Vuelto "_s + formatBs(result.vueltoBs);
    ui::setPlainText(m_coverage, parts.join(u" · "_s));
    ui::setTone(m_coverage, result.cubierto ? u"success"_s : u"warning-strong"_s);
}

// The list stays enabled and can still be read; removeCurrent() refuses by itself while m_locked
// is set. The reference is handled apart because unlocking must not enable it for a method that
// needs none.
void SimpleNotePaymentEntry::setLocked(bool locked)
{
    m_locked = locked;
    for (QWidget* widget : std::initializer_list<QWidget*> { m_method, m_amount, m_add })
        widget->setEnabled(!locked);
    const auto* method = currentMethod();
    m_reference->setEnabled(!locked && method && method->requiresReference);
}

// Drops the payments but keeps the setup, so the full amount due is proposed again. It does not
// look at the lock, and it announces the change even if the list was already empty.
void SimpleNotePaymentEntry::clear()
{
    m_payments.clear();
    m_error->hide();
    m_reference->clear();
    methodChosen();
    emit paymentsChanged();
}

bool SimpleNotePaymentEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (watched == m_amount || watched == m_reference)) {
            add();
            // Returning true keeps Enter from travelling on to the dialog, which could act on it
            // as well.
            return true;
        }
        if (watched == m_list && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
            removeCurrent();
            return true;
        }
    }
    return NotePaymentEntry::eventFilter(watched, event);
}

} // namespace talmir::fiscal
