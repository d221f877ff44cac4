/*
 * Checks how card vouchers and batch closes typed by hand are validated, described, compared with
 * the system's totals and saved. The first tests call free functions with tables of typed text;
 * the later ones take a TranscribedCloseCard through setForm(), compare() and save() against a
 * simulated server and a temporary database. A save ends either on the server, with the local row
 * marked as synced, or only in the till, with the row unsynced and an upload requested. One close
 * id follows a record through corrections and retries, which is what keeps it from being stored
 * twice.
 */
#include "backend_fixture.h"
#include "lote_del_punto_routes.h"
#include "temp_database.h"

#include "core/notices.h"
#include "data/terminal_charges_repository.h"
#include "payments/transcribed_close_card.h"
#include "payments/transcribed_vouchers.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::payments;

namespace {

using Stage = TranscribedCloseCard::Stage;

// A wireless terminal's close card against the back-end simulator, with a real pos.db.
struct CloseCardFixture
{
    // Seeds the terminal PV1 with 3 charges, 450 debit and 350 credit, 800 Bs in total. The card
    // tests type their figures against these: 500 + 300 squares in total but not in its split,
    // while 450 + 300 is 50 short.
    CloseCardFixture()
    {
        backend.pair();
        test::addLoteDelPuntoRoutes(backend.server, books);
        books.summaries.insert(QStringLiteral("PV1"),
            QJsonObject { { QStringLiteral("desde"), QStringLiteral("2026-01-14T22:30:00.000Z") },
                { QStringLiteral("ultimoLote"), QStringLiteral("14") },
                { QStringLiteral("sistema"),
                    QJsonObject { { QStringLiteral("cobros"), 3 }, { QStringLiteral("debitoBs"), 450.0 },
                        { QStringLiteral("creditoBs"), 350.0 } } } });
    }

    // Builds the card on the first call and returns the same one afterwards. A test that needs
    // something in the storage beforehand, such as a remembered batch number, has to put it there
    // before that first call.
    TranscribedCloseCard& card()
    {
        if (!m_card) {
            TranscribedCloseContext context { backend.client, temp.db(), clock, notices, &backend.storage,
                [] { return QStringLiteral("user-7"); }, [this] { ++uploads; },
                [this] { return QStringLiteral("close-%1").arg(++ids); } };
            m_card = std::make_unique<TranscribedCloseCard>(
                context, QStringLiteral("PV1"), QStringLiteral("Punto Banesco"));
        }
        return *m_card;
    }

    // Runs an action of the card and waits until it is no longer busy.
    void run(const std::function<void()>& action)
    {
        // The action may finish at once or leave a request in flight; the wait runs the event loop
        // so that replies can arrive. If it times out, the macro records the failure and returns
        // from this helper, not from the test that called it.
        action();
        QTRY_VERIFY_WITH_TIMEOUT(!card().busy(), 20000);
    }

    // Reads the journal straight from the database, so a test sees what was really written and not
    // what the card reports. At most 50 rows come back, far more than a test here creates.
    QList<data::TerminalBatchRow> closes() { return data::listRecentTerminalBatches(temp.db(), 50); }
    QStringList noticeTexts()
    {
        QStringList texts;
        for (const auto& notice : notices.all())
            texts << notice.text;
        return texts;
    }

    test::TempDatabase temp;
    // `notices` is constructed from `clock`, so the clock has to be declared first.
    ManualClock clock;
    Notices notices { clock };
    test::BackendFixture backend;
    test::LoteDelPuntoBooks books;
    // Counts how often the card asked for pending closes to be uploaded. No upload takes place
    // here; the callback just increments this number.
    int uploads = 0;
    int ids = 0;

private:
    // Declared last so that it is destroyed first, while the database, clock, notices and backend
    // its context was built from still exist.
    std::unique_ptr<TranscribedCloseCard> m_card;
};

} // namespace

