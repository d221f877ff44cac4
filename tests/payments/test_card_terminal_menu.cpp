/*
 * Exercises the card terminal menu at two levels. The data-driven tests treat the menu as data:
 * they find an action or field of sitefMenu() by key, or filter its sections, and compare what the
 * visibility, sanitising and validation functions return. The other tests build a fixture of their
 * own, run an action through a menu with a map of typed values, wait for the result, and then
 * check the journal, the notices, the scripted supervisor or the simulated server. Where an action
 * asks for a PIN, the supervisor's answer has to be scripted before the action runs.
 */
#include "card_terminal_menu_fixture.h"

#include "data/terminal_charges_repository.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::payments;
using talmir::test::await;

namespace {

// The day handed to the validator as today, so that the date rows do not depend on the machine's
// clock: 2026-01-16 is exactly one day in the future.
const QDate kToday(2026, 1, 15);

// Searches the whole menu, including sections that a mode or a missing service would hide, and
// returns a copy of the first action with that key. An unknown key is a mistake in the test
// itself, so qFatal ends the whole run instead of failing one row. As qFatal does not return, no
// value is needed after the loops.
MenuAction actionOf(const QString& key)
{
    for (const MenuSection& section : sitefMenu()) {
        for (const MenuAction& action : section.actions) {
            if (action.key == key)
                return action;
        }
    }
    qFatal("no menu action %s", qPrintable(key));
}

MenuField fieldOf(const QString& actionKey, const QString& fieldKey)
{
    // The range binds to a member of the temporary action, which keeps that whole temporary alive
    // until the loop ends. Reaching the list through a function that returns a reference would not
    // extend its life before C++23.
    for (const MenuField& field : actionOf(actionKey).fields) {
        if (field.key == fieldKey)
            return field;
    }
    qFatal("no field %s", qPrintable(fieldKey));
}

// Keeps the order of the sections, so comparing the titles checks the order on screen as well as
// which sections appear.
QStringList titles(const QList<MenuSection>& sections)
{
    QStringList shown;
    for (const MenuSection& section : sections)
        shown << section.title;
    return shown;
}

} // namespace

// The menu's definitions, its field rules, and its actions run against the simulators: the sale outside a
// sale, the journal behind the last transactions, and the supervisor's PIN that guards the void and the
// change.
class TestCardTerminalMenu : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first to fill a table, then runs the slot of the same
    // name once per row, with the fields read back by QFETCH.
    void sectionsByModeAndServices_data();
    void sectionsByModeAndServices();
    void sanitisesWhatIsTyped_data();
    void sanitisesWhatIsTyped();
    void validatesFields_data();
    void validatesFields();

    void menuSaleIsJournalledUnbacked();
    void lastTransactionsComeFromTheJournal();
    void voidAsksThePinAndUpdatesTheJournal();
    void voidOfAChargeTheJournalDoesNotKnow();
    void vueltoAsksThePinLikeCheckout();
    void portActionsReportTheirFailure();
};

// Each row gives the mode, the services the till has, and the titles expected in order. With the
// pinpad, «Pruebas de Conexión» is the one section that appears in both modes; the others belong
// to the counter or to the installation.
void TestCardTerminalMenu::sectionsByModeAndServices_data()
{
    QTest::addColumn<bool>("instalacion");
    QTest::addColumn<QStringList>("servicios");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("counter, pinpad") << false << QStringList { u"pinpad"_s }
                                     << QStringList { u"Transaccionales"_s, u"Pruebas de Conexión"_s,
                                            u"Consultas y Reportes"_s, u"Cierres y Liquidaciones"_s };
    QTest::newRow("installation, pinpad")
        << true << QStringList { u"pinpad"_s } << QStringList { u"Pruebas de Conexión"_s, u"Instalación del equipo"_s };
    QTest::newRow("counter, change only") << false << QStringList { u"vuelto_pago_movil"_s }
                                          << QStringList { u"Pago Móvil y Transferencias"_s,
                                                 u"Pruebas de Conexión — Pagos"_s, u"Reportes y Cierres — Pagos"_s };
    // The payments' connection tests are not offered during installation, so a till that only
    // sends change has nothing to show there.
    QTest::newRow("installation, change only") << true << QStringList { u"vuelto_pago_movil"_s } << QStringList();
    QTest::newRow("no services") << false << QStringList() << QStringList();
}

