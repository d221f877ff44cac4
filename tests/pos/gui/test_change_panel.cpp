/*
 * Drives a ChangePanel mostly by keyboard and checks what it shows and which change plan results.
 * PanelFixture plays the sales screen: the panel's signals alter the composer or restMethod,
 * update() computes a new plan, and setComposer hands it back to the panel. Tests find widgets by
 * object name and read the plan from the composer. A test that edits the composer itself has to
 * call update() before the panel shows it.
 */
#include "screenshots.h"

#include "pos/gui/change_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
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

// What the sales screen does with the panel's choices: a new plan for every one.
struct PanelFixture
{
    // By default $12,40 is owed and the drawer holds three bills of 5 and four of 1, $19 in all.
    // No bills are chosen yet.
    PanelFixture(double changeUsd = 12.40, QMap<int, int> stock = { { 5, 3 }, { 1, 4 } })
        : change(changeUsd)
    {
        composer.usdStock = std::move(stock);
        // The dollar balance is set apart from the bill stock, so a test can make the two
        // disagree.
        composer.availableUsd = 40;
        composer.availableBs = 1'000;
        auto* row = new QHBoxLayout(&window);
        row->addStretch(1);
        panel = new ChangePanel(&window);
        panel->setFixedWidth(560);
        row->addWidget(panel, 0, Qt::AlignTop);
        row->addStretch(1);
        QObject::connect(panel, &ChangePanel::usdBillsChosen, [this](const QMap<int, int>& bills) {
            composer.usdBills = bills;
            update();
        });
        QObject::connect(panel, &ChangePanel::restMethodChosen, [this](const QString& method) {
            restMethod = method;
            update();
        });
        QObject::connect(panel, &ChangePanel::restReferenceEdited, [this](const QString& reference) {
            composer.restReference = reference;
            update();
        });
        // The panel gets its first plan before it is shown.
        update();
        window.show();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active, and press() steers by it.
        QApplication::setActiveWindow(&window);
    }

    void update()
    {
        // The rate is 36.5 and the cash part in Bs is rounded down to a multiple of 5 in the
        // store's favour. With two bills of 5 chosen, 12.40 - 10 leaves 2.40, which is Bs. 87,60
        // and is handed over as 85,00.
        composer.plan
            = computeChangeBreakdown(change, 36.5, { u"store"_s, 5 }, billsValue(composer.usdBills), restMethod);
        panel->setComposer(composer);
    }

    // Aborts the run when the name or type does not match, so the callers can use the result
    // without a null check.
    template <typename T> T* child(const QString& name)
    {
        auto* found = panel->findChild<T*>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }

    QString text(const QString& name) { return child<QLabel>(name)->text(); }
    // Asks about visibility relative to the panel, so the answer does not depend on whether the
    // window itself is on screen.
    bool shown(const QString& name) { return child<QWidget>(name)->isVisibleTo(panel); }

    // Presses the button from the keyboard: Tab until it has the focus, then Space.
    void press(const QString& name, bool click = true)
    {
        // At most 40 Tabs, so a button that cannot take the focus, for example a disabled one,
        // ends in a failed comparison and not in an endless loop. A failed QCOMPARE returns from
        // this helper only. With click false the focus just moves there.
        auto* button = child<QAbstractButton>(name);
        for (int i = 0; i < 40 && QApplication::focusWidget() != button; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
        if (click)
            QTest::keyClick(button, Qt::Key_Space);
    }

    // Chooses a rest method as a cashier does: Tab to the chosen one, then the arrows.
    void chooseRest(const QString& method, const QList<Qt::Key>& arrows)
    {
        // The chosen method's button is where Tab enters the group; each arrow then goes to the
        // widget that has the focus at that moment, as the focus moves along.
        press(u"changeRest_"_s + composer.plan.restMethod, false);
        for (const Qt::Key arrow : arrows)
            QTest::keyClick(QApplication::focusWidget(), arrow);
        QVERIFY(child<QRadioButton>(u"changeRest_"_s + method)->isChecked());
    }

    QWidget window;
    ChangePanel* panel = nullptr;
    ChangeComposer composer;
    double change;
    // Kept outside composer.plan because update() replaces the whole plan, and this is the input
    // for the next one.
    QString restMethod = kRestEfectivoBs;
};

} // namespace

