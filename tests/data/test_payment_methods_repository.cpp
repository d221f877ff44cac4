/*
 * Exercises the local mirror of payment methods and bank accounts, and the labels and keys derived
 * from method codes. Server JSON is turned into rows, the rows replace the whole table, and the
 * active ones are read back with their defaults and order. The later tests call plain functions
 * that need no stored rows: label lookup, splitting of card keys such as POS1|credito, and the
 * choice of rows for the X report.
 */
#include "data/payment_methods_repository.h"
#include "repository_case.h"

#include <QJsonDocument>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

namespace {

// Builds a row whose id is the code prefixed with pm-, which the failing insert of pm-ROTO further
// down relies on. Without a label, the code itself is used.
PaymentMethodRow method(const QString& code, const QString& kind, qint64 sortOrder, const QString& label = {})
{
    PaymentMethodRow m;
    m.id = u"pm-"_s + code;
    m.code = code;
    m.label = label.isEmpty() ? code : label;
    m.kind = kind;
    m.sortOrder = sortOrder;
    return m;
}

} // namespace

class TestPaymentMethodsRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private slots:
    void init() { startAfresh(); }

    void serverMethodsAreStoredWithDefaults()
    {
        const auto json = QJsonDocument::fromJson(R"([
            {"id": "m1", "code": "EFECTIVO_USD", "label": "Dólares", "currency": "USD", "kind": "efectivo",
             "appliesIgtf": true, "sortOrder": 2, "fiscalMedium": 20},
            {"id": "m2", "code": "POS1", "label": "Punto Banesco", "kind": "punto_venta", "sortOrder": 1,
             "requiresReference": true, "posDriver": "sitef", "commissionDebit": 1.5,
             "customFields": [{"name": "lote"}]},
            {"id": "m3", "code": "VIEJO", "label": "Inactivo", "isActive": false}
        ])");
        QList<PaymentMethodRow> methods;
        for (const auto& value : json.array())
            methods.append(paymentMethodFromServer(value.toObject()));
        replaceLocalPaymentMethods(db(), methods);

        const auto active = findActiveLocalPaymentMethods(db());
        // m3 is left out because it is sent as inactive, while m1 and m2 carry no isActive and
        // count as active. POS1 comes first through its sortOrder of 1 against 2, although the
        // server sent it second.
        QCOMPARE(active.size(), 2);
        QCOMPARE(active.at(0).code, u"POS1"_s);
        // m2 has no currency in the JSON, so this is the default.
        QCOMPARE(active.at(0).currency, u"VES"_s);
        QVERIFY(active.at(0).requiresReference);
        QCOMPARE(active.at(0).posDriver, u"sitef"_s);
        QCOMPARE(active.at(0).commissionDebit, 1.5);
        QCOMPARE(active.at(0).commissionCredit, 0.0);
        QCOMPARE(active.at(0).customFields.size(), 1);
        QVERIFY(active.at(0).icon.isNull());
        // A missing fiscalMedium stays without a value rather than becoming 0, unlike the missing
        // credit commission above.
        QCOMPARE(active.at(0).fiscalMedium, std::nullopt);
        QCOMPARE(active.at(1).code, u"EFECTIVO_USD"_s);
        QVERIFY(active.at(1).appliesIgtf);
        QCOMPARE(active.at(1).fiscalMedium, 20);
        // m1 was sent without customFields; the column then holds the text of an empty JSON array.
        // It is read with plain SQL because the row type shows only the parsed form.
        QCOMPARE(db().select(u"SELECT custom_fields FROM payment_methods WHERE id = 'm1'"_s)
                     .first()
                     .value(u"custom_fields"_s)
                     .toString(),
            u"[]"_s);
    }

    void twoMethodsCannotShareACode()
    {
        auto second = method(u"TDD"_s, u"tarjeta"_s, 2);
        second.id = u"otro-id"_s;
        // Both rows have the code TDD but different ids, pm-TDD and otro-id. The later one in the
        // list takes the place of the earlier, and no error is raised.
        replaceLocalPaymentMethods(db(), { method(u"TDD"_s, u"tarjeta"_s, 1), second });
        const auto rows = db().select(u"SELECT id FROM payment_methods WHERE code = 'TDD'"_s);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"id"_s).toString(), u"otro-id"_s);
    }

    // A failed download leaves the previous mirror whole: the till can still charge.
    void failedReplacementKeepsThePreviousMirror()
    {
        replaceLocalPaymentMethods(db(), { method(u"EFECTIVO_BS"_s, u"efectivo"_s, 1) });
        BankAccountRow account;
        account.id = u"cta-1"_s;
        account.bank = u"Banco de Venezuela"_s;
        account.accountNumber = u"0102"_s;
        replaceLocalBankAccounts(db(), { account });

        test::failInsertsInto(temp(), u"payment_methods"_s, u"id"_s, u"pm-ROTO"_s);
        test::failInsertsInto(temp(), u"bank_accounts"_s, u"id"_s, u"roto"_s);
        // PAGO_MOVIL stands ahead of the failing row, so a replacement that was only partly undone
        // would show up below as that method, or as a missing EFECTIVO_BS.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            replaceLocalPaymentMethods(
                db(), { method(u"PAGO_MOVIL"_s, u"otro"_s, 1), method(u"ROTO"_s, u"otro"_s, 2) }));
        BankAccountRow broken = account;
        broken.id = u"roto"_s;
        QVERIFY_THROWS_EXCEPTION(db::DbError, replaceLocalBankAccounts(db(), { broken }));

        const auto methods = findActiveLocalPaymentMethods(db());
        QCOMPARE(methods.size(), 1);
        QCOMPARE(methods.first().code, u"EFECTIVO_BS"_s);
        QCOMPARE(findActiveLocalBankAccounts(db()).size(), 1);
    }

    void bankAccountsByBank()
    {
        const auto json = QJsonDocument::fromJson(R"([
            {"id": "a2", "bank": "Mercantil", "accountNumber": "0105", "holderName": "Farmacia"},
            {"id": "a1", "bank": "Banesco", "accountNumber": "0134", "currency": "USD", "accountType": "ahorro"},
            {"id": "a3", "bank": "Activo", "accountNumber": "0171", "isActive": false}
        ])");
        QList<BankAccountRow> accounts;
        for (const auto& value : json.array())
            accounts.append(bankAccountFromServer(value.toObject()));
        replaceLocalBankAccounts(db(), accounts);
        const auto active = findActiveLocalBankAccounts(db());
        QCOMPARE(active.size(), 2);
        // Accounts come back ordered by bank name, Banesco before Mercantil, not in the order the
        // server sent them; Activo would lead but is inactive.
        QCOMPARE(active.at(0).bank, u"Banesco"_s);
        QCOMPARE(active.at(0).accountType, u"ahorro"_s);
        // The Mercantil account was sent without an accountType, so it gets the default.
        QCOMPARE(active.at(1).accountType, u"corriente"_s);
        QCOMPARE(active.at(1).holderName, u"Farmacia"_s);
        QVERIFY(active.at(1).phone.isNull());
    }

    // Qt Test runs labels() once for each row added here, and QFETCH finds the values by these
    // column names, so both functions must use the same ones.
    void labels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("label");
        QTest::newRow("configured wins") << u"TDC"_s << u" Visa/Master "_s << u"Visa/Master"_s;
        // A configured label made only of spaces counts as none, and the built-in name for the
        // code is used.
        QTest::newRow("blank configured") << u"TDC"_s << u"  "_s << u"Tarjeta de crédito"_s;
        QTest::newRow("euros") << u"EFECTIVO_EUR"_s << QString() << u"Efectivo (€)"_s;
        QTest::newRow("pago movil") << u"PAGO_MOVIL"_s << QString() << u"Pago Móvil"_s;
        QTest::newRow("store credit") << u"CREDITO_FAVOR"_s << QString() << u"Crédito a favor"_s;
        // A code without a built-in name is made readable: underscores become spaces and each word
        // keeps only its first letter in upper case.
        QTest::newRow("unknown code") << u"PAGO_EN_TIENDA"_s << QString() << u"Pago En Tienda"_s;
        QTest::newRow("no code") << QString() << QString() << u"—"_s;
    }

    void labels()
    {
        QFETCH(QString, code);
        QFETCH(QString, configured);
        QFETCH(QString, label);
        QCOMPARE(paymentMethodLabel(code, configured), label);
    }

    void methodKeys()
    {
        const MethodKeyParts card = splitMethodKey(u"POS1|credito"_s);
        QCOMPARE(card.metodo, u"POS1"_s);
        QCOMPARE(card.punto, u"POS1"_s);
        QCOMPARE(card.tipo, u"credito"_s);
        // Only a known card type splits the key. Here otro is not one, so the whole text, bar
        // included, stays as the method and the other two parts are null.
        const MethodKeyParts odd = splitMethodKey(u"POS1|otro"_s);
        QCOMPARE(odd.metodo, u"POS1|otro"_s);
        QVERIFY(odd.punto.isNull() && odd.tipo.isNull());

        const QHash<QString, QString> labels { { u"POS1"_s, u"Punto Banesco"_s } };
        QCOMPARE(methodLabelWithCardType(u"POS1|credito"_s, labels), u"Punto Banesco · Crédito"_s);
        // TDD is not in the labels given, so its built-in name is used before the card type is
        // added.
        QCOMPARE(methodLabelWithCardType(u"TDD|debito"_s, labels), u"Tarjeta de débito · Débito"_s);
        QCOMPARE(methodLabelWithCardType(u"ZELLE"_s, labels), u"Zelle"_s);
    }

    void xReportCardRows()
    {
        const QList<PaymentMethodRow> methods { method(u"TDD"_s, u"tarjeta"_s, 2),
            method(u"POS1"_s, u"punto_venta"_s, 1), method(u"EFECTIVO_BS"_s, u"efectivo"_s, 0) };
        // With a point-of-sale method present and nothing expected, only its debit and credit keys
        // appear; the plain card method TDD is left out.
        QCOMPARE(xReportMethodKeys(methods, {}), (QStringList { u"POS1|debito"_s, u"POS1|credito"_s }));

        QMap<QString, MethodTotal> expected;
        // An expected amount brings TDD back, placed after the POS1 keys because its sortOrder is
        // 2 against 1.
        expected.insert(u"TDD"_s, { 1, 0, 250.0 });
        expected.insert(u"POS1"_s, { 1, 0.00001, 0.003 }); // below the thresholds: no amount
        QCOMPARE(xReportMethodKeys(methods, expected), (QStringList { u"POS1|debito"_s, u"POS1|credito"_s, u"TDD"_s }));

        // Inserting under an existing key replaces its value. The second figure alone, at 0.0001,
        // is now enough for the bare POS1 key to appear next to its debit and credit keys.
        expected.insert(u"POS1"_s, { 1, 0.0001, 0 });
        QCOMPARE(xReportMethodKeys(methods, expected),
            (QStringList { u"POS1|debito"_s, u"POS1|credito"_s, u"POS1"_s, u"TDD"_s }));

        // Without any point-of-sale terminal the card methods always show.
        QCOMPARE(xReportMethodKeys({ method(u"TDC"_s, u"tarjeta"_s, 5), method(u"TDD"_s, u"tarjeta"_s, 1) }, {}),
            (QStringList { u"TDD"_s, u"TDC"_s }));
    }
};

QTEST_GUILESS_MAIN(TestPaymentMethodsRepository)
#include "test_payment_methods_repository.moc"