// Card payments and batch closes of wireless terminals, copied by hand from their vouchers.
class TestWirelessTerminals : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
    // The names must match exactly, or the test runs without its table.
    void transcribedVouchers_data();
    void transcribedVouchers();
    void voucherDescription();
    void rememberedBatchBelongsToItsCashSession();
    void transcribedCloseChecks_data();
    void transcribedCloseChecks();
    void typedAmounts_data();
    void typedAmounts();
    void comparingAClose_data();
    void comparingAClose();
    void aCloseComparedAndSavedOnTheServer();
    void aCloseSavedInTheTillWhileOffline();
    void refusalsOfTheServer();
    void anAcceptanceThatCannotBeReadIsKeptInTheTill();
};

// The rows sit on both sides of each limit: a batch has up to 10 digits, a reference 4 to 12, and
// the last four are either absent or exactly 4. Blanks around a value are removed before its
// length is judged, so " 123456789012 " counts as 12 digits and passes.
void TestWirelessTerminals::transcribedVouchers_data()
{
    QTest::addColumn<QString>("lote");
    QTest::addColumn<QString>("referencia");
    QTest::addColumn<QString>("ultimos4");
    QTest::addColumn<QString>("campo"); // empty: accepted
    QTest::addColumn<QString>("error");

    // The last four digits are optional, and the batch is text, so its leading zeros must survive:
    // 0001234567 is not turned into 1234567.
    QTest::newRow("ten-digit batch, no last four") << "0001234567"
                                                   << "1234"
                                                   << ""
                                                   << ""
                                                   << "";
    QTest::newRow("trimmed") << " 15 "
                             << " 123456789012 "
                             << " 4321 "
                             << ""
                             << "";
    QTest::newRow("no batch") << "  "
                              << "1234"
                              << ""
                              << "lote"
                              << "Falta el «Lote» del voucher del punto.";
    QTest::newRow("batch of 11 digits") << "12345678901"
                                        << "1234"
                                        << ""
                                        << "lote"
                                        << "El «Lote» lleva sólo dígitos, hasta 10.";
    QTest::newRow("batch with a letter") << "15a"
                                         << "1234"
                                         << ""
                                         << "lote"
                                         << "El «Lote» lleva sólo dígitos, hasta 10.";
    QTest::newRow("no reference") << "15"
                                  << ""
                                  << ""
                                  << "referencia"
                                  << "Falta la «Referencia» del voucher del punto.";
    QTest::newRow("reference of 3 digits") << "15"
                                           << "123"
                                           << ""
                                           << "referencia"
                                           << "La «Referencia» lleva sólo dígitos, de 4 a 12.";
    QTest::newRow("reference of 13 digits") << "15"
                                            << "1234567890123"
                                            << ""
                                            << "referencia"
                                            << "La «Referencia» lleva sólo dígitos, de 4 a 12.";
    QTest::newRow("three last digits") << "15"
                                       << "1234"
                                       << "123"
                                       << "ultimos4"
                                       << "Los «Últimos 4 de la tarjeta» son 4 dígitos; si no los tiene, déjelo en "
                                          "blanco.";
    // QChar::isDigit() is true for these characters, so the check has to compare with '0' to '9'
    // instead of relying on it.
    QTest::newRow("Arabic-Indic digits are not digits") << "١٥"
                                                        << "1234"
                                                        << ""
                                                        << "lote"
                                                        << "El «Lote» lleva sólo dígitos, hasta 10.";
}

