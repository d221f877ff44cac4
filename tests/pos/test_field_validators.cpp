/*
 * Checks the form validators, which turn typed text or a number into a FieldCheck holding a
 * verdict and the message for the cashier. The text validators share one table and one slot, with
 * the validator itself as a column. Quantities, the rule for when an error may be shown and the
 * completion of email addresses have direct assertions. The exact messages are compared, so a
 * change of wording has to be made here too.
 */
#include "pos/field_validators.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace talmir::pos;
using namespace Qt::StringLiterals;

class TestFieldValidators : public QObject
{
    Q_OBJECT

private slots:
    void textFields_data();
    void textFields();
    void quantities();
    void emailCompletion();
};

using Check = std::function<FieldCheck(const QString&)>;
// As a std::function, the column can hold both plain functions and lambdas that fix a field label.
Q_DECLARE_METATYPE(Check)

void TestFieldValidators::textFields_data()
{
    QTest::addColumn<Check>("check");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // empty: valid

    // The label passed here opens the message, so one validator can serve several fields.
    const Check name = [](const QString& t) { return validatePersonName(t, u"El nombre del médico"_s); };
    const Check doctor = [](const QString& t) { return validatePersonDocument(t); };
    const Check code = [](const QString& t) { return validateCode(t, u"El número del récipe"_s); };
    // Blank text passes as valid; requiring a name is not this validator's job.
    QTest::newRow("blank name") << name << u"   "_s << QString();
    QTest::newRow("accented name") << name << u"Dra. María Ñúñez-O'Brien"_s << QString();
    // The surrounding blanks do not count: "Jo" has two letters and three are needed.
    QTest::newRow("short name") << name << u" Jo "_s << u"El nombre del médico necesita al menos 3 letras."_s;
    QTest::newRow("long name") << name << QString(121, u'a') << u"El nombre del médico es demasiado largo."_s;
    QTest::newRow("name with digits") << name << u"Juan 2"_s << u"El nombre del médico no lleva números."_s;
    QTest::newRow("name odd") << name << u".Juan"_s << u"El nombre del médico tiene caracteres que no corresponden."_s;

    // Dots are ignored and the letter may be left out, leaving the eight digits 12345678.
    QTest::newRow("doc plain digits") << doctor << u"12.345.678"_s << QString();
    QTest::newRow("doc e") << doctor << u"e-81234567"_s << QString();
    // A company's letter gets its own explanation instead of the general format message.
    QTest::newRow("doc rif") << doctor << u"J-123456789"_s
                             << u"Ese es un RIF de empresa. El médico se identifica con su cédula (V/E)."_s;
    // Four digits after the P are too few for a passport; the next row passes with five.
    QTest::newRow("doc short passport") << doctor << u"P1234"_s << u"Pasaporte inválido."_s;
    QTest::newRow("doc passport") << doctor << u"P12345"_s << QString();
    QTest::newRow("doc few digits") << doctor << u"V-1234"_s << u"La cédula debe tener entre 5 y 9 dígitos."_s;
    QTest::newRow("doc letters") << doctor << u"X-12345"_s << u"Use el formato V-12345678 (solo letra y números)."_s;

    // The explicit Check matters: << stores the type it is given, and that must match the column's
    // declared type. Lower case and the dot in the number are accepted.
    QTest::newRow("mpps typed loosely") << Check(validateMpps) << u"mpps-12.345"_s << QString();
    QTest::newRow("mpps 2 digits") << Check(validateMpps) << u"MPPS-12"_s << u"El MPPS tiene entre 3 y 8 dígitos."_s;
    // A stray letter is reported as such, not as a wrong number of digits.
    QTest::newRow("mpps letters") << Check(validateMpps) << u"MPPS-12A"_s << u"El MPPS es numérico (ej. MPPS-12345)."_s;

    QTest::newRow("code") << code << u"RX-2026-01"_s << QString();
    QTest::newRow("code symbols") << code << u"RX#1"_s
                                  << u"El número del récipe solo admite letras, números y guiones."_s;
    QTest::newRow("code long") << code << QString(21, u'1') << u"El número del récipe es demasiado largo."_s;

    // Hyphens and dots are skipped, which leaves the 11 digits 04141234567.
    QTest::newRow("phone local") << Check(validatePhone) << u"0414-123.45.67"_s << QString();
    // With the country code the leading 0 is dropped: 58 and ten digits, 12 in all.
    QTest::newRow("phone intl") << Check(validatePhone) << u"+58 (414) 1234567"_s << QString();
    // This number also has 11 digits, but it starts with +58, so the international count of 12
    // applies and not the local one.
    QTest::newRow("phone intl short") << Check(validatePhone) << u"+58 414 123456"_s
                                      << u"Con el código de país son 12 dígitos (58 + 10)."_s;
    QTest::newRow("phone no zero") << Check(validatePhone) << u"4141234567"_s
                                   << u"Son 11 dígitos empezando por 0 (ej. 0414-1234567)."_s;
    QTest::newRow("phone letters") << Check(validatePhone) << u"0414-ABC"_s << u"El teléfono solo lleva números."_s;

    QTest::newRow("email") << Check(validateEmail) << u"ana.perez@correo.com.ve"_s << QString();
    QTest::newRow("email blank inside") << Check(validateEmail) << u"ana @correo.com"_s
                                        << u"El correo no lleva espacios."_s;
    QTest::newRow("email no domain dot") << Check(validateEmail) << u"ana@correo"_s
                                         << u"Falta el @ o el dominio (ej. ana@correo.com)."_s;
    // A second @ is refused with the same message as an address without a domain.
    QTest::newRow("email two at") << Check(validateEmail) << u"a@b@c.com"_s
                                  << u"Falta el @ o el dominio (ej. ana@correo.com)."_s;
    // 115 letters plus "@x.com" make 121 characters.
    QTest::newRow("email long") << Check(validateEmail) << QString(115, u'a') + u"@x.com"_s
                                << u"El correo es demasiado largo."_s;
}

