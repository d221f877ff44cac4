/*
 * Answers questions about a user by reading the JSON record on every call, so a replaced record
 * takes effect at once. The till check combines the role and the permissions, and the branch check
 * uses the branch list.
 */
#include "core/session_user.h"

#include "core/json_fields.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QStringList stringsOf(const QJsonValue& value)
{
    QStringList strings;
    // A value that is not an array gives an empty list, and entries that are not text are dropped.
    for (const auto& entry : value.toArray()) {
        if (entry.isString())
            strings.append(entry.toString());
    }
    return strings;
}

} // namespace

QString SessionUser::id() const
{
    return stringField(record, u"id"_s);
}

QString SessionUser::email() const
{
    return stringField(record, u"email"_s);
}

QString SessionUser::username() const
{
    return stringField(record, u"username"_s);
}

QString SessionUser::fullName() const
{
    return stringField(record, u"fullName"_s);
}

QString SessionUser::roleName() const
{
    const auto role = record.value(u"role"_s);
    if (role.isString())
        return role.toString();
    return stringField(role.toObject(), u"name"_s);
}

std::optional<QStringList> SessionUser::permissions() const
{
    const auto value = record.value(u"permissions"_s);
    // Keeps "none sent" (nullopt) apart from an array that is present but empty.
    if (!value.isArray())
        return std::nullopt;
    return stringsOf(value);
}

QStringList SessionUser::authorizedBranchIds() const
{
    return stringsOf(record.value(u"authorizedBranchIds"_s));
}

QString SessionUser::displayName() const
{
    const auto full = fullName();
    return full.isEmpty() ? username() : full;
}

bool SessionUser::canSellAtTill() const
{
    // Absent permissions count as an empty list here, so without them only the role can pass.
    return roleName() == u"administrador"_s || permissions().value_or(QStringList()).contains(u"pos.sell"_s);
}

bool SessionUser::allowedAtBranch(const QString& branchId) const
{
    const auto branches = authorizedBranchIds();
    return branches.isEmpty() || branches.contains(branchId);
}

} // namespace talmir
