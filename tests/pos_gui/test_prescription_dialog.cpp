/*
 * Follows an antibiotic from the omnibar through the prescription dialog to a line on the ticket.
 * seed() supplies the product, its lot and the customer, and pickAmoxicillin() types the name and
 * returns the dialog that opens. One test picks a prescription already stored, the other records a
 * paper one while the server refuses the request, and both then check the prescription item tied
 * to the line. The screen is shown and seeded before the pick, and faults and supervisor answers
 * are set up before the step that meets them.
 */
#include "dialog_shots.h"
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "data/prescriptions_repository.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/prescription_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// One id ties together the customer's row, the customer on the cart and the stored prescription.
// With different ids the dialog would find nothing for María.
const QString kCustomerId = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;

void showScreen(PosScreenFixture& f)
{
    auto& screen = f.screen();
    screen.resize(1280, 800);
    screen.show();
    QApplication::setActiveWindow(&screen);
    QVERIFY(QTest::qWaitForWindowActive(&screen));
}

// An antibiotic, and María on the cart.
void seed(PosScreenFixture& f)
{
    ProductSeed product;
    product.id = u"p-amox"_s;
    product.description = u"Amoxicilina 500 mg"_s;
    product.internalCode = u"INT-AMOX"_s;
    product.priceUsd = 4.0;
    product.requiresRecipe = true;
    // The product goes in before its lot and before the UPDATE below, which would otherwise match
    // no row.
    insertProduct(f.temp.db(), product);
    insertLot(f.temp.db(), { u"lot-amox"_s, u"p-amox"_s, kScreenBranch, 20, u"2027-03-31"_s });
    // The antibiotic flag is set directly in the table, apart from requiresRecipe in the seed.
    f.temp.db().execute(u"UPDATE products SET is_antibiotic = 1 WHERE id = 'p-amox'"_s);
    f.localCustomer(kCustomerId, u"V"_s, u"12345678"_s, u"María González"_s);
    // The customer is needed twice: as a row in the local database and here on the cart, whose id
    // and name the dialog works with.
    PosCustomer who;
    who.id = kCustomerId;
    who.doc = u"V-12345678"_s;
    who.name = u"María González"_s;
    who.type = u"Frecuente"_s;
    f.screen().store().attachCustomer(who);
}

// Expects a screen that is shown and seeded. Returns nullptr when the list does not open or no
// dialog appears, so callers check the result before using it.
PrescriptionDialog* pickAmoxicillin(PosScreenFixture& f)
{
    Omnibar* omnibar = f.screen().omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), u"amoxi"_s);
    if (!QTest::qWaitFor([omnibar] { return omnibar->isListOpen(); }))
        return nullptr;
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    PrescriptionDialog* found = nullptr;
    // The wait's own result is not needed, since found stays null on a timeout. Visibility is
    // checked because a dialog can remain a child of the screen after it is hidden.
    QTest::qWaitFor([&] {
        for (auto* dialog : f.screen().findChildren<PrescriptionDialog*>()) {
            if (dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    if (found) {
        // The tests ask which widget has the focus, so the dialog has to be the active window
        // before it is returned.
        QApplication::setActiveWindow(found);
        QTest::qWaitForWindowActive(found);
    }
    return found;
}

} // namespace

class PrescriptionDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void coveringPrescriptionIsPickedByKeyboard();
    void paperPrescriptionRecordedOfflineBehindThePin();
    void screenshots();
};

void PrescriptionDialogTest::coveringPrescriptionIsPickedByKeyboard()
{
    PosScreenFixture f;
    showScreen(f);
    seed(f);
    data::Prescription rx;
    rx.id = u"rx-1"_s;
    rx.customerId = kCustomerId;
    rx.doctorName = u"ANA ROJAS"_s;
    rx.issuedAt = u"2026-01-10T10:00:00.000Z"_s;
    rx.expiresAt = u"2026-02-09T10:00:00.000Z"_s;
    rx.status = u"partially_dispensed"_s;
    // The item must name its prescription, rx-1, and the seeded product, p-amox. With 10
    // prescribed and 8 already dispensed, 2 remain, which is the quantity the ticket line is later
    // allowed.
    rx.items = { { u"rx-1-a"_s, u"rx-1"_s, u"p-amox"_s, 10, 8, QString(), QString(), QString() } };
    // A database exception is turned into a failure that shows its text.
    try {
        data::upsertLocalPrescriptions(f.temp.db(), f.clock, { rx });
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }

    PrescriptionDialog* dialog = pickAmoxicillin(f);
    QVERIFY(dialog);
    auto* list = dialog->findChild<QListWidget*>(u"coveringList"_s);
    QCOMPARE(list->count(), 1);
    // The list holds the focus as soon as the dialog opens, so Return alone picks the
    // prescription.
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Return);

    const PosState& state = f.screen().store().state();
    // The line reaches the cart after the key press has been handled, hence the wait before its
    // fields are read.
    QTRY_COMPARE(state.lines.size(), 1);
    QCOMPARE(state.lines.first().prescriptionItemId, u"rx-1-a"_s);
    QCOMPARE(state.lines.first().prescriptionAuthorizedQty, std::optional<double>(2));
    QVERIFY(f.noticeTexts().contains(u"Amoxicilina 500 mg añadido al ticket (récipe Dr. ANA ROJAS)."_s));
}

