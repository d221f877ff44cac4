/*
 * Builds a plain method grid and an amount form behind the MethodChooser and PaymentForm
 * interfaces, and hands them out as factories. The grid emits `chosen` with a method's code, while
 * setActive() decides which button looks checked. The form suggests the amount still due, reads
 * the typed text back through parseAmountText() and emits `submitted` with a payment in dollars
 * once the amount and reference pass. setMethods() has to fill m_order before place() lays the
 * buttons out, and a resize runs place() again.
 */
#include "pos/gui/payment_components.h"

#include "core/formatters.h"
#include "payments/bs_shares.h"
#include "payments/method_digits.h"
#include "ui/plain_text.h"

#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

class BasicMethodGrid final : public MethodChooser
{
public:
    explicit BasicMethodGrid(QWidget* parent)
        : MethodChooser(parent)
    {
        setObjectName(u"methodGrid"_s);
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(6);
    }

    void setMethods(const QList<PaymentMethodConfig>& methods, const QStringList& allowed) override
    {
        // The shape is a fingerprint of what the buttons show: the allowed codes, then one
        // "code|label|kind" entry per method. A further method property that comes to affect the
        // buttons must be added to it, or a change in it would leave the old grid standing.
        QStringList shape = allowed;
        for (const PaymentMethodConfig& method : methods)
            shape << method.code + u'|' + method.label + u'|' + method.kind;
        // The grid is rebuilt only when the methods change, not at every change of the sale.
        if (shape == m_shape && !m_buttons.isEmpty())
            return;
        m_shape = shape;
        while (QLayoutItem* item = m_grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_buttons.clear();
        // Card-terminal methods are charged from the card entry, not chosen here.
        const auto hidden = [&allowed](const PaymentMethodConfig& method) {
            return method.kind == u"punto_venta" || (!allowed.isEmpty() && !allowed.contains(method.code));
        };
        const qsizetype visible
            = std::count_if(methods.cbegin(), methods.cend(), [&](const auto& m) { return !hidden(m); });
        // Three to a row only while they are three at most: longer labels ("Tarjeta de débito") need the room.
        m_maxColumns = visible > 3 ? 2 : 3;
        m_order.clear();
        for (int i = 0; i < methods.size(); ++i) {
            const PaymentMethodConfig& method = methods.at(i);
            if (hidden(method))
                continue;
            const QString label = method.label.isEmpty() ? method.code : method.label;
            // The number comes from the position in the full list, hidden methods included, so it
            // agrees with the index the digit keys use. With the method at index 1 hidden, the
            // buttons are numbered from positions 0 and 2.
            auto* button = new QPushButton(payments::numberedMethodLabel(i, label), this);
            button->setObjectName(u"method-"_s + method.code);
            button->setCheckable(true);
            button->setMinimumHeight(38);
            button->setFocusPolicy(Qt::TabFocus);
            connect(button, &QPushButton::clicked, this, [this, code = method.code] { emit chosen(code); });
            // Ignored keeps a long label from widening the column; place() compares the size hints
            // with the cell width itself.
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            m_buttons.insert(method.code, button);
            m_order << button;
        }
        // Zero matches no layout, so place() can't take its early return and the new buttons do
        // get cells, even when the column count is the same as before.
        m_columns = 0;
        place();
        setActive(m_active);
    }

    void setActive(const QString& code) override
    {
        m_active = code;
        for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it)
            it.value()->setChecked(it.key() == code);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        MethodChooser::resizeEvent(event);
        place();
    }

private:
    // As many to a row as leave every label whole ("1  Efectivo (Bs.)" is not cut to "Efectivo (Bs"):
    // fewer columns where the column is narrow.
    void place()
    {
        const int width = contentsRect().width();
        int columns = m_maxColumns;
        const auto fits = [&](int count) {
            const int cell = (width - m_grid->horizontalSpacing() * (count - 1)) / count;
            return std::all_of(m_order.cbegin(), m_order.cend(),
                [cell](const QPushButton* button) { return button->sizeHint().width() <= cell; });
        };
        // At 300 px with 6 px spacing, three columns give cells of (300 - 12) / 3 = 96 and two
        // give 147, so a button that asks for 120 brings the grid down to two. One column is
        // accepted even when a label doesn't fit, and a width of 0 keeps the maximum until a
        // resize measures again.
        while (columns > 1 && width > 0 && !fits(columns))
            --columns;
        if (columns == m_columns)
            return;
        m_columns = columns;
        for (QPushButton* button : std::as_const(m_order))
            m_grid->removeWidget(button);
        for (int i = 0; i < m_order.size(); ++i)
            m_grid->addWidget(m_order.at(i), i / columns, i % columns);
        // The loop covers the three possible columns, so one dropped since the last layout gives
        // up its stretch instead of holding empty width.
        for (int column = 0; column < 3; ++column)
            m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    }

    QGridLayout* m_grid;
    QHash<QString, QPushButton*> m_buttons;
    // Display order; the hash above has none.
    QList<QPushButton*> m_order;
    int m_maxColumns = 3;
    int m_columns = 0;
    QStringList m_shape;
    QString m_active;
};

