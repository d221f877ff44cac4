/*
 * Runs the payment forms against a simulated server, from typed fields to the submitted line, and
 * compares the result with what the server's payment desk recorded. PanelFixture wires storage,
 * journal, refund services and callbacks around one PaymentMethodPanel. A test hands it a state
 * with a method and an amount, waits for the connection chip where the server matters, types, and
 * reads the payments in lines. State goes in through setState and payments come back by callback.
 * VueltoPagoMovilForm is driven on its own, without a server, and answers with signals.
 */
#include "backend_fixture.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "payments/gui/mobile_payment_refund_form.h"
#include "payments/gui/mobile_payment_validation_form.h"
#include "payments/gui/payment_method_panel.h"
#include "payments/gui/transfer_forms.h"
#include "payments/gui/vuelto_pago_movil_form.h"
#include "payments/transcribed_vouchers.h"
#include "platform/clock.h"
#include "sim/backend/payment_desk.h"
#include "ui/notice_box.h"
#include "ui/row_widget_view.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Refunds are posted here; the tests count these requests and read their headers.
const QString kVueltos = u"/api/v1/payment-validations/vueltos"_s;

// The picture's window as tall as its wrapped texts need at its width (a window's own adjustSize asks its
// layout for the height of its preferred width, not of the width it has).
void fitHeight(QWidget& window)
{
    // Pending layout work is done first so the height is computed from settled widgets, and again
    // afterwards so the new size has taken effect before a picture is taken. The window needs a
    // layout whose height depends on its width, or heightForWidth() gives -1.
    QCoreApplication::processEvents();
    window.setFixedHeight(window.heightForWidth(window.width()));
    QCoreApplication::processEvents();
}

// The notice box of a form by its part.
QFrame* noticePart(QWidget* parent, const QString& part)
{
    // The boxes share one object name, so the "part" property tells them apart. A form without
    // that part gives null.
    for (QFrame* box : parent->findChildren<QFrame*>(u"notice"_s)) {
        if (box->property("part").toString() == part)
            return box;
    }
    return nullptr;
}

// A missing box and a hidden one both give an empty string. isHidden() looks at the box's own
// state, so a box whose parent is not on screen still gives its text.
QString noticeOf(QWidget* parent, const QString& part)
{
    QFrame* box = noticePart(parent, part);
    return box && !box->isHidden() ? talmir::ui::noticeText(box)->text() : QString();
}

// The per-method panel in a window of its own, over the simulated server with this till paired.
struct PanelFixture
{
    // Pairs the till first, then builds storage, journal and refund services, each on the one
    // before, and the panel last. An empty services list gives a panel without the provider's
    // mobile payment functions.
    explicit PanelFixture(const QStringList& services = { u"validar_pago_movil"_s, u"vuelto_pago_movil"_s })
        : service(backend.client, 3s)
    {
        backend.pair();
        carlos = backend.server.tenant().userByName(u"carlos.rodriguez"_s)->id;
        storage = std::make_unique<LocalStorage>(backend.dir.filePath(u"till.json"_s));
        journal = std::make_unique<ChangeAttemptJournal>(storage.get());
        // Ids are predictable and come from one counter shared with newUuid below: if a refund
        // takes intento-1, the next validation gets val-2.
        refunds = std::make_unique<MobileChangeServices>(MobileChangeServices { service, *journal, clock, notices,
            supervisor.prompt(), [] { return u"cajero-7"_s; }, [this] { return u"intento-%1"_s.arg(++uuids); } });
        PaymentPanelSetup setup;
        setup.services.proveedor = PaymentProvider { u"sitef"_s, u"SiTef"_s };
        setup.services.servicios = services;
        setup.validation = &service;
        setup.refunds = refunds.get();
        setup.storage = storage.get();
        setup.notices = &notices;
        setup.cajeroId = [] { return u"cajero-7"_s; };
        setup.newUuid = [this] { return u"val-%1"_s.arg(++uuids); };
        window.resize(680, 760);
        panel = new PaymentMethodPanel(test::useTillLook(), setup, &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 20, 24, 20);
        column->addWidget(panel);
        window.setMinimumWidth(640);
        // The first callback records the submitted payment and answers with takes, which tells the
        // panel whether the payment was accepted. The other two are left empty here; a test that
        // needs one sets the callbacks again.
        panel->setCallbacks({ [this](const PaymentSubmission& line) {
                                 lines << line;
                                 return takes;
                             },
            {}, {} });
        window.show();
        window.activateWindow();
        // Without an active window there is no focus widget, and tests that read focus() would get
        // null, so Qt is told directly when the window system does not activate the window.
        if (!QTest::qWaitForWindowActive(&window) || QApplication::activeWindow() != &window)
            QApplication::setActiveWindow(&window);
    }

