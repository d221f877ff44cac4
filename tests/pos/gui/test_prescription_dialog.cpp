/*
 * Drives the prescription dialog of the till with simulated key presses and clicks, then reads the
 * results back from the store, the local database and the supervisor's log. Three paths are
 * covered: picking a prescription already on file, writing a paper one while the server refuses
 * it, and capturing one from the clinical profile without selling anything. The sale tests share
 * one setup: show the screen, seed the product and customer, then search the omnibar until the
 * dialog appears. Where a prescription is created, the server's POST is refused beforehand, so the
 * record stays in the local queue where its payload can be inspected. The last test renders the
 * dialog's two forms to images.
 */
#include "pos_screen_fixture.h"
#include "screen_keys.h"
#include "screenshots.h"

#include "data/customers_repository.h"
#include "data/prescriptions_repository.h"
#include "pos/catalog_queries.h"
#include "pos/gui/clinical_profile_drawer.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/prescription_dialog.h"
#include "pos/gui/sale_header_widgets.h"
#include "pos/gui/search_pick_field.h"
#include "ui/date_field.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// One id ties together the customer row, the customer on the cart and the prescriptions, because
// covering prescriptions are looked up by customer. A mismatch would make the dialog offer
// nothing.
const QString kCustomerId = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;

// An antibiotic, and María on the cart.
void seed(PosScreenFixture& f)
{
    // requiresRecipe is what makes choosing this product open the dialog instead of adding a line
    // straight away.
    ProductSeed product;
    product.id = u"p-amox"_s;
    product.description = u"Amoxicilina 500 mg"_s;
    product.internalCode = u"INT-AMOX"_s;
    product.priceUsd = 4.0;
    product.requiresRecipe = true;
    insertProduct(f.temp.db(), product);
    insertLot(f.temp.db(), { u"lot-amox"_s, u"p-amox"_s, kScreenBranch, 20, u"2027-03-31"_s });
    // The antibiotic flag is set with SQL after the insert; run earlier, the UPDATE would match no
    // row and do nothing, without an error.
    f.temp.db().execute(u"UPDATE products SET is_antibiotic = 1 WHERE id = 'p-amox'"_s);
    // The same person goes in twice: as a row in the local database and as the customer attached
    // to the cart. The document is given in two parts here and joined as V-12345678 below, the
    // form the dialog later shows for the patient.
    f.localCustomer(kCustomerId, u"V"_s, u"12345678"_s, u"María González"_s);
    PosCustomer who;
    who.id = kCustomerId;
    who.doc = u"V-12345678"_s;
    who.name = u"María González"_s;
    who.type = u"Frecuente"_s;
    f.screen().store().attachCustomer(who);
}

// Finds a descendant by object name and type. A miss is logged with its name before null is
// returned, so a crash in a caller that dereferences the result can be traced to the missing
// widget. Null can also be the expected answer, as for authorizedQty in capture mode.
template <typename T> T* child(QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qWarning() << "no child" << name;
    return found;
}

// Parses the last prescription waiting to be sent. With an empty queue it gives an empty object,
// whose values read as empty strings or zero, so the caller's comparisons fail cleanly instead of
// crashing on last().
QJsonObject queuedPayload(PosScreenFixture& f)
{
    const auto queued = data::listPendingPrescriptions(f.temp.db());
    return queued.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(queued.last().payloadJson.toUtf8()).object();
}

// Types part of the name in the omnibar, waits for the results to open and takes the match with
// Return. Null means the list did not open in time; it is returned rather than asserted because
// QVERIFY expands to a bare return, which does not compile in a function with a result. Callers
// must check the pointer. The sales screen has to be shown and seed() run first.
PrescriptionDialog* pickAmoxicillin(PosScreenFixture& f)
{
    Omnibar* omnibar = f.screen().omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), u"amoxi"_s);
    if (!QTest::qWaitFor([omnibar] { return omnibar->isListOpen(); }))
        return nullptr;
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    return visibleDialog<PrescriptionDialog>(f);
}

} // namespace

