/*
 * Turns a customer's clinical record into the JSON the server takes, and the server's answers back
 * into local types. An edit becomes one patch, which is sent to the server first and stored in the
 * local database only when the failure is worth retrying. The catalogue of conditions is refreshed
 * from the server and then read from the local copy, so a failed refresh still yields a list. A
 * new condition goes the other way: the server must accept it and give it an id before it is added
 * locally. Failures to save or create reach the caller as ClinicalSaveError with a text for the
 * user.
 */
#include "pos/clinical_record.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "sync/bootstrap_steps.h"
#include "sync/notice_sink.h"
#include "sync/sync_context.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcClinicalRecord, "talmir.pos.clinical")

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Blank text becomes JSON null, so "  " clears the field instead of storing spaces; " polen " is
// sent as "polen".
QJsonValue textOrNull(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed);
}

// Joins the names of one type with the free text. Penicilina and Polen with the free text
// "mariscos" give "Penicilina, Polen · mariscos". An empty half is left out along with its
// separator, and two empty halves give an empty text.
QString joinedNames(const QJsonArray& conditions, const QString& type, const QString& freeText)
{
    QStringList names;
    for (const QJsonValue& value : conditions) {
        const QJsonObject condition = value.toObject();
        // The type must match exactly, and a condition without a name is skipped so that no stray
        // comma appears.
        if (condition.value(u"type"_s).toString() == type && !condition.value(u"name"_s).toString().isEmpty())
            names << condition.value(u"name"_s).toString();
    }
    QStringList parts;
    if (!names.isEmpty())
        parts << names.join(u", "_s);
    if (!freeText.trimmed().isEmpty())
        parts << freeText.trimmed();
    return parts.join(u" · "_s);
}

} // namespace

// The text is kept as UTF-8, which message() decodes back, so accents survive the trip through
// what().
ClinicalSaveError::ClinicalSaveError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

// The same object serves as the request body and as the offline patch. Every field is present each
// time, so a text the user emptied goes out as null and is not mistaken for one left untouched.
QJsonObject clinicalPatch(const ClinicalEdit& edit)
{
    QJsonArray ids;
    QJsonArray conditions;
    for (const ClinicalCondition& condition : edit.conditions) {
        ids << condition.id;
        conditions << QJsonObject { { u"id"_s, condition.id }, { u"type"_s, condition.type },
            { u"name"_s, condition.name } };
    }
    // The ids and the full conditions are built in the same loop and keep the same order. The
    // e-mail flag is inverted on the way: receiving e-mails is sent as an opt-out of false.
    return QJsonObject { { u"allergies"_s, textOrNull(edit.allergies) },
        { u"chronicConditions"_s, textOrNull(edit.chronicConditions) }, { u"conditionIds"_s, ids },
        { u"conditions"_s, conditions }, { u"refillRemindersOptOut"_s, !edit.receivesEmails },
        { u"birthDate"_s, textOrNull(edit.birthDate) }, { u"email"_s, textOrNull(edit.email) },
        { u"address"_s, textOrNull(edit.address) } };
}

// Catalogue allergies come first and the profile's free text after them; conditions of other types
// are ignored.
QString allergiesLine(const data::ClinicalProfile::Customer& customer)
{
    return joinedNames(customer.conditions, u"allergy"_s, customer.allergies);
}

QString conditionsLine(const data::ClinicalProfile::Customer& customer)
{
    return joinedNames(customer.conditions, u"chronic"_s, customer.chronicConditions);
}

// Does not throw on missing parts: Qt's JSON readers give an empty object, an empty array, false
// or 0 for a field that is absent or of another type.
data::ClinicalProfile clinicalProfileFromJson(const QJsonObject& answer)
{
    data::ClinicalProfile profile;
    profile.offline = false;
    const QJsonObject c = answer.value(u"customer"_s).toObject();
    profile.customer.id = stringField(c, u"id"_s);
    profile.customer.fullName = stringField(c, u"fullName"_s);
    profile.customer.documentType = stringField(c, u"documentType"_s);
    profile.customer.documentNumber = stringField(c, u"documentNumber"_s);
    profile.customer.phone = stringField(c, u"phone"_s);
    profile.customer.email = stringField(c, u"email"_s);
    profile.customer.address = stringField(c, u"address"_s);
    profile.customer.allergies = stringField(c, u"allergies"_s);
    profile.customer.chronicConditions = stringField(c, u"chronicConditions"_s);
    profile.customer.conditions = c.value(u"conditions"_s).toArray();
    profile.customer.refillRemindersOptOut = c.value(u"refillRemindersOptOut"_s).toBool();
    profile.customer.birthDate = stringField(c, u"birthDate"_s);
    profile.customer.isBirthdayToday = c.value(u"isBirthdayToday"_s).toBool();
    const QJsonObject commercial = answer.value(u"commercial"_s).toObject();
    profile.commercial.isRecurrent = commercial.value(u"isRecurrent"_s).toBool();
    // JSON numbers are read as doubles; the count is cut to a whole number, so 7.0 becomes 7.
    profile.commercial.purchaseCount = qint64(commercial.value(u"purchaseCount"_s).toDouble());
    const QJsonObject last = commercial.value(u"lastPurchase"_s).toObject();
    // A missing, null or empty object leaves lastPurchase unset, which keeps "has not bought"
    // apart from a purchase of 0 dollars made 0 days ago.
    if (!last.isEmpty()) {
        data::ClinicalProfile::LastPurchase purchase;
        purchase.daysAgo = qint64(last.value(u"daysAgo"_s).toDouble());
        purchase.totalUsd = last.value(u"totalUsd"_s).toDouble();
        for (const QJsonValue& name : last.value(u"topProducts"_s).toArray()) {
            if (name.isString())
                purchase.topProducts << name.toString();
        }
        profile.commercial.lastPurchase = purchase;
    }
    for (const QJsonValue& value : answer.value(u"pendingPrescriptions"_s).toArray()) {
        const QJsonObject rx = value.toObject();
        data::ClinicalProfile::PendingPrescription pending;
        pending.id = stringField(rx, u"id"_s);
        pending.doctorName = stringField(rx, u"doctorName"_s);
        pending.issuedAt = stringField(rx, u"issuedAt"_s);
        pending.expiresAt = stringField(rx, u"expiresAt"_s);
        pending.expiringSoon = rx.value(u"expiringSoon"_s).toBool();
        // A prescription is kept even when its list of items is empty. An item without a readable
        // remaining amount gets 0.
        for (const QJsonValue& itemValue : rx.value(u"items"_s).toArray()) {
            const QJsonObject item = itemValue.toObject();
            pending.items << data::ClinicalProfile::PendingItem { stringField(item, u"productName"_s),
                item.value(u"remaining"_s).toDouble() };
        }
        profile.pendingPrescriptions << pending;
    }
    for (const QJsonValue& alert : answer.value(u"alerts"_s).toArray()) {
        if (alert.isString())
            profile.alerts << alert.toString();
    }
    return profile;
}

