/*
 * Checks how a supervisor's PIN authorises an operation at the till. PinFixture joins a temporary
 * database, a simulated back end with a cashier signed in, and callbacks that supply the session
 * and count upload requests. A check goes through the PIN's form and the session, then the cached
 * supervisors, and asks the server only when no cached one owns the PIN. The tests follow each
 * outcome to its effects: the message, whether the typed PIN is cleared, the journal rows and the
 * uploads asked for. Since the cache decides who answers, each test fills it before it calls
 * check.
 */
#include "backend_fixture.h"
#include "supervisor_prompts.h"
#include "temp_database.h"

#include "core/notices.h"
#include "data/users_repository.h"
#include "payments/supervisor_pin.h"
#include "platform/bcrypt.h"
#include "sim/backend/till_books.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using test::await;

namespace {

// Asks for one permission, and its reason goes into the journal as it stands.
const PinRequest kXReport { u"ver el Reporte X (corte parcial)"_s, u"cash.adjust"_s };
// The single permission is empty because the list below replaces it: one PIN has to cover both
// permissions, and each has its own reason for the journal.
const PinRequest kControlled { u"crear el récipe y dispensar el controlado Clonazepam"_s, {},
    { { u"prescriptions.manage"_s, u"crear el récipe médico de Clonazepam"_s },
        { u"controlados.dispense"_s, u"dispensar el controlado Clonazepam"_s } } };

const QString kVerifyPin = u"/api/v1/auth/verify-pin"_s;

// A pos.db, the back-end simulator with a cashier signed in, and the check wired to both.
struct PinFixture
{
    PinFixture()
        : notices(clock)
    {
        // The till is paired before the sign-in, and the cashier's id is taken from the sign-in
        // answer, so it is one that the server knows.
        backend.pair();
        cashier
            = backend.signIn(u"maria.gonzalez"_s, u"caja1234"_s).value(u"user"_s).toObject().value(u"id"_s).toString();
    }

    SupervisorPinServices services()
    {
        // The session callback reads signedIn when it is called, so a test can change it after
        // construction. Both callbacks capture this fixture, which therefore has to outlive the
        // check.
        return { temp.db(), backend.client, clock, notices, [this] { return signedIn; }, [this] { ++uploads; } };
    }

    PinCheckOutcome check(const PinRequest& request, const QString& pin)
    {
        // Each call uses a new check, so nothing carries over between calls except what is in the
        // database, the notices and the server. It stays alive until await returns.
        SupervisorPinCheck pinCheck(services());
        return await(pinCheck.check(request, pin));
    }

    // The supervisors the server lists, as the start-up pull caches them.
    void cacheServerSupervisors(const QStringList& usernames = {})
    {
        QList<data::LocalSupervisor> list;
        for (const auto& user : backend.server.tenant().data.users) {
            // Users without a PIN hash cannot authorise and are left out. An empty list of names
            // takes all the others; passing names leaves the rest known to the server alone, which
            // is how tests force a cache miss.
            if (!user.pinHash.isEmpty() && (usernames.isEmpty() || usernames.contains(user.username)))
                list.append({ user.id, user.fullName, user.pinHash, user.permissions });
        }
        data::upsertLocalSupervisors(temp.db(), clock, list);
    }

    void cacheSupervisor(const QString& id, const QString& pin, const QStringList& permissions)
    {
        // The id doubles as the full name. Cost 4 is the lowest that bcrypt accepts and keeps the
        // hashing quick.
        data::upsertLocalSupervisors(temp.db(), clock, { { id, id, bcryptHash(pin, 4), permissions } });
    }

    // The result is dereferenced unchecked, so the name has to be one of the simulator's users.
    QString userId(const QString& username) { return backend.server.tenant().userByName(username)->id; }
    int serverAsks() { return backend.server.http().count("POST", kVerifyPin); }
    QList<data::AuthorizationRow> journal() { return data::autorizacionesPorSubir(temp.db(), clock, 200, false); }

    test::TempDatabase temp;
    test::BackendFixture backend;
    // Declared before notices, which is built from it: members are initialised in declaration
    // order, so swapping the two would hand over a clock that does not exist yet.
    ManualClock clock;
    Notices notices;
    QString cashier;
    // Not empty, so it counts as a session, but it is no real user's id. Each test that builds the
    // fixture replaces it with the cashier's id, or with an empty string for nobody signed in.
    QString signedIn = u"cashier-set-below"_s;
    int uploads = 0;
};

} // namespace