// Qt Test runs these slots in declaration order, but each builds its own fixture, so no test
// depends on the database or cart left by another.
class PrescriptionDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before the first test, so the look applies to the tests that
    // follow.
    void initTestCase() { useTillLook(); }
    void coveringPrescriptionIsPickedByKeyboard();
    void paperPrescriptionRecordedOfflineBehindThePin();
    void prescriberChosenFromTheMaster();
    void captureFromTheClinicalProfile();
    void screenshots();
};

// Picks a prescription on file without the mouse, checks the line it produces, then clears the
// sale.
void PrescriptionDialogTest::coveringPrescriptionIsPickedByKeyboard()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    seed(f);
    data::Prescription rx;
    rx.id = u"rx-1"_s;
    rx.customerId = kCustomerId;
    rx.doctorName = u"ANA ROJAS"_s;
    rx.issuedAt = u"2026-01-10T10:00:00.000Z"_s;
    rx.expiresAt = u"2026-02-09T10:00:00.000Z"_s;
    rx.status = u"partially_dispensed"_s;
    // 10 prescribed and 8 already dispensed leave 2, the quantity the cart line must be authorized
    // for below. The expiry of 9 February is still ahead of the fixture's clock, which stands at
    // 15 January 2026, so the prescription counts as active.
    rx.items = { { u"rx-1-a"_s, u"rx-1"_s, u"p-amox"_s, 10, 8, QString(), QString(), QString() } };
    // An exception leaving a test slot would end the whole run; caught here, it fails this test
    // alone and shows its text.
    try {
        data::upsertLocalPrescriptions(f.temp.db(), f.clock, { rx });
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }

    PrescriptionDialog* dialog = pickAmoxicillin(f);
    QVERIFY(dialog);
    auto* list = dialog->findChild<QListWidget*>(u"coveringList"_s);
    QCOMPARE(list->count(), 1);
    // The list must already hold the focus when the dialog opens, otherwise Return would not reach
    // it and the cashier would need the mouse.
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Return);

    // Held by reference so the polling checks below see the store change, first to one line and
    // later to none. A copy would stay as it was at this moment.
    const PosState& state = f.screen().store().state();
    QTRY_COMPARE(state.lines.size(), 1);
    QCOMPARE(state.lines.first().prescriptionItemId, u"rx-1-a"_s);
    QCOMPARE(state.lines.first().prescriptionAuthorizedQty, std::optional<double>(2));
    QVERIFY(f.noticeTexts().contains(u"Amoxicilina 500 mg añadido al ticket (récipe Dr. ANA ROJAS)."_s));

    // Clearing the sale takes the line and the customer together: nothing was taken from anybody.
    const QString dropped = u"Se quitaron los productos con récipe: la récipe era del cliente anterior."_s;
    f.supervisor.authorizes(u"sup-1"_s);
    auto* clear = f.screen().payments()->findChild<QPushButton*>(u"clearButton"_s);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Space);
    QTRY_VERIFY(state.lines.isEmpty());
    QVERIFY(!state.customer);
    QVERIFY(!f.noticeTexts().contains(dropped));
}

