/*
 * Drives customer registration, the clinical record drawer and the customer on the cart through
 * the sales screen, against a simulated backend. Each test builds its own PosScreenFixture with
 * the screen, a temporary local database, the notices and the server, so they share no customers
 * or faults. Being offline is played by refusing chosen routes: the screen then works from the
 * local database, queues the change and says so in a notice. Results are read from the store's
 * state, the database and the simulated server's books, since one action can touch all three.
 * Steps that finish later on the event loop are awaited with QTRY checks.
 */
#include "pos_screen_fixture.h"
#include "screen_keys.h"
#include "screenshots.h"
#include "sync_fixture.h"

#include "data/customers_repository.h"
#include "documents/identity_document.h"
#include "pos/gui/clinical_profile_drawer.h"
#include "pos/gui/customer_registration_form.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/sale_header_widgets.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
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

// Types a document in the search box and picks the option to register it.
CustomerRegistrationForm* openRegistration(PosScreenFixture& f, const QString& doc)
{
    // Enter takes a row of the list, so the helper first waits until the top one is the offer to
    // register; pressing sooner could pick something else. It returns null when the offer or the
    // form does not appear in time, and callers check for that.
    Omnibar* omnibar = f.screen().omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), doc);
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

template <typename T> T* child(QWidget* parent, const QString& name)
{
    return parent->findChild<T*>(name);
}

// A company RIF whose check digit is right.
QString validRif()
{
    // Tries the ten possible last digits after 31234567 and keeps the first one the checker
    // accepts, so the test holds no digit worked out by hand. If none were accepted the result
    // would be empty, which the caller checks.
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
    void initTestCase() { useTillLook(); }
    void registersOfflineAndTheUploadRekeysIt();
    void companyNamesMayHoldDigitsPersonsNot();
    void unknownDocumentStaysOnTheCart();
    void clinicalRecordSavedOnlineAndOffline();
    void screenshots();
};