void PrescriptionDialogTest::paperPrescriptionRecordedOfflineBehindThePin()
{
    PosScreenFixture f;
    // The refused POST makes the new prescription stay in the local queue, which is checked at the
    // end.
    f.backend.server.http().injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::refuse());
    showScreen(f);
    seed(f);
    // The supervisor's answer is prepared before the create button is clicked, since creating a
    // prescription asks for this permission.
    f.supervisor.authorizes(u"sup-1"_s, { u"prescriptions.manage"_s });

    PrescriptionDialog* dialog = pickAmoxicillin(f);
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>(u"shortText"_s)->text(),
        u"María González no tiene récipes activos con stock pendiente para Amoxicilina 500 mg."_s);
    // With nothing to pick from, the focus starts on this button. Space is the key that presses a
    // focused button.
    auto* loadNew = dialog->findChild<QPushButton*>(u"loadNew"_s);
    QCOMPARE(QApplication::focusWidget(), loadNew);
    QTest::keyClick(loadNew, Qt::Key_Space);
    auto* doctor = dialog->findChild<QLineEdit*>(u"doctorName"_s);
    auto* create = dialog->findChild<QPushButton*>(u"createButton"_s);
    QTRY_COMPARE(QApplication::focusWidget(), doctor);
    // The doctor's name is still missing, and creation stays blocked until it is there.
    QVERIFY(!create->isEnabled());
    // A doctor's document that is a company's RIF is refused once the field is left.
    QTest::keyClicks(doctor, u"ana rojas"_s);
    QTest::keyClick(doctor, Qt::Key_Tab);
    auto* doctorId = dialog->findChild<QLineEdit*>(u"doctorId"_s);
    // The J marks a company. Tab leaves the field, which brings up the message and keeps the
    // button disabled.
    QTest::keyClicks(doctorId, u"J-123456789"_s);
    QTest::keyClick(doctorId, Qt::Key_Tab);
    QCOMPARE(dialog->findChild<QLabel*>(u"doctorIdError"_s)->text(),
        u"Ese es un RIF de empresa. El médico se identifica con su cédula (V/E)."_s);
    QVERIFY(!create->isEnabled());
    // The doctor's document is optional: an empty field lets the form through, a wrong one does
    // not.
    doctorId->clear();
    QVERIFY(create->isEnabled());
    // The patient's name was filled in from the customer on the cart.
    QCOMPARE(dialog->findChild<QLineEdit*>(u"patientName"_s)->text(), u"María González"_s);
    create->click();

    const PosState& state = f.screen().store().state();
    QTRY_COMPARE(state.lines.size(), 1);
    // Exactly one request for permission is expected, with the reason the supervisor gets to read.
    QCOMPARE(f.supervisor.asked().size(), 1);
    QCOMPARE(f.supervisor.asked().first().permission, u"prescriptions.manage"_s);
    QCOMPARE(f.supervisor.asked().first().reason, u"crear récipe médico"_s);
    const auto queued = data::listPendingPrescriptions(f.temp.db());
    QCOMPARE(queued.size(), 1);
    QCOMPARE(state.lines.first().prescriptionItemId.isEmpty(), false);
    QVERIFY(f.noticeTexts().contains(u"Amoxicilina 500 mg añadido al ticket (récipe Dr. ANA ROJAS)."_s));
    // Kept here, it covers the next dispensation without the server.
    const auto local = data::findActivePrescriptionsByCustomer(f.temp.db(), f.clock, kCustomerId);
    QCOMPARE(local.size(), 1);
    // The line and the stored prescription must share the item id, or the line would point at a
    // prescription that is not kept here.
    QCOMPARE(local.first().items.first().id, state.lines.first().prescriptionItemId);
}

void PrescriptionDialogTest::screenshots()
{
    loadTillFonts();
    PosScreenFixture f;
    const PrescriptionServices services { f.temp.db(), f.clock, f.backend.client, {} };
    for (const int width : { 1280, 1440 }) {
        // The dialog is built directly, without the omnibar or seeded products, and anew for each
        // width.
        PrescriptionDialog dialog(
            { u"p-amox"_s, u"Amoxicilina 500 mg"_s, true, kCustomerId, u"María González"_s, 2 }, services, {}, f.theme);
        dialog.findChild<QPushButton*>(u"loadNew"_s)->click();
        dialog.findChild<QLineEdit*>(u"doctorName"_s)->setText(u"Ana Rojas"_s);
        dialog.findChild<QLineEdit*>(u"doctorMpps"_s)->setText(u"MPPS-12345"_s);
        // The height is taken after the form for a new prescription has been opened, so that the
        // size hint is asked with those fields in use.
        dialog.resize(640, dialog.sizeHint().height());
        QVERIFY(!shootDialog(&dialog, f.theme, u"prescription-dialog"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

// The dialogs are widgets, so the test runs under a full QApplication.
QTEST_MAIN(PrescriptionDialogTest)
#include "test_prescription_dialog.moc"