// With no prescription on file, the dialog offers to write a new one. The path runs from the empty
// message through the form's validation and the supervisor's approval to the queue, the local copy
// and the cart line.
void PrescriptionDialogTest::paperPrescriptionRecordedOfflineBehindThePin()
{
    PosScreenFixture f;
    // Refusing the POST keeps the new prescription pending, which is what the queue count of 1
    // further down relies on.
    f.backend.server.http().injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::refuse());
    QVERIFY(showSalesScreen(f));
    seed(f);
    f.supervisor.authorizes(u"sup-1"_s, { u"prescriptions.manage"_s });

    PrescriptionDialog* dialog = pickAmoxicillin(f);
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>(u"shortText"_s)->text(),
        u"María González no tiene récipes activos con stock pendiente para Amoxicilina 500 mg."_s);
    auto* loadNew = dialog->findChild<QPushButton*>(u"loadNew"_s);
    QCOMPARE(QApplication::focusWidget(), loadNew);
    QTest::keyClick(loadNew, Qt::Key_Space);
    auto* doctor = dialog->findChild<QLineEdit*>(u"doctorName"_s);
    auto* create = dialog->findChild<QPushButton*>(u"createButton"_s);
    // The form opens on the search of the master of doctors.
    QLineEdit* search = dialog->findChild<SearchPickField*>(u"doctorSearch"_s)->field();
    QTRY_COMPARE(QApplication::focusWidget(), search);
    // The doctor's name is still empty, so there is nothing to create yet.
    QVERIFY(!create->isEnabled());
    QTest::keyClick(search, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), doctor);
    // A doctor's document that is a company's RIF is refused once the field is left.
    QTest::keyClicks(doctor, u"ana rojas"_s);
    QTest::keyClick(doctor, Qt::Key_Tab);
    auto* doctorId = dialog->findChild<QLineEdit*>(u"doctorId"_s);
    QTest::keyClicks(doctorId, u"J-123456789"_s);
    QTest::keyClick(doctorId, Qt::Key_Tab);
    QCOMPARE(dialog->findChild<QLabel*>(u"doctorIdError"_s)->text(),
        u"Ese es un RIF de empresa. El médico se identifica con su cédula (V/E)."_s);
    QVERIFY(!create->isEnabled());
    // The doctor's document is optional: a bad value blocks the button, but an empty one does not.
    // The name typed earlier is then enough to create the prescription.
    doctorId->clear();
    QVERIFY(create->isEnabled());
    QCOMPARE(dialog->findChild<QLineEdit*>(u"patientName"_s)->text(), u"María González"_s);
    QCOMPARE(dialog->findChild<QLineEdit*>(u"patientDocument"_s)->text(), u"V-12345678"_s);
    // click() does nothing on a disabled button, so the check above that it is enabled matters
    // here.
    create->click();

    const PosState& state = f.screen().store().state();
    QTRY_COMPARE(state.lines.size(), 1);
    // One creation asks the supervisor exactly once, for the permission granted above.
    QCOMPARE(f.supervisor.asked().size(), 1);
    QCOMPARE(f.supervisor.asked().first().permission, u"prescriptions.manage"_s);
    QCOMPARE(f.supervisor.asked().first().reason, u"crear récipe médico"_s);
    const auto queued = data::listPendingPrescriptions(f.temp.db());
    QCOMPARE(queued.size(), 1);
    QCOMPARE(state.lines.first().prescriptionItemId.isEmpty(), false);
    // A prescription written here says so; picking one already on file names its doctor.
    QVERIFY(f.noticeTexts().contains(u"Récipe registrado"_s));
    QVERIFY(!f.noticeTexts().contains(u"Amoxicilina 500 mg añadido al ticket (récipe Dr. ANA ROJAS)."_s));
    // Kept here, it covers the next dispensation without the server.
    const auto local = data::findActivePrescriptionsByCustomer(f.temp.db(), f.clock, kCustomerId);
    QCOMPARE(local.size(), 1);
    // The id on the cart line has to be the one stored locally; otherwise the sale would point at
    // a prescription item that cannot be found again.
    QCOMPARE(local.first().items.first().id, state.lines.first().prescriptionItemId);
}