    // Takes the debt in bolívares and derives the dollars at a fixed 36.5, so 100 Bs become about
    // $2.74. The session is the fixed session-a, which the remembered batch number has to match.
    void show(const QString& method, double dueBs, bool refund = false, QList<ActivePaymentMethod> terminals = {})
    {
        PaymentPanelState state;
        state.method = method;
        state.posTerminals = terminals;
        state.money = { dueBs / 36.5, dueBs, 36.5, std::nullopt, refund };
        state.customer = { u"c-1"_s, u"V-12.345.678"_s, u"Ana Pérez"_s };
        state.cashSessionId = u"session-a"_s;
        panel->setState(state);
    }

    // Gives null when the panel has no such widget at the moment; forms come and go with the
    // state, so look a widget up again after show().
    template <typename T> T* child(const QString& name) { return panel->findChild<T*>(name); }
    QWidget* focus() const { return QApplication::focusWidget(); }
    // Replaces what the field holds with real key presses, so the field's own filtering applies:
    // letters typed into a reference are dropped, which setText() would not show.
    void typeInto(const QString& name, const QString& text)
    {
        auto* field = child<QLineEdit>(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    void enterIn(const QString& name) { QTest::keyClick(child<QLineEdit>(name), Qt::Key_Return); }
    sim::PaymentDesk& desk() { return sim::paymentDesk(backend.server.tenant()); }

    // Fixes the window's height as a side effect, and the height stays fixed for the rest of the
    // test.
    void shoot(const QString& name)
    {
        fitHeight(window);
        test::loadTillFonts();
        for (const int width : { 1280, 1440 })
            test::shootDialog(&window, test::useTillLook(), name, width, 800, test::DialogBackdrop::inkDimmed());
    }

    // Members are destroyed in reverse, so the window and its panel go before the services, the
    // journal and the storage the setup points to.
    test::BackendFixture backend;
    PaymentValidationService service;
    ManualClock clock;
    Notices notices { clock };
    test::ScriptedSupervisor supervisor;
    QString carlos;
    int uuids = 0;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<ChangeAttemptJournal> journal;
    std::unique_ptr<MobileChangeServices> refunds;
    QWidget window;
    PaymentMethodPanel* panel = nullptr;
    QList<PaymentSubmission> lines;
    bool takes = true;
};

} // namespace

// The mobile-payment forms driven with the keyboard against the simulated server.
class TestPaymentForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    // Walks the path where the bank confirms the payment: the button stays off until reference and
    // phone are complete, and Enter in the phone field sends. The line carries the id the payment
    // desk gave its record, which ties the two together.
    void mobilePaymentValidatedWithTheBank()
    {
        PanelFixture p;
        p.show(u"PAGO_MOVIL"_s, 120);
        auto* chip = p.child<QLabel>(u"connectionChip"_s);
        // The chip changes once the server has answered, so the test waits here before it types.
        QTRY_COMPARE(chip->text(), u"Conectado"_s);
        QCOMPARE(p.focus()->objectName(), u"vAmountField"_s);
        QCOMPARE(p.child<QLineEdit>(u"vAmountField"_s)->text(), u"120,00"_s);

        // The letters go but the leading zeros stay: a reference is text, and read as a number it
        // would lose them.
        p.typeInto(u"vReferenceField"_s, u"00ab123456"_s);
        QCOMPARE(p.child<QLineEdit>(u"vReferenceField"_s)->text(), u"00123456"_s);
        QCOMPARE(p.child<QLabel>(u"validateHint"_s)->text(),
            u"Para validar: El teléfono de quien pagó son 11 dígitos: 04…"_s);
        QVERIFY(!p.child<QPushButton>(u"validateButton"_s)->isEnabled());
        p.typeInto(u"vPhoneField"_s, u"04141234567"_s);
        QVERIFY(p.child<QLabel>(u"validateHint"_s)->isHidden());
        QVERIFY(p.child<QPushButton>(u"validateButton"_s)->isEnabled());
        p.shoot(u"mobile-payment-validation"_s);
        p.enterIn(u"vPhoneField"_s);
        QTRY_COMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().extra.paymentValidationId, p.desk().validations.first().id);
        QCOMPARE(p.lines.first().details, u"Bs. 120,00 | Ref: 00123456 | Validado con SiTef"_s);
        // The reference is cleared after use, ready for the next payment.
        QCOMPARE(p.child<QLineEdit>(u"vReferenceField"_s)->text(), QString());
        QCOMPARE(p.notices.all().first().text, u"Pago confirmado por el banco: Bs. 120,00, ref. 00123456."_s);
    }

    // The validated payments nobody used are a list that refreshes in place: when the sale takes one of
    // them, its row goes and the cashier stays on the other's "Usar"; Space there uses that one.
    void unusedPaymentsRefreshInPlace()
    {
        PanelFixture p;
        const sim::DemoTerminal& terminal = *p.backend.server.tenant().terminalByCode(u"CAJA-01"_s);
        // Both payments are put on the desk before the panel is shown, under this till's terminal
        // id, so that the panel finds them when it asks the server.
        for (const auto& [id, reference] : { std::pair { u"pv-1"_s, u"11112222"_s }, { u"pv-2"_s, u"33334444"_s } }) {
            sim::PaymentDesk::Validation v;
            v.id = id;
            v.terminalId = terminal.id;
            v.tipo = u"pago_movil"_s;
            v.referencia = reference;
            // The bank's reference is the same number padded to 12 digits: 11112222 becomes
            // 000011112222.
            v.referenciaDelBanco = reference.rightJustified(12, u'0');
            v.montoBs = 40;
            v.creadoEl = u"2026-03-02T14:05:00.000Z"_s;
            p.desk().validations.append(v);
        }
        p.show(u"PAGO_MOVIL"_s, 120);
        auto* list = p.child<ui::RowWidgetView>(u"unusedList"_s);
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
        QVERIFY(list->isVisible());
        QVERIFY(list->rowWidget(1)->findChild<QLabel*>()->text().contains(u"33334444"_s));
        // As tall as its rows: the form scrolls, the list does not.
        QCOMPARE(list->height(), list->rowWidget(1)->geometry().bottom() + 1);
        // A QPointer turns null if its button is destroyed. That is how the checks below tell a
        // row that was kept from one that was rebuilt with the same contents.
        QPointer<QPushButton> second = list->rowWidget(1)->findChild<QPushButton*>(u"useButton"_s);
        second->setFocus();
        p.shoot(u"mobile-payment-unused"_s);

        // The panel's own state is copied and changed in one field, so the method, the money and
        // the customer stay as they were. Listing pv-1 as used in the sale is what takes its row
        // away.
        PaymentPanelState state = p.panel->state();
        state.validacionesEnLaVenta = { u"pv-1"_s };
        p.panel->setState(state);
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(resets.size(), 0);
        QVERIFY(second);
        QCOMPARE(p.focus(), second.data());
        // The very same button now sits in row 0, having moved up from row 1 with the focus still
        // on it.
        QCOMPARE(list->rowWidget(0)->findChild<QPushButton*>(u"useButton"_s), second.data());

        QTest::keyClick(second, Qt::Key_Space);
        QTRY_COMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().extra.paymentValidationId, u"pv-2"_s);
    }

    void withoutTheServerTheFormIsWrittenByHand()
    {
        PanelFixture p;
        // Connections are refused before the panel is shown, so its first question to the server
        // already fails.
        p.backend.server.http().setRefusingConnections(true);
        p.show(u"PAGO_MOVIL"_s, 120);
        QTRY_COMPARE(p.child<QLabel>(u"connectionChip"_s)->text(), u"Sin conexión"_s);
        QCOMPARE(noticeOf(p.panel, u"offlineNotice"_s),
            u"Sin conexión con el servidor: la validación con SiTef no se puede usar ahora."_s);
        auto* manual = p.child<QPushButton>(u"manualButton"_s);
        QVERIFY(!manual->isHidden());
        manual->setFocus();
        QTest::keyClick(manual, Qt::Key_Space);
        QCOMPARE(noticeOf(p.panel, u"manualNotice"_s),
            u"Registro a mano: sin conexión, el pago queda «sin validar» hasta que alguien lo confirme contra el "
            u"banco."_s);
        // Once the form is written by hand, the notice's action offers the way back by testing the
        // connection again.
        QCOMPARE(p.child<QPushButton>(u"manualAction"_s)->text(), u"Probar de nuevo"_s);
        QCOMPARE(p.focus()->objectName(), u"amountField"_s);
        p.typeInto(u"referenceField"_s, u"12345678"_s);
        p.typeInto(u"amountField"_s, u"100"_s);
        p.enterIn(u"amountField"_s);
        QCOMPARE(p.lines.size(), 1);
        // No validation id marks the payment as one the bank has not confirmed; the typed
        // reference is in the details all the same.
        QVERIFY(p.lines.first().extra.paymentValidationId.isEmpty());
        QVERIFY(p.lines.first().details.startsWith(u"Bs. 100,00 | Ref: 12345678 | Bco: 0102"_s));
    }

    // Sends a refund of 100 Bs through the provider. Incomplete and excessive input is explained
    // before anything is sent; then Enter asks the supervisor, posts once and records the line
    // with the id of the desk's change.
    void refundSentThroughTheProvider()
    {
        PanelFixture p;
        // The supervisor's answer is scripted beforehand, so the prompt needs no one to type into
        // it.
        p.supervisor.authorizes(p.carlos, {}, u"1234"_s);
        p.show(u"PAGO_MOVIL"_s, 100, true);
        QTRY_COMPARE(p.child<QLabel>(u"connectionChip"_s)->text(), u"Conectado"_s);
        QCOMPARE(p.child<QLineEdit>(u"refundAmountField"_s)->text(), u"100,00"_s);
        QCOMPARE(p.child<QLineEdit>(u"refundDocumentField"_s)->text(), u"V12345678"_s);
        // Either the field itself or a container around it may be hidden. isVisibleTo() covers the
        // container without depending on the window being on screen.
        QVERIFY(p.child<QWidget>(u"refundReferenceField"_s)->isHidden()
            || !p.child<QWidget>(u"refundReferenceField"_s)->isVisibleTo(p.panel));
        p.typeInto(u"refundPhoneField"_s, u"0424123"_s);
        QCOMPARE(p.child<QLabel>(u"refundCheck"_s)->text(), u"El «Teléfono del cliente» son 11 dígitos: 04…"_s);
        p.typeInto(u"refundPhoneField"_s, u"04241234567"_s);
        // One cent over the 100.00 due is enough to be refused, so the limit has no tolerance
        // here.
        p.typeInto(u"refundAmountField"_s, u"100.01"_s);
        QCOMPARE(
            p.child<QLabel>(u"refundCheck"_s)->text(), u"Falta reembolsar Bs. 100,00: no se reembolsa más que eso."_s);
        p.typeInto(u"refundAmountField"_s, u"100"_s);
        QCOMPARE(p.child<QPushButton>(u"sendButton"_s)->text(), u"Enviar Bs. 100,00 por SiTef"_s);
        QCOMPARE(p.child<QLabel>(u"sendNote"_s)->text(),
            u"Sale de la cuenta del Pago Móvil de la sucursal en el momento, y no se puede deshacer. Pide el PIN de un "
            u"supervisor."_s);
        p.shoot(u"mobile-refund-form"_s);
        p.enterIn(u"refundAmountField"_s);
        QTRY_COMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().extra.paymentValidationId, p.desk().changes.first().id);
        // Exactly one POST: a second would send the money twice.
        QCOMPARE(p.backend.server.http().count("POST", kVueltos), 1);
        QCOMPARE(p.supervisor.asked().first().reason, u"mandar un reembolso por Pago Móvil de Bs. 100,00"_s);
    }

    // A refund without an answer may or may not have gone out, so a new one is blocked until the
    // earlier is settled. Reviewing it posts under the earlier attempt's id and ends in a recorded
    // line.
    void refundAnEarlierRunLeftUnansweredIsReviewedFirst()
    {
        PanelFixture p;
        // An earlier run sent a refund and was closed before the answer.
        {
            ChangeAttempt earlier;
            // This id comes back below as the Idempotency-Key, which lets the server recognise the
            // attempt as the same one.
            earlier.clientUuid = u"intento-viejo"_s;
            earlier.purpose = PURPOSE_REEMBOLSO;
            earlier.montoBs = 60;
            earlier.fingerprint = u"x"_s;
            earlier.request.origen = ORIGEN_VENTA;
            earlier.request.monto = 60;
            earlier.request.telefono = u"04241234567"_s;
            earlier.request.documento = u"V12345678"_s;
            earlier.request.bancoDelCliente = u"0105"_s;
            earlier.request.motivo = PURPOSE_REEMBOLSO;
            // The journal is then read anew from the same storage, as a restarted till would do.
            // It is assigned in place so that whatever refers to the journal object stays valid.
            QVERIFY(p.journal->put(earlier));
        }
        *p.journal = ChangeAttemptJournal(p.storage.get());
        p.supervisor.authorizes(p.carlos, {}, u"1234"_s);
        p.show(u"PAGO_MOVIL"_s, 100, true);
        QTRY_COMPARE(p.child<QLabel>(u"connectionChip"_s)->text(), u"Conectado"_s);
        auto* review = p.child<QPushButton>(u"reviewButton"_s);
        QVERIFY(review);
        QCOMPARE(review->text(), u"Consultar el reembolso"_s);
        QAbstractItemModelTester tester(p.child<ui::RowWidgetView>(u"reviewList"_s)->model(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        p.typeInto(u"refundPhoneField"_s, u"04241234567"_s);
        // The form is complete with the phone typed above, so what keeps the button off is the
        // attempt still waiting for review.
        QVERIFY(!p.child<QPushButton>(u"sendButton"_s)->isEnabled());
        review->setFocus();
        QTest::keyClick(review, Qt::Key_Space);
        QTRY_COMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().extra.paymentValidationId, p.desk().changes.first().id);
        QCOMPARE(p.backend.server.http().requests("POST", kVueltos).first().request.header("Idempotency-Key"),
            QByteArray("intento-viejo"));
        // The panel may remove the button or only hide it; both mean that nothing is left to
        // review.
        QTRY_VERIFY(!p.child<QPushButton>(u"reviewButton"_s) || p.child<QPushButton>(u"reviewButton"_s)->isHidden());
    }

    void wirelessVoucherKeepsItsBatch()
    {
        PanelFixture p(QStringList {});
        // A terminal with no posDriver: its vouchers are copied by hand into the form.
        ActivePaymentMethod wireless;
        wireless.code = u"PV9"_s;
        wireless.label = u"Punto inalámbrico Mercantil"_s;
        wireless.kind = KIND_PUNTO_VENTA;
        wireless.bankAccountId = u"acc-9"_s;
        // The last argument is the cash session, the same session-a that show() puts in the state.
        // The batch number is stored under the terminal's code.
        rememberBatchNumber(p.storage.get(), u"PV9"_s, u"15"_s, u"session-a"_s);
        p.show(u"TDD"_s, 365, false, { wireless });
        QVERIFY(p.panel->findChildren<QFrame*>(u"notice"_s).isEmpty());
        QCOMPARE(p.child<QComboBox>(u"terminalField"_s)->currentText(), u"Punto inalámbrico Mercantil"_s);
        QCOMPARE(p.focus()->objectName(), u"amountField"_s);
        QCOMPARE(p.child<QLineEdit>(u"batchField"_s)->text(), u"15"_s);
        QCOMPARE(p.child<QLabel>(u"batchHelp"_s)->text(), u"El del último cobro con este punto"_s);
        // The limit shows while typing, without Enter: 365.01 is one cent above the 365 due.
        p.typeInto(u"amountField"_s, u"365.01"_s);
        QCOMPARE(p.child<QLabel>(u"limitText"_s)->text(),
            u"Falta cobrar Bs. 365,00: con este medio no se cobra más que eso."_s);
        p.typeInto(u"amountField"_s, u"200"_s);
        // The missing reference stops the payment and draws the focus to its field, so the keys
        // that follow go there. The a of 98a76 is dropped, leaving 9876.
        p.enterIn(u"amountField"_s);
        QCOMPARE(p.child<QLabel>(u"formError"_s)->text(), u"Falta la «Referencia» del voucher del punto."_s);
        QCOMPARE(p.focus()->objectName(), u"voucherReferenceField"_s);
        QTest::keyClicks(p.focus(), u"98a76"_s);
        p.enterIn(u"voucherReferenceField"_s);
        QCOMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().details, u"Bs. 200,00 | Lote: 15 | Ref: 9876 | Punto inalámbrico Mercantil"_s);
        QCOMPARE(p.lines.first().extra.posTerminalCode, u"PV9"_s);
        QCOMPARE(p.child<QLineEdit>(u"voucherReferenceField"_s)->text(), QString());
        // The batch stays for the next voucher while the reference, which differs with each one,
        // is cleared.
        QCOMPARE(p.child<QLineEdit>(u"batchField"_s)->text(), u"15"_s);
        p.shoot(u"card-voucher-form"_s);

        // Without terminals the payment is recorded without one, and the panel says so.
        p.show(u"TDC"_s, 165, false, {});
        QCOMPARE(
            talmir::ui::noticeText(p.panel->findChildren<QFrame*>(u"notice"_s).first())->text(), NO_TERMINALS_WARNING);
    }

    void cashRefundInDollarBills()
    {
        PanelFixture p(QStringList {});
        QStringList chosen;
        // Sets the callbacks anew to add the third one, which receives the ids of the drawer bills
        // chosen. The first has to be given again because the whole set is replaced.
        p.panel->setCallbacks({ [&p](const PaymentSubmission& line) {
                                   p.lines << line;
                                   return true;
                               },
            {}, [&chosen](const QStringList& ids) { chosen = ids; } });
        PaymentPanelState state;
        state.method = u"EFECTIVO_USD"_s;
        // 1671.70 Bs at 36.5 are $45.80, an amount the bills in the drawer cannot make exactly.
        state.money = { 45.80, 1671.70, 36.5, std::nullopt, true };
        state.usdStock = { { 20, 2 }, { 5, 1 } };
        // One entry per bill, matching the stock above: two of $20 and one of $5. Bill b2 has no
        // serial number.
        state.enGaveta = { { u"b1"_s, 20, u"MB07711458A"_s }, { u"b2"_s, 20, {} }, { u"b3"_s, 5, u"JK55001234"_s } };
        p.panel->setState(state);
        QCoreApplication::processEvents();
        QCOMPARE(p.child<QPushButton>(u"bill_20"_s)->text(), u"$20\n2 en caja"_s);
        // There is no $50 in stock, so that button is off.
        QVERIFY(!p.child<QPushButton>(u"bill_50"_s)->isEnabled());
        auto* suggest = p.child<QPushButton>(u"suggestButton"_s);
        // Two $20 bills make 40, and the $5 brings it to 45. The last $0.80 has no bill, and the
        // suggestion stays below the debt.
        QCOMPARE(suggest->text(), u"Sugerido: 2×$20 + 1×$5 = $45"_s);
        suggest->setFocus();
        QTest::keyClick(suggest, Qt::Key_Space);
        QCOMPARE(p.child<QLabel>(u"billsSum"_s)->text(), u"$45,00"_s);
        QCOMPARE(p.child<QLabel>(u"billsPrompt"_s)->text(), u"A entregar — suma de los billetes"_s);
        // The cashier says which drawer bills leave.
        QVERIFY(!p.child<QWidget>(u"billPicker"_s)->isHidden());
        // In a refund the bills come out of the drawer and are picked there, so there is no field
        // to type a serial.
        QVERIFY(!p.child<QLineEdit>(u"serialField"_s));
        p.shoot(u"cash-refund-form"_s);
        auto* cash = p.child<QPushButton>(u"cashButton"_s);
        QCOMPARE(cash->text(), u"Devolver"_s);
        cash->setFocus();
        QTest::keyClick(cash, Qt::Key_Return);
        QCOMPARE(p.lines.size(), 1);
        QCOMPARE(p.lines.first().details, u"$45,00 en efectivo"_s);

        // In a refund, cash never passes what is left to hand back.
        state.money = { 10, 365.0, 36.5, std::nullopt, true };
        // Two $20 bills are in stock but only $10 is owed, so the button is off for the amount,
        // not for the stock, and says so in place of the count.
        state.usdStock = { { 20, 2 } };
        p.panel->setState(state);
        QVERIFY(!p.child<QPushButton>(u"bill_20"_s)->isEnabled());
        QCOMPARE(p.child<QPushButton>(u"bill_20"_s)->text(), u"$20\nexcede"_s);
    }

    // Takes the form through its states by replacing the whole state each time: phone missing, an
    // earlier send to review, offline, and sent. The form reports edits and clicks by signal and
    // the test plays the owner that answers with a new state.
    void changeFormShowsWhereTheChangeStands()
    {
        test::useTillLook();
        QWidget window;
        window.resize(640, 520);
        auto* form = new VueltoPagoMovilForm(test::useTillLook(), nullptr, &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 20, 24, 20);
        column->addWidget(form);
        window.setMinimumWidth(600);
        // The spies are in place before the first state is set, and the checks read the latest
        // emission, so earlier ones do not disturb them.
        QSignalSpy edited(form, &VueltoPagoMovilForm::datosChanged);
        QSignalSpy retried(form, &VueltoPagoMovilForm::reprobar);
        QSignalSpy reviewed(form, &VueltoPagoMovilForm::reviewRequested);
        window.show();

        VueltoFormState state;
        state.datos = nuevoVuelto(u"V-12.345.678"_s);
        state.montoBs = 182.50;
        state.proveedor = u"sitef"_s;
        form->setState(state);
        QCOMPARE(form->findChild<QLabel*>(u"amountNote"_s)->text(),
            u"Sale al cobrar, exactamente Bs. 182,50: el vuelto que se le debe. Pide el PIN de un supervisor."_s);
        QCOMPARE(
            form->findChild<QLabel*>(u"statusText"_s)->text(), u"Falta el teléfono del cliente: 11 dígitos, 04…"_s);
        // The choice between provider and manual is not offered while the provider can be used; it
        // appears once the connection is lost.
        QVERIFY(form->findChild<QWidget*>(u"modeProvider"_s)->isHidden()
            || !form->findChild<QWidget*>(u"modeProvider"_s)->isVisibleTo(form));
        auto* phone = form->findChild<QLineEdit*>(u"vueltoPhoneField"_s);
        phone->setFocus();
        QTest::keyClicks(phone, u"04241234567"_s);
        QCOMPARE(edited.last().first().value<VueltoData>().telefono, u"04241234567"_s);

        // A send of an earlier run is reviewed from here.
        ChangeAttempt pending;
        pending.clientUuid = u"intento-del-hijo"_s;
        pending.saleReference = u"1000042"_s;
        pending.montoBs = 182.50;
        // The typed phone is written into the state by hand, as the owner of the form would do
        // after datosChanged, so the next setState() carries it along.
        state.datos.telefono = u"04241234567"_s;
        state.toReview = { pending };
        form->setState(state);
        auto* review = form->findChild<QPushButton*>(u"reviewButton"_s);
        QVERIFY(review);
        review->click();
        // The signal carries the attempt's clientUuid, by which the owner finds which send to
        // review.
        QCOMPARE(reviewed.last().first().toString(), u"intento-del-hijo"_s);
        fitHeight(window);
        test::loadTillFonts();
        for (const int width : { 1280, 1440 })
            test::shootDialog(
                &window, test::useTillLook(), u"vuelto-pago-movil"_s, width, 800, test::DialogBackdrop::inkDimmed());

        // Offline the cashier may switch to a change sent by hand, or test again.
        state.toReview.clear();
        // The attempt to review is cleared first, so the form shows the offline case alone.
        state.conexion = CONEXION_SIN;
        form->setState(state);
        QCOMPARE(noticeOf(form, u"offlineNotice"_s),
            u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar ahora."_s);
        QVERIFY(!form->findChild<QWidget*>(u"modeManual"_s)->isHidden());
        form->findChild<QPushButton*>(u"retryButton"_s)->click();
        QCOMPARE(retried.size(), 1);
        form->findChild<QRadioButton*>(u"modeManual"_s)->click();
        QCOMPARE(edited.last().first().value<VueltoData>().modo, MODO_MANUAL);

        // Once it went out, it only says so.
        PaymentValidation sent;
        sent.ok = true;
        sent.estado = ESTADO_ENVIADO;
        sent.montoBs = 182.50;
        sent.referenciaDelBanco = u"VU00000001"_s;
        state.enviado = sent;
        // The connection is set back to ready along with the sent change, so the offline state of
        // the previous step does not linger.
        state.conexion = CONEXION_LISTA;
        form->setState(state);
        QCOMPARE(noticeOf(form, u"sentNotice"_s),
            u"Vuelto enviado por SiTef: Bs. 182,50, ref. VU00000001. Cobre la venta: el vuelto ya salió."_s);
        QVERIFY(form->findChild<QLineEdit*>(u"vueltoPhoneField"_s)->isHidden()
            || !form->findChild<QLineEdit*>(u"vueltoPhoneField"_s)->isVisibleTo(form));
    }
};

// As the test class is declared in this source file, its moc output must be included below.
QTEST_MAIN(TestPaymentForms)
#include "test_payment_forms.moc"