class TestSupervisorPin : public QObject
{
    Q_OBJECT

private slots:
    void textsNameWhoMayAuthorise_data()
    {
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("void") << QStringList { u"pos.void"_s } << u"Ingrese el PIN de supervisor para hacerlo."_s
                              << u"Este PIN no tiene autoridad para esta operación. Pida el PIN a un supervisor."_s;
        // Two permissions in one request: the text names the role that can grant both.
        QTest::newRow("controlled second") << QStringList { u"prescriptions.manage"_s, u"controlados.dispense"_s }
                                           << u"Ingrese el PIN de farmacéutico regente para hacerlo."_s
                                           << u"Este PIN no tiene autoridad para esta operación. Pida el PIN al "
                                              u"farmacéutico regente."_s;
        QTest::newRow("station") << QStringList { u"equipos.install"_s }
                                 << u"Ingrese el PIN de administrador o soporte técnico para hacerlo."_s
                                 << u"Este PIN no tiene autoridad para esta operación. Pida el PIN al administrador "
                                    u"o a soporte técnico."_s;
        // On its own this permission asks for a supervisor; joined with controlados.dispense, as
        // in the row above, it asks for the pharmacist. The wording depends on the whole set, not
        // on the first entry.
        QTest::newRow("prescriptions") << QStringList { u"prescriptions.manage"_s }
                                       << u"Ingrese el PIN de supervisor para hacerlo."_s
                                       << u"Este PIN no tiene autoridad para esta operación. Pida el PIN a un "
                                          u"supervisor autorizado."_s;
        // A request that names no permission still gets usable texts, with the general wording.
        QTest::newRow("none") << QStringList {} << u"Ingrese el PIN de supervisor para hacerlo."_s
                              << u"Este PIN no tiene autoridad para esta operación. Pida el PIN a un supervisor "
                                 u"autorizado."_s;
    }

    void textsNameWhoMayAuthorise()
    {
        QFETCH(QStringList, required);
        QFETCH(QString, request);
        QFETCH(QString, refusal);
        // One permission travels in the single field and several travel in autorizaciones. With
        // none, both stay empty.
        PinRequest asked { u"hacerlo"_s, required.size() == 1 ? required.first() : QString() };
        if (required.size() > 1) {
            for (const QString& permission : required)
                asked.autorizaciones.append({ permission, u"hacerlo"_s });
        }
        // Both ways of asking have to come out as the same flat list, in the order given.
        QCOMPARE(requiredPermissions(asked), required);
        QCOMPARE(pinRequestText(asked), request);
        QCOMPARE(noAuthorityText(required), refusal);
    }

