/*
 * Runs the clinical condition pickers inside the sales screen, from opening a customer's profile
 * to saving it. editRosa() attaches a customer, opens the drawer and starts editing; the tests
 * then find the pickers by object name and type into them. Catalogues arrive asynchronously, so
 * rows are read only after busy() clears. Results are checked in the drawer's labels, the local
 * database and the simulated server's record of edits. Faults and local catalogue rows have to be
 * set up before editRosa(), because the pickers load while it runs.
 */
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "data/customers_repository.h"
#include "pos/gui/clinical_condition_picker.h"
#include "pos/gui/clinical_profile_drawer.h"
#include "pos/gui/sale_header_widgets.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Rosa, a customer the server knows, on the cart; her profile read from the mirror; the drawer editing.
ClinicalProfileDrawer* editRosa(PosScreenFixture& f)
{
    auto& screen = f.screen();
    screen.resize(1280, 800);
    screen.show();
    QApplication::setActiveWindow(&screen);
    // The later focus checks need an active window. Failure is reported as nullptr because QVERIFY
    // cannot return from a function with a result; callers verify the pointer.
    if (!QTest::qWaitForWindowActive(&screen))
        return nullptr;
    // The server's own id is used for the local copy too, so a saved profile reaches a customer
    // the server knows.
    const QString id = f.backend.server.tenant().data.customers.first().toObject().value(u"id"_s).toString();
    f.localCustomer(id, u"V"_s, u"20555666"_s, u"Rosa Díaz"_s);
    // Only reading the profile is refused, which sends the drawer to the local copy. Saving and
    // the catalogue requests are untouched.
    f.backend.server.http().injectFault("GET", u"/api/v1/customers/{id}/clinical-profile"_s, sim::Fault::refuse());
    PosCustomer who;
    who.id = id;
    who.doc = u"V-20555666"_s;
    who.name = u"Rosa Díaz"_s;
    // The customer has to be on the sale before the card asks for the profile.
    f.screen().store().attachCustomer(who);
    // Qt signals are public, so the card's request can be raised directly, without finding what to
    // click.
    emit f.screen().findChild<CustomerCard*>()->profileRequested();
    ClinicalProfileDrawer* drawer = f.screen().profileDrawer();
    auto* edit = drawer->findChild<QPushButton*>(u"editButton"_s);
    // Runs the event loop until the drawer offers editing; a Space sent to a button still hidden
    // would be lost.
    if (!QTest::qWaitFor([edit] { return edit->isVisible(); }))
        return nullptr;
    QTest::keyClick(edit, Qt::Key_Space);
    return drawer;
}

// Returns the texts in list order. The offer to create is an ordinary row, so it is included.
QStringList rows(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

class ClinicalConditionPickerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void conditionsChosenCreatedAndSaved();
    void offlineTheLocalCatalogueAndNoCreation();
    void screenshots();
};

void ClinicalConditionPickerTest::conditionsChosenCreatedAndSaved()
{
    PosScreenFixture f;
    ClinicalProfileDrawer* drawer = editRosa(f);
    QVERIFY(drawer);
    auto* allergies = drawer->findChild<ClinicalConditionPicker*>(u"allergyPicker"_s);
    auto* chronic = drawer->findChild<ClinicalConditionPicker*>(u"chronicPicker"_s);
    // The catalogue comes from the server, each picker with its own type.
    QTRY_VERIFY(!allergies->busy() && !chronic->busy());
    QVERIFY(rows(allergies->list()).contains(u"Penicilina"_s));
    // Asma is in the same catalogue but is a chronic condition, so its absence shows the filter by
    // type.
    QVERIFY(!rows(allergies->list()).contains(u"Asma"_s));
    QVERIFY(rows(chronic->list()).contains(u"Asma"_s));
    QCOMPARE(drawer->findChild<QLabel*>(u"allergyPickerChosen"_s)->text(), u"Ninguna"_s);

    // Typed, Down into the list and Space marks it.
    allergies->search()->setFocus();
    QTest::keyClicks(allergies->search(), u"peni"_s);
    // A part of a name still offers to create what was typed.
    QCOMPARE(rows(allergies->list()), (QStringList { u"Penicilina"_s, u"Crear \"peni\""_s }));
    // Down hands the focus to the list with the first row current, so the Space that follows marks
    // Penicilina and not the offer below it.
    QTest::keyClick(allergies->search(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), allergies->list());
    QTest::keyClick(allergies->list(), Qt::Key_Space);
    QCOMPARE(allergies->list()->item(0)->checkState(), Qt::Checked);
    QTest::keyClick(allergies->list(), Qt::Key_Escape);
    // Escape in the list goes back to the search, with the drawer still open.
    QCOMPARE(QApplication::focusWidget(), allergies->search());

    // A condition the catalogue lacks is offered for creation and, once created, chosen.
    allergies->search()->clear();
    QTest::keyClicks(allergies->search(), u"Ibuprofeno"_s);
    QCOMPARE(rows(allergies->list()), QStringList { u"Crear \"Ibuprofeno\""_s });
    QCOMPARE(drawer->findChild<QLabel*>(u"allergyPickerStatus"_s)->text(),
        u"Sin coincidencias. Escriba el nombre para crearla."_s);
    // The offer is the only row, so Return creates the condition. That takes a server request,
    // hence the retrying comparison. The new name comes after Penicilina, in the order chosen.
    QTest::keyClick(allergies->search(), Qt::Key_Return);
    QTRY_COMPARE(drawer->findChild<QLabel*>(u"allergyPickerChosen"_s)->text(), u"Penicilina, Ibuprofeno"_s);
    // A created condition must also reach the local catalogue, which the picker uses when the
    // server cannot be reached.
    const auto local = data::listLocalClinicalConditions(f.temp.db());
    QVERIFY(std::any_of(local.cbegin(), local.cend(), [](const auto& c) { return c.name == u"Ibuprofeno"; }));
    // A name that exists, whatever its case, is not offered again.
    QTest::keyClicks(allergies->search(), u"penicilina"_s);
    // The search was not cleared before typing, so this also shows that creating emptied it:
    // left-over text would have made Ibuprofenopenicilina, which matches nothing.
    QCOMPARE(rows(allergies->list()), QStringList { u"Penicilina"_s });
    allergies->search()->clear();

    QTest::keyClicks(chronic->search(), u"asma"_s);
    // Differing only in case, the text counts as the existing Asma, so Return picks it and creates
    // nothing.
    QTest::keyClick(chronic->search(), Qt::Key_Return);
    QCOMPARE(drawer->findChild<QLabel*>(u"chronicPickerChosen"_s)->text(), u"Asma"_s);

    drawer->findChild<QPushButton*>(u"saveButton"_s)->click();
    QTRY_VERIFY(f.noticeTexts().contains(u"Ficha clínica actualizada."_s));
    const auto& edits = sim::tillBooks(f.backend.server.tenant()).customerEdits;
    QCOMPARE(edits.size(), 1);
    const QJsonArray sent = edits.first().body.value(u"conditions"_s).toArray();
    // Both pickers go into one list, allergies first: Penicilina at 0, Ibuprofeno at 1, Asma at 2.
    // The ids checked below are sent beside it and must match it in number.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).toObject().value(u"name"_s).toString(), u"Ibuprofeno"_s);
    QCOMPARE(sent.at(2).toObject().value(u"type"_s).toString(), u"chronic"_s);
    QCOMPARE(edits.first().body.value(u"conditionIds"_s).toArray().size(), 3);
    const QString view = drawer->findChild<QLabel*>(u"clinicalView"_s)->text();
    QVERIFY2(view.contains(u"Alergias: Penicilina, Ibuprofeno"_s) && view.contains(u"Condiciones: Asma"_s),
        qPrintable(view));

    // Editing again starts from what was saved.
    drawer->findChild<QPushButton*>(u"editButton"_s)->click();
    QCOMPARE(drawer->findChild<QLabel*>(u"allergyPickerChosen"_s)->text(), u"Penicilina, Ibuprofeno"_s);
}

