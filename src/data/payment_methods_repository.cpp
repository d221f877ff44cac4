/*
 * Mirrors payment methods and bank accounts between server JSON, row structs and two SQLite
 * tables, and derives the labels and keys used to show card totals. Server objects become rows
 * with defaults filled in, the replace functions swap the whole table for the given rows, and the
 * find functions read back the active ones. Labels and keys are computed from their arguments
 * alone, without the database. A key made of a code, "|" and a card type is built for the X report
 * and taken apart again when its label is needed.
 */
#include "data/payment_methods_repository.h"

#include "data/till_values.h"

#include <algorithm>
#include <cmath>

namespace talmir::data {

namespace {

// Inactive methods are stored too, and only this filter hides them. Equal sort_order values fall
// back to the label.
const QString kSelectActiveMethods = QStringLiteral(
    "SELECT id, code, label, currency, kind, applies_igtf, requires_reference, requires_card_last4, icon,"
    " sort_order, is_active, is_system, custom_fields, bank_account_id, acquiring_bank, pos_provider,"
    " affiliation_number, terminal_serial, commission_debit, commission_credit, fiscal_medium, pos_driver"
    " FROM payment_methods WHERE is_active = 1 ORDER BY sort_order, label");

// There is no WHERE: the refill starts from an empty table, so methods absent from the new list
// disappear.
const QString kDeleteMethods = QStringLiteral("DELETE FROM payment_methods");

// OR REPLACE lets a row that collides with a unique key take the earlier one's place instead of
// failing the refill. The column order here must match the value list in
// replaceLocalPaymentMethods.
const QString kInsertMethod = QStringLiteral(
    "INSERT OR REPLACE INTO payment_methods (id, code, label, currency, kind, applies_igtf, requires_reference,"
    " requires_card_last4, icon, sort_order, is_active, is_system, custom_fields, bank_account_id, acquiring_bank,"
    " pos_provider, affiliation_number, terminal_serial, commission_debit, commission_credit, fiscal_medium,"
    " pos_driver) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

const QString kSelectActiveAccounts = QStringLiteral(
    "SELECT id, bank, sudeban_code, account_number, currency, account_type, holder_name, holder_doc, phone,"
    " is_active FROM bank_accounts WHERE is_active = 1 ORDER BY bank");

const QString kDeleteAccounts = QStringLiteral("DELETE FROM bank_accounts");

const QString kInsertAccount = QStringLiteral(
    "INSERT OR REPLACE INTO bank_accounts (id, bank, sudeban_code, account_number, currency, account_type,"
    " holder_name, holder_doc, phone, is_active) VALUES (?,?,?,?,?,?,?,?,?,?)");

// Built on the first call and then shared. Returning a reference matters, because
// paymentMethodLabel compares iterators from separate calls and they must belong to the same hash.
const QHash<QString, QString>& builtInLabels()
{
    static const QHash<QString, QString> labels = {
        { QStringLiteral("EFECTIVO_EUR"), QStringLiteral("Efectivo (€)") },
        { QStringLiteral("EFECTIVO_USD"), QStringLiteral("Efectivo ($)") },
        { QStringLiteral("EFECTIVO_BS"), QStringLiteral("Efectivo (Bs)") },
        { QStringLiteral("PAGO_MOVIL"), QStringLiteral("Pago Móvil") },
        { QStringLiteral("TDD"), QStringLiteral("Tarjeta de débito") },
        { QStringLiteral("TDC"), QStringLiteral("Tarjeta de crédito") },
        { QStringLiteral("TRANSFERENCIA"), QStringLiteral("Transferencia") },
        { QStringLiteral("ZELLE"), QStringLiteral("Zelle") },
        { QStringLiteral("CREDITO"), QStringLiteral("Crédito") },
        { QStringLiteral("CREDITO_FAVOR"), QStringLiteral("Crédito a favor") },
        { QStringLiteral("OTRO"), QStringLiteral("Otro") },
    };
    return labels;
}

// Stored values overwrite the struct's defaults, even when empty: unlike paymentMethodFromServer,
// no "VES" or "otro" is put back here. Columns are read by name, so the order in the SELECT does
// not matter.
PaymentMethodRow methodFromRow(const db::Row& row)
{
    PaymentMethodRow m;
    m.id = row.value(QStringLiteral("id")).toString();
    m.code = row.value(QStringLiteral("code")).toString();
    m.label = row.value(QStringLiteral("label")).toString();
    m.currency = row.value(QStringLiteral("currency")).toString();
    m.kind = row.value(QStringLiteral("kind")).toString();
    m.appliesIgtf = flagOf(row.value(QStringLiteral("applies_igtf")));
    m.requiresReference = flagOf(row.value(QStringLiteral("requires_reference")));
    m.requiresCardLast4 = flagOf(row.value(QStringLiteral("requires_card_last4")));
    m.icon = textOf(row.value(QStringLiteral("icon")));
    m.sortOrder = row.value(QStringLiteral("sort_order")).toLongLong();
    m.isActive = flagOf(row.value(QStringLiteral("is_active")));
    m.isSystem = flagOf(row.value(QStringLiteral("is_system")));
    // Unreadable or missing custom fields give an empty array, and the method is still returned.
    m.customFields = parseJsonArray(row.value(QStringLiteral("custom_fields")).toString()).value_or(QJsonArray());
    m.bankAccountId = textOf(row.value(QStringLiteral("bank_account_id")));
    m.acquiringBank = textOf(row.value(QStringLiteral("acquiring_bank")));
    m.posProvider = textOf(row.value(QStringLiteral("pos_provider")));
    m.affiliationNumber = textOf(row.value(QStringLiteral("affiliation_number")));
    m.terminalSerial = textOf(row.value(QStringLiteral("terminal_serial")));
    m.commissionDebit = row.value(QStringLiteral("commission_debit")).toDouble();
    m.commissionCredit = row.value(QStringLiteral("commission_credit")).toDouble();
    m.fiscalMedium = optionalInteger(row.value(QStringLiteral("fiscal_medium")));
    m.posDriver = textOf(row.value(QStringLiteral("pos_driver")));
    return m;
}

BankAccountRow accountFromRow(const db::Row& row)
{
    BankAccountRow a;
    a.id = row.value(QStringLiteral("id")).toString();
    a.bank = row.value(QStringLiteral("bank")).toString();
    a.sudebanCode = textOf(row.value(QStringLiteral("sudeban_code")));
    a.accountNumber = row.value(QStringLiteral("account_number")).toString();
    a.currency = row.value(QStringLiteral("currency")).toString();
    a.accountType = row.value(QStringLiteral("account_type")).toString();
    a.holderName = textOf(row.value(QStringLiteral("holder_name")));
    a.holderDoc = textOf(row.value(QStringLiteral("holder_doc")));
    a.phone = textOf(row.value(QStringLiteral("phone")));
    a.isActive = flagOf(row.value(QStringLiteral("is_active")));
    return a;
}

} // namespace

// Starts from the struct's defaults and overwrites them only where the server sent something
// usable. An object without currency, kind and sortOrder therefore ends as "VES", "otro" and 100.
PaymentMethodRow paymentMethodFromServer(const QJsonObject& method)
{
    PaymentMethodRow m;
    m.id = jsonString(method, QStringLiteral("id"));
    m.code = jsonString(method, QStringLiteral("code"));
    m.label = jsonString(method, QStringLiteral("label"));
    // An empty text counts as absent too, so it cannot wipe the default.
    if (const QString currency = jsonString(method, QStringLiteral("currency")); !currency.isEmpty())
        m.currency = currency;
    if (const QString kind = jsonString(method, QStringLiteral("kind")); !kind.isEmpty())
        m.kind = kind;
    m.appliesIgtf = jsonFlag(method, QStringLiteral("appliesIgtf"), false);
    m.requiresReference = jsonFlag(method, QStringLiteral("requiresReference"), false);
    m.requiresCardLast4 = jsonFlag(method, QStringLiteral("requiresCardLast4"), false);
    // Absent means active. With false as the fallback, a method sent without this flag would be
    // stored but never returned by findActiveLocalPaymentMethods.
    m.isActive = jsonFlag(method, QStringLiteral("isActive"), true);
    m.isSystem = jsonFlag(method, QStringLiteral("isSystem"), false);
    m.icon = jsonString(method, QStringLiteral("icon"));
    if (const auto order = jsonInteger(method.value(QStringLiteral("sortOrder")), QStringLiteral("sortOrder")))
        m.sortOrder = *order;
    // toArray gives an empty array when the value is missing or is not an array.
    m.customFields = method.value(QStringLiteral("customFields")).toArray();
    m.bankAccountId = jsonString(method, QStringLiteral("bankAccountId"));
    m.acquiringBank = jsonString(method, QStringLiteral("acquiringBank"));
    m.posProvider = jsonString(method, QStringLiteral("posProvider"));
    m.affiliationNumber = jsonString(method, QStringLiteral("affiliationNumber"));
    m.terminalSerial = jsonString(method, QStringLiteral("terminalSerial"));
    m.commissionDebit = jsonNumber(method.value(QStringLiteral("commissionDebit"))).value_or(0);
    m.commissionCredit = jsonNumber(method.value(QStringLiteral("commissionCredit"))).value_or(0);
    // Left unset when absent, which keeps "no medium" distinct from a medium of 0 through to the
    // database.
    if (const auto medium = jsonInteger(method.value(QStringLiteral("fiscalMedium")), QStringLiteral("fiscalMedium")))
        m.fiscalMedium = *medium;
    m.posDriver = jsonString(method, QStringLiteral("posDriver"));
    return m;
}

// Follows the same rule as the methods: an empty currency or account type keeps "VES" or
// "corriente", and an account without isActive counts as active.
BankAccountRow bankAccountFromServer(const QJsonObject& account)
{
    BankAccountRow a;
    a.id = jsonString(account, QStringLiteral("id"));
    a.bank = jsonString(account, QStringLiteral("bank"));
    a.sudebanCode = jsonString(account, QStringLiteral("sudebanCode"));
    a.accountNumber = jsonString(account, QStringLiteral("accountNumber"));
    if (const QString currency = jsonString(account, QStringLiteral("currency")); !currency.isEmpty())
        a.currency = currency;
    if (const QString type = jsonString(account, QStringLiteral("accountType")); !type.isEmpty())
        a.accountType = type;
    a.holderName = jsonString(account, QStringLiteral("holderName"));
    a.holderDoc = jsonString(account, QStringLiteral("holderDoc"));
    a.phone = jsonString(account, QStringLiteral("phone"));
    a.isActive = jsonFlag(account, QStringLiteral("isActive"), true);
    return a;
}

QList<PaymentMethodRow> findActiveLocalPaymentMethods(db::Database& db)
{
    QList<PaymentMethodRow> methods;
    for (const auto& row : db.select(kSelectActiveMethods))
        methods.append(methodFromRow(row));
    return methods;
}

void replaceLocalPaymentMethods(db::Database& db, const QList<PaymentMethodRow>& methods)
{
    // The lambda gives one row's values in the column order of kInsertMethod. They bind by
    // position, so a new column has to be added at the same place in both, as well as in the
    // SELECT and methodFromRow. Flags are stored as 1 or 0.
    replaceMirror(db, kDeleteMethods, kInsertMethod, methods, [](const PaymentMethodRow& m) -> QVariantList {
        return { m.id, m.code, m.label, m.currency, m.kind, m.appliesIgtf ? 1 : 0, m.requiresReference ? 1 : 0,
            m.requiresCardLast4 ? 1 : 0, textOrNull(m.icon), m.sortOrder, m.isActive ? 1 : 0, m.isSystem ? 1 : 0,
            jsonText(m.customFields), textOrNull(m.bankAccountId), textOrNull(m.acquiringBank),
            textOrNull(m.posProvider), textOrNull(m.affiliationNumber), textOrNull(m.terminalSerial), m.commissionDebit,
            m.commissionCredit, integerOrNull(m.fiscalMedium), textOrNull(m.posDriver) };
    });
}

QList<BankAccountRow> findActiveLocalBankAccounts(db::Database& db)
{
    QList<BankAccountRow> accounts;
    for (const auto& row : db.select(kSelectActiveAccounts))
        accounts.append(accountFromRow(row));
    return accounts;
}

void replaceLocalBankAccounts(db::Database& db, const QList<BankAccountRow>& accounts)
{
    // Same positional contract, here with kInsertAccount. Inactive accounts are written as well
    // and filtered out only on reading.
    replaceMirror(db, kDeleteAccounts, kInsertAccount, accounts, [](const BankAccountRow& a) -> QVariantList {
        return { a.id, a.bank, textOrNull(a.sudebanCode), a.accountNumber, a.currency, a.accountType,
            textOrNull(a.holderName), textOrNull(a.holderDoc), textOrNull(a.phone), a.isActive ? 1 : 0 };
    });
}

QString paymentMethodLabel(const QString& code, const QString& configuredLabel)
{
    // A label made only of spaces counts as not configured, and a real one is returned without its
    // outer spaces.
    const QString configured = configuredLabel.trimmed();
    if (!configured.isEmpty())
        return configured;
    if (code.isEmpty())
        return QStringLiteral("—");
    if (const auto it = builtInLabels().constFind(code); it != builtInLabels().constEnd())
        return *it;
    QStringList words;
    // The whole code is lowered first, then each word's first letter raised: "GIFT_CARD" becomes
    // "gift" and "card", then "Gift Card". A doubled underscore yields an empty word, which passes
    // through and leaves two spaces in the result.
    for (const QString& word : code.toLower().split(QLatin1Char('_'))) {
        words.append(word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1));
    }
    return words.join(QLatin1Char(' '));
}

// "P1|debito" gives metodo "P1", punto "P1" and tipo "debito". A suffix other than the two card
// types is not split off: "P1|otro" stays whole as metodo, with punto and tipo null. Anything
// after a second "|" is dropped once the card type has matched.
MethodKeyParts splitMethodKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('|'));
    if (parts.size() >= 2 && (parts.at(1) == QLatin1String("debito") || parts.at(1) == QLatin1String("credito")))
        return { parts.at(0), parts.at(0), parts.at(1) };
    return { key, QString(), QString() };
}