// An empty `campo` marks a row that must be accepted. The result is a variant: a voucher, or the
// name of the offending field together with its message, so the form can tell which input is
// wrong.
void TestWirelessTerminals::transcribedVouchers()
{
    QFETCH(QString, lote);
    QFETCH(QString, referencia);
    QFETCH(QString, ultimos4);
    QFETCH(QString, campo);
    QFETCH(QString, error);
    const auto checked = validateTranscribedVoucher(lote, referencia, ultimos4);
    if (campo.isEmpty()) {
        // Checked before std::get, which would throw if the variant held an error.
        QVERIFY(std::holds_alternative<TranscribedCardVoucher>(checked));
        const auto& voucher = std::get<TranscribedCardVoucher>(checked);
        QCOMPARE(voucher.lote, lote.trimmed());
        // Blank last four digits become an absent value, not an empty string; the description
        // relies on that difference to leave the segment out.
        QCOMPARE(voucher.ultimos4.has_value(), !ultimos4.trimmed().isEmpty());
        return;
    }
    QCOMPARE(std::get<FieldError>(checked), (FieldError { campo, error }));
    // What a field keeps while typed.
    QCOMPARE(
        keepDigits(QStringLiteral("12-34 5a678901234"), voucher_limits::referencia), QStringLiteral("123456789012"));
}

// Fixes the order of the segments and shows that an absent `ultimos4` drops its whole segment,
// separator included, instead of leaving "***" with nothing behind it.
void TestWirelessTerminals::voucherDescription()
{
    const QString withoutLast4
        = describeTranscribedVoucher({ QStringLiteral("15"), QStringLiteral("1234"), std::nullopt },
            QStringLiteral("Bs. 120,00"), QStringLiteral("Punto Banesco"));
    QCOMPARE(withoutLast4, QStringLiteral("Bs. 120,00 | Lote: 15 | Ref: 1234 | Punto Banesco"));
    QCOMPARE(describeTranscribedVoucher({ QStringLiteral("15"), QStringLiteral("1234"), QStringLiteral("4321") },
                 QStringLiteral("Bs. 120,00"), QStringLiteral("Punto Banesco")),
        QStringLiteral("Bs. 120,00 | Lote: 15 | Ref: 1234 | ***4321 | Punto Banesco"));
}

// A batch number is withheld only when both the stored and the requested session are known and
// differ. Stored under session-a, PV1 yields 15 for session-a and for no session, but nothing for
// session-b; PV2 was stored without a session and answers to session-b too.
void TestWirelessTerminals::rememberedBatchBelongsToItsCashSession()
{
    // A fresh directory means the storage starts empty and leaves nothing behind for the next run.
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath(QStringLiteral("local-storage.json")));
    rememberBatchNumber(&storage, QStringLiteral("PV1"), QStringLiteral("15"), QStringLiteral("session-a"));
    rememberBatchNumber(&storage, QStringLiteral("PV2"), QStringLiteral("7"), std::nullopt);
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV1"), QStringLiteral("session-a")), QStringLiteral("15"));
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV1"), QStringLiteral("session-b")), QString());
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV1"), std::nullopt), QStringLiteral("15"));
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV2"), QStringLiteral("session-b")), QStringLiteral("7"));
    // Nothing is remembered without a code or a batch.
    rememberBatchNumber(&storage, QStringLiteral("PV3"), QString(), std::nullopt);
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV3"), std::nullopt), QString());

    // Terminals share one stored value, so forgetting PV1 must leave the entry of PV2 in place.
    forgetBatchNumber(&storage, QStringLiteral("PV1"));
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV1"), std::nullopt), QString());
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV2"), std::nullopt), QStringLiteral("7"));

    // A stored value that is not an object is no memory; no storage at all does nothing.
    storage.setItem(REMEMBERED_BATCHES_KEY, QStringLiteral("[1,2]"));
    // PV2 was still remembered a moment ago. Once the value is overwritten with a JSON array, the
    // lookup gives an empty string instead of failing.
    QCOMPARE(recallBatchNumber(&storage, QStringLiteral("PV2"), std::nullopt), QString());
    rememberBatchNumber(nullptr, QStringLiteral("PV1"), QStringLiteral("15"), std::nullopt);
    QCOMPARE(recallBatchNumber(nullptr, QStringLiteral("PV1"), std::nullopt), QString());
}