void TestCardTerminalMenu::sectionsByModeAndServices()
{
    QFETCH(bool, instalacion);
    QFETCH(QStringList, servicios);
    QFETCH(QStringList, expected);
    const QList<MenuSection> shown = visibleMenuSections(sitefMenu(), instalacion, servicios);
    QCOMPARE(titles(shown), expected);
    // One row also checks the actions inside its section: a till with only the change service must
    // offer exactly these three, in this order. Calling first() needs a non-empty list, which the
    // comparison above has established, since a failed QCOMPARE leaves the function.
    if (servicios == QStringList { u"vuelto_pago_movil"_s } && !instalacion) {
        QStringList labels;
        for (const MenuAction& action : shown.first().actions)
            labels << action.label;
        QCOMPARE(labels,
            QStringList(
                { u"Vuelto por Pago Móvil"_s, u"Pagos validados sin usar"_s, u"Revisar vueltos sin confirmar"_s }));
    }
}

// Columns are the action and field that supply the rules, the raw text, and what the field keeps
// of it. Sanitising only drops, cuts or capitalises characters; whether the result is acceptable
// is left to the validation rows further down.
void TestCardTerminalMenu::sanitisesWhatIsTyped_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    // The whole part is cut to 12 digits and the decimals to 2, each on its own: the 13th digit
    // goes, the comma stays as typed, and 456 becomes 45.
    QTest::newRow("amount, long") << "venta"
                                  << "monto"
                                  << "1234567890123,456"
                                  << "123456789012,45";
    // The letter goes and the first point becomes the decimal separator. The second point is
    // dropped but its digits are not, so 3 and 4 fill the two decimals and the final 5 no longer
    // fits.
    QTest::newRow("amount, letters and second separator") << "venta"
                                                          << "monto"
                                                          << "1a2.3.4,5"
                                                          << "12.34";
    // Without a separator the limit on the whole part still holds: 14 nines come out as 12.
    QTest::newRow("amount, no separator") << "venta"
                                          << "monto"
                                          << "99999999999999"
                                          << "999999999999";
    // Hyphens are removed before the length is counted: 14 digits are typed and the first 12 stay.
    QTest::newRow("digits, at most largo") << "anulacion"
                                           << "doc"
                                           << "12-345-678-901-234"
                                           << "123456789012";
    // 13 digits once the punctuation and the space are gone; the trailing 99 falls outside the 11
    // of a phone number.
    QTest::newRow("phone") << "vuelto"
                           << "telefono"
                           << "0414-123.45.67 99"
                           << "04141234567";
    QTest::newRow("document with letter") << "vuelto"
                                          << "documento"
                                          << "v-12.345.678"
                                          << "V12345678";
    // A letter counts only in first position. Here it is dropped, and the 11 digits left are cut
    // to 10.
    QTest::newRow("document, letter inside") << "vuelto"
                                             << "documento"
                                             << "12V345678901"
                                             << "1234567890";
    // The leading letter does not use up one of the 10 digits, so the kept text can have 11
    // characters.
    QTest::newRow("document, long with letter") << "vuelto"
                                                << "documento"
                                                << "E123456789012"
                                                << "E1234567890";
    // Letters become capitals and the hyphen survives, while the space, # and _ go. That leaves 22
    // characters, cut to 20.
    QTest::newRow("invoice") << "vuelto"
                             << "factura"
                             << "ab-12 #c_3456789012345678"
                             << "AB-12C34567890123456";
}

void TestCardTerminalMenu::sanitisesWhatIsTyped()
{
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(sanitiseFieldInput(fieldOf(action, field), typed), kept);
}

