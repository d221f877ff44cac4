#pragma once

// The cashier's hands on a PosScreenFixture's sales screen (a CheckoutRig's too): products found and taken by
// keyboard, the customer by her document, a payment method's form by its number key, F2 and the document
// dialog, the dialogs that come up over the screen. Header-only, for the widget and e2e tests that drive the
// screen.

#include "core_await.h"
#include "pos_screen_fixture.h"

#include "documents/quote_to_sale.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_components.h"
#include "pos/gui/payment_panel.h"
#include "pos/payment_panel_rules.h"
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

inline bool showSalesScreen(PosScreenFixture& rig, int width = 1280, int height = 800)
{
    auto& screen = rig.screen();
    screen.resize(width, height);
    screen.show();
    return activateWindow(&screen);
}

// The visible dialog of this class over the screen, once there is one.
template <typename T> T* visibleDialog(PosScreenFixture& rig, int timeoutMs = 30'000)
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

inline bool searchFor(PosScreenFixture& rig, const QString& text)
{
    pos::gui::Omnibar* omnibar = rig.screen().omnibar();
    omnibar->focusField();
    if (!omnibar->text().isEmpty())
        QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), text);
    return QTest::qWaitFor([omnibar] { return omnibar->isListOpen(); });
}

inline bool takeProduct(PosScreenFixture& rig, const QString& text, const QString& id)
{
    if (!searchFor(rig, text))
        return false;
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
    return QTest::qWaitFor([&] { return pos::findLine(rig.screen().store().state(), id) != nullptr; });
}

inline bool takeCustomer(PosScreenFixture& rig)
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
inline QDialog* openMethodEntry(PosScreenFixture& rig, Qt::Key key)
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
inline bool payRestInBolivares(PosScreenFixture& rig)
{
    QDialog* entry = openMethodEntry(rig, Qt::Key_2);
    if (!entry)
        return false;
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    return QTest::qWaitFor([&] { return rig.screen().store().isPayable(); });
}

// What the method's form hands the column when the cashier confirms it (the form of dollar bills with
// their serials, the card form after the terminal approved): the column's own checks decide.
inline bool submitThrough(PosScreenFixture& rig, Qt::Key key, const pos::PaymentSubmission& payment)
{
    QDialog* entry = openMethodEntry(rig, key);
    if (!entry)
        return false;
    auto* form = entry->findChild<pos::gui::PaymentForm*>();
    if (!form)
        return false;
    const qsizetype before = rig.screen().store().state().payments.size();
    emit form->submitted(payment);
    return QTest::qWaitFor([&] { return rig.screen().store().state().payments.size() == before + 1; });
}

// Dollar bills as the bills form hands them to the column.
inline bool payUsdBills(PosScreenFixture& rig, const QList<payments::PaymentBill>& bills)
{
    pos::PaymentSubmission cash;
    cash.method = QStringLiteral("EFECTIVO_USD");
    for (const auto& bill : bills)
        cash.amountUsd += bill.denomination;
    cash.details = QStringLiteral("Billetes");
    cash.extra.bills = bills;
    return submitThrough(rig, Qt::Key_1, cash);
}

inline void pressCheckoutKey(PosScreenFixture& rig)
{
    activateWindow(&rig.screen());
    rig.screen().omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_F2);
}

// The document dialog's answer: Enter prints on the first method, or the button named.
inline bool answerDocument(PosScreenFixture& rig, const QString& button = {})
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
inline QString firstValue(PosScreenFixture& rig, const QString& sql, const QVariantList& args)
{
    const auto rows = rig.temp.db().select(sql, args);
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("v")).toString();
}

// The notices the screen raised, one a line.
inline QString noticesOf(PosScreenFixture& rig)
{
    return rig.noticeTexts().join(QLatin1Char('\n'));
}

// A quote of one Atamel 500 mg at `priceUsd`, loaded into the sale.
inline documents::Quote loadAtamelQuote(
    pos::gui::PosScreen& screen, const QString& id, const QString& number, double priceUsd)
{
    documents::Quote quote;
    quote.id = id;
    quote.quoteNumber = number;
    quote.branchId = kScreenBranch;
    quote.issueDate = QStringLiteral("2026-01-14");
    quote.validUntil = QStringLiteral("2026-01-30");
    quote.exchangeRateUsdBs = 36.5;
    documents::QuoteItem item;
    item.id = QStringLiteral("qi-1");
    item.productId = QStringLiteral("p-atamel");
    item.description = QStringLiteral("Atamel 500 mg");
    item.quantity = 1;
    item.unitPriceUsd = priceUsd;
    item.subtotalUsd = priceUsd;
    quote.items = { item };
    await(screen.quote()->loadQuoteIntoSale(documents::LoadedQuote { quote, std::nullopt }));
    return quote;
}

} // namespace talmir::test