// Each refused row breaks a single field and leaves the others valid, so the expected message does
// not depend on the order in which the fields are checked.
void TestWirelessTerminals::transcribedCloseChecks_data()
{
    QTest::addColumn<QString>("lote");
    QTest::addColumn<QString>("cantidad");
    QTest::addColumn<QString>("debito");
    QTest::addColumn<QString>("credito");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("accepted, credit 0") << "15"
                                        << "4"
                                        << "1.234,56"
                                        << "0"
                                        << "";
    QTest::newRow("no batch") << " "
                              << "4"
                              << "1"
                              << "0"
                              << "Escriba el «Número de lote» que imprimió el punto de venta.";
    QTest::newRow("batch with a letter") << "1a"
                                         << "4"
                                         << "1"
                                         << "0"
                                         << "El «Número de lote» lleva sólo dígitos, hasta 10.";
    // An empty total is not read as 0. The cashier has to type the zero, so a forgotten field
    // cannot pass for a terminal without debit sales.
    QTest::newRow("no debit") << "15"
                              << "4"
                              << ""
                              << "0"
                              << "Escriba el «Total de débito (Bs)»; si no hubo, ponga 0.";
    QTest::newRow("no credit") << "15"
                               << "4"
                               << "10"
                               << " "
                               << "Escriba el «Total de crédito (Bs)»; si no hubo, ponga 0.";
    // With no comma the point is taken as the decimal mark, which gives three decimals and a
    // refusal. Reading it as 1234 would be a guess, a thousand times larger.
    QTest::newRow("three decimals") << "15"
                                    << "4"
                                    << "1.234"
                                    << "0"
                                    << "El «Total de débito (Bs)» es un monto en bolívares, con hasta 2 decimales.";
    QTest::newRow("a negative credit") << "15"
                                       << "4"
                                       << "1"
                                       << "-5"
                                       << "El «Total de crédito (Bs)» es un monto en bolívares, con hasta 2 decimales.";
    QTest::newRow("no count") << "15"
                              << ""
                              << "1"
                              << "0"
                              << "Escriba la «Cantidad de transacciones» que imprimió el punto de venta.";
    QTest::newRow("count of 7 digits") << "15"
                                       << "1234567"
                                       << "1"
                                       << "0"
                                       << "La «Cantidad de transacciones» es un número entero.";
    QTest::newRow("a decimal count") << "15"
                                     << "4,5"
                                     << "1"
                                     << "0"
                                     << "La «Cantidad de transacciones» es un número entero.";
}

void TestWirelessTerminals::transcribedCloseChecks()
{
    QFETCH(QString, lote);
    QFETCH(QString, cantidad);
    QFETCH(QString, debito);
    QFETCH(QString, credito);
    QFETCH(QString, error);
    const auto checked = validateTranscribedClose({ lote, cantidad, debito, credito });
    // The expected close is written out for the single accepted row, where "1.234,56" becomes
    // 1234.56. Another accepted row would need its own expected values in the table.
    if (error.isEmpty())
        QCOMPARE(std::get<DeclaredClose>(checked), (DeclaredClose { QStringLiteral("15"), 4, 1234.56, 0 }));
    else
        QCOMPARE(std::get<QString>(checked), error);
}

// A comma, when present, is the decimal mark and the points before it group thousands: "1.234,56"
// is 1234.56. Without a comma a point is decimal, so "1234.5" is 1234.5 and "1.234" is refused for
// its three decimals.
void TestWirelessTerminals::typedAmounts_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("amount"); // -1: not an amount

    QTest::newRow("es-VE") << "1.234,56" << 1234.56;
    QTest::newRow("a point as decimal") << "1234.5" << 1234.5;
    QTest::newRow("three decimals") << "1.234" << -1.0;
    QTest::newRow("blanks inside") << " 1 234,5 " << 1234.5;
    QTest::newRow("two commas") << "1,2,3" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("exponent") << "1e3" << -1.0;
}