class BasicEntryForm final : public PaymentForm
{
public:
    BasicEntryForm(const ui::Theme& theme, const PaymentFormContext& context, QWidget* parent)
        : PaymentForm(parent)
        , m_context(context)
    {
        setObjectName(u"paymentForm"_s);
        auto* form = new QFormLayout(this);
        form->setContentsMargins(0, 0, 0, 0);
        const bool inBs = context.method.currency == u"VES";
        m_amount = new QLineEdit;
        m_amount->setObjectName(u"amountField"_s);
        ui::useMonoFont(m_amount, theme, 16, QFont::DemiBold);
        // Foreign money covers the Bs due, with this payment's IGTF when it raises it.
        const bool fromBs = context.remainingBs && context.rate && *context.rate > 0;
        const double suggested = inBs && context.remainingBs ? *context.remainingBs
            : fromBs                                         ? bsToUsdExact(*context.remainingBs, *context.rate)
                                                             : context.remainingUsd;
        // The thousands dots go and the comma stays: "1.234,50" is put in the field as "1234,50",
        // which parseAmountText() reads as 1234.5. Nothing due leaves the field empty.
        m_amount->setText(suggested > 0 ? formatDecimal(suggested, 2, 2).remove(u'.') : QString());
        form->addRow(inBs ? u"Monto (Bs)"_s : u"Monto (USD)"_s, m_amount);
        if (context.method.requiresReference) {
            m_reference = new QLineEdit;
            m_reference->setObjectName(u"referenceField"_s);
            form->addRow(u"Referencia"_s, m_reference);
        }
        m_error = ui::plainLabel(QString());
        m_error->setObjectName(u"formError"_s);
        ui::setTone(m_error, u"error"_s);
        form->addRow(m_error);
        auto* submit = new QPushButton(u"Registrar pago"_s);
        submit->setObjectName(u"submitPayment"_s);
        submit->setDefault(true);
        form->addRow(submit);
        connect(submit, &QPushButton::clicked, this, &BasicEntryForm::submit);
        connect(m_amount, &QLineEdit::returnPressed, this, &BasicEntryForm::submit);
        if (m_reference)
            connect(m_reference, &QLineEdit::returnPressed, this, &BasicEntryForm::submit);
    }

    void focusAmount() override
    {
        m_amount->setFocus();
        m_amount->selectAll();
    }

private:
    void submit()
    {
        const std::optional<double> typed = parseAmountText(m_amount->text());
        const double amount = typed.value_or(0);
        if (!typed || amount <= 0) {
            ui::setPlainText(m_error, u"Ingrese un monto mayor a 0."_s);
            return;
        }
        if (m_reference && m_reference->text().trimmed().isEmpty()) {
            ui::setPlainText(m_error, u"Ingrese la referencia del pago."_s);
            return;
        }
        PaymentSubmission payment;
        payment.method = m_context.method.code;
        if (m_context.method.currency == u"VES") {
            // The typed bolívares travel on in enteredBs, since amountUsd is a conversion that
            // also looks at what remains due.
            payment.amountUsd = payments::usdForBsEntry(
                amount, m_context.rate, m_context.remainingUsd, m_context.remainingBs.value_or(0));
            payment.extra.enteredBs = amount;
            payment.details = formatBs(amount);
        } else {
            payment.amountUsd = amount;
            payment.details = formatUsd(amount);
        }
        if (m_reference) {
            payment.extra.referenceNumber = m_reference->text().trimmed();
            payment.details += u" · Ref. "_s + payment.extra.referenceNumber;
        }
        ui::setPlainText(m_error, QString());
        emit submitted(payment);
    }

    PaymentFormContext m_context;
    QLineEdit* m_amount;
    QLineEdit* m_reference = nullptr;
    QLabel* m_error;
};

} // namespace

// Decides which sign marks the decimals, rewrites the text to digits with one dot and lets a
// pattern judge the result. With a comma, "1.234,50" becomes "1234.50". Without one, "1.23" keeps
// its dot, but "1.234" has three digits after it and becomes 1234. Zero parses; refusing it is up
// to the caller.
std::optional<double> parseAmountText(const QString& text)
{
    QString cleaned = text.trimmed();
    if (cleaned.contains(u',')) {
        cleaned.remove(u'.');
        cleaned.replace(u',', u'.');
    } else if (cleaned.count(u'.') == 1 && cleaned.size() - cleaned.indexOf(u'.') - 1 <= 2) {
        // "12.5": a decimal point.
    } else {
        cleaned.remove(u'.');
    }
    static const QRegularExpression kNumber(u"^[0-9]+(\\.[0-9]+)?$"_s);
    // This turns away what the rewriting let through: an empty text, a sign, "1,2,3" (by now
    // "1.2.3") and "12." with no digit after the dot.
    if (!kNumber.match(cleaned).hasMatch())
        return std::nullopt;
    const double value = cleaned.toDouble();
    // A long enough run of digits matches the pattern and still overflows a double.
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

PaymentWidgets basicPaymentWidgets(const ui::Theme& theme)
{
    PaymentWidgets widgets;
    widgets.methodChooser = [](QWidget* parent) { return new BasicMethodGrid(parent); };
    // The theme is captured by reference, so it has to outlive these factories. providerName is
    // left empty, which PaymentPanel tests for before calling it.
    widgets.entryForm = [&theme](const PaymentFormContext& context, QWidget* parent) {
        return new BasicEntryForm(theme, context, parent);
    };
    widgets.amountCheck = basicAmountCheck;
    return widgets;
}

} // namespace talmir::pos::gui