// Chooses a doctor from the local master, breaks the link by editing the name, restores it, and
// checks that the queued payload carries the master's id.
void PrescriptionDialogTest::prescriberChosenFromTheMaster()
{
    PosScreenFixture f;
    f.backend.server.http().injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::refuse());
    QVERIFY(showSalesScreen(f));
    seed(f);
    // The two names are close on purpose for the searches below: "perez" and "carlos" each match
    // Carlos Pérez but not Carla Pereira, so one result proves the filter works.
    data::replaceLocalPrescribers(f.temp.db(),
        { { u"pr-1"_s, u"Carlos Pérez"_s, u"12345"_s, u"V-9876543"_s, u"Cardiología"_s },
            { u"pr-2"_s, u"Carla Pereira"_s, QString(), QString(), QString() } });
    f.supervisor.authorizes(u"sup-1"_s, { u"prescriptions.manage"_s });

    PrescriptionDialog* dialog = pickAmoxicillin(f);
    QVERIFY(dialog);
    QTest::keyClick(child<QPushButton>(dialog, u"loadNew"_s), Qt::Key_Space);
    auto* search = child<SearchPickField>(dialog, u"doctorSearch"_s);
    QTRY_COMPARE(QApplication::focusWidget(), search->field());
    auto* status = child<QLabel>(dialog, u"doctorSearchStatus"_s);
    QCOMPARE(status->text(), u"Escriba para buscar en el maestro"_s);

    // Nobody by that name: the doctor is typed by hand.
    QTest::keyClicks(search->field(), u"zz"_s);
    QTRY_COMPARE(status->text(), u"Esta caja no tiene ese médico guardado: escríbalo abajo"_s);
    // keyClicks appends to what is in the field, so without this the next search would be
    // "zzperez".
    search->field()->clear();

    // Accents do not matter; Down and Enter choose him and fill his data.
    QTest::keyClicks(search->field(), u"perez"_s);
    QTRY_COMPARE(search->list()->count(), 1);
    QCOMPARE(search->list()->item(0)->text(), u"Carlos Pérez · MPPS 12345 · V-9876543"_s);
    QTest::keyClick(search->field(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), search->list());
    QTest::keyClick(search->list(), Qt::Key_Return);
    auto* doctor = child<QLineEdit>(dialog, u"doctorName"_s);
    QCOMPARE(doctor->text(), u"Carlos Pérez"_s);
    QCOMPARE(child<QLineEdit>(dialog, u"doctorId"_s)->text(), u"V-9876543"_s);
    QCOMPARE(child<QLineEdit>(dialog, u"doctorMpps"_s)->text(), u"12345"_s);
    QCOMPARE(child<QLabel>(dialog, u"doctorNameHint"_s)->text(), u"Médico seleccionado del maestro"_s);
    // The name, document and MPPS are already filled in, so the focus skips them and lands on the
    // first field left to type.
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(dialog, u"rxNumber"_s));

    // Typing over the name forgets the master's doctor; choosing him again brings him back.
    QTest::keyClick(doctor, Qt::Key_End);
    QTest::keyClick(doctor, Qt::Key_Backspace);
    QCOMPARE(child<QLabel>(dialog, u"doctorNameHint"_s)->text(), u"O escríbalo a mano"_s);
    // No clear() is needed this time: choosing a doctor empties the search field. Had "perez"
    // stayed there, this would search for "perezcarlos" and find nobody. Return in the field takes
    // the match without pressing Down first.
    QTest::keyClicks(search->field(), u"carlos"_s);
    QTRY_COMPARE(search->list()->count(), 1);
    QTest::keyClick(search->field(), Qt::Key_Return);
    QCOMPARE(doctor->text(), u"Carlos Pérez"_s);

    child<QPushButton>(dialog, u"createButton"_s)->click();
    QTRY_COMPARE(f.screen().store().state().lines.size(), 1);
    const QJsonObject payload = queuedPayload(f);
    // The id is sent because he was chosen again after the edit. The name travels in capitals with
    // its accent kept, although the form shows it as the master has it.
    QCOMPARE(payload.value(u"prescriberId"_s).toString(), u"pr-1"_s);
    QCOMPARE(payload.value(u"doctorMpps"_s).toString(), u"12345"_s);
    QCOMPARE(payload.value(u"doctorName"_s).toString(), u"CARLOS PÉREZ"_s);
}

