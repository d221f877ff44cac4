// The keyboard of the screen and the cart cursor: F2, F4, F8, the arrows and the line keys.

#include "pos/gui/pos_screen.h"

#include "pos/cart_line_figures.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/return_mode_controller.h"
#include "ui/barcode_scanner.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

bool isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

QCoro::Task<> PosScreen::runRemoveLine(QString productId, int row)
{
    const auto watch = m_liveness.watch();
    const bool removed = co_await m_entry->removeLine(productId);
    if (watch.ended())
        co_return;
    if (!removed) {
        backToOmnibar();
        co_return;
    }
    const int count = int(m_store->state().lines.size());
    if (row >= 0 && count > 0)
        setCursor(std::max(0, std::min(row, count - 1)));
    else
        dropCursor(true);
}

void PosScreen::setCursor(int row, bool focusCart)
{
    m_cursor = row;
    m_cart->setCursor(row);
    if (focusCart && row >= 0)
        m_cart->view()->setFocus(Qt::OtherFocusReason);
}

void PosScreen::followFocus(QWidget* old, QWidget* now)
{
    if (!now || !isVisible() || now->window() != window())
        return;
    // The search box takes what is typed: a line chosen before must not catch its "-" or its Enter.
    if (now == m_omnibar->field()) {
        if (m_cursor >= 0) {
            m_cursor = -1;
            m_cart->setCursor(-1);
        }
        return;
    }
    // Back from a dialog or another window onto something outside the sales screen (a header button):
    // the cashier's next scan or search goes to the search box.
    const bool cameBack = !old || old->window() != window();
    if (cameBack && !isAncestorOf(now) && !m_store->state().returnMode.active) {
        QMetaObject::invokeMethod(
            this, [this] { backToOmnibar(); }, Qt::QueuedConnection);
    }
}

void PosScreen::dropCursor(bool focusOmnibar)
{
    m_cursor = -1;
    m_cart->setCursor(-1);
    if (focusOmnibar)
        m_omnibar->focusField();
}

bool PosScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isVisible())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    // The first delivery of a key to this window only, never while one of its dialogs has it.
    if (!widget || (focus ? widget != focus : !widget->isWindow()) || widget->window() != window())
        return false;
    return handleKey(static_cast<QKeyEvent*>(event));
}

bool PosScreen::handleKey(QKeyEvent* key)
{
    const PosState& state = m_store->state();
    const bool returnMode = state.returnMode.active;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_F2:
        if (returnMode)
            m_returnMode->checkout();
        else
            startCheckout();
        return true;
    case Qt::Key_F4:
        if (!returnMode)
            dropCursor(true);
        return true;
    case Qt::Key_F8:
        if (returnMode)
            return false;
        if (modifiers & Qt::ShiftModifier)
            openParkedSales();
        else
            handlePark();
        return true;
    default:
        break;
    }

    // The cart cursor.
    if (returnMode || m_entry->checkoutRunning())
        return false;
    QWidget* focus = QApplication::focusWidget();
    const bool inOmnibar = focus == m_omnibar->field();
    if (isTextInput(focus) && !inOmnibar)
        return false;
    // Keys typed in the search box never reach a line chosen earlier.
    if (inOmnibar && m_cursor >= 0)
        dropCursor(false);
    if (inOmnibar && !m_omnibar->text().isEmpty())
        return false;
    const int count = int(state.lines.size());
    if (count == 0) {
        m_cursor = -1;
        return false;
    }
    const int target = m_cursor >= 0 ? m_cursor : count - 1;
    const QString productId = state.lines.at(std::min(target, count - 1)).productId;
    const QString text = key->text();
    switch (key->key()) {
    case Qt::Key_Down:
        setCursor(m_cursor < 0 ? 0 : std::min(m_cursor + 1, count - 1));
        return true;
    case Qt::Key_Up:
        if (m_cursor < 0)
            setCursor(count - 1);
        else if (m_cursor == 0)
            dropCursor(true);
        else
            setCursor(m_cursor - 1);
        return true;
    case Qt::Key_Escape:
        if (m_cursor < 0)
            return false;
        dropCursor(true);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (m_cursor < 0)
            return false;
        runRemoveLine(productId, std::min(m_cursor, count - 2));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The Enter that ends a scan is the scanner's.
        if (m_cursor < 0 || (m_scanner && m_scanner->holdsScan()))
            return false;
        // A line that must be scanned is not typed: its quantity can only be forced, behind the PIN.
        if (isScanLocked(state.lines.at(m_cursor), returnMode))
            m_entry->forceQuantity(productId);
        else
            m_cart->editQuantity(m_cursor);
        return true;
    default:
        break;
    }
    if (text == u"%" && m_cursor >= 0) {
        m_entry->requestDiscount(productId);
        return true;
    }
    if (text == u"+" || text == u"=") {
        m_entry->increment(productId);
        return true;
    }
    if (text == u"-" || text == u"_") {
        m_entry->decrement(productId);
        return true;
    }
    return false;
}

} // namespace talmir::pos::gui
