#pragma once

// The cashier's hands on a CheckoutRig's sales screen: products found and taken by keyboard, the customer by
// her document, a payment method's form by its number key, F2 and the document dialog, the dialogs that come
// up over the screen. Header-only, for the e2e tests that drive the screen.

#include "checkout_fixture.h"

#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_panel.h"
#include "pos/pos_reducer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace talmir::test {

inline QWidget* focusedWidget()
{
    return QApplication::focusWidget();
}

inline bool activateWindow(QWidget* window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

inline bool showCheckoutScreen(CheckoutRig& rig)
{
    auto& screen = rig.screen();
    screen.resize(1280, 800);
    screen.show();
    return activateWindow(&screen);
}

// The visible dialog of this class over the screen, once there is one.
template <typename T> T* visibleDialog(CheckoutRig& rig, int timeoutMs = 30'000)
{
    T* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = nullptr;
            for (T* dialog : rig.screen().findChildren<T*>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        timeoutMs);
    if (!shown || !activateWindow(found))
        return nullptr;
    return found;
}

inline bool searchFor(CheckoutRig& rig, const QString& text)
{
    pos::gui::Omnibar* omnibar = rig.screen().omnibar();
    omnibar->focusField();
    if (!omnibar->text().isEmpty())
        QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), text);
    return QTest::qWaitFor([omnibar] { return omnibar->isListOpen(); });
}

inline bool takeProduct(CheckoutRig& rig, const QString& text, const QString& id)
{
    if (!searchFor(rig, text))
        return false;
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
    return QTest::qWaitFor([&] { return pos::findLine(rig.screen().store().state(), id) != nullptr; });
}

inline bool takeCustomer(CheckoutRig& rig)
{
    if (!searchFor(rig, QStringLiteral("v-12.345.678")))
        return false;
    pos::gui::Omnibar* omnibar = rig.screen().omnibar();
    if (!QTest::qWaitFor([omnibar] {
            const auto& results = omnibar->model().results();
            return !results.isEmpty() && results.first().kind == pos::OmnibarResult::Kind::Customer;
        }))
        return false;
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
    return QTest::qWaitFor([&] { return rig.screen().store().state().customer.has_value(); });
}

// Opens the entry of the method numbered `key` from the cart, as the cashier does.
inline QDialog* openMethodEntry(CheckoutRig& rig, Qt::Key key)
{
    auto& screen = rig.screen();
    activateWindow(&screen);
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), key);
    pos::gui::PaymentPanel* panel = screen.payments();
    if (!QTest::qWaitFor([panel] { return panel->entryDialog() && panel->entryDialog()->isVisible(); }))
        return nullptr;
    activateWindow(panel->entryDialog());
    return panel->entryDialog();
}

// Bs cash for what is still due: "2" and Enter on the amount offered.
inline bool payRestInBolivares(CheckoutRig& rig)
{
    QDialog* entry = openMethodEntry(rig, Qt::Key_2);
    if (!entry)
        return false;
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    return QTest::qWaitFor([&] { return rig.screen().store().isPayable(); });
}

inline void pressCheckoutKey(CheckoutRig& rig)
{
    activateWindow(&rig.screen());
    rig.screen().omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_F2);
}

// The document dialog's answer: Enter prints on the first method, or the button named.
inline bool answerDocument(CheckoutRig& rig, const QString& button = {})
{
    auto* dialog = visibleDialog<pos::gui::DocumentChoiceDialog>(rig);
    if (!dialog)
        return false;
    if (button.isEmpty()) {
        QTest::keyClick(focusedWidget(), Qt::Key_Return);
        return true;
    }
    auto* target = dialog->findChild<QPushButton*>(button);
    if (!target)
        return false;
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Space);
    return true;
}

// One column of the first row a query gives, as text.
inline QString firstValue(CheckoutRig& rig, const QString& sql, const QVariantList& args)
{
    const auto rows = rig.temp.db().select(sql, args);
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("v")).toString();
}

} // namespace talmir::test
