#include "checkout_fixture.h"
#include "returns_fixtures.h"
#include "screenshots.h"

#include "pos/gui/omnibar.h"
#include "pos/gui/return_dialogs.h"
#include "pos/gui/return_mode_controller.h"
#include "pos/pos_store.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

bool activate(QWidget* window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

template <typename T> T* openDialog(CheckoutRig& rig, int timeoutMs = 30'000)
{
    T* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (T* dialog : rig.screen().findChildren<T*>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        timeoutMs);
    if (!shown || !activate(found))
        return nullptr;
    return found;
}

void typeInOmnibar(CheckoutRig& rig, const QString& text)
{
    Omnibar* omnibar = rig.screen().omnibar();
    omnibar->focusField();
    if (!omnibar->text().isEmpty())
        QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), text);
    QTRY_VERIFY(omnibar->isListOpen());
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
}

int creditNotes(CheckoutRig& rig)
{
    int notes = 0;
    for (const auto& paper : rig.printer.state().printed)
        notes += paper.what == u"nota de credito"_s ? 1 : 0;
    return notes;
}

} // namespace

class TestReturnRoad : public QObject
{
    Q_OBJECT

private slots:
    // "#123" in the omnibar, the supervisor's PIN, one unit back, F2, the reason by keyboard: one credit
    // note, the return on the server, the screen back to selling.
    void returnFromTheOmnibar()
    {
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });

        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        Omnibar* omnibar = screen.omnibar();
        omnibar->focusField();
        QTest::keyClicks(omnibar->field(), u"#123"_s);
        QTRY_VERIFY(omnibar->isListOpen());
        QTest::keyClick(omnibar->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QCOMPARE(rig.supervisor.asked().first().permission, u"pos.return"_s);
        QCOMPARE(screen.store().state().lines.size(), 2);
        QCOMPARE(screen.store().state().returnMode.invoiceId, u"venta-srv-1"_s);
        saveScreenshot(screen, u"return-mode"_s, 1280);
        saveScreenshot(screen, u"return-mode"_s, 1440);

        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        if (!reason) {
            for (const auto& notice : rig.notices.all())
                qWarning() << notice.text;
        }
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);

        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QCOMPARE(creditNotes(rig), 1);
        QCOMPARE(rig.books().returns.size(), 1);
        QCOMPARE(rig.books().returns.first().body.value(u"items"_s).toArray().size(), 1);
        QVERIFY(!screen.store().state().returnMode.active);
        QTest::keyClick(result, Qt::Key_Return);
        QTRY_VERIFY(!result->isVisible());
    }

    // The till stops in the middle of a return: the next start is still in return mode with the units set,
    // and F2 finishes that return. Without the till's copy of the sale it says so and leaves return mode.
    void returnResumesAfterRestart()
    {
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        {
            auto& screen = rig.screen();
            screen.resize(1280, 800);
            screen.show();
            QVERIFY(activate(&screen));
            typeInOmnibar(rig, u"#123"_s);
            QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
            screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        }
        rig.closeScreen();

        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        QVERIFY(screen.store().state().returnMode.active);
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller && controller->loaded());
        QCOMPARE(controller->loaded()->context.ticketId, u"venta-srv-1"_s);
        QCOMPARE(screen.store().state().lines.at(1).quantity, 1.0);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);
        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QCOMPARE(creditNotes(rig), 1);
        QCOMPARE(rig.books().returns.size(), 1);
        const QJsonArray items = rig.books().returns.first().body.value(u"items"_s).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(u"productId"_s).toString(), u"prod-2"_s);
        QTest::keyClick(result, Qt::Key_Return);

        // A return whose sale the till no longer holds cannot be rebuilt.
        screen.store().dispatch(
            act::BeginReturn { LocalInvoice { u"venta-desconocida"_s, {}, { PosLine { .productId = u"prod-2"_s } } } });
        QVERIFY(screen.store().state().returnMode.active);
        rig.closeScreen();
        auto& again = rig.screen();
        QVERIFY(!again.store().state().returnMode.active);
        QVERIFY(rig.noticeTexts().contains(u"La devolución quedó a medias tras reiniciar y no se pudo recuperar. "
                                           "Vuelva a iniciarla desde el número de la factura."_s));
    }

    // Store credit: the voucher the customer takes goes to the receipt printer from its dialog.
    void storeCreditVoucherOnTheReceiptPrinter()
    {
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller);
        payments::PaymentLine credit;
        credit.method = u"CREDITO_FAVOR"_s;
        QList<ReturnLine> back = controller->loaded()->lines;
        back[1].quantity = 1;
        credit.amountUSD = controller->registration().totalToGiveBackUsd(back);
        screen.store().dispatch(act::AddPayment { credit });

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);
        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QTest::keyClick(result, Qt::Key_Return);
        auto* voucher = openDialog<StoreCreditIssuedDialog>(rig);
        QVERIFY(voucher);
        QTest::mouseClick(voucher->findChild<QPushButton*>(u"printButton"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.receipts.size(), 1);
        QCOMPARE(rig.receipts.first().title, u"CREDITO A FAVOR"_s);
        QCOMPARE(rig.receipts.first().rows.first().value, u"María González"_s);
        QTRY_VERIFY(rig.noticeTexts().contains(u"Comprobante enviado a la ticketera."_s));
    }

    // A sale in progress is parked before the return, unless a park by hand would be refused.
    void parkBeforeTheReturn()
    {
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        typeInOmnibar(rig, u"jarabe"_s);
        QTRY_COMPARE(screen.store().state().lines.size(), 1);

        // A change already went out by mobile payment: no park, no PIN, no return.
        screen.store().dispatch(
            act::SetChangeOut { ChangeOutAttempt { u"uuid-1"_s, 50 }, QJsonObject { { u"ok"_s, true } } });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY(!rig.notices.all().isEmpty()
            && rig.notices.all().first().text == u"Ya salió un vuelto por SiTef: cobre la venta como está."_s);
        QVERIFY(rig.supervisor.asked().isEmpty());
        QVERIFY(!screen.store().state().returnMode.active);
        QCOMPARE(screen.store().state().lines.size(), 1);

        screen.store().dispatch(act::SetChangeOut {});
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QCOMPARE(screen.store().state().suspendedTickets.size(), 1);
        QVERIFY(screen.store().state().suspendedTickets.first().docRef.startsWith(u"PARQUEO-AUTO-"_s));
    }
};

QTEST_MAIN(TestReturnRoad)
#include "test_return_road.moc"
