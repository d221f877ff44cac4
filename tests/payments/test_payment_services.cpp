/*
 * Parses the payment services setting from JSON text and checks which provider is active, whether
 * it has the pinpad, whether it can send change and whether a PIN is asked for. A table of texts
 * covers the parser alone; the last test goes through a temporary database, with the setting
 * absent, then written, then with its table gone. In both paths unusable input has to end as no
 * services instead of a failure.
 */
#include "temp_database.h"

#include "data/settings_repository.h"
#include "payments/payment_services.h"
#include "platform/clock.h"

#include <QTest>

using namespace talmir;
using namespace talmir::payments;

// Which services the till may use, read from the setting the start-up pull writes.
class TestPaymentServices : public QObject
{
    Q_OBJECT

private slots:
    void readingTheSetting_data();
    void readingTheSetting();
    void aMissingSettingOffersNothing();
};

// The plain literals in the text columns are stored as QString, which is why they match the
// declared type. Columns two and three use an empty text for no provider.
void TestPaymentServices::readingTheSetting_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("active"); // empty: none
    QTest::addColumn<QString>("pinpad");
    QTest::addColumn<bool>("offersChange"); // providerOffers(..., "sitef", "vuelto_pago_movil")
    QTest::addColumn<bool>("asksPin");

    // The only row that turns the PIN off, and it does so explicitly. Wherever vuelto is missing
    // or the text is unusable, the PIN is asked for.
    QTest::newRow("pinpad and change")
        << R"({"proveedor":{"clave":"sitef","nombre":"SiTef"},"servicios":["pinpad","vuelto_pago_movil"],"vuelto":{"pidePin":false}})"
        << "sitef"
        << "sitef" << true << false;
    QTest::newRow("change only") << R"({"proveedor":{"clave":"sitef"},"servicios":["vuelto_pago_movil"]})"
                                 << "sitef"
                                 << "" << true << true;
    // SITEF is kept as written and counts as active, but asking for sitef finds nothing: keys are
    // compared with their case.
    QTest::newRow("the key is exact") << R"({"proveedor":{"clave":"SITEF"},"servicios":["vuelto_pago_movil"]})"
                                      << "SITEF"
                                      << "" << false << true;
    // Half a setting is worth nothing: a valid provider is dropped as well when its services are
    // not a list or are missing, as in the next row.
    QTest::newRow("services as a text") << R"({"proveedor":{"clave":"sitef"},"servicios":"pinpad"})"
                                        << ""
                                        << "" << false << true;
    QTest::newRow("a provider without services") << R"({"proveedor":{"clave":"sitef"}})"
                                                 << ""
                                                 << "" << false << true;
    QTest::newRow("a provider without a key") << R"({"proveedor":{"nombre":"x"},"servicios":["pinpad"]})"
                                              << ""
                                              << "" << false << true;
    QTest::newRow("not JSON") << "{servicios"
                              << ""
                              << "" << false << true;
    QTest::newRow("a list, not an object") << R"(["pinpad"])"
                                           << ""
                                           << "" << false << true;
}

void TestPaymentServices::readingTheSetting()
{
    QFETCH(QString, json);
    QFETCH(QString, active);
    QFETCH(QString, pinpad);
    QFETCH(bool, offersChange);
    QFETCH(bool, asksPin);
    const PaymentServices services = parsePaymentServices(json);
    // Turns an absent key into an empty text so that it can be compared with the column.
    QCOMPARE(activeProviderKey(services).value_or(QString()), active);
    QCOMPARE(pinpadProviderKey(services).value_or(QString()), pinpad);
    QCOMPARE(providerOffers(services, QStringLiteral("sitef"), payment_service::vueltoPagoMovil), offersChange);
    QCOMPARE(services.vueltoPidePin, asksPin);
}

void TestPaymentServices::aMissingSettingOffersNothing()
{
    test::TempDatabase temp;
    ManualClock clock;
    // The fresh database has no such setting, and the read gives the same value as a default-built
    // PaymentServices.
    QCOMPARE(readPaymentServices(temp.db()), PaymentServices {});
    data::setLocalSetting(temp.db(), clock, SETTING_PAYMENT_SERVICES,
        QStringLiteral(R"({"proveedor":{"clave":"sitef"},"servicios":["pinpad"]})"));
    // Shows that the reader really finds a stored setting; without this step, the two empty
    // results around it could come from a reader that never looks.
    QCOMPARE(pinpadProviderKey(readPaymentServices(temp.db())), QStringLiteral("sitef"));
    // Has to come last, since nothing can be stored once the table is gone. The query then fails,
    // and the till is left without services instead of stopping.
    temp.execRaw(QStringLiteral("DROP TABLE app_settings;"));
    QCOMPARE(readPaymentServices(temp.db()), PaymentServices {});
}

QTEST_GUILESS_MAIN(TestPaymentServices)
#include "test_payment_services.moc"