// The arguments are taken by value because the coroutine is suspended during the download. The
// services struct still holds references, so the objects behind them must outlive the task.
QCoro::Task<QList<ClinicalCondition>> loadClinicalConditions(ClinicalConditionServices services, QString type)
{
    sync::SilentNotices silent;
    sync::SyncContext context { services.db, services.client, services.clock, services.connectivity, silent };
    try {
        // The download only refreshes the local table; its failure is logged and the list is then
        // built from whatever the table holds.
        co_await sync::pullClinicalConditions(context);
    } catch (const std::exception& error) {
        qCInfo(lcClinicalRecord).noquote() << "[clinico] catálogo de condiciones desde la copia local:" << error.what();
    }
    QList<ClinicalCondition> offered;
    // This read is outside the try, so a database failure does reach the caller.
    for (const data::ClinicalCondition& condition : data::listLocalClinicalConditions(services.db)) {
        if (condition.type == type)
            offered << ClinicalCondition { condition.id, condition.type, condition.name };
    }
    co_return offered;
}

// The server creates the condition and its answer decides what is stored and returned. The local
// copy is written last, so it does not gain an entry that has no server id.
QCoro::Task<ClinicalCondition> createClinicalCondition(ClinicalConditionServices services, QString type, QString name)
{
    const QString path = endpoints.clinicalConditions.root;
    const QJsonValue body = QJsonObject { { u"type"_s, type }, { u"name"_s, name.trimmed() } };
    data::ClinicalCondition created;
    try {
        const BackendResponse answer = co_await services.client.post(path, body);
        const QJsonObject record = answer.data.toObject();
        created.id = record.value(u"id"_s).toString();
        // The answer may omit the type or the name; what was sent is used then. The id has no such
        // substitute and must come from the server.
        created.type = record.value(u"type"_s).isString() ? record.value(u"type"_s).toString() : type;
        created.name = record.value(u"name"_s).isString() ? record.value(u"name"_s).toString() : name.trimmed();
        created.isActive = true;
        // Thrown inside the try on purpose: the first handler below catches it and adds the same
        // prefix that other failures get.
        if (created.id.isEmpty() || created.name.trimmed().isEmpty())
            throw ClinicalSaveError(u"respuesta ilegible del servidor"_s);
        data::addLocalClinicalCondition(services.db, created);
    } catch (const ClinicalSaveError& error) {
        // C++ takes the first handler that fits, so the specific types must stand before
        // std::exception; each gives its text through its own message().
        throw ClinicalSaveError(u"No se pudo crear (¿sin conexión?): "_s + error.message());
    } catch (const BackendError& error) {
        throw ClinicalSaveError(u"No se pudo crear (¿sin conexión?): "_s + error.message());
    } catch (const std::exception& error) {
        throw ClinicalSaveError(u"No se pudo crear (¿sin conexión?): "_s + QString::fromUtf8(error.what()));
    }
    co_return ClinicalCondition { created.id, created.type, created.name };
}

// Returns Online when the server took the edit and Offline when it was stored here. The database,
// clock and client are references and must stay alive until the task ends.
QCoro::Task<ClinicalSaved> saveClinicalRecord(
    db::Database& db, const Clock& clock, BackendClient& client, QString customerId, ClinicalEdit edit)
{
    const QJsonObject patch = clinicalPatch(edit);
    const QString path = endpoints.customers.byId(customerId);
    const QJsonValue body = patch;
    try {
        co_await client.put(path, body);
        co_return ClinicalSaved::Online;
    } catch (const BackendError& error) {
        // Only a retryable error goes on to the offline patch. A refusal would be repeated on each
        // upload, so it is thrown now, while the user can still correct the edit.
        if (!isRetryableBackendError(error))
            throw ClinicalSaveError(u"No se pudo guardar: "_s + error.message());
    }
    try {
        data::saveClinicalPatchOffline(db, clock, customerId, patch);
    } catch (const std::exception& error) {
        throw ClinicalSaveError(u"No se pudo guardar: "_s + QString::fromUtf8(error.what()));
    }
    co_return ClinicalSaved::Offline;
}

} // namespace talmir::pos