// An empty error column means the value is accepted. The desde column is the start date typed in
// the same form, which matters to the rows that check «hasta». Plain literals work in QString
// columns because Qt Test converts them from UTF-8, accents and «» included.
void TestCardTerminalMenu::validatesFields_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("desde");
    QTest::addColumn<QString>("error");

    // The comma is read as the decimal separator: 9,99 is one cent under the minimum of 10, which
    // the next row shows to be inclusive.
    QTest::newRow("sale below the minimum") << "venta"
                                            << "monto"
                                            << "9,99"
                                            << ""
                                            << "«Monto en Bs» no puede ser menos de Bs 10.";
    QTest::newRow("sale at the minimum") << "venta"
                                         << "monto"
                                         << "10"
                                         << ""
                                         << "";
    QTest::newRow("zero amount") << "anulacion"
                                 << "monto"
                                 << "0,00"
                                 << ""
                                 << "«Monto en Bs» tiene que ser mayor que cero.";
    QTest::newRow("short cedula") << "venta"
                                  << "cedula"
                                  << "1234"
                                  << ""
                                  << "«Cédula del titular» son entre 5 y 10 dígitos.";
    // Blanks alone count as nothing typed, so the message is the one for a missing field and not
    // one about its digits.
    QTest::newRow("missing operation") << "anulacion"
                                       << "doc"
                                       << "  "
                                       << ""
                                       << "Falta «Nº de operación».";
    // The length is right at 11 digits; it is the 02 prefix that fails.
    QTest::newRow("phone not 04") << "vuelto"
                                  << "telefono"
                                  << "02121234567"
                                  << ""
                                  << "«Teléfono del cliente» son 11 dígitos y empieza por 04 (ej. 04141234567).";
    QTest::newRow("document too short") << "vuelto"
                                        << "documento"
                                        << "V1234"
                                        << ""
                                        << "«Cédula del cliente» es una letra (V, E, J, G o P) y de 5 a 10 dígitos, "
                                           "sin puntos ni guiones.";
    // An optional field left empty skips the format rules instead of failing them.
    QTest::newRow("optional invoice empty") << "vuelto"
                                            << "factura"
                                            << ""
                                            << ""
                                            << "";
    // A real calendar day, but dates are taken as year-month-day, as in the rows that follow, so
    // this text is not read as one.
    QTest::newRow("not a date") << "reporte-totales"
                                << "desde"
                                << "15/01/2026"
                                << ""
                                << "«Desde» no es una fecha.";
    QTest::newRow("future date") << "reporte-totales"
                                 << "desde"
                                 << "2026-01-16"
                                 << ""
                                 << "«Desde» no puede ser del futuro.";
    QTest::newRow("until before from") << "reporte-totales"
                                       << "hasta"
                                       << "2026-01-10"
                                       << "2026-01-12"
                                       << "«Hasta» no puede ser antes de la fecha de inicio.";
    // An open end is accepted even when a start date is given; the order of the two is checked
    // only when both are there.
    QTest::newRow("until empty") << "reporte-totales"
                                 << "hasta"
                                 << ""
                                 << "2026-01-12"
                                 << "";
    QTest::newRow("bank not chosen") << "cierre-banco"
                                     << "banco"
                                     << ""
                                     << ""
                                     << "Falta «Banco a cerrar».";
}

void TestCardTerminalMenu::validatesFields()
{
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, desde);
    QFETCH(QString, error);
    // The validator receives the other typed values too, because «hasta» is judged against
    // «desde». The map goes along on every row, even where the action has no such field.
    const MenuValues values { { u"desde"_s, desde } };
    // A valid field gives nullopt, which value_or turns into an empty string so that it can be
    // compared with the empty error column.
    QCOMPARE(validateMenuField(fieldOf(action, field), value, values, kToday).value_or(QString()), error);
}

void TestCardTerminalMenu::menuSaleIsJournalledUnbacked()
{
    test::CardTerminalMenuFixture f;
    // Set before the sale, because the provisional number expected below follows the time: 36005
    // equals the seconds from midnight to 10:00:05, that is 10 × 3600 + 5.
    f.card.clock.set(QDateTime(QDate(2026, 1, 15), QTime(10, 0, 5), Qt::LocalTime));
    // Typed as a user might: a comma in the amount and blanks around the cedula, neither of which
    // may stop the sale. Card option 2 is what the journal must show as credito.
    const MenuValues values { { u"monto"_s, u"12,50"_s }, { u"cedula"_s, u" 12345678 "_s }, { u"tarjeta"_s, u"2"_s },
        { u"cuenta"_s, u"2"_s } };
    const auto result = await(f.menu.run(actionOf(u"venta"_s), values));
    QVERIFY(result && result->approved);

    // Asks for up to three rows and expects one, so a sale written twice would be noticed.
    const auto rows = data::listRecentTerminalCharges(f.card.temp.db(), 3);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().provisionalNumber, u"36005"_s);
    QCOMPARE(rows.first().methodCode, u"MENU_PUNTO_VENTA"_s);
    QCOMPARE(rows.first().cardType, u"credito"_s);
    QCOMPARE(rows.first().amountBs, 12.5);
    QCOMPARE(rows.first().status, u"approved"_s); // unbacked until voided or resolved
    QVERIFY(f.noticeTexts().first().startsWith(u"Cobrado desde el menú, sin factura que lo respalde."_s));
}

