/*
 * Tests the widgets of a return through the keyboard and the text of their named children: the
 * reason dialog, the result, the store credit and the list of card refunds. Each test fills a
 * plain struct, hands it to the widget, waits until its window is active and then sends keys,
 * because focus is part of what is checked. ReturnReasonDialog is read back through reason() once
 * accepted, while one CardRefundList is refreshed again and again through setCharges().
 */
#include "screenshots.h"

#include "core/display_settings.h"
#include "pos/gui/card_refund_list.h"
#include "pos/gui/return_dialogs.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace Qt::StringLiterals;

namespace {

// Searches the whole subtree, as findChild() does by default, and ends the process through
// qFatal() when name or type does not match. Callers can use the pointer without a check.
template <typename T> T* child(QWidget* parent, const char* name)
{
    auto* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

ReturnReasonRequest request()
{
    ReturnReasonRequest r;
    r.invoiceNumber = u"00000456"_s;
    r.invoiceDateIso = u"2026-01-15"_s;
    r.provisionalNumber = u"TA1-77"_s;
    // Blanks round a name, a repeat once trimmed and an empty name: the caption expected in
    // reasonByKeyboard() has just "Acetaminofén 500 mg, Amoxicilina 250 mg", so four entries must
    // come out as two, in order of first appearance.
    r.productNames = { u" Acetaminofén 500 mg "_s, u"Amoxicilina 250 mg"_s, u"Acetaminofén 500 mg"_s, u""_s };
    return r;
}

} // namespace

class TestReturnDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    // Driven by the keyboard: the goods question first, then the reason; the return template follows the
    // answer; confirm waits for both.
    void reasonByKeyboard()
    {
        ReturnReasonDialog dialog(request(), m_theme);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* confirm = child<QPushButton>(&dialog, "confirmButton");
        auto* reasons = child<QComboBox>(&dialog, "reasonBox");
        // Focus on the radio button must not count as an answer: confirm is still disabled further
        // down, when the reason alone is complete.
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "backOnSaleButton"));
        QVERIFY(!confirm->isEnabled());

        // The template first: complete, yet confirm waits for the goods question.
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QCOMPARE(reasons->currentData().toString(), u"devolucion"_s);
        const QString backText = child<QLabel>(&dialog, "reasonCaption")->text();
        // The caption comes from request(): the invoice number keeps its leading zeros and the ISO
        // date 2026-01-15 reads 15/01/2026.
        QCOMPARE(backText,
            u"Devolución de mercancía Acetaminofén 500 mg, Amoxicilina 250 mg, asociada a la Factura N° 00000456 de "
            "fecha 15/01/2026."_s);
        QVERIFY(!confirm->isEnabled());
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());

        // Set aside: the bad-condition text replaces the untouched template.
        auto* aside = child<QRadioButton>(&dialog, "setAsideButton");
        aside->setFocus();
        QTest::keyClick(aside, Qt::Key_Space);
        QVERIFY(aside->isChecked());
        QVERIFY(child<QLabel>(&dialog, "reasonCaption")->text() != backText);
        QVERIFY(confirm->isEnabled());

        // A template with blanks opens the field; confirm waits until they are filled.
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QCOMPARE(reasons->currentData().toString(), u"descuento"_s);
        auto* field = child<QPlainTextEdit>(&dialog, "reasonField");
        QVERIFY(field->isVisible());
        QCOMPARE(child<QLabel>(&dialog, "reasonFieldLabel")->text(), u"Complete los datos [entre corchetes]"_s);
        QVERIFY(!confirm->isEnabled());
        test::shootDialog(&dialog, m_theme, u"return-reason"_s, 1280, 800);
        test::shootDialog(&dialog, m_theme, u"return-reason"_s, 1440, 900);
        field->setFocus();
        // Ctrl+A selects the whole template, so the typed sentence replaces it, brackets included,
        // and confirm has nothing left to wait for.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, u"Descuento comercial del 10% sobre la factura."_s);
        QVERIFY(confirm->isEnabled());
        // Enter in the text is a new line; Ctrl+Enter confirms.
        QTest::keyClick(field, Qt::Key_Backspace);
        // The Backspace has just taken off the final period. The text read back below ends in
        // "factura", which shows that the edit counted and that Ctrl+Enter added no line break.
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.reason().text, u"Descuento comercial del 10% sobre la factura"_s);
        QVERIFY(!dialog.reason().restock);
    }

    void resultAndVoucher()
    {
        ReturnResult result;
        result.affectedInvoiceNumber = u"00000456"_s;
        result.igtfBs = 10.08;
        result.goodsBs = 600;
        result.refundLabels = { u"Efectivo USD"_s, u"Pago Móvil"_s, u"Crédito a favor"_s };
        result.noteNumber = u"12"_s;
        result.returnNumber = u"88"_s;
        result.totalBs = 610.08;
        result.totalUsd = 15.25;
        result.units = 2;
        result.restock = true;
        ReturnResultDialog done(result, m_theme);
        done.show();
        QVERIFY(QTest::qWaitForWindowActive(&done));
        QCOMPARE(child<QLabel>(&done, "resultCaption")->text(), u"Devolución #88 · 2 unidades"_s);
        QCOMPARE(child<QLabel>(&done, "noteChip")->text(), u"Nota de crédito N° 12"_s);
        QCOMPARE(child<QLabel>(&done, "refundMethods")->text(),
            u"Reintegrado con: Efectivo USD · Pago Móvil · Crédito a favor"_s);
        test::shootDialog(&done, m_theme, u"return-result"_s, 1280, 800);
        test::shootDialog(&done, m_theme, u"return-result"_s, 1440, 900);
        // The key goes to whatever has the focus after opening, so the initial focus must sit
        // where Enter accepts.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(done.result(), int(QDialog::Accepted));

        StoreCreditVoucher voucher;
        voucher.vouchers = { { u"SC-7781"_s, 5 } };
        voucher.customerName = u"María González"_s;
        voucher.customerDocument = u"V-12345678"_s;
        voucher.amountUsd = 5;
        StoreCreditIssuedDialog credit(voucher, m_theme);
        credit.show();
        QVERIFY(QTest::qWaitForWindowActive(&credit));
        QCOMPARE(child<QLabel>(&credit, "voucherCode")->text(), u"SC-7781"_s);
        QCOMPARE(child<QLabel>(&credit, "creditCustomer")->text(), u"Acreditado a: María González · V-12345678"_s);
        int saves = 0;
        connect(&credit, &StoreCreditIssuedDialog::savePdfRequested, this, [&] { ++saves; });
        QTest::keyClick(child<QPushButton>(&credit, "pdfButton"), Qt::Key_Space);
        QCOMPARE(saves, 1);
        credit.setSaving(true);
        QCOMPARE(child<QPushButton>(&credit, "pdfButton")->text(), u"Generando…"_s);
        credit.setSaving(false);
        test::shootDialog(&credit, m_theme, u"store-credit-issued"_s, 1280, 800);
        test::shootDialog(&credit, m_theme, u"store-credit-issued"_s, 1440, 900);
        QTest::keyClick(&credit, Qt::Key_Return);
        QCOMPARE(credit.result(), int(QDialog::Accepted));
    }

    // The card charges of a return refresh in place: the button the cashier is on keeps the focus while
    // others come, go or wait; a charge that can no longer be voided says why; Space asks for the void.
    void cardRefundsKeepTheirBoxes()
    {
        const auto charge = [](const QString& id, double bs, const QString& reference) {
            ReturnCardCharge c;
            c.id = id;
            c.amountBs = bs;
            c.reference = reference;
            c.batch = u"000015"_s;
            c.cardBrand = u"VISA"_s;
            c.cardLast4 = u"1111"_s;
            return c;
        };
        const ReturnCardCharge a = charge(u"a"_s, 100, u"111"_s), b = charge(u"b"_s, 200, u"222"_s);
        const ReturnCardCharge c = charge(u"c"_s, 50, {});
        // With Bs 400 left to give back, a (Bs 100) and b (Bs 200) both fit. c would fit too with
        // its Bs 50, but it has no reference, so its box gives a reason instead of a button.
        const double rate = 40, pending = 10; // $10 to give back: Bs 400
        CardRefundList list(m_theme);
        // Checks the model's signals against its contents as it changes and reports a mismatch as
        // a test failure; it is attached before the first setCharges() to see every change.
        QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
        QSignalSpy voids(&list, &CardRefundList::voidRequested);
        list.resize(420, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        list.setCharges({ a, b }, pending, rate, {});
        QCOMPARE(list.voidButtons().size(), 2);
        // A QPointer turns null when the button is destroyed, so it tells below whether the
        // refresh kept this very button.
        QPointer<QPushButton> onB = list.voidButtons().at(1);
        onB->setFocus();

        list.setCharges({ c, a, b }, pending, rate, { u"a"_s });
        QCOMPARE(list.findChildren<QFrame*>(u"cardRefundBox"_s).size(), 3);
        QCOMPARE(QApplication::focusWidget(), onB.data());
        QCOMPARE(list.findChildren<QLabel*>(u"cardVoidReason"_s).first()->isVisibleTo(&list), true);
        QCOMPARE(list.voidButtons().size(), 2);
        // The first button is a's, because c ahead of it has none. It stays in place but disabled
        // while a is among the ids passed last.
        QVERIFY(!list.voidButtons().first()->isEnabled());
        QVERIFY(list.view()->height() > 3 * 60);

        QTest::keyClick(onB, Qt::Key_Space);
        QCOMPARE(voids.size(), 1);
        QCOMPARE(voids.first().first().toString(), u"b"_s);

        // b leaves (voided): the focus goes to the first button that can still be pressed.
        list.setCharges({ c, a }, pending - 5, rate, {});
        // b's Bs 200 are $5 at a rate of 40, hence pending - 5. The button may go only once events
        // are processed, so its end is awaited before the focus is read.
        QTRY_VERIFY(!onB);
        QCOMPARE(QApplication::focusWidget(), list.voidButtons().first());
        QCOMPARE(list.voidButtons().first()->property("chargeId").toString(), u"a"_s);
        // Now a gives back more than is left: its box says so instead of offering the void.
        list.setCharges({ c, a }, 1, rate, {});
        // $1 is Bs 40 at this rate, less than a's Bs 100, so a loses its button; c never had one.
        QVERIFY(list.voidButtons().isEmpty());
        // No refresh so far may have reset the model, because a reset does not tell the view which
        // rows stayed, came or went.
        QCOMPARE(resets.size(), 0);
        list.setCharges({}, 0, rate, {});
        QVERIFY(list.isHidden());
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

// QTEST_MAIN creates the QApplication before the test object, so the theme member is built with
// the application in place.
QTEST_MAIN(TestReturnDialogs)
#include "test_return_dialogs.moc"