    void malformedPinsAndNoSessionAreRefusedBeforeAnyCheck_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("message");
        QTest::newRow("three digits") << u"123"_s << true << PIN_FORMA_INVALIDA;
        QTest::newRow("seven digits") << u"1234567"_s << true << PIN_FORMA_INVALIDA;
        QTest::newRow("a letter") << u"12a4"_s << true << PIN_FORMA_INVALIDA;
        // Four correct digits and a trailing newline. In a regular expression a plain $ also
        // matches before a final newline, so the check has to cover the whole string.
        QTest::newRow("a line break") << u"1234\n"_s << true << PIN_FORMA_INVALIDA;
        QTest::newRow("nobody signed in") << u"1234"_s << false << PIN_SESION_INVALIDA;
    }

    void malformedPinsAndNoSessionAreRefusedBeforeAnyCheck()
    {
        QFETCH(QString, pin);
        QFETCH(bool, signedIn);
        QFETCH(QString, message);
        PinFixture f;
        f.signedIn = signedIn ? f.cashier : QString();
        // 1234 belongs to a cached supervisor, so in the row with nobody signed in it would
        // authorise if the session were not looked at first.
        f.cacheServerSupervisors();

        const auto outcome = f.check(kXReport, pin);
        QCOMPARE(outcome.kind, PinCheckOutcome::Kind::Refused);
        QCOMPARE(outcome.message, message);
        // These refusals come before the cache and the server, so there is no request, no journal
        // row and no upload.
        QCOMPARE(f.serverAsks(), 0);
        QVERIFY(f.journal().isEmpty());
        QCOMPARE(f.uploads, 0);
    }

    void cachedSupervisorAuthorisesWithoutTheServer()
    {
        PinFixture f;
        f.signedIn = f.cashier;
        f.cacheServerSupervisors();

        // Four and six digits are both PINs.
        f.cacheSupervisor(u"six-digits"_s, u"123456"_s, { u"cash.adjust"_s });
        // A supervisor who exists only in the cache can authorise, which the server could not have
        // confirmed.
        const auto sixDigits = f.check(kXReport, u"123456"_s);
        QVERIFY(sixDigits.authorized());
        QCOMPARE(sixDigits.authorization.userId, u"six-digits"_s);

        f.cacheServerSupervisors();
        const auto outcome = f.check(kXReport, u"1234"_s);
        QVERIFY(outcome.authorized());
        QCOMPARE(outcome.authorization.userId, f.userId(u"carlos.rodriguez"_s));
        QCOMPARE(outcome.authorization.fullName, u"Carlos Rodríguez"_s);
        // Still zero after two authorisations: a match in the cache is enough, so PINs work
        // without a connection.
        QCOMPARE(f.serverAsks(), 0);

        const auto rows = f.journal();
        // One row for each authorisation, oldest first, so last() is the 1234 check. Its empty
        // syncedAt means that the row still waits for upload.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().permission, u"cash.adjust"_s);
        QCOMPARE(rows.last().reason, kXReport.reason);
        QCOMPARE(rows.last().authorizedBy, f.userId(u"carlos.rodriguez"_s));
        QCOMPARE(rows.last().cashierId, f.cashier);
        QVERIFY(rows.last().syncedAt.isEmpty());
        // Each authorisation asks for one upload, so two checks make two.
        QCOMPARE(f.uploads, 2);
    }

    void cachedHolderWithoutThePermissionIsRefusedWithoutAskingTheServer()
    {
        PinFixture f;
        f.signedIn = f.cashier;
        // The server would accept 1234 for a cash adjustment (Carlos holds it); the cache says otherwise.
        f.cacheSupervisor(u"cajero-con-pin"_s, u"1234"_s, { u"pos.sell"_s });

        // Finding the PIN's owner in the cache settles the matter even when the permission is
        // lacking. Asking the server as well could let the same digits through as somebody else's
        // PIN.
        const auto outcome = f.check(kXReport, u"1234"_s);
        QCOMPARE(outcome.kind, PinCheckOutcome::Kind::Refused);
        QCOMPARE(outcome.message, u"Este PIN no tiene autoridad para esta operación. Pida el PIN a un supervisor."_s);
        // The PIN was judged and turned down, so the field is emptied for another one.
        QVERIFY(outcome.clearPin);
        QCOMPARE(f.serverAsks(), 0);
        QVERIFY(f.journal().isEmpty());
    }

    void serverDecidesWhenNoCachedSupervisorOwnsThePin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("authoriser"); // empty: refused
        QTest::addColumn<QString>("message");
        // A supervisor on the server whom this test leaves out of the cache.
        QTest::newRow("server match") << u"5678"_s << u"yolanda.suarez"_s << QString();
        QTest::newRow("holder without the permission")
            << u"8080"_s << QString()
            << u"Este PIN no tiene autoridad para esta operación. Pida el PIN a un supervisor."_s;
        QTest::newRow("wrong pin") << u"0000"_s << QString() << PIN_INCORRECTO_O_NO_CONFIGURADO;
    }

    void serverDecidesWhenNoCachedSupervisorOwnsThePin()
    {
        QFETCH(QString, pin);
        QFETCH(QString, authoriser);
        QFETCH(QString, message);
        PinFixture f;
        f.signedIn = f.cashier;
        // Only Carlos is cached and none of the rows uses his PIN, so each of them misses the
        // cache and reaches the server.
        f.cacheServerSupervisors({ u"carlos.rodriguez"_s });

        const auto outcome = f.check(kXReport, pin);
        QCOMPARE(f.serverAsks(), 1);
        const auto sent = f.backend.server.http().requests("POST", kVerifyPin).first().request.json().toObject();
        // The userId is the cashier's, because the PIN's owner is what the question is about.
        // Comparing the whole object also shows that nothing else is sent, so the permission has
        // to be judged on the till from the answer.
        QCOMPARE(sent, (QJsonObject { { u"userId"_s, f.cashier }, { u"pin"_s, pin } }));
        // Rows without an authoriser are the refusals, and their checks end here.
        if (authoriser.isEmpty()) {
            QCOMPARE(outcome.kind, PinCheckOutcome::Kind::Refused);
            QCOMPARE(outcome.message, message);
            QVERIFY(outcome.clearPin);
            QVERIFY(f.journal().isEmpty());
            return;
        }
        QVERIFY(outcome.authorized());
        QCOMPARE(outcome.authorization.userId, f.userId(authoriser));
        const auto rows = f.journal();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().authorizedBy, f.userId(authoriser));
        QCOMPARE(f.uploads, 1);
    }

    void serverUnreachable_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("message");
        // The same PIN gets a different message depending on the cache. With nobody cached the
        // till had nothing to compare with, so it cannot call the PIN wrong.
        QTest::newRow("no supervisors cached") << false << PIN_SIN_SUPERVISORES_NI_CONEXION;
        QTest::newRow("supervisors cached, none matches") << true << PIN_INCORRECTO;
    }

    void serverUnreachable()
    {
        QFETCH(bool, cached);
        QFETCH(QString, message);
        PinFixture f;
        f.signedIn = f.cashier;
        if (cached)
            f.cacheServerSupervisors({ u"carlos.rodriguez"_s });
        f.backend.server.http().setRefusingConnections(true);

        // The server would know this PIN, but it cannot be reached and no cached supervisor has
        // it, so the answer is a refusal.
        const auto outcome = f.check(kXReport, u"5678"_s);
        QCOMPARE(outcome.kind, PinCheckOutcome::Kind::Refused);
        QCOMPARE(outcome.message, message);
        QVERIFY(outcome.clearPin);
        QVERIFY(f.journal().isEmpty());
    }

    void serverAnswersThatAreNoVerdictKeepThePin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("message");
        // An error status with a message shows that message to the cashier as it came.
        QTest::newRow("refusal with its message")
            << 500 << QJsonValue(QJsonObject { { u"message"_s, u"Servicio de PIN caído"_s } })
            << u"Servicio de PIN caído"_s;
        QTest::newRow("a list") << 200 << QJsonValue(QJsonArray {}) << PIN_RESPUESTA_ILEGIBLE;
        // An approval has to say who gave it, since the journal records the authoriser. The
        // permission alone is not enough.
        QTest::newRow("valid without whose")
            << 200
            << QJsonValue(QJsonObject { { u"valid"_s, true }, { u"permissions"_s, QJsonArray { u"cash.adjust"_s } } })
            << PIN_RESPUESTA_ILEGIBLE;
        // Only a JSON boolean counts as a verdict; the text "true" is not read as an approval.
        QTest::newRow("valid as text") << 200 << QJsonValue(QJsonObject { { u"valid"_s, u"true"_s } })
                                       << PIN_RESPUESTA_ILEGIBLE;
    }

    void serverAnswersThatAreNoVerdictKeepThePin()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, message);
        PinFixture f;
        f.signedIn = f.cashier;
        // No supervisor is cached in this test, so the check goes straight to the server and meets
        // the armed answer.
        f.backend.server.http().injectFault("POST", kVerifyPin, sim::Fault::withStatus(status, body));

        const auto outcome = f.check(kXReport, u"5678"_s);
        // Failed is kept apart from Refused: nobody judged the PIN, so it stays in the field and
        // the cashier can try again without retyping it.
        QCOMPARE(outcome.kind, PinCheckOutcome::Kind::Failed);
        QCOMPARE(outcome.message, message);
        QVERIFY(!outcome.clearPin);
        QVERIFY(f.journal().isEmpty());
    }

    void onePinForTwoAuthorisations()
    {
        PinFixture f;
        f.signedIn = f.cashier;
        f.cacheServerSupervisors();
        f.cacheSupervisor(u"recetas"_s, u"4321"_s, { u"prescriptions.manage"_s });

        // This PIN holds the first permission but not controlados.dispense. One missing permission
        // refuses the whole request, and the one it does hold leaves no journal row.
        const auto refused = f.check(kControlled, u"4321"_s);
        QCOMPARE(refused.message,
            u"Este PIN no tiene autoridad para esta operación. Pida el PIN al farmacéutico regente."_s);
        QVERIFY(f.journal().isEmpty());

        f.cacheServerSupervisors();
        const auto outcome = f.check(kControlled, u"2468"_s);
        QVERIFY(outcome.authorized());
        const auto rows = f.journal();
        // One typed PIN gives a row for each permission, in the order of the request and with that
        // entry's own reason. Both rows go out under a single upload request.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).permission, u"prescriptions.manage"_s);
        QCOMPARE(rows.at(0).reason, u"crear el récipe médico de Clonazepam"_s);
        QCOMPARE(rows.at(1).permission, u"controlados.dispense"_s);
        QCOMPARE(rows.at(1).authorizedBy, f.userId(u"dra.mendoza"_s));
        QCOMPARE(f.uploads, 1);
    }

    void unwrittenJournalIsToldAndTheAuthorisationStands()
    {
        PinFixture f;
        f.signedIn = f.cashier;
        f.cacheServerSupervisors();
        // The trigger aborts each insert into the journal table, which imitates a disk that cannot
        // be written while the rest of the database goes on working.
        f.temp.db().execute(u"CREATE TRIGGER no_journal BEFORE INSERT ON local_authorizations BEGIN "
                            u"SELECT RAISE(ABORT, 'disco lleno'); END"_s);

        const auto outcome = f.check(kXReport, u"1234"_s);
        // The supervisor did agree, so the operation goes ahead without its row. The cashier gets
        // one warning, and the details go to the server's error log.
        QVERIFY(outcome.authorized());
        QVERIFY(f.journal().isEmpty());
        QCOMPARE(f.notices.visible().size(), 1);
        QCOMPARE(f.notices.visible().first().text, AUTORIZACION_SIN_ANOTAR);
        QCOMPARE(f.notices.visible().first().kind, NoticeKind::Warning);
        auto& books = sim::tillBooks(f.backend.server.tenant());
        // The error log arrives after check has returned, so the test keeps the event loop running
        // until it is there.
        QTRY_COMPARE(books.errorLogs.size(), 1);
        const QString logged = books.errorLogs.first().value(u"message"_s).toString();
        // The log has to name the permission so that the lost row can be traced, and must not
        // contain the PIN that was typed.
        QVERIFY2(logged.contains(u"cash.adjust"_s), qPrintable(logged));
        QVERIFY(!logged.contains(u"1234"_s));
    }

    void typedPinPromptJournalsOnceAndScriptedPromptAnswersInOrder()
    {
        PinFixture f;
        f.signedIn = f.cashier;
        f.cacheServerSupervisors();
        // Shared ownership, because the prompt made from the check calls it later.
        auto check = std::make_shared<SupervisorPinCheck>(f.services());
        const auto typed = test::typedPinPrompt(check, u"1234"_s);
        const PinRequest request = kXReport;
        const auto answer = await(typed(request));
        QVERIFY(answer && answer->valid);
        // The prompt and the check both handle this authorisation, yet only one row may come of
        // it.
        QCOMPARE(f.journal().size(), 1);

        test::ScriptedSupervisor supervisor;
        // The script has two answers for three calls. The first authorises, the second cancels,
        // and the third finds the script used up and also comes back empty, so an unexpected
        // prompt never authorises. All three requests are recorded.
        supervisor.authorizes(u"sup-1"_s).cancels();
        const auto prompt = supervisor.prompt();
        const auto first = await(prompt(request));
        const auto second = await(prompt(request));
        const auto third = await(prompt(request));
        QVERIFY(first && first->userId == u"sup-1"_s);
        QVERIFY(!second);
        QVERIFY(!third);
        QCOMPARE(supervisor.asked().size(), 3);
        QCOMPARE(supervisor.asked().first(), kXReport);
    }
};

QTEST_MAIN(TestSupervisorPin)
#include "test_supervisor_pin.moc"