void TestWirelessTerminals::typedAmounts()
{
    QFETCH(QString, typed);
    QFETCH(double, amount);
    // -1 can stand for "no amount" because no row expects a negative number as a valid result.
    QCOMPARE(parseTypedBs(typed).value_or(-1.0), amount);
}

// The declared close is fixed at 500 debit and 300 credit, and the rows vary the system's side.
// 450 + 350 is also 800, so it squares while the split is twisted; 500 + 299.99 is 799.99, and
// that one cent is enough not to square.
void TestWirelessTerminals::comparingAClose_data()
{
    QTest::addColumn<double>("systemDebit");
    QTest::addColumn<double>("systemCredit");
    QTest::addColumn<bool>("cuadra");
    QTest::addColumn<bool>("torcido");
    QTest::addColumn<double>("total");

    QTest::newRow("squares with a twisted split") << 450.0 << 350.0 << true << true << 0.0;
    QTest::newRow("one cent short") << 500.0 << 299.99 << false << false << 0.01;
    QTest::newRow("squares") << 500.0 << 300.0 << true << false << 0.0;
}

void TestWirelessTerminals::comparingAClose()
{
    QFETCH(double, systemDebit);
    QFETCH(double, systemCredit);
    QFETCH(bool, cuadra);
    QFETCH(bool, torcido);
    QFETCH(double, total);
    const auto c = compareTranscribedClose({ QStringLiteral("15"), 4, 500.0, 300.0 }, { 4, systemDebit, systemCredit });
    QCOMPARE(c.cuadra, cuadra);
    QCOMPARE(c.desgloseTorcido, torcido);
    // The difference is declared minus system. QCOMPARE tolerates only a relative error on
    // doubles, so an expected 0.0 matches nothing but an exact zero, and the 0.01 row leaves
    // hardly any room for the residue of subtracting 799.99 from 800.
    QCOMPARE(c.totalBs, total);
}

void TestWirelessTerminals::aCloseComparedAndSavedOnTheServer()
{
    CloseCardFixture f;
    // Stored before the card exists, so that the end of the test can show that a successful save
    // forgets it.
    rememberBatchNumber(&f.backend.storage, QStringLiteral("PV1"), QStringLiteral("15"), std::nullopt);
    TranscribedCloseCard& card = f.card();

    // A typing error is caught before anything is sent.
    card.setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500,00"), QString() });
    f.run([&] { card.compare(); });
    QCOMPARE(card.warning(), QStringLiteral("Escriba el «Total de crédito (Bs)»; si no hubo, ponga 0."));
    QCOMPARE(card.stage(), Stage::Editing);
    // The missing credit stops compare() locally; the summary of the terminal was never requested.
    QCOMPARE(f.backend.server.http().count("GET", QStringLiteral("/api/v1/control-de-caja/lote-del-punto/*")), 0);

    card.setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500,00"), QStringLiteral("300") });
    f.run([&] { card.compare(); });
    QCOMPARE(card.stage(), Stage::Compared);
    QVERIFY(card.warning().isEmpty());
    QVERIFY(card.fieldsLocked());
    // 500 + 300 equals the system's 450 + 350, so the close squares although debit and credit are
    // each 50 off. The count does not enter into it: 4 against 3 is shown in the text but does not
    // stop the close from squaring.
    QVERIFY(card.comparison()->cuadra);
    QVERIFY(card.comparison()->desgloseTorcido);
    QVERIFY(card.sinceText().endsWith(QStringLiteral("), que fue el lote 14.")));
    QVERIFY(card.countsText().startsWith(QStringLiteral("Transacciones: 4 en el aparato · 3 cobro(s) en el sistema.")));
    QCOMPARE(card.saveButtonText(), QStringLiteral("Guardar cierre de lote"));

    // Correcting goes back with the same id.
    const QString id = card.closeId();
    card.correct();
    QCOMPARE(card.stage(), Stage::Editing);
    f.run([&] { card.compare(); });

    f.run([&] { card.save(); });
    QCOMPARE(card.stage(), Stage::SavedOnServer);
    QCOMPARE(card.savedChip(), QStringLiteral("Lote 15 guardado"));
    // The simulated server files closes by id. Finding the fields under the id taken before the
    // correction shows that this same id was sent.
    const QJsonObject sent = f.books.closes.value(id);
    QCOMPARE(sent.value(QStringLiteral("metodo")).toString(), QStringLiteral("PV1"));
    QCOMPARE(sent.value(QStringLiteral("cajeroId")).toString(), QStringLiteral("user-7"));
    QCOMPARE(sent.value(QStringLiteral("cantidad")).toInt(), 4);
    QCOMPARE(sent.value(QStringLiteral("debitoBs")).toDouble(), 500.0);
    QVERIFY(f.noticeTexts().contains(QStringLiteral("Lote 15 de «Punto Banesco» cerrado: cuadra con el sistema.")));
    const auto rows = f.closes();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, id);
    QCOMPARE(rows.first().provider, QStringLiteral("manual"));
    QCOMPARE(rows.first().totalBs, 800.0);
    // A filled `syncedAt` says the server already has the close, which is why no upload is
    // requested below.
    QVERIFY(!rows.first().syncedAt.isEmpty());
    // The batch is closed, so its number must no longer be suggested for the next voucher.
    QCOMPARE(recallBatchNumber(&f.backend.storage, QStringLiteral("PV1"), std::nullopt), QString());
    QCOMPARE(f.uploads, 0);

    // The next close is another record.
    card.another();
    QCOMPARE(card.stage(), Stage::Editing);
    QVERIFY(card.closeId() != id);
    QVERIFY(card.form().lote.isEmpty());
}

