/*
 * Lays out the offered payment methods as numbered buttons and reports the chosen one through
 * `selected`. setMethods() filters the list and rebuilds the buttons if it changed; clicks and
 * digit keys both set the highlight first and then emit. The position in m_shown gives a button
 * its number and its cell, so label, key and place agree.
 */
#include "payments/gui/payment_method_grid.h"

#include "payments/gui/form_fields.h"
#include "payments/method_digits.h"
#include "ui/plain_text.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Buttons fill row by row: index 4 lands in row 1, column 1.
constexpr int kColumns = 3;

} // namespace

PaymentMethodGrid::PaymentMethodGrid(QWidget* parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
{
    setObjectName(u"paymentMethodGrid"_s);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    setFocusPolicy(Qt::StrongFocus);
    rebuild();
}

// An unchanged list keeps its buttons, and with them the focus, so a caller may pass it on each
// render.
void PaymentMethodGrid::setMethods(const QList<ActivePaymentMethod>& methods, const std::optional<QStringList>& allowed)
{
    const QList<GridMethod> shown = gridMethods(methods, allowed);
    if (shown == m_shown && !m_buttons.isEmpty())
        return;
    m_shown = shown;
    rebuild();
}

void PaymentMethodGrid::rebuild()
{
    // Read before the buttons are deleted, since the focus goes with them; afterwards the first
    // new button takes it.
    const bool hadFocus = isAncestorOf(focusWidget());
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (int i = 0; i < m_shown.size(); ++i) {
        const GridMethod& method = m_shown.at(i);
        // Escaping keeps an "&" in the label from becoming a shortcut marker. The accessible name
        // takes the plain label, without number or escape.
        const QString text = numberedMethodLabel(i, ui::escapeMnemonic(method.label));
        auto* methodButton = button(u"method_"_s + method.code, text, false, this);
        methodButton->setAccessibleName(method.label);
        methodButton->setMinimumHeight(44);
        methodButton->setProperty("methodCode", method.code);
        // The code is captured by value, so it does not depend on m_shown. Highlighting before
        // emitting lets a listener that refuses the method clear it again.
        connect(methodButton, &QPushButton::clicked, this, [this, code = method.code] {
            setSelected(code);
            emit selected(code);
        });
        m_grid->addWidget(methodButton, i / kColumns, i % kColumns);
        m_buttons.append(methodButton);
    }
    // Stretching all columns keeps them even, so a lone button does not fill the row.
    for (int c = 0; c < kColumns; ++c)
        m_grid->setColumnStretch(c, 1);
    // m_selected outlives a rebuild; a code no longer shown simply highlights nothing.
    highlight();
    if (hadFocus && !m_buttons.isEmpty())
        m_buttons.first()->setFocus();
}

void PaymentMethodGrid::highlight()
{
    for (QPushButton* methodButton : m_buttons)
        setContained(methodButton, methodButton->property("methodCode").toString() == m_selected);
}

// Does not emit `selected`, so an owner can set or clear the highlight without opening a method.
void PaymentMethodGrid::setSelected(const QString& code)
{
    if (code == m_selected)
        return;
    m_selected = code;
    highlight();
}

QPushButton* PaymentMethodGrid::buttonFor(const QString& code) const
{
    for (QPushButton* methodButton : m_buttons) {
        if (methodButton->property("methodCode").toString() == code)
            return methodButton;
    }
    return nullptr;
}

bool PaymentMethodGrid::selectNumber(int number)
{
    // With eight methods, 9 and 10 return false and the key goes on to the parent. A grid disabled
    // through its parent refuses too.
    if (number < 1 || number > m_shown.size() || !isEnabled())
        return false;
    const QString code = m_shown.at(number - 1).code;
    setSelected(code);
    emit selected(code);
    return true;
}

void PaymentMethodGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        if (selectNumber(int(methodIndexOfDigit(key - Qt::Key_0)) + 1))
            return event->accept();
    }
    // A push button answers Space by itself but Enter only as a default button, so Enter is turned
    // into a click here.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && qobject_cast<QPushButton*>(focusWidget())
        && isAncestorOf(focusWidget())) {
        static_cast<QPushButton*>(focusWidget())->click();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

} // namespace talmir::payments