void TestCardTerminalMenu::lastTransactionsComeFromTheJournal()
{
    test::CardTerminalMenuFixture f;
    // With an empty journal the action gives no result at all, only a notice; callers have to tell
    // nullopt apart from a result that was not approved.
    QCOMPARE(await(f.menu.run(actionOf(u"ultimas3"_s), {})), std::nullopt);
    QCOMPARE(f.noticeTexts().first(), u"Todavia no hay transacciones registradas en este equipo."_s);

    // Four charges for a list of three, so the oldest has to fall out.
    for (const char* invoice : { "1", "2", "3", "4" }) {
        f.card.chargeNow(f.card.charge(20, QString::fromLatin1(invoice)));
        // Gives each charge a time of its own, so that which one is newest does not hang on how
        // ties are ordered.
        f.card.clock.advance(std::chrono::seconds(1));
    }
    const auto result = await(f.menu.run(actionOf(u"ultimas3"_s), {}));
    QVERIFY(result && result->approved);
    QCOMPARE(result->message, u"Ultimas 3 operaciones, del diario del POS."_s);
    // The vouchers come joined in one text, parted by a line of 38 dashes. Splitting on the exact
    // separator, line breaks included, counts the entries.
    const QStringList entries = result->voucher->split(u"\n"_s + QString(38, u'-') + u"\n"_s);
    QCOMPARE(entries.size(), 3);
    // The journal's own newest row must be the first entry, which fixes the order as newest first.
    const auto newest = data::listRecentTerminalCharges(f.card.temp.db(), 1).first();
    QVERIFY2(entries.first().contains(u"  -  Bs 20.00  -  approved  -  N %1  -  ***"_s.arg(newest.reference)),
        qPrintable(entries.first()));
    // An entry ends with the stored voucher, or with a set phrase when the charge has none, so it
    // never ends in a blank.
    QVERIFY(entries.first().endsWith(newest.voucher.isEmpty() ? u"(sin comprobante guardado)"_s : newest.voucher));
}

void TestCardTerminalMenu::voidAsksThePinAndUpdatesTheJournal()
{
    test::CardTerminalMenuFixture f;
    const auto charged = f.card.chargeNow(f.card.charge(40, u"1000007"_s));
    QVERIFY(charged.result.approved);
    const QString reference = *charged.result.reference;
    const MenuValues values { { u"doc"_s, reference }, { u"monto"_s, u"40,00"_s }, { u"tarjeta"_s, u"1"_s } };
    // Requests to both void routes are added up, whichever of them the terminal client uses.
    // Comparing with a count taken beforehand shows that the cancelled attempt added none.
    const int voidsBefore = f.card.agentRequests(u"/anular"_s) + f.card.agentRequests(u"/void"_s);

    // Cancelled: the terminal is not asked and the charge stands.
    f.supervisor.cancels();
    QCOMPARE(await(f.menu.run(actionOf(u"anulacion"_s), values)), std::nullopt);
    QCOMPARE(f.supervisor.asked().last().permission, u"pos.void"_s);
    // The prompt names the charge and the amount, so the supervisor knows what is being
    // authorised. The typed 40,00 appears with a point.
    QCOMPARE(f.supervisor.asked().last().reason, u"anular el cobro con tarjeta Nº %1 de Bs 40.00"_s.arg(reference));
    QCOMPARE(f.card.column(u"terminal_charges"_s, charged.chargeId, u"status"_s).toString(), u"approved"_s);
    QCOMPARE(f.card.agentRequests(u"/anular"_s) + f.card.agentRequests(u"/void"_s), voidsBefore);

    // Authorised: voided on the terminal, in the journal, and its voucher printed as at checkout.
    f.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    // Empties the printer's record, so that the single print expected below can only be the void's
    // voucher.
    f.card.printed.clear();
    const auto result = await(f.menu.run(actionOf(u"anulacion"_s), values));
    QVERIFY2(result && result->approved, qPrintable(result ? result->message : u"none"_s));
    QCOMPARE(f.card.column(u"terminal_charges"_s, charged.chargeId, u"status"_s).toString(), u"voided"_s);
    QCOMPARE(f.card.printed.size(), 1);
    QCOMPARE(f.card.printed.first().title, u"ANULACION"_s);
}

void TestCardTerminalMenu::voidOfAChargeTheJournalDoesNotKnow()
{
    test::CardTerminalMenuFixture f;
    const auto charged = f.card.chargeNow(f.card.charge(40, u"1000008"_s));
    // Read from the charge's own result, because the journal row that also held it is about to be
    // deleted.
    const QString reference = *charged.result.reference;
    // Another till's database: the terminal knows the charge, this journal does not.
    f.card.temp.db().execute(u"DELETE FROM terminal_charges"_s, {});
    f.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    // The void must succeed from the typed reference, amount and card alone: a charge with no row
    // in the journal is not a reason to refuse it.
    const auto result = await(f.menu.run(
        actionOf(u"anulacion"_s), { { u"doc"_s, reference }, { u"monto"_s, u"40"_s }, { u"tarjeta"_s, u"1"_s } }));
    QVERIFY2(result && result->approved, qPrintable(result ? result->message : u"none"_s));
}