void TestFieldValidators::textFields()
{
    QFETCH(Check, check);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const FieldCheck result = check(text);
    // Verdict and message must agree: an empty reason in the table stands for a valid field.
    QCOMPARE(result.valid, reason.isEmpty());
    QCOMPARE(result.reason, reason);
}

void TestFieldValidators::quantities()
{
    // NaN stands for a field without a usable number and is asked for as a quantity, not called
    // fractional.
    QCOMPARE(validateQuantity(std::numeric_limits<double>::quiet_NaN()).reason, u"Escriba una cantidad."_s);
    QCOMPARE(validateQuantity(1.5).reason, u"La cantidad va en unidades enteras."_s);
    // The second argument is the minimum, so 2 is refused when 3 are required.
    QCOMPARE(validateQuantity(2, 3).reason, u"La cantidad no puede ser menor que 3."_s);
    QCOMPARE(validateQuantity(10000).reason, u"La cantidad no puede pasar de 9999."_s);
    // The upper limit is inclusive: 9999 passes and 10000 does not.
    QVERIFY(validateQuantity(9999).valid);

    // An error shows only when the field was touched and its check failed. That keeps a fresh form
    // quiet, and reset makes it quiet again.
    TouchedFields touched;
    const FieldCheck bad = validatePhone(u"12"_s);
    QVERIFY(!touched.showError(u"phone"_s, bad));
    touched.touch(u"phone"_s);
    QVERIFY(touched.showError(u"phone"_s, bad));
    QVERIFY(!touched.showError(u"phone"_s, FieldCheck::ok()));
    touched.reset();
    QVERIFY(!touched.showError(u"phone"_s, bad));
}

void TestFieldValidators::emailCompletion()
{
    // Domains are suggested from the first letter until the domain is complete; an empty field and
    // a finished address get no suggestion.
    QVERIFY(!offersEmailCompletion(u""_s));
    QVERIFY(offersEmailCompletion(u"ana"_s));
    QVERIFY(offersEmailCompletion(u"ana@"_s));
    QVERIFY(offersEmailCompletion(u"ana@gma"_s));
    QVERIFY(!offersEmailCompletion(u"ana@gmail.com"_s));
    // What was typed after the @ is replaced, not extended. In the next case there is no @ yet and
    // it is added.
    QCOMPARE(completeEmail(u"ana@gma"_s, u"gmail.com"_s), u"ana@gmail.com"_s);
    QCOMPARE(completeEmail(u"ana"_s, u"hotmail.com"_s), u"ana@hotmail.com"_s);
}

QTEST_MAIN(TestFieldValidators)
#include "test_field_validators.moc"
