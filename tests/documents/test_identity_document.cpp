/*
 * Tests the rules for Venezuelan identity documents as plain functions, with no server or
 * database. Tables of rows feed the check digit, the validation and the sorting of search text
 * into invoice, customer or product. A last test shows that the different ways of typing one
 * document lead to the same canonical form and key.
 */
#include "documents/identity_document.h"

#include <QTest>

using namespace talmir::documents;
using namespace Qt::StringLiterals;

// The rows store SearchKind values as test data, which go through Qt's meta-type system. The macro
// has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(talmir::documents::SearchKind)

class IdentityDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void rifCheckDigit_data();
    void rifCheckDigit();
    void validation_data();
    void validation();
    void classification_data();
    void classification();
    void oneNormaliserForEveryForm();
};

void IdentityDocumentTest::rifCheckDigit_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<bool>("valid");
    // 3×4 + 138 = 150; 150 mod 11 = 7; 11 − 7 = 4.
    QTest::newRow("J, check 4") << u"J"_s << u"123456784"_s << true;
    // The first eight digits are unchanged, so the sum still asks for a 4 and the 5 is wrong.
    QTest::newRow("J, another ninth digit") << u"J"_s << u"123456785"_s << false;
    // The letter counts in the sum: V adds 1×4, so 4 + 138 = 142, which leaves 10, and 11 − 10 =
    // 1. The same digits under J need a 4.
    QTest::newRow("V, check 1") << u"V"_s << u"123456781"_s << true;
    // G: 5×4 + 1×2 = 22, a multiple of 11: 11 − 0 = 11 becomes 0. J: 3×4 = 12 leaves 1: 10 becomes 0.
    QTest::newRow("sum multiple of 11 gives 0") << u"G"_s << u"000000010"_s << true;
    QTest::newRow("remainder 1 gives 0") << u"J"_s << u"000000000"_s << true;
    // 12 leaves 1 and 11 − 1 = 10, which becomes 0; a check digit of 1 must not pass for it.
    QTest::newRow("remainder 1, not 10") << u"J"_s << u"000000001"_s << false;
    QTest::newRow("lower-case letter") << u"j"_s << u"123456784"_s << true;
    // Without the ninth digit there is nothing to compare with, so the result is false.
    QTest::newRow("eight digits") << u"J"_s << u"12345678"_s << false;
    QTest::newRow("not digits") << u"J"_s << u"12345678x"_s << false;
}

void IdentityDocumentTest::rifCheckDigit()
{
    QFETCH(QString, letter);
    QFETCH(QString, digits);
    QFETCH(bool, valid);
    QCOMPARE(isRifCheckDigitValid(letter.at(0), digits), valid);
}

void IdentityDocumentTest::validation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // empty: valid
    QTest::newRow("cédula") << u"V-12345678"_s << QString();
    QTest::newRow("cédula with dots and blanks") << u" v 12.345.678 "_s << QString();
    // Too short, where the eight digits above are accepted.
    QTest::newRow("cédula of 5 digits") << u"V-12345"_s << kCedulaInvalida;
    QTest::newRow("cédula of 10 digits") << u"E-1234567890"_s << kCedulaInvalida;
    // With nine digits a V document is treated as a RIF, so its last digit has to be the right
    // one, 1; the next row ends in 2 and fails.
    QTest::newRow("person's RIF") << u"V-123456781"_s << QString();
    QTest::newRow("person's RIF, wrong digit") << u"V-123456782"_s << kVerificadorInvalido;
    QTest::newRow("company RIF") << u"J-12345678-4"_s << QString();
    // The length is checked before the check digit: the reason is the one for company numbers, not
    // the one for a wrong digit.
    QTest::newRow("company RIF of 8 digits") << u"J-12345678"_s << kRifEmpresaInvalido;
    QTest::newRow("company RIF, wrong digit") << u"J-123456780"_s << kVerificadorInvalido;
    // Passports have no check digit here: fifteen digits pass, while the five in the next row are
    // too few.
    QTest::newRow("passport") << u"P-123456789012345"_s << QString();
    QTest::newRow("short passport") << u"P-12345"_s << kPasaporteInvalido;
    QTest::newRow("no letter") << u"12345678"_s << kFormatoInvalido;
    QTest::newRow("unknown letter") << u"X-12345678"_s << kFormatoInvalido;
    QTest::newRow("letters inside") << u"V-1234A678"_s << kFormatoInvalido;
    QTest::newRow("empty") << QString() << kFormatoInvalido;
}