// Records a prescription with several medicines from the customer's profile. It follows how the
// validity and required fields change as medicines come and go, then checks the payload and that
// the cart stays empty.
void PrescriptionDialogTest::captureFromTheClinicalProfile()
{
    PosScreenFixture f;
    auto& http = f.backend.server.http();
    http.injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::refuse());
    // The profile request is refused as well, so what the drawer shows, including the new
    // prescription at the end, has to come from the local database.
    http.injectFault("GET", u"/api/v1/customers/{id}/clinical-profile"_s, sim::Fault::refuse());
    QVERIFY(showSalesScreen(f));
    seed(f);
    // Morphine gets no lot, unlike the amoxicillin, and the medicine search still has to find it:
    // capturing a prescription does not need stock.
    ProductSeed morphine;
    morphine.id = u"p-morf"_s;
    morphine.description = u"Morfina 10 mg"_s;
    morphine.internalCode = u"INT-MORF"_s;
    morphine.priceUsd = 9.0;
    morphine.requiresRecipe = true;
    insertProduct(f.temp.db(), morphine);
    f.temp.db().execute(u"UPDATE products SET is_controlled = 1 WHERE id = 'p-morf'"_s);
    f.supervisor.authorizes(u"sup-1"_s, { u"prescriptions.manage"_s });

    // The signal is emitted directly, standing in for the cashier's request on the customer card.
    emit f.screen().findChild<CustomerCard*>()->profileRequested();
    ClinicalProfileDrawer* drawer = f.screen().profileDrawer();
    auto* load = child<QPushButton>(drawer, u"loadPrescription"_s);
    QTRY_VERIFY(load->isVisible());
    QCOMPARE(child<QLabel>(drawer, u"pendingPrescriptions"_s)->text(), u"Récipes pendientes\nSin récipes vigentes."_s);
    QTest::keyClick(load, Qt::Key_Space);
    PrescriptionDialog* dialog = visibleDialog<PrescriptionDialog>(f);
    QVERIFY(dialog);
    QCOMPARE(child<QLabel>(dialog, u"dialogTitle"_s)->text(), u"Cargar récipe"_s);
    QCOMPARE(child<QLabel>(dialog, u"subtitle"_s)->text(), u"Récipe que trajo María González"_s);
    // There is no sale line to authorize in capture mode, so the null is the expected result, and
    // the warning child() logs for it is harmless.
    QVERIFY(!child<QWidget>(dialog, u"authorizedQty"_s));
    auto* create = child<QPushButton>(dialog, u"createButton"_s);
    QCOMPARE(create->text(), u"Guardar récipe"_s);
    QVERIFY(!create->isEnabled());
    auto* expiry = child<QLabel>(dialog, u"expiry"_s);
    auto* expiryHint = child<QLabel>(dialog, u"expiryHint"_s);
    QCOMPARE(expiry->text(), u"—"_s);
    // The validity depends on the medicines, so with an empty list there is no date yet, just the
    // two possible terms.
    QCOMPARE(expiryHint->text(), u"30 días, o 5 si lleva un controlado"_s);
    child<QLineEdit>(dialog, u"doctorName"_s)->setText(u"Ana Rojas"_s);

    // A medicine from the catalogue, its quantity and posology, added with Enter.
    auto* medicine = child<SearchPickField>(dialog, u"medicineSearch"_s);
    auto* add = child<QPushButton>(dialog, u"addMedicine"_s);
    QVERIFY(!add->isEnabled());
    medicine->field()->setFocus();
    // Atamel is not inserted by this test; it comes with the fixture's own catalogue.
    QTest::keyClicks(medicine->field(), u"atam"_s);
    QTRY_COMPARE(medicine->list()->count(), 1);
    QTest::keyClick(medicine->field(), Qt::Key_Return);
    auto* quantity = child<QSpinBox>(dialog, u"addQuantity"_s);
    QCOMPARE(QApplication::focusWidget(), quantity);
    QVERIFY(add->isEnabled());
    // The typed digit replaces the initial 1 instead of joining it, so the list below shows x2 and
    // not x12 or x21.
    QTest::keyClicks(quantity, u"2"_s);
    QTest::keyClick(quantity, Qt::Key_Tab);
    // The posology field is reached through the focus, not by name, so this also checks that Tab
    // leads there from the quantity.
    QTest::keyClicks(QApplication::focusWidget(), u"1 cada 8 horas"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* list = child<QListWidget>(dialog, u"medicineList"_s);
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), u"Atamel 500 mg · 1 cada 8 horas · x2"_s);
    QCOMPARE(QApplication::focusWidget(), medicine->field());
    // The form resets after each addition. The morphine added next relies on this: its quantity is
    // never typed, so it goes in as 1.
    QCOMPARE(quantity->value(), 1);
    QVERIFY(!add->isEnabled());
    QCOMPARE(expiryHint->text(), u"30 días"_s);
    // The issue date starts as today, 15 January 2026 on the fixture's clock; 30 days later is 14
    // February.
    QCOMPARE(expiry->text(), u"14/02/2026"_s);
    QVERIFY(create->isEnabled());

    // A controlled medicine makes it a "récipe morado": 5 days, and its required fields show at once.
    QTest::keyClicks(medicine->field(), u"morf"_s);
    QTRY_COMPARE(medicine->list()->count(), 1);
    QTest::keyClick(medicine->field(), Qt::Key_Return);
    // Return in the quantity adds the medicine too, leaving the posology empty. One controlled
    // medicine shortens the term of the whole prescription: 15 January plus 5 days is the 20th.
    QTest::keyClick(quantity, Qt::Key_Return);
    QCOMPARE(list->count(), 2);
    QCOMPARE(expiryHint->text(), u"5 días · récipe morado"_s);
    QCOMPARE(expiry->text(), u"20/01/2026"_s);
    QCOMPARE(child<QLabel>(dialog, u"doctorMppsError"_s)->text(), u"Obligatorio en un controlado."_s);
    QCOMPARE(child<QLabel>(dialog, u"doctorMppsHint"_s)->text(),
        u"Obligatorio: sin MPPS el médico no puede prescribir controlados"_s);
    QVERIFY(!create->isEnabled());
    child<QLineEdit>(dialog, u"doctorMpps"_s)->setText(u"mpps-12.345"_s);
    child<QLineEdit>(dialog, u"rxNumber"_s)->setText(u"A-100"_s);
    // The patient came from the customer's record.
    QCOMPARE(child<QLineEdit>(dialog, u"patientDocument"_s)->text(), u"V-12345678"_s);
    QVERIFY(create->isEnabled());

    // Tomorrow is refused; removing a medicine with Delete takes its controlled flag with it.
    auto* date = child<ui::DateField>(dialog, u"issuedDate"_s);
    // One day after the fixture's today, the nearest date that must be refused.
    date->setValue(u"2026-01-16"_s);
    QCOMPARE(child<QLabel>(dialog, u"issuedDateError"_s)->text(), u"La fecha no puede ser futura."_s);
    QVERIFY(!create->isEnabled());
    date->setValue(u"2026-01-14"_s);
    QVERIFY(create->isEnabled());
    // The expiry follows the issue date: 14 January plus 5 days is the 19th.
    QCOMPARE(expiry->text(), u"19/01/2026"_s);
    list->setFocus();
    // Rows keep the order of addition, so row 1 is the morphine. With it gone, the term goes back
    // to 30 days.
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), 1);
    QCOMPARE(expiryHint->text(), u"30 días"_s);
    // Morphine is added again so that the saved prescription is a controlled one with two items,
    // and it lands after Atamel, the order checked in the payload.
    QTest::keyClicks(medicine->field(), u"morf"_s);
    QTRY_COMPARE(medicine->list()->count(), 1);
    QTest::keyClick(medicine->field(), Qt::Key_Return);
    QTest::keyClick(quantity, Qt::Key_Return);
    QCOMPARE(list->count(), 2);

    create->click();
    QTRY_VERIFY(f.noticeTexts().contains(u"Récipe registrado con 2 medicamentos"_s));
    QCOMPARE(f.supervisor.asked().size(), 1);
    QCOMPARE(f.supervisor.asked().first().permission, u"prescriptions.manage"_s);
    QCOMPARE(f.supervisor.asked().first().reason, u"crear récipe médico"_s);
    const QJsonObject payload = queuedPayload(f);
    // The chosen day is sent as a UTC timestamp at 16:00, which still falls on the 14th.
    QCOMPARE(payload.value(u"issuedAt"_s).toString(), u"2026-01-14T16:00:00.000Z"_s);
    QCOMPARE(payload.value(u"customerId"_s).toString(), kCustomerId);
    const QJsonArray items = payload.value(u"items"_s).toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).toObject().value(u"productId"_s).toString(), u"p-atamel"_s);
    QCOMPARE(items.at(0).toObject().value(u"quantityPrescribed"_s).toDouble(), 2.0);
    // The posology is put in capitals for the payload, while the list showed it as typed.
    QCOMPARE(items.at(0).toObject().value(u"posology"_s).toString(), u"1 CADA 8 HORAS"_s);
    QCOMPARE(items.at(1).toObject().value(u"productId"_s).toString(), u"p-morf"_s);
    QVERIFY(f.screen().store().state().lines.isEmpty()); // nothing dispensed
    // The profile shows it at once, expiring 5 days after its date.
    QTRY_VERIFY(child<QLabel>(drawer, u"pendingPrescriptions"_s)->text().contains(u"Dr. ANA ROJAS"_s));
    QVERIFY(child<QLabel>(drawer, u"pendingPrescriptions"_s)->text().contains(u"• Morfina 10 mg — faltan 1"_s));
}