QString methodLabelWithCardType(const QString& key, const QHash<QString, QString>& labelsByCode)
{
    const MethodKeyParts parts = splitMethodKey(key);
    // A code missing from labelsByCode looks up as a null text, which sends paymentMethodLabel on
    // to its built-in label. Without configured labels, "TDC|credito" gives "Tarjeta de crédito ·
    // Crédito".
    QString label = paymentMethodLabel(parts.metodo, labelsByCode.value(parts.metodo));
    if (parts.tipo == QLatin1String("credito"))
        label += QStringLiteral(" · Crédito");
    else if (parts.tipo == QLatin1String("debito"))
        label += QStringLiteral(" · Débito");
    return label;
}

QStringList xReportMethodKeys(const QList<PaymentMethodRow>& metodos, const QMap<QString, MethodTotal>& esperado)
{
    // Sorted on a copy, since the caller's list is const. The sort is stable, so methods with
    // equal sortOrder keep the order they came in.
    QList<PaymentMethodRow> sorted = metodos;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const PaymentMethodRow& a, const PaymentMethodRow& b) { return a.sortOrder < b.sortOrder; });

    // The limits absorb floating-point residue: 0.003 Bs counts as nothing, 0.01 Bs as an amount.
    // Absolute values let a negative total count as well, and either currency is enough. The
    // entry's count is not looked at, so operations that cancel out to zero do not make a row.
    const auto hasAmount = [&](const QString& key) {
        const auto it = esperado.constFind(key);
        return it != esperado.constEnd() && (std::abs(it->totalBs) > 0.004 || std::abs(it->totalUsd) > 0.00004);
    };
    // Decided over the whole list before the loop, because a card method may sort ahead of the
    // first terminal. isActive is not tested here; the caller's list decides which methods take
    // part.
    const bool anyTerminal = std::any_of(sorted.cbegin(), sorted.cend(),
        [](const PaymentMethodRow& m) { return m.kind == QLatin1String("punto_venta"); });

    QStringList keys;
    for (const auto& m : sorted) {
        if (m.kind == QLatin1String("punto_venta")) {
            // Both keys are listed even when esperado has no entry for them, so a terminal shows
            // its two rows on a day without card sales.
            keys.append(m.code + QStringLiteral("|debito"));
            keys.append(m.code + QStringLiteral("|credito"));
            // Amounts totalled under the bare code, with no card type, would otherwise have no row
            // in the report.
            if (hasAmount(m.code))
                keys.append(m.code);
        } else if (m.kind == QLatin1String("tarjeta")) {
            // With a terminal in the list, a "tarjeta" method with a total of 0 is left out, while
            // one with 5.00 Bs still gets its row. Methods of other kinds add no key.
            if (!anyTerminal || hasAmount(m.code))
                keys.append(m.code);
        }
    }
    return keys;
}

} // namespace talmir::data