class TestChangePanel : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests, so the look is in place before any panel is built.
    void initTestCase() { useTillLook(); }

    void billsFromTheDrawer()
    {
        PanelFixture f;
        QCOMPARE(f.text(u"changeOwedBs"_s), u"Bs. 452,60"_s);
        QCOMPARE(f.panel->maximumInBills(), 12); // 5 + 5 + 1 + 1
        QVERIFY(f.shown(u"changeBill1"_s) && f.shown(u"changeBill5"_s) && f.shown(u"changeBill10"_s));
        // 20 is more than the whole change, so it is not offered. 10 would fit but is out of
        // stock, so it is shown disabled with the reason.
        QVERIFY(!f.shown(u"changeBill20"_s));
        QVERIFY(!f.child<QPushButton>(u"changeBill10"_s)->isEnabled()); // no bill of 10 in the drawer
        QCOMPARE(f.child<QPushButton>(u"changeBill10"_s)->toolTip(), u"No quedan billetes de $10 en la caja"_s);
        // 12.40 x 36.5 = 452.60, rounded down to 450.00; the 2.60 left over is the rounding line.
        QCOMPARE(f.text(u"changeSummary"_s), u"Entregar: Bs. 450,00 en Bs"_s);
        QCOMPARE(f.text(u"changeRounding"_s), u"Redondeo: Bs. 2,60 a favor de la tienda"_s);

        f.press(u"changeBill5"_s);
        f.press(u"changeBill5"_s);
        QCOMPARE(f.composer.plan.usdGiven, 10);
        QVERIFY(!f.child<QPushButton>(u"changeBill5"_s)->isEnabled()); // a third would pass the 12
        // After $10 there are 2 left up to the maximum of 12, which still leaves room for bills of
        // 1.
        QVERIFY(f.child<QPushButton>(u"changeBill1"_s)->isEnabled());
        QCOMPARE(f.text(u"changeRestLabel"_s), u"El resto ($2,40) en:"_s);
        QCOMPARE(f.text(u"changeSummary"_s), u"Entregar: $10,00 en efectivo + Bs. 85,00 en Bs"_s);

        f.press(u"changeBillsMax"_s);
        QCOMPARE(f.composer.plan.usdGiven, 12);
        // With the maximum reached there is nothing more for this button to add.
        QVERIFY(!f.shown(u"changeBillsMax"_s));
        f.press(u"changeBillsNone"_s);
        QCOMPARE(f.composer.plan.usdGiven, 0);
        QCOMPARE(f.child<QPushButton>(u"changeBillsNone"_s)->property("variant").toString(), u"contained"_s);
    }

    void restByTransferNeedsItsReference()
    {
        PanelFixture f;
        // One Down from the initial cash in Bs lands on the transfer.
        f.chooseRest(kRestTransferencia, { Qt::Key_Down });
        QCOMPARE(f.composer.plan.restMethod, kRestTransferencia);
        QVERIFY(f.shown(u"changeRestReference"_s));
        QVERIFY(!isChangeReady(f.composer));
        QCOMPARE(f.text(u"changeInfoReference"_s), u"Cargue la referencia de la transferencia."_s);
        QCOMPARE(f.text(u"changeSummary"_s), u"Entregar: Bs. 452,60 por Transferencia"_s);
        QVERIFY(!f.shown(u"changeRounding"_s)); // electronic change is exact

        auto* reference = f.child<QLineEdit>(u"changeRestReference"_s);
        reference->setFocus();
        // The reference is text: its leading zeros must survive the way to the composer and back
        // through setComposer.
        QTest::keyClicks(reference, u"00123456"_s);
        QCOMPARE(f.composer.restReference, u"00123456"_s);
        QVERIFY(isChangeReady(f.composer));
        QVERIFY(!f.shown(u"changeInfoReference"_s));

        // Store credit needs a registered customer: its choice stays off without one.
        QVERIFY(!f.child<QRadioButton>(u"changeRest_CREDITO_FAVOR"_s)->isEnabled());
        // Once methods are listed here, one that is not among them is hidden, not just disabled.
        f.composer.metodosActivos = { u"EFECTIVO_USD"_s, u"TRANSFERENCIA"_s };
        f.update();
        QVERIFY(!f.shown(u"changeRest_PAGO_MOVIL"_s));
        QVERIFY(f.shown(u"changeRest_TRANSFERENCIA"_s));
    }

    void warnsWhenTheDrawerIsShort()
    {
        // 30 x 36.5 = 1095, already a multiple of 5, so rounding takes nothing off. Against the
        // 100 set below, the drawer is short of bolívares.
        PanelFixture f(30.0, {});
        f.composer.availableBs = 100;
        f.update();
        QVERIFY(!f.shown(u"changeBills"_s)); // no dollar bills at all
        QVERIFY(f.text(u"changeWarningBs"_s)
                    .startsWith(u"El sistema tiene Bs. 100,00 y usted va a entregar Bs. 1.095,00."_s));
        QVERIFY(
            f.text(u"changeWarningBs"_s).endsWith(u"la alternativa es Pago Móvil, transferencia o crédito a favor."_s));

        // The one bill of 20 is in stock, but the dollar balance is only 10, so the warning comes
        // from the balance and not from the count of bills.
        f.composer.usdStock = { { 20, 1 } };
        f.composer.usdBills = { { 20, 1 } };
        f.composer.availableUsd = 10;
        f.update();
        QCOMPARE(f.text(u"changeWarningUsd"_s), u"No hay tantos dólares en caja (disponible $10,00)."_s);
        QVERIFY(!isChangeReady(f.composer));
    }

    void pictures()
    {
        PanelFixture f;
        // Two bills of 5 leave Bs. 85,00 to hand over against 60 available, so the picture
        // includes the shortage in bolívares.
        f.composer.usdBills = { { 5, 2 } };
        f.composer.availableBs = 60;
        f.update();
        for (const int width : { 1280, 1440 })
            QVERIFY(!saveScreenshot(f.window, u"change-panel"_s, width, 480).isEmpty());
    }
};

QTEST_MAIN(TestChangePanel)
#include "test_change_panel.moc"