void ClinicalConditionPickerTest::offlineTheLocalCatalogueAndNoCreation()
{
    PosScreenFixture f;
    auto& http = f.backend.server.http();
    // Refusing GET makes the pickers use the local rows below; refusing POST makes creation fail.
    // Both must be in place before the drawer opens.
    http.injectFault("GET", u"/api/v1/clinical-conditions"_s, sim::Fault::refuse());
    http.injectFault("POST", u"/api/v1/clinical-conditions"_s, sim::Fault::refuse());
    // One row of each type, so that the filter by type is tested on local data as well.
    data::replaceLocalClinicalConditions(f.temp.db(),
        { { u"a-1"_s, u"allergy"_s, u"Yodo"_s, true, true }, { u"k-1"_s, u"chronic"_s, u"Asma"_s, true, true } });
    ClinicalProfileDrawer* drawer = editRosa(f);
    QVERIFY(drawer);
    auto* allergies = drawer->findChild<ClinicalConditionPicker*>(u"allergyPicker"_s);
    QTRY_VERIFY(!allergies->busy());
    QCOMPARE(rows(allergies->list()), QStringList { u"Yodo"_s });

    QTest::keyClicks(allergies->search(), u"Niquel"_s);
    QTest::keyClick(allergies->search(), Qt::Key_Return);
    auto* status = drawer->findChild<QLabel*>(u"allergyPickerStatus"_s);
    // The reason follows the fixed prefix and may vary, so only the start is compared.
    QTRY_VERIFY2(status->text().startsWith(u"No se pudo crear (¿sin conexión?): "_s), qPrintable(status->text()));
    // A failed creation leaves no trace: nothing is chosen, and the local catalogue still has its
    // two rows.
    QCOMPARE(allergies->value().size(), 0);
    QCOMPARE(data::listLocalClinicalConditions(f.temp.db()).size(), 2);
}

void ClinicalConditionPickerTest::screenshots()
{
    // Loaded before the fixture, so the screen is laid out with these fonts from the start.
    loadTillFonts();
    PosScreenFixture f;
    ClinicalProfileDrawer* drawer = editRosa(f);
    QVERIFY(drawer);
    auto* allergies = drawer->findChild<ClinicalConditionPicker*>(u"allergyPicker"_s);
    QTRY_VERIFY(!allergies->busy());
    QTest::keyClicks(allergies->search(), u"peni"_s);
    QTest::keyClick(allergies->search(), Qt::Key_Return);
    // Return has to empty the search at once; otherwise the next keys would make "penila" and not
    // a new search for "la".
    QCOMPARE(allergies->search()->text(), QString());
    QTest::keyClicks(allergies->search(), u"la"_s);
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents(); // the nested layouts take the lists' new heights
    // Done after the passes above, since a scroll position worked out from the old heights would
    // be off. The 120 is a vertical margin around the picker.
    drawer->findChild<QScrollArea*>(u"profileScroll"_s)->ensureWidgetVisible(allergies, 0, 120);
    // Two window sizes, 1280 x 800 and 1440 x 900. An empty result from shootDialog fails the
    // test.
    for (const int width : { 1280, 1440 }) {
        QVERIFY(
            !shootDialog(drawer, f.theme, u"pos-clinical-conditions"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

QTEST_MAIN(ClinicalConditionPickerTest)
#include "test_clinical_condition_picker.moc"
