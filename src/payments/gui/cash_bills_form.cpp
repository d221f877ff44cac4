/*
 * Collects cash bill by bill and submits the list as one entry. m_bills is the source for
 * everything drawn: tap(), removeBill(), suggest() and submit() change it, then call rebuildRows()
 * for the rows and refresh() for the sum, buttons and picker. Typing a serial writes into m_bills
 * without a rebuild, so the field being edited survives. For dollar refunds refundBillsView() also
 * sets which bills can be tapped and what is suggested; euros and ordinary payments skip it.
 */
#include "payments/gui/cash_bills_form.h"

#include "core/formatters.h"
#include "payments/gui/bill_picker.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/payment_method_panel.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

CashBillsForm::CashBillsForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool eur = euros();
    const QString sign = eur ? u"€"_s : u"$"_s;
    // m_buttons is filled in this same order, and refresh() pairs the two lists by index.
    m_denominations = eur ? EUR_BILL_BUTTONS : USD_BILL_BUTTONS;

    m_eurWarning = statusLine(u"eurWarning"_s, this);
    column->addWidget(m_eurWarning);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    for (int i = 0; i < m_denominations.size(); ++i) {
        const int denomination = m_denominations.at(i);
        auto* bill = button(u"bill_%1"_s.arg(denomination), sign + QString::number(denomination), false, this);
        // Two lines (face and stock) need the room of four buttons a row, not seven, and the theme's
        // two-line height (the style sheet's minimum wins over the widget's own).
        bill->setProperty("lines", 2);
        bill->setAccessibleName(u"Billete de %1%2"_s.arg(sign).arg(denomination));
        bill->installEventFilter(this);
        connect(bill, &QPushButton::clicked, this, [this, denomination] { tap(denomination); });
        // Four buttons to a row: index 5 lands in row 1, column 1.
        grid->addWidget(bill, i / 4, i % 4);
        m_buttons.append(bill);
    }
    column->addLayout(grid);

    m_suggest = button(u"suggestButton"_s, QString(), false, this);
    m_suggest->hide();
    connect(m_suggest, &QPushButton::clicked, this, &CashBillsForm::suggest);
    column->addWidget(m_suggest, 0, Qt::AlignLeft);
    m_shortfall = statusLine(u"shortfallText"_s, this);
    column->addWidget(m_shortfall);

    auto* sumRow = new QHBoxLayout;
    m_prompt = ui::plainLabel(QString(), this);
    m_prompt->setObjectName(u"billsPrompt"_s);
    m_prompt->setWordWrap(true);
    sumRow->addWidget(m_prompt, 1);
    m_sum = ui::plainLabel(QString(), this);
    m_sum->setObjectName(u"billsSum"_s);
    ui::useMonoFont(m_sum, theme(), 20, QFont::DemiBold);
    sumRow->addWidget(m_sum);
    column->addLayout(sumRow);

    m_header = ui::plainLabel(QString(), this);
    m_header->setObjectName(u"billsHeader"_s);
    m_header->setFont(theme().font(ui::TextStyle::Overline));
    column->addWidget(m_header);
    m_rows = new QWidget(this);
    m_rowsColumn = new QVBoxLayout(m_rows);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(4);
    column->addWidget(m_rows);

    m_picker = new BillPicker(theme(), this);
    m_picker->setObjectName(u"billPicker"_s);
    connect(m_picker, &BillPicker::changed, this, [this](const QStringList& chosen) {
        // The constructor's parameter hides the panel() method, hence the explicit this->. The
        // callback is optional and is looked up at each change.
        if (this->panel().callbacks().onSetElegidos)
            this->panel().callbacks().onSetElegidos(chosen);
    });
    column->addWidget(m_picker);

    m_cash = button(u"cashButton"_s, cashTexts(state().money.returnMode).button, true, this);
    m_cash->installEventFilter(this);
    connect(m_cash, &QPushButton::clicked, this, &CashBillsForm::submit);
    column->addWidget(m_cash, 0, Qt::AlignRight);
    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);
}

bool CashBillsForm::euros() const
{
    return panel().branch() == PanelBranch::CashEur;
}