void TestWirelessTerminals::aCloseSavedInTheTillWhileOffline()
{
    CloseCardFixture f;
    TranscribedCloseCard& card = f.card();
    // Connections are refused before the comparison, so the card has no system totals: it goes to
    // Offline and has no comparison to show, but the close can still be saved.
    f.backend.server.http().setRefusingConnections(true);
    card.setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500"), QStringLiteral("300") });
    f.run([&] { card.compare(); });
    QCOMPARE(card.stage(), Stage::Offline);
    QCOMPARE(card.saveButtonText(), QStringLiteral("Guardar en la caja"));
    QVERIFY(!card.comparison());

    f.run([&] { card.save(); });
    QCOMPARE(card.stage(), Stage::SavedInTill);
    QCOMPARE(card.savedChip(), QStringLiteral("Lote 15 guardado en la caja"));
    QVERIFY(card.savedInTillNotice().startsWith(QStringLiteral("El lote 15 quedó guardado en la caja.")));
    // The row has no sync mark yet, so the card asks once for an upload.
    QCOMPARE(f.uploads, 1);
    const auto rows = f.closes();
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.first().syncedAt.isEmpty());
    // The cashier is stored in the row's JSON, so the close still names who made it when it is
    // sent later.
    QCOMPARE(
        QJsonDocument::fromJson(rows.first().rawJson.toUtf8()).object().value(QStringLiteral("cajeroId")).toString(),
        QStringLiteral("user-7"));

    // The same close saved again (a retry) is one record.
    saveTranscribedClose(f.temp.db(), f.clock,
        { 4, 300, 500, QStringLiteral("15"), QStringLiteral("user-7"), card.closeId(), QStringLiteral("PV1") }, false);
    // The second save carries the card's current closeId(), and a repeated id does not add a row.
    QCOMPARE(f.closes().size(), 1);

    // The journal cannot be written: said, and nothing else happens.
    card.another();
    // The trigger makes SQLite abort each insert into the journal with this text, which imitates a
    // full disk without filling one. It is created only now because the first close had to be
    // written.
    f.temp.execRaw(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON terminal_batches "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    card.setForm({ QStringLiteral("16"), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("0") });
    f.run([&] { card.compare(); });
    f.run([&] { card.save(); });
    // A failed write leaves the card where it was, so the cashier can try again, and no upload is
    // requested for a close that was never stored.
    QCOMPARE(card.stage(), Stage::Offline);
    QVERIFY(
        f.noticeTexts().contains(QStringLiteral("No se pudo guardar el cierre en la caja: database or disk is full")));
    QCOMPARE(f.uploads, 1);
}