// Renders the dialog at two window sizes, 1280x800 and 1440x900, first as opened from a sale and
// then in capture mode. The dialogs are built directly on the stack, without the sales screen.
void PrescriptionDialogTest::screenshots()
{
    loadTillFonts();
    PosScreenFixture f;
    // Declared after the fixture whose database, clock and client it is built from, so it is
    // destroyed before them, as are the dialogs in the loops.
    const PrescriptionServices services { f.temp.db(), f.clock, f.backend.client, {} };
    for (const int width : { 1280, 1440 }) {
        PrescriptionDialog dialog(
            { u"p-amox"_s, u"Amoxicilina 500 mg"_s, true, kCustomerId, u"María González"_s, 2 }, services, {}, f.theme);
        // No prescription is on file for this customer, so the form for a new one has to be opened
        // before its fields are filled.
        dialog.findChild<QPushButton*>(u"loadNew"_s)->click();
        dialog.findChild<QLineEdit*>(u"doctorName"_s)->setText(u"Ana Rojas"_s);
        dialog.findChild<QLineEdit*>(u"doctorMpps"_s)->setText(u"MPPS-12345"_s);
        // The width is fixed at 640 and the height follows the content, so the form is drawn in
        // full.
        dialog.resize(640, dialog.sizeHint().height());
        QVERIFY(!shootDialog(&dialog, f.theme, u"prescription-dialog"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
    // Added after the first loop, so the first images are taken without these doctors, while the
    // capture form below can choose one by search.
    data::replaceLocalPrescribers(
        f.temp.db(), { { u"pr-1"_s, u"Carlos Pérez"_s, u"12345"_s, u"V-9876543"_s, u"Cardiología"_s } });
    f.localCustomer(kCustomerId, u"V"_s, u"12345678"_s, u"María González"_s);
    for (const int width : { 1280, 1440 }) {
        PrescriptionRequest request;
        request.customerId = kCustomerId;
        request.customerName = u"María González"_s;
        request.captureMode = true;
        PrescriptionDialog dialog(request, services, {}, f.theme);
        // Outside the sales screen, the test itself has to supply the medicine search. It queries
        // the fixture's catalogue for at most 20 products. The lambda holds the fixture by
        // reference, which is sound because the dialog ends with each pass of the loop, before the
        // fixture does.
        dialog.setMedicineSearch([&f](const QString& text) {
            return browseCatalog(f.temp.db(), f.clock, f.tax, text, kScreenBranch, 20).products;
        });
        auto* search = dialog.findChild<SearchPickField*>(u"doctorSearch"_s);
        QTest::keyClicks(search->field(), u"perez"_s);
        QTRY_COMPARE(search->list()->count(), 1);
        QTest::keyClick(search->field(), Qt::Key_Return);
        auto* medicine = dialog.findChild<SearchPickField*>(u"medicineSearch"_s);
        // The second name can be typed straight away because the search field is emptied once a
        // medicine is taken; otherwise it would read "atamdolex" and match nothing.
        for (const QString& name : { u"atam"_s, u"dolex"_s }) {
            QTest::keyClicks(medicine->field(), name);
            QTRY_COMPARE(medicine->list()->count(), 1);
            QTest::keyClick(medicine->field(), Qt::Key_Return);
            // Set before Return is pressed in the quantity, since that key adds the medicine with
            // whatever posology is there at the time.
            dialog.findChild<QLineEdit*>(u"addPosology"_s)->setText(u"1 cada 8 horas por 5 días"_s);
            QTest::keyClick(dialog.findChild<QSpinBox*>(u"addQuantity"_s), Qt::Key_Return);
        }
        dialog.findChild<QLineEdit*>(u"rxNumber"_s)->setText(u"A-100"_s);
        dialog.resize(dialog.sizeHint());
        QVERIFY(!shootDialog(&dialog, f.theme, u"prescription-capture"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

// Supplies main() with the application object the widgets need. The moc output is included after
// it because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(PrescriptionDialogTest)
#include "test_prescription_dialog.moc"