// The first bill that can be tapped, otherwise the cash button, otherwise null, so callers must
// test the result.
QWidget* CashBillsForm::entryField() const
{
    for (QPushButton* bill : m_buttons) {
        if (bill->isEnabled())
            return bill;
    }
    return m_cash->isEnabled() ? m_cash : nullptr;
}

void CashBillsForm::tap(int denomination)
{
    // Each tap adds its own item, even for a repeated denomination, because every bill carries its
    // own serial.
    m_bills.append({ denomination, QString() });
    setStatus(m_error, theme(), u"error"_s, QString());
    rebuildRows();
    refresh(false);
}

void CashBillsForm::removeBill(int index)
{
    if (index < 0 || index >= m_bills.size())
        return;
    m_bills.removeAt(index);
    rebuildRows();
    refresh(false);
    // The button that had focus belongs to a row on its way out, so focus is moved to a control
    // that remains.
    if (QWidget* entry = entryField())
        entry->setFocus();
}

void CashBillsForm::rebuildRows()
{
    // A row's own button may be what asked for this: rows go once its click is done.
    while (QLayoutItem* item = m_rowsColumn->takeAt(0)) {
        // deleteLater() acts only back in the event loop, so the row is hidden at once to avoid
        // showing beside its replacement. takeAt() hands over the layout item, which does not own
        // the widget and is deleted separately.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    m_serials.clear();
    const bool refund = state().money.returnMode;
    // In a dollar refund with a selection callback the bills are chosen in m_picker, so the rows
    // carry no serial field and m_serials stays empty.
    const bool choosing = refund && !euros() && panel().callbacks().onSetElegidos;
    const QString sign = euros() ? u"€"_s : u"$"_s;
    for (int i = 0; i < m_bills.size(); ++i) {
        auto* row = new QWidget(m_rows);
        row->setObjectName(u"billRow"_s);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* amount = ui::plainLabel(sign + QString::number(m_bills.at(i).denomination), row);
        ui::useMonoFont(amount, theme(), 14, QFont::DemiBold);
        amount->setMinimumWidth(56);
        line->addWidget(amount);
        if (!choosing) {
            auto* serial = textField(u"serialField"_s, u"Serial"_s, row);
            serial->setText(m_bills.at(i).serial);
            serial->setMaxLength(20);
            // The index is the bill's position when the row was built; rebuilding after each
            // change of the list renews it. The bound covers an old row still waiting for
            // deletion.
            connect(serial, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (i < m_bills.size())
                    m_bills[i].serial = text;
            });
            onEnter(serial, [this] { submit(); });
            line->addWidget(serial, 1);
            m_serials.append(serial);
        } else {
            line->addStretch(1);
        }
        auto* remove = button(u"removeBill"_s, u"quitar billete"_s, false, row);
        connect(remove, &QPushButton::clicked, this, [this, i] { removeBill(i); });
        line->addWidget(remove);
        m_rowsColumn->addWidget(row);
        // A child created under a visible parent starts hidden; showing it here makes it usable
        // without waiting for the event loop.
        if (m_rows->isVisible())
            row->show();
    }
}

void CashBillsForm::suggest()
{
    m_bills.clear();
    // The map is sorted by ascending denomination and is walked backwards to list large bills
    // first: {5: 2, 20: 1} becomes 20, 5, 5. The user's earlier list is replaced, not extended.
    for (auto it = m_suggestion.constEnd(); it != m_suggestion.constBegin();) {
        --it;
        for (qint64 n = 0; n < it.value(); ++n)
            m_bills.append({ static_cast<int>(it.key()), QString() });
    }
    rebuildRows();
    refresh(false);
    // The suggestion button hides once there are bills, so focus goes to the next step.
    m_cash->setFocus();
}

