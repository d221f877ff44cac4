#include "pos/gui/payment_components.h"

#include "core/formatters.h"
#include "payments/bs_shares.h"
#include "payments/method_digits.h"
#include "ui/plain_text.h"

#include <QAbstractListModel>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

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
            auto* button = new QPushButton(payments::numberedMethodLabel(i, label), this);
            button->setObjectName(u"method-"_s + method.code);
            button->setCheckable(true);
            button->setMinimumHeight(38);
            button->setFocusPolicy(Qt::TabFocus);
            connect(button, &QPushButton::clicked, this, [this, code = method.code] { emit chosen(code); });
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            m_buttons.insert(method.code, button);
            m_order << button;
        }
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
        while (columns > 1 && width > 0 && !fits(columns))
            --columns;
        if (columns == m_columns)
            return;
        m_columns = columns;
        for (QPushButton* button : std::as_const(m_order))
            m_grid->removeWidget(button);
        for (int i = 0; i < m_order.size(); ++i)
            m_grid->addWidget(m_order.at(i), i / columns, i % columns);
        for (int column = 0; column < 3; ++column)
            m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    }

    QGridLayout* m_grid;
    QHash<QString, QPushButton*> m_buttons;
    QList<QPushButton*> m_order;
    int m_maxColumns = 3;
    int m_columns = 0;
    QStringList m_shape;
    QString m_active;
};

class PaymentsModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setPayments(const QList<payments::PaymentLine>& payments, bool locked)
    {
        beginResetModel();
        m_payments = payments;
        m_locked = locked;
        endResetModel();
    }
    const QList<payments::PaymentLine>& payments() const { return m_payments; }
    bool isLocked(const payments::PaymentLine& line) const
    {
        return m_locked && (!line.terminalChargeId.isEmpty() || !line.paymentValidationId.isEmpty());
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_payments.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_payments.size())
            return {};
        const payments::PaymentLine& line = m_payments.at(index.row());
        if (role == Qt::DisplayRole)
            return line.methodLabel.isEmpty() ? line.method : line.methodLabel;
        if (role == Qt::ToolTipRole)
            return line.details;
        return {};
    }

private:
    QList<payments::PaymentLine> m_payments;
    bool m_locked = false;
};

class PaymentsDelegate final : public QStyledItemDelegate
{
public:
    PaymentsDelegate(const ui::Theme& theme, PaymentsModel& model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_theme(theme)
        , m_model(model)
    { }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return { option.rect.width(), 42 };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const payments::PaymentLine& line = m_model.payments().at(index.row());
        const auto& colors = m_theme.colors;
        painter->save();
        const bool current = option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, current ? colors.primary.lighter : colors.paper);
        painter->setPen(colors.divider);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        const QRect inner = option.rect.adjusted(8, 3, -8, -3);
        QString label = line.methodLabel.isEmpty() ? line.method : line.methodLabel;
        if (!line.paymentValidationId.isEmpty())
            label += u" ✓"_s;
        if (line.isFx)
            label += u"  IGTF"_s;
        painter->setFont(m_theme.font(ui::TextStyle::Subtitle2));
        painter->setPen(colors.textPrimary);
        painter->drawText(
            QRect(inner.left(), inner.top(), inner.width() - 150, 18), Qt::AlignLeft | Qt::AlignVCenter, label);
        painter->setFont(m_theme.font(ui::TextStyle::Caption));
        painter->setPen(colors.textSecondary);
        painter->drawText(QRect(inner.left(), inner.top() + 18, inner.width() - 150, 16),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter->font()).elidedText(line.details, Qt::ElideRight, inner.width() - 150));
        const std::optional<double> bs = payments::bsFigureOf(line);
        const QString amount = bs && !line.isFx ? formatBs(*bs) : formatUsd(line.amountUSD);
        painter->setFont(m_theme.monoFont(13, QFont::DemiBold));
        painter->setPen(colors.textPrimary);
        painter->drawText(
            QRect(inner.right() - 140, inner.top(), 110, inner.height()), Qt::AlignRight | Qt::AlignVCenter, amount);
        painter->setPen(m_model.isLocked(line) ? colors.textDisabled : colors.error.main);
        painter->drawText(QRect(inner.right() - 24, inner.top(), 24, inner.height()), Qt::AlignCenter,
            m_model.isLocked(line) ? u"🔒"_s : u"✕"_s);
        painter->restore();
    }

private:
    const ui::Theme& m_theme;
    PaymentsModel& m_model;
};

class BasicPaymentsList final : public PaymentsListView
{
public:
    BasicPaymentsList(const ui::Theme& theme, QWidget* parent)
        : PaymentsListView(parent)
    {
        setObjectName(u"paymentsList"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        m_empty = ui::plainLabel(u"Ningún pago registrado"_s);
        m_empty->setObjectName(u"paymentsEmpty"_s);
        ui::setTone(m_empty, u"secondary"_s);
        column->addWidget(m_empty);
        m_model = new PaymentsModel(this);
        m_view = new QListView;
        m_view->setObjectName(u"paymentsView"_s);
        m_view->setModel(m_model);
        m_view->setItemDelegate(new PaymentsDelegate(theme, *m_model, m_view));
        m_view->setFocusPolicy(Qt::TabFocus);
        column->addWidget(m_view);
        m_view->installEventFilter(this);
        connect(m_view, &QListView::clicked, this, [this](const QModelIndex& index) {
            const QRect row = m_view->visualRect(index);
            const QPoint at = m_view->viewport()->mapFromGlobal(QCursor::pos());
            if (at.x() >= row.right() - 32)
                requestRemove(index.row());
        });
        setPayments({}, false, false);
    }

    void setPayments(const QList<payments::PaymentLine>& payments, bool lockTerminalLines, bool) override
    {
        if (payments == m_model->payments() && lockTerminalLines == m_locked && m_shown)
            return;
        m_shown = true;
        m_locked = lockTerminalLines;
        m_model->setPayments(payments, lockTerminalLines);
        m_empty->setVisible(payments.isEmpty());
        m_view->setVisible(!payments.isEmpty());
        m_view->setFixedHeight(std::min<int>(int(payments.size()), 5) * 42 + 2 * m_view->frameWidth());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_view->currentIndex().isValid()) {
                requestRemove(m_view->currentIndex().row());
                return true;
            }
        }
        return PaymentsListView::eventFilter(watched, event);
    }

private:
    void requestRemove(int row)
    {
        if (row < 0 || row >= m_model->payments().size())
            return;
        const auto& line = m_model->payments().at(row);
        if (!m_model->isLocked(line))
            emit removeRequested(line.id);
    }

    PaymentsModel* m_model;
    QListView* m_view;
    QLabel* m_empty;
    bool m_locked = false;
    bool m_shown = false;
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
    if (!kNumber.match(cleaned).hasMatch())
        return std::nullopt;
    const double value = cleaned.toDouble();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

PaymentWidgets basicPaymentWidgets(const ui::Theme& theme)
{
    PaymentWidgets widgets;
    widgets.methodChooser = [](QWidget* parent) { return new BasicMethodGrid(parent); };
    widgets.paymentsList = [&theme](QWidget* parent) { return new BasicPaymentsList(theme, parent); };
    widgets.entryForm = [&theme](const PaymentFormContext& context, QWidget* parent) {
        return new BasicEntryForm(theme, context, parent);
    };
    widgets.amountCheck = basicAmountCheck;
    return widgets;
}

} // namespace talmir::pos::gui