// Uses three fixtures because each case needs its own card, server answers and journal; what one
// card stored or announced must not be visible to the next.
void TestWirelessTerminals::refusalsOfTheServer()
{
    CloseCardFixture f;
    TranscribedCloseCard& card = f.card();
    // A terminal the server does not know: said, the form stays editable.
    f.books.summaries.clear();
    // The figures are valid, so the refusal can come only from the server, which now has no
    // summary for PV1. An answer like this is not treated as being offline: the stage stays at
    // Editing.
    card.setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500"), QStringLiteral("300") });
    f.run([&] { card.compare(); });
    QCOMPARE(card.stage(), Stage::Editing);
    QVERIFY(f.noticeTexts().contains(QStringLiteral("El punto PV1 no existe.")));

    // A close the server refuses: said, nothing saved.
    CloseCardFixture g;
    // Only the answer to the save is replaced. The comparison still works with the seeded summary,
    // which is how the card reaches Compared first.
    g.books.closeAnswer = sim::HttpResponse::error(422, QStringLiteral("El lote 15 ya está cerrado."));
    g.card().setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500"), QStringLiteral("300") });
    g.run([&] { g.card().compare(); });
    g.run([&] { g.card().save(); });
    QCOMPARE(g.card().stage(), Stage::Compared);
    QVERIFY(g.noticeTexts().contains(QStringLiteral("El lote 15 ya está cerrado.")));
    // A clear refusal writes nothing to the till, unlike a lost connection or an unreadable
    // answer. A stored row would be uploaded later only to be refused again.
    QVERIFY(g.closes().isEmpty());

    // A difference the server reports negative shows its sign.
    CloseCardFixture h;
    // 450 + 300 = 750 against 800 in the system gives -50,00. The close can still be saved, but
    // the button names the difference first.
    h.card().setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("450"), QStringLiteral("300") });
    h.run([&] { h.card().compare(); });
    QCOMPARE(h.card().saveButtonText(), QStringLiteral("Guardar con la diferencia"));
    h.run([&] { h.card().save(); });
    QVERIFY(h.noticeTexts().contains(
        QStringLiteral("Lote 15 de «Punto Banesco» cerrado con una diferencia de Bs. -50,00.")));
}

void TestWirelessTerminals::anAcceptanceThatCannotBeReadIsKeptInTheTill()
{
    CloseCardFixture f;
    // Status 200 reports success, but the body holds nothing beyond `ok`, so the card cannot read
    // the result of the close from it.
    f.books.closeAnswer = sim::HttpResponse::json(200, QJsonObject { { QStringLiteral("ok"), true } });
    f.card().setForm({ QStringLiteral("15"), QStringLiteral("4"), QStringLiteral("500"), QStringLiteral("300") });
    f.run([&] { f.card().compare(); });
    f.run([&] { f.card().save(); });
    // It may be on the server already: kept under the same id, which the upload sends again.
    QCOMPARE(f.card().stage(), Stage::SavedInTill);
    QCOMPARE(f.closes().size(), 1);
    QCOMPARE(f.closes().first().id, f.card().closeId());
    // Without a readable confirmation the row stays unsynced and an upload is requested, just as
    // when offline. Marking it as synced could lose the close if the server had not kept it.
    QVERIFY(f.closes().first().syncedAt.isEmpty());
    QCOMPARE(f.uploads, 1);
}

// No widgets are involved, so a core application with an event loop is enough for the network
// replies and the waits in run().
QTEST_GUILESS_MAIN(TestWirelessTerminals)
#include "test_wireless_terminals.moc"