void IdentityDocumentTest::validation()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const auto check = validateDocumento(text);
    // The flag and the reason must agree: valid exactly when the reason is empty.
    QCOMPARE(check.valid, reason.isEmpty());
    QCOMPARE(check.reason, reason);
}

void IdentityDocumentTest::classification_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<SearchKind>("kind");
    QTest::addColumn<QString>("value");
    QTest::newRow("hash") << u"#1234"_s << SearchKind::Factura << u"1234"_s;
    // The # is dropped along with the blanks around and between the digits.
    QTest::newRow("hash with a blank") << u"  #12 34 "_s << SearchKind::Factura << u"1234"_s;
    QTest::newRow("ticket number") << u"t01-55"_s << SearchKind::Factura << u"T01-55"_s;
    QTest::newRow("document with dots") << u"e-12.345.678"_s << SearchKind::Cliente << u"E-12345678"_s;
    QTest::newRow("document with a blank") << u"v 12345678"_s << SearchKind::Cliente << u"V-12345678"_s;
    // Six digits are enough to be taken as a document; the five of G-12345 below make it a product
    // code.
    QTest::newRow("document of 6 digits") << u"P123456"_s << SearchKind::Cliente << u"P-123456"_s;
    // Short codes that look like a document are product codes.
    QTest::newRow("product code P100") << u"P100"_s << SearchKind::Producto << u"P100"_s;
    QTest::newRow("product code of 5 digits") << u"G-12345"_s << SearchKind::Producto << u"G-12345"_s;
    // Product text is only trimmed at the ends; the blank inside stays, as it is part of the name.
    QTest::newRow("product name") << u" acetaminofén 500 "_s << SearchKind::Producto << u"acetaminofén 500"_s;
    // Digits alone, with no letter in front, are searched as a product and not as a customer.
    QTest::newRow("barcode") << u"7591234567890"_s << SearchKind::Producto << u"7591234567890"_s;
}

void IdentityDocumentTest::classification()
{
    QFETCH(QString, text);
    QFETCH(SearchKind, kind);
    QFETCH(QString, value);
    const auto input = classifySearchInput(text);
    QCOMPARE(input.kind, kind);
    QCOMPARE(input.value, value);
}

void IdentityDocumentTest::oneNormaliserForEveryForm()
{
    // The last form has a doubled hyphen and one between digits, so separators are ignored
    // wherever they stand.
    const QStringList forms
        = { u"V-12345678"_s, u"v12345678"_s, u"V-12.345.678"_s, u" v 12 345 678"_s, u"V--12-345-678"_s };
    for (const QString& form : forms) {
        const auto documento = parseDocumento(form);
        QVERIFY2(documento, qPrintable(form));
        QCOMPARE(documento->canonical(), u"V-12345678"_s);
        // The key leaves out the hyphen that the canonical form keeps: V12345678 against
        // V-12345678.
        QCOMPARE(documentKey(form), u"V12345678"_s);
    }
    // A letter with no digits is not a document.
    QVERIFY(!parseDocumento(u"V-"_s));
    QCOMPARE(customerTypeLabel(u"frecuente"_s), u"Frecuente"_s);
    QCOMPARE(customerTypeLabel(u"corporativo"_s), u"Corporativo"_s);
    // This label is not the stored word capitalised, as the two above are: "retail" is shown as
    // "Nuevo".
    QCOMPARE(customerTypeLabel(u"retail"_s), u"Nuevo"_s);
}

QTEST_GUILESS_MAIN(IdentityDocumentTest)
#include "test_identity_document.moc"
