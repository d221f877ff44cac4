/*
 * Drives the till screen by keyboard to register customers, with a simulated server behind it. A
 * document typed in the omnibar opens the registration form, the form puts the customer on the
 * cart and in the local database, and a later upload round swaps the local id for the server's.
 * The tests build their own PosScreenFixture, so database, server faults and notices start afresh,
 * and they read results from the store's state, the repository and the notices. The screen must be
 * shown and active before keys are sent, because the focus checks depend on it.
 */
#include "dialog_shots.h"
#include "pos_screen_fixture.h"
#include "screenshots.h"
#include "sync_fixture.h"

#include "data/customers_repository.h"
#include "documents/identity_document.h"
#include "pos/gui/customer_registration_form.h"
#include "pos/gui/omnibar.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The return type has to be void, since a failed QVERIFY leaves the function with a plain return.
// The window is activated because QApplication::focusWidget() is null while no window of the
// program is active.
void showScreen(PosScreenFixture& f)
{
    auto& screen = f.screen();
    screen.resize(1280, 800);
    screen.show();
    QApplication::setActiveWindow(&screen);
    QVERIFY(QTest::qWaitForWindowActive(&screen));
}

// Types a document in the search box and picks the option to register it.
CustomerRegistrationForm* openRegistration(PosScreenFixture& f, const QString& doc)
{
    Omnibar* omnibar = f.screen().omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), doc);
    // Return acts on the open list, so the key waits until the option to register is the first
    // result. A timeout gives nullptr, which the tests check with QVERIFY.
    if (!QTest::qWaitFor([&] {
            const auto& results = omnibar->model().results();
            return omnibar->isListOpen() && !results.isEmpty()
                && results.first().kind == OmnibarResult::Kind::CustomerNew;
        }))
        return nullptr;
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    CustomerRegistrationForm* form = f.screen().registrationForm();
    return QTest::qWaitFor([form] { return form->isVisible(); }) ? form : nullptr;
}

// Looks through the whole tree below the parent by objectName. The names used in these tests must
// match those set in the form; a renamed widget comes back as nullptr.
template <typename T> T* child(QWidget* parent, const QString& name)
{
    return parent->findChild<T*>(name);
}

// A company RIF whose check digit is right.
QString validRif()
{
    // Tries the ten possible last digits after 31234567 and keeps the first one the validator
    // accepts, so the test does not carry a check digit of its own. An empty string means none
    // fitted, and the caller checks for that.
    for (int d = 0; d <= 9; ++d) {
        const QString digits = u"31234567"_s + QString::number(d);
        if (documents::isRifCheckDigitValid(u'J', digits))
            return u"J-"_s + digits;
    }
    return {};
}

} // namespace

class CustomersAtTillTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so the look is set before a screen is built.
    void initTestCase() { useTillLook(); }
    void registersOfflineAndTheUploadRekeysIt();
    void companyNamesMayHoldDigitsPersonsNot();
    void unknownDocumentStaysOnTheCart();
    void screenshots();
};

void CustomersAtTillTest::registersOfflineAndTheUploadRekeysIt()
{
    PosScreenFixture f;
    // The fault is set before the form is submitted: the refused POST is what sends the
    // registration down the offline path. It stays in force until clearFaults() further down.
    f.backend.server.http().injectFault("POST", u"/api/v1/customers"_s, sim::Fault::refuse());
    showScreen(f);
    // A lower-case letter and a space are accepted and come back normalised as V-20111222.
    CustomerRegistrationForm* form = openRegistration(f, u"v 20111222"_s);
    QVERIFY(form);
    QCOMPARE(child<QLabel>(form, u"formTitle"_s)->text(), u"Registrar cliente"_s);
    QCOMPARE(child<QLineEdit>(form, u"documentField"_s)->text(), u"V-20111222"_s);
    auto* name = child<QLineEdit>(form, u"nameField"_s);
    auto* registerButton = child<QPushButton>(form, u"registerButton"_s);
    QTRY_COMPARE(QApplication::focusWidget(), name);

    // The keyboard walks the form: Enter moves on once the name is valid, the address submits.
    QTest::keyClicks(name, u"ana perez"_s);
    // A valid name is enough to register; phone, email and address are still empty here.
    QVERIFY(registerButton->isEnabled());
    QTest::keyClick(name, Qt::Key_Return);
    auto* phone = child<QLineEdit>(form, u"phoneField"_s);
    QCOMPARE(QApplication::focusWidget(), phone);
    // Seven digits of the eleven required. Return still moves on to the email, and the error shows
    // once the field is left.
    QTest::keyClicks(phone, u"0414-123"_s);
    QTest::keyClick(phone, Qt::Key_Return);
    auto* email = child<QLineEdit>(form, u"emailField"_s);
    QCOMPARE(QApplication::focusWidget(), email);
    // A phone left short shows its error and holds the form back.
    QCOMPARE(child<QLabel>(form, u"phoneError"_s)->text(), u"Son 11 dígitos empezando por 0 (ej. 0414-1234567)."_s);
    QVERIFY(!registerButton->isEnabled());
    // setText() changes the phone without taking the focus, so the typing goes on in the email
    // field.
    phone->setText(u"0414-1234567"_s);
    QTest::keyClicks(email, u"ana@gma"_s);
    auto* chip = child<QPushButton>(form, u"domain-gmail.com"_s);
    QVERIFY(chip->isVisible());
    chip->click();
    QCOMPARE(email->text(), u"ana@gmail.com"_s);
    QVERIFY(!chip->isVisible());
    QTest::keyClick(email, Qt::Key_Return);
    auto* address = child<QLineEdit>(form, u"addressField"_s);
    QTest::keyClicks(address, u"av bolivar, valencia"_s);
    QTest::keyClick(address, Qt::Key_Return);

    const PosState& state = f.screen().store().state();
    // The customer arrives after the refused request, so the test waits for it. The state is held
    // by reference and shows the change without being read again.
    QTRY_VERIFY(state.customer && !state.customer->id.isEmpty());
    // A copy of the id is kept, because the checks after the upload must look for the old key.
    const QString localId = state.customer->id;
    QCOMPARE(state.customer->name, u"ANA PEREZ"_s);
    QCOMPARE(state.customer->type, u"Nuevo"_s);
    QCOMPARE(state.customer->doc, u"V-20111222"_s);
    QVERIFY(!form->isVisible());
    QVERIFY(f.noticeTexts().contains(
        u"Cliente \"ANA PEREZ\" registrado sin conexión. Se enviará al servidor cuando vuelva la conexión."_s));
    const auto local = data::findLocalCustomerById(f.temp.db(), localId);
    QVERIFY(local);
    QCOMPARE(local->email, u"ana@gmail.com"_s);
    // The customer is both in the local table and in the queue for upload.
    QCOMPARE(data::listPendingCustomers(f.temp.db()).size(), 1);

    // Back online, the upload sends it under its key and the till takes the server's id.
    f.backend.server.http().clearFaults();
    RecordingNotices syncNotices;
    sync::SyncContext context { f.temp.db(), f.backend.client, f.clock, f.connectivity, syncNotices,
        [] { return std::optional<QString>(); } };
    // The round is run by hand. Despite its name, syncPendingTickets() also sends the waiting
    // customers, as the checks below show.
    sync::UploadRound round(context);
    const auto result = await(round.syncPendingTickets(kScreenBranch));
    QCOMPARE(result.failed, 0);
    const auto& created = sim::tillBooks(f.backend.server.tenant()).customers;
    QCOMPARE(created.size(), 1);
    const QString serverId = created.first().id;
    // The record is moved, not duplicated: it is found under the server's id, no longer under the
    // local one, and nothing is left to upload.
    QVERIFY(serverId != localId);
    QVERIFY(data::findLocalCustomerById(f.temp.db(), serverId));
    QVERIFY(!data::findLocalCustomerById(f.temp.db(), localId));
    QVERIFY(data::listPendingCustomers(f.temp.db()).isEmpty());
}