void CustomersAtTillTest::registersOfflineAndTheUploadRekeysIt()
{
    PosScreenFixture f;
    // Only the customer POST is refused, so the other routes keep answering while the registration
    // has to take the local path.
    f.backend.server.http().injectFault("POST", u"/api/v1/customers"_s, sim::Fault::refuse());
    QVERIFY(showSalesScreen(f));
    CustomerRegistrationForm* form = openRegistration(f, u"v 20111222"_s);
    QVERIFY(form);
    QCOMPARE(child<QLabel>(form, u"formTitle"_s)->text(), u"Registrar cliente"_s);
    // Typed as "v 20111222": the letter is a capital and the blank has become a hyphen.
    QCOMPARE(child<QLineEdit>(form, u"documentField"_s)->text(), u"V-20111222"_s);
    auto* name = child<QLineEdit>(form, u"nameField"_s);
    auto* registerButton = child<QPushButton>(form, u"registerButton"_s);
    // The document is already filled in, so the focus starts on the name.
    QTRY_COMPARE(QApplication::focusWidget(), name);

    // The keyboard walks the form: Enter moves on once the name is valid, the address submits.
    QTest::keyClicks(name, u"ana perez"_s);
    QVERIFY(registerButton->isEnabled());
    QTest::keyClick(name, Qt::Key_Return);
    auto* phone = child<QLineEdit>(form, u"phoneField"_s);
    QCOMPARE(QApplication::focusWidget(), phone);
    // 0414-123 has 7 digits where 11 are wanted. Enter still moves on to the e-mail, and the error
    // is read after the focus has left.
    QTest::keyClicks(phone, u"0414-123"_s);
    QTest::keyClick(phone, Qt::Key_Return);
    auto* email = child<QLineEdit>(form, u"emailField"_s);
    QCOMPARE(QApplication::focusWidget(), email);
    // A phone left short shows its error and holds the form back.
    QCOMPARE(child<QLabel>(form, u"phoneError"_s)->text(), u"Son 11 dígitos empezando por 0 (ej. 0414-1234567)."_s);
    QVERIFY(!registerButton->isEnabled());
    // setText() mends the phone without taking the focus from the e-mail field.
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

    // A reference into the store, so later reads through it show the state of that moment.
    const PosState& state = f.screen().store().state();
    // The id is awaited as well as the customer, because a customer attached by document alone has
    // an empty one.
    QTRY_VERIFY(state.customer && !state.customer->id.isEmpty());
    // Kept as a copy to compare with the server's id once the upload has replaced it.
    const QString localId = state.customer->id;
    // The name was typed in small letters and is stored in capitals.
    QCOMPARE(state.customer->name, u"ANA PEREZ"_s);
    QCOMPARE(state.customer->type, u"Nuevo"_s);
    QCOMPARE(state.customer->doc, u"V-20111222"_s);
    QVERIFY(!form->isVisible());
    QVERIFY(f.noticeTexts().contains(
        u"Cliente \"ANA PEREZ\" registrado sin conexión. Se enviará al servidor cuando vuelva la conexión."_s));
    const auto local = data::findLocalCustomerById(f.temp.db(), localId);
    QVERIFY(local);
    QCOMPARE(local->email, u"ana@gmail.com"_s);
    // The row counts as pending until an upload succeeds; the same list must be empty at the end.
    QCOMPARE(data::listPendingCustomers(f.temp.db()).size(), 1);

    // Back online, the upload sends it under its key and the till takes the server's id.
    f.backend.server.http().clearFaults();
    // The round is put together by hand over the fixture's database, client and clock. It gets a
    // notice recorder of its own, so its messages stay apart from the screen's.
    RecordingNotices syncNotices;
    sync::SyncContext context { f.temp.db(), f.backend.client, f.clock, f.connectivity, syncNotices,
        [] { return std::optional<QString>(); } };
    sync::UploadRound round(context);
    // The call is named after tickets but also sends the pending customers, as the checks below
    // show. await() gives back the finished result, so no polling follows.
    const auto result = await(round.syncPendingTickets(kScreenBranch));
    QCOMPARE(result.failed, 0);
    const auto& created = sim::tillBooks(f.backend.server.tenant()).customers;
    QCOMPARE(created.size(), 1);
    const QString serverId = created.first().id;
    // The server gives an id of its own, so the local row must move to it: found under the new id,
    // gone under the old one. A row left under both would make one customer appear twice.
    QVERIFY(serverId != localId);
    QVERIFY(data::findLocalCustomerById(f.temp.db(), serverId));
    QVERIFY(!data::findLocalCustomerById(f.temp.db(), localId));
    QVERIFY(data::listPendingCustomers(f.temp.db()).isEmpty());
}

void CustomersAtTillTest::companyNamesMayHoldDigitsPersonsNot()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    const QString rif = validRif();
    QVERIFY(!rif.isEmpty());
    CustomerRegistrationForm* form = openRegistration(f, rif);
    QVERIFY(form);
    // The J of the document makes this a company, which changes the title and lets the name hold
    // digits and dots.
    QCOMPARE(child<QLabel>(form, u"formTitle"_s)->text(), u"Registrar empresa"_s);
    auto* name = child<QLineEdit>(form, u"nameField"_s);
    QTest::keyClicks(name, u"Inversiones 2020 C.A."_s);
    QVERIFY(child<QPushButton>(form, u"registerButton"_s)->isEnabled());
    // The form closes without registering.
    child<QPushButton>(form, u"closeButton"_s)->click();
    QVERIFY(!form->isVisible());
    // Closing must leave the cart without a customer, though the name was valid and ready to
    // register.
    QVERIFY(!f.screen().store().state().customer);

    form = openRegistration(f, u"V-20333444"_s);
    QVERIFY(form);
    name = child<QLineEdit>(form, u"nameField"_s);
    QTest::keyClicks(name, u"Juan 2"_s);
    QVERIFY(!child<QPushButton>(form, u"registerButton"_s)->isEnabled());
    // The button is already off while the digit is in the name; the message is read after Tab has
    // left the field.
    QTest::keyClick(name, Qt::Key_Tab);
    QCOMPARE(child<QLabel>(form, u"nameError"_s)->text(), u"El nombre no lleva números."_s);
}

