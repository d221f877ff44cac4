/*
 * Runs PairingForm against the simulated server of a StationFixture, from typed text to a paired
 * terminal. The two input filters are tested as plain functions; the form itself is driven as a
 * screen would do it, with setSubdomain and setCode followed by submit, and then read back through
 * error, code, busy and the paired signal. Input that fails the form's own checks must leave no
 * POST at pairPath, which is read from the server's request count.
 */
#include "station_fixture.h"

#include "station/pairing_form.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

const auto pairPath = u"/api/v1/terminals/pair"_s;

} // namespace

class TestPairingForm : public QObject
{
    Q_OBJECT

private slots:
    void fieldFilters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("subdomain");
        QTest::addColumn<QString>("code");
        QTest::newRow("capitals") << u"MiFarmacia"_s << u"mifarmacia"_s << u"MIFARMACIA"_s;
        // The subdomain drops blanks, the accented letter and punctuation but keeps the hyphen.
        // The code keeps them, is capitalised and is cut at eleven characters, so this text ends
        // right after the 2.
        QTest::newRow("blanks, accents, punctuation") << u" San José-2, C.A. "_s << u"sanjos-2ca"_s << u" SAN JOSÉ-2"_s;
        QTest::newRow("code with dashes") << u"52p-wck-mfm"_s << u"52p-wck-mfm"_s << u"52P-WCK-MFM"_s;
        QTest::newRow("code too long") << u"52p-wck-mfm-xyz"_s << u"52p-wck-mfm-xyz"_s << u"52P-WCK-MFM"_s;
    }

    void fieldFilters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, subdomain);
        QFETCH(QString, code);
        QCOMPARE(filterSubdomainInput(typed), subdomain);
        QCOMPARE(filterPairingCodeInput(typed), code);
    }

    void screenChecksSendNothing_data()
    {
        QTest::addColumn<QString>("subdomain");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("no tenant") << QString() << u"52P-WCK-MFM"_s << PairingForm::tenantRequiredMessage;
        QTest::newRow("a zero") << u"farmacia-demo"_s << u"52P-WCK-MF0"_s << PairingForm::codeFormMessage;
        QTest::newRow("a one") << u"farmacia-demo"_s << u"1AB-CDE-FGH"_s << PairingForm::codeFormMessage;
        // Eight characters where nine are needed. The dashes themselves may be left out:
        // pairsAndAnnouncesIt gets a nine-character code accepted without them.
        QTest::newRow("one short, no dashes") << u"farmacia-demo"_s << u"52PWCKMF"_s << PairingForm::codeFormMessage;
        QTest::newRow("too short") << u"farmacia-demo"_s << u"52P-WCK"_s << PairingForm::codeFormMessage;
    }

    void screenChecksSendNothing()
    {
        QFETCH(QString, subdomain);
        QFETCH(QString, code);
        QFETCH(QString, error);
        StationFixture station;
        PairingForm form(station.terminals, &station.notices);
        form.setSubdomain(subdomain);
        form.setCode(code);
        await(form.submit());
        QCOMPARE(form.error(), error);
        // The error text alone would not show that the form stopped before the network; the count
        // does.
        QCOMPARE(station.server.http().count("POST", pairPath), 0);
    }

    void pairsAndAnnouncesIt()
    {
        StationFixture station;
        PairingForm form(station.terminals, &station.notices);
        QSignalSpy paired(&form, &PairingForm::paired);
        QVERIFY(!form.canSubmit());
        // Blanks alone do not count as a code.
        form.setCode(u"   "_s);
        QVERIFY(!form.canSubmit());

        form.setSubdomain(u"Farmacia-Demo"_s);
        // Right in form, so it passes the check that would give codeFormMessage and fails because
        // no terminal has it.
        form.setCode(u"zzz-zzz-zzz"_s);
        await(form.submit());
        QCOMPARE(form.error(), u"El código de emparejamiento no existe o ya fue usado. Pida uno nuevo al encargado."_s);
        QCOMPARE(paired.count(), 0);

        // Typed as the technician reads it off the back office: no dashes, small letters.
        const QString code = station.tenant().terminalByCode(u"CAJA-02"_s)->pairingCode;
        form.setCode(code.toLower().remove(u'-'));
        await(form.submit());
        QCOMPARE(form.code(), code);
        QVERIFY(!form.error());
        QVERIFY(!form.busy());
        QCOMPARE(paired.count(), 1);
        const auto notices = station.notices.visible();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().text, u"Equipo emparejado a terminal CAJA-02"_s);
        QCOMPARE(notices.first().kind, NoticeKind::Success);
    }
};

QTEST_GUILESS_MAIN(TestPairingForm)
#include "test_pairing_form.moc"