void CustomersAtTillTest::companyNamesMayHoldDigitsPersonsNot()
{
    PosScreenFixture f;
    showScreen(f);
    // The rule on digits in names depends on the kind of document, so the same form is opened
    // first with a company's J and then with a person's V.
    const QString rif = validRif();
    QVERIFY(!rif.isEmpty());
    CustomerRegistrationForm* form = openRegistration(f, rif);
    QVERIFY(form);
    QCOMPARE(child<QLabel>(form, u"formTitle"_s)->text(), u"Registrar empresa"_s);
    auto* name = child<QLineEdit>(form, u"nameField"_s);
    QTest::keyClicks(name, u"Inversiones 2020 C.A."_s);
    QVERIFY(child<QPushButton>(form, u"registerButton"_s)->isEnabled());
    // The form closes without registering.
    child<QPushButton>(form, u"closeButton"_s)->click();
    QVERIFY(!form->isVisible());
    // Closing must leave the cart without a customer.
    QVERIFY(!f.screen().store().state().customer);

    form = openRegistration(f, u"V-20333444"_s);
    QVERIFY(form);
    name = child<QLineEdit>(form, u"nameField"_s);
    QTest::keyClicks(name, u"Juan 2"_s);
    QVERIFY(!child<QPushButton>(form, u"registerButton"_s)->isEnabled());
    // The button is already disabled while typing; Tab leaves the field, and the message is read
    // after that.
    QTest::keyClick(name, Qt::Key_Tab);
    QCOMPARE(child<QLabel>(form, u"nameError"_s)->text(), u"El nombre no lleva números."_s);
}

void CustomersAtTillTest::unknownDocumentStaysOnTheCart()
{
    PosScreenFixture f;
    showScreen(f);
    // Digits without a letter are kept on the cart as typed.
    Omnibar* omnibar = f.screen().omnibar();
    QTest::keyClicks(omnibar->field(), u"20111222"_s);
    f.notices.dismissAll();
    // The signal is emitted by the test itself, so the outcome does not depend on what the result
    // list offers.
    emit omnibar->customerPicked(u"20111222"_s);
    QTRY_VERIFY(f.screen().store().state().customer.has_value());
    QCOMPARE(f.screen().store().state().customer->doc, u"20111222"_s);
    // An empty id marks a customer known by document alone. One registered offline gets a local id
    // instead.
    QVERIFY(f.screen().store().state().customer->id.isEmpty());
    QVERIFY(f.noticeTexts().contains(u"Cliente asociado localmente (20111222)."_s));
}

void CustomersAtTillTest::screenshots()
{
    loadTillFonts();
    PosScreenFixture f;
    // The same screen serves both sizes, 1280 × 800 and 1440 × 900, so the second pass opens the
    // form again over the first. The test fails when no picture is saved; it does not compare
    // pictures.
    for (const int width : { 1280, 1440 }) {
        auto& screen = f.screen();
        screen.resize(width, width == 1280 ? 800 : 900);
        screen.show();
        screen.registrationForm()->openFor(u"V-20111222"_s);
        screen.registrationForm()->findChild<QLineEdit*>(u"nameField"_s)->setText(u"Ana Pérez"_s);
        screen.registrationForm()->findChild<QLineEdit*>(u"emailField"_s)->setText(u"ana@"_s);
        QVERIFY(!saveScreenshot(screen, u"pos-customer-registration"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(CustomersAtTillTest)
#include "test_customers_at_till.moc"