void CustomersAtTillTest::unknownDocumentStaysOnTheCart()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    // Digits without a letter are kept on the cart as typed.
    Omnibar* omnibar = f.screen().omnibar();
    QTest::keyClicks(omnibar->field(), u"20111222"_s);
    f.notices.dismissAll();
    // Emits the search box's signal directly, so what is tested is the screen's handling of a
    // picked document, whatever the list offers.
    emit omnibar->customerPicked(u"20111222"_s);
    QTRY_VERIFY(f.screen().store().state().customer.has_value());
    QCOMPARE(f.screen().store().state().customer->doc, u"20111222"_s);
    // An empty id marks a customer known only by document, with no record behind it.
    QVERIFY(f.screen().store().state().customer->id.isEmpty());
    QVERIFY(f.noticeTexts().contains(u"Cliente asociado localmente (20111222)."_s));
}

void CustomersAtTillTest::clinicalRecordSavedOnlineAndOffline()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    // A customer the server knows, mirrored here; its profile is read from the mirror.
    const QJsonObject known = f.backend.server.tenant().data.customers.first().toObject();
    // The id is the server's own, so the later save reaches a customer the server has, while the
    // name and document come from the mirror.
    const QString id = known.value(u"id"_s).toString();
    f.localCustomer(id, u"V"_s, u"20555666"_s, u"Rosa Díaz"_s);
    auto& http = f.backend.server.http();
    // Only the reading of the profile is refused. Saving still reaches the server, so the drawer
    // can open from the mirror and then take an online edit.
    http.injectFault("GET", u"/api/v1/customers/{id}/clinical-profile"_s, sim::Fault::refuse());
    PosCustomer who;
    who.id = id;
    who.doc = u"V-20555666"_s;
    who.name = u"Rosa Díaz"_s;
    f.screen().store().attachCustomer(who);

    auto* card = f.screen().findChild<CustomerCard*>();
    QVERIFY(card);
    emit card->profileRequested();
    ClinicalProfileDrawer* drawer = f.screen().profileDrawer();
    // The edit button showing is the sign that the profile has arrived; before that there is
    // nothing to edit.
    QTRY_VERIFY(drawer->isVisible() && child<QPushButton>(drawer, u"editButton"_s)->isVisible());
    QVERIFY(child<QLabel>(drawer, u"offlineNote"_s)->isVisible());
    QVERIFY(child<QLabel>(drawer, u"clinicalView"_s)
                ->text()
                .contains(u"Sin datos clínicos. Use el lápiz para agregarlos."_s));

    // Online: the server takes the edit.
    QTest::keyClick(child<QPushButton>(drawer, u"editButton"_s), Qt::Key_Space);
    auto* email = child<QLineEdit>(drawer, u"emailField"_s);
    QTRY_VERIFY(email->isVisible());
    email->setText(u" rosa@correo.com "_s);
    child<QLineEdit>(drawer, u"birthDateField"_s)->setText(u"1980-05-04"_s);
    child<QPushButton>(drawer, u"saveButton"_s)->click();
    QTRY_VERIFY(f.noticeTexts().contains(u"Ficha clínica actualizada."_s));
    // Held by reference, so the same variable shows later edits and can prove at the end that none
    // were added.
    const auto& edits = sim::tillBooks(f.backend.server.tenant()).customerEdits;
    QCOMPARE(edits.size(), 1);
    // The e-mail was entered with a blank on either side, which must not reach the server.
    QCOMPARE(edits.first().body.value(u"email"_s).toString(), u"rosa@correo.com"_s);
    QCOMPARE(edits.first().body.value(u"birthDate"_s).toString(), u"1980-05-04"_s);
    // The address goes as an explicit null. A missing key would read as undefined, for which
    // isNull() is false, and the check would fail.
    QVERIFY(edits.first().body.value(u"address"_s).isNull());
    QCOMPARE(edits.first().body.value(u"refillRemindersOptOut"_s).toBool(), false);
    QVERIFY(!email->isVisible());

    // Offline: kept as a patch for upload.
    http.injectFault("PUT", u"/api/v1/customers/{id}"_s, sim::Fault::refuse());
    child<QPushButton>(drawer, u"editButton"_s)->click();
    // The switch is the opposite of the stored flag: e-mails off is saved as refillRemindersOptOut
    // true.
    child<QCheckBox>(drawer, u"emailsSwitch"_s)->setChecked(false);
    child<QPushButton>(drawer, u"saveButton"_s)->click();
    QTRY_VERIFY(
        f.noticeTexts().contains(u"Ficha guardada sin conexión. Se enviará al servidor cuando vuelva la conexión."_s));
    // Read from the local database, where the patch waits as JSON text, hence the search for a
    // piece of it.
    const auto queued = data::listPendingCustomerUpdates(f.temp.db());
    QCOMPARE(queued.size(), 1);
    QVERIFY(queued.first().payloadJson.contains(u"\"refillRemindersOptOut\":true"_s));

    // A bad date is refused before anything is sent.
    child<QPushButton>(drawer, u"editButton"_s)->click();
    // Day first with slashes, where the drawer wants year, month and day with hyphens.
    child<QLineEdit>(drawer, u"birthDateField"_s)->setText(u"04/05/1980"_s);
    child<QPushButton>(drawer, u"saveButton"_s)->click();
    // Compared without a wait, so the refusal has to come within the click itself.
    QCOMPARE(child<QLabel>(drawer, u"failure"_s)->text(), u"Escriba la fecha como AAAA-MM-DD."_s);
    // Still the one edit of the online save: neither the refused PUT nor the bad date added to the
    // server's books.
    QCOMPARE(edits.size(), 1);
}