void CashBillsForm::refresh(bool refill)
{
    // There is no amount field to refill; the bills already chosen are kept either way.
    Q_UNUSED(refill);
    const PanelMoney& money = state().money;
    const bool refund = money.returnMode;
    const CashTexts texts = cashTexts(refund);
    // Converting one euro serves as a probe: no usable result means there is no euro rate, which
    // disables the bills and the cash button.
    const bool eurMissing = euros() && !usdForEur(1, money);
    setStatus(m_eurWarning, theme(), u"warning"_s, eurMissing ? SIN_TASA_EUR_EFECTIVO : QString());

    double sum = 0;
    for (const PaymentBill& bill : m_bills)
        sum += bill.denomination;
    ui::setPlainText(m_prompt, m_bills.isEmpty() ? texts.prompt : texts.caption);
    ui::setPlainText(m_sum, euros() ? u"€ "_s + formatNumber2(sum) : formatUsd(sum));
    ui::setPlainText(m_header, texts.header);
    m_header->setVisible(!m_bills.isEmpty());

    const bool dollarRefund = refund && !euros();
    // Stays empty outside dollar refunds, which also clears the suggestion and its text below.
    RefundBillsView view;
    if (dollarRefund)
        view = refundBillsView(money.remainingUSD, state().usdStock, m_bills);
    for (int i = 0; i < m_buttons.size(); ++i) {
        QPushButton* bill = m_buttons.at(i);
        const QString face = (euros() ? u"€"_s : u"$"_s) + QString::number(m_denominations.at(i));
        if (dollarRefund && i < view.buttons.size()) {
            bill->setText(face + u"\n"_s + view.buttons.at(i).note);
            bill->setEnabled(view.buttons.at(i).enabled);
        } else {
            bill->setText(face);
            bill->setEnabled(!eurMissing);
        }
    }
    m_suggestion = view.suggestion;
    m_suggest->setText(view.suggestionText);
    // Offered only while no bill is chosen, since accepting it would overwrite the list.
    m_suggest->setVisible(dollarRefund && !view.suggestionText.isEmpty() && m_bills.isEmpty());
    setStatus(m_shortfall, theme(), u"info"_s, dollarRefund && m_bills.isEmpty() ? view.shortfallText : QString());

    const bool choosing = dollarRefund && panel().callbacks().onSetElegidos;
    if (choosing) {
        // A sorted copy, largest first, so taps of 5, 20, 10 reach the picker as 20, 10, 5 while
        // the rows keep the order of the taps.
        QList<double> leaving;
        for (const PaymentBill& bill : m_bills)
            leaving.append(bill.denomination);
        std::sort(leaving.begin(), leaving.end(), std::greater<>());
        m_picker->setBills(leaving, state().enGaveta, state().elegidos);
    } else {
        m_picker->setBills({}, {}, {});
    }
    m_cash->setText(texts.button);
    // This state is the gate for recording: submit(), entryField() and the Tab handling all
    // consult it.
    m_cash->setEnabled(!eurMissing && !m_bills.isEmpty());
}

void CashBillsForm::submit()
{
    // Enter in a serial field calls this without going through the button.
    if (!m_cash->isEnabled())
        return;
    const EntryResult entry = cashBillsEntry(state().method, m_bills, state().money);
    // A refused entry leaves the bills and their serials in place for correction.
    if (!offer(entry, m_error))
        return;
    m_bills.clear();
    rebuildRows();
    refresh(false);
}

bool CashBillsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* pressed = qobject_cast<QPushButton*>(watched);
        // The cash button is filtered too but is not in the list, so it gets -1 and takes part
        // only in the Enter handling.
        const int index = static_cast<int>(m_buttons.indexOf(pressed));
        if (pressed && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Consumed so that Enter does not also reach the default button of a surrounding
            // dialog.
            pressed->click();
            return true;
        }
        // The bills are one stop of the Tab chain (the arrows move among them): Tab goes on to the last bill's
        // serial, or to the button that records them.
        if (index >= 0 && key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)) {
            QWidget* next = m_serials.isEmpty() ? nullptr : m_serials.last().data();
            // Without a serial field and with the cash button disabled, Tab falls through to the
            // normal focus order.
            if (!next && m_cash->isEnabled())
                next = m_cash;
            if (next) {
                next->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
        if (index >= 0 && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            const int step = key->key() == Qt::Key_Right ? 1 : -1;
            // Disabled bills are skipped: from index 0, Right passes a disabled 1 and lands on 2.
            // There is no wrapping, and the key is consumed even at either end so that focus stays
            // among the bills.
            for (int next = index + step; next >= 0 && next < m_buttons.size(); next += step) {
                if (m_buttons.at(next)->isEnabled()) {
                    m_buttons.at(next)->setFocus();
                    break;
                }
            }
            return true;
        }
    }
    return PanelForm::eventFilter(watched, event);
}

} // namespace talmir::payments