void TestCardTerminalMenu::vueltoAsksThePinLikeCheckout()
{
    test::CardTerminalMenuFixture f;
    const MenuValues values { { u"monto"_s, u"50"_s }, { u"telefono"_s, u"04141234567"_s },
        { u"documento"_s, u"V12345678"_s }, { u"banco"_s, u"0105"_s }, { u"emisor"_s, u"0134"_s } };

    f.supervisor.cancels();
    QCOMPARE(await(f.menu.run(actionOf(u"vuelto"_s), values)), std::nullopt);
    // Compares the whole request, reason first and permission second, so a change in either one
    // shows up.
    QCOMPARE(
        f.supervisor.asked().last(), PinRequest({ u"mandar un vuelto por Pago Móvil de Bs 50.00"_s, u"pos.vuelto"_s }));
    QVERIFY(f.desk().changes.isEmpty());

    // The id is looked up among the simulated server's own users because it travels to that server
    // together with the PIN.
    QString supervisorId;
    for (const auto& user : f.backend.server.tenant().data.users) {
        if (user.username == u"carlos.rodriguez"_s)
            supervisorId = user.id;
    }
    f.supervisor.authorizes(supervisorId, { u"pos.vuelto"_s }, u"1234"_s);
    const auto sent = await(f.menu.run(actionOf(u"vuelto"_s), values));
    QVERIFY2(sent && sent->approved, qPrintable(sent ? sent->message : u"none"_s));
    QCOMPARE(f.desk().changes.size(), 1);
    // The PIN and the supervisor's id go inside the request itself, under autorizacion.
    QCOMPARE(f.desk().changes.first().request.value(u"autorizacion"_s).toObject(),
        QJsonObject({ { u"pin"_s, u"1234"_s }, { u"usuarioId"_s, supervisorId } }));

    // A till that sends change without a PIN does so from the menu too.
    f.vueltoPidePin = false;
    // The flag was switched on a fixture whose menu already exists, so the setting has to be read
    // when the action runs. The number of prompts must stay as it was.
    const int asked = f.supervisor.asked().size();
    const auto again = await(f.menu.run(actionOf(u"vuelto"_s), values));
    QVERIFY(again && again->approved);
    QCOMPARE(f.supervisor.asked().size(), asked);
}

void TestCardTerminalMenu::portActionsReportTheirFailure()
{
    test::CardTerminalMenuFixture f;
    // A finding is reported as a result with a message even though the ports disagree, so the user
    // is told which action to run next.
    const auto detected = await(f.menu.run(actionOf(u"detectar-puerto"_s), {}));
    QVERIFY(detected);
    QCOMPARE(detected->message,
        u"El pinpad está en COM7, pero SiTef lo busca en COM3. Use «Corregir el puerto del pinpad»."_s);

    // A listing that cannot be read: an error result, not a stuck menu.
    native::Dispatcher broken(1);
    // The handler throws the way a failing native command does; the menu has to catch that and
    // turn it into a result.
    broken.registerCommand(u"pinpad_puertos"_s, [](const native::CommandArgs&) -> native::CommandValue {
        throw native::CommandError(u"sin acceso a los puertos"_s);
    });
    // The agent's command answers with an empty object, so that the port listing is the one
    // command that fails.
    broken.registerCommand(u"sitef_agente"_s, [](const native::CommandArgs&) { return native::CommandValue(u"{}"_s); });
    PinpadPortService pinpad(broken, f.card.temp.db(), f.card.clock);
    // Works on a copy of the context, with only the port service replaced. The second menu still
    // shares the fixture's notices, which the last check relies on. The dispatcher and the service
    // are declared before the menu, so they outlive it.
    auto context = f.context();
    context.pinpad = &pinpad;
    CardTerminalMenu menu(context, u"sitef"_s);
    const auto failed = await(menu.run(actionOf(u"corregir-puerto"_s), {}));
    QVERIFY(failed && !failed->approved);
    QVERIFY2(failed->message.contains(u"sin acceso a los puertos"_s), qPrintable(failed->message));
    QCOMPARE(f.noticeTexts().first(), failed->message);
}

QTEST_GUILESS_MAIN(TestCardTerminalMenu)
#include "test_card_terminal_menu.moc"