void CustomersAtTillTest::screenshots()
{
    loadTillFonts();
    PosScreenFixture f;
    // Each width goes with one height, 1280 with 800 and 1440 with 900. The shots are checked only
    // for a result that is not empty, not for what they show.
    for (const int width : { 1280, 1440 }) {
        auto& screen = f.screen();
        screen.resize(width, width == 1280 ? 800 : 900);
        screen.show();
        screen.registrationForm()->openFor(u"V-20111222"_s);
        screen.registrationForm()->findChild<QLineEdit*>(u"nameField"_s)->setText(u"Ana Pérez"_s);
        // An address cut off at the @ catches the form in the middle of typing.
        screen.registrationForm()->findChild<QLineEdit*>(u"emailField"_s)->setText(u"ana@"_s);
        QVERIFY(!saveScreenshot(screen, u"pos-customer-registration"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
    // Filled by hand, so the drawer is shown without reading from the server or the mirror.
    data::ClinicalProfile profile;
    profile.offline = true;
    profile.customer = { u"c-1"_s, u"Rosa Díaz"_s, u"V"_s, u"20555666"_s, u"0414-1234567"_s, u"rosa@correo.com"_s,
        u"Av. Bolívar, Valencia"_s, u"frecuente"_s, u"Penicilina"_s, QString(),
        QJsonArray {
            QJsonObject { { u"id"_s, u"k1"_s }, { u"type"_s, u"chronic"_s }, { u"name"_s, u"Hipertensión"_s } } },
        false, u"1980-05-04"_s, false, std::nullopt };
    profile.commercial.isRecurrent = true;
    profile.commercial.purchaseCount = 14;
    // The last purchase and the "now" given to the drawer come from the same clock, so the gap
    // between them does not depend on the day of the run.
    profile.commercial.lastPurchase
        = data::ClinicalProfile::LastPurchase { f.clock.now(), 3, 18.4, { u"Losartán 50 mg"_s, u"Atamel 500 mg"_s } };
    profile.pendingPrescriptions = { { u"rx"_s, u"Ana Rojas"_s, u"2026-01-10T10:00:00.000Z"_s,
        u"2026-01-20T10:00:00.000Z"_s, u"active"_s, true, { { u"Losartán 50 mg"_s, 30 } } } };
    for (const int width : { 1280, 1440 }) {
        ClinicalProfileDrawer drawer(f.theme, {});
        drawer.setProfile(profile, f.clock.now());
        drawer.resize(380, 720);
        QVERIFY(!shootDialog(&drawer, f.theme, u"pos-clinical-profile"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

QTEST_MAIN(CustomersAtTillTest)
#include "test_customers_at_till.moc"
