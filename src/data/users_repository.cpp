/*
 * Turns the server's cashier and supervisor objects into local rows, checks typed passwords and
 * PINs against the stored hashes, and keeps a journal of authorisations until they are uploaded.
 * Server JSON passes through the FromServer readers into the upserts, which make each table match
 * the list given. The two verify functions query on the caller's thread and hand copies of the
 * rows to a coroutine, so the database is not touched once a hash comparison is awaited. Journal
 * rows start without synced_at, are listed oldest first, and leave that list once marked.
 */
#include "data/users_repository.h"

#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "platform/bcrypt.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace talmir::data {

namespace {

Q_LOGGING_CATEGORY(lcUsers, "talmir.data.users")

const QString kUpsertCashier = QStringLiteral(
    "INSERT INTO local_cashiers (id, email, username, password_hash, user_json, cached_at) VALUES (?,?,?,?,?,?)"
    " ON CONFLICT(id) DO UPDATE SET email = excluded.email, username = excluded.username,"
    " password_hash = excluded.password_hash, user_json = excluded.user_json, cached_at = excluded.cached_at");

const QString kCashierIds = QStringLiteral("SELECT id FROM local_cashiers");
const QString kDeleteCashier = QStringLiteral("DELETE FROM local_cashiers WHERE id = ?");

// One identifier can be one cashier's e-mail and another's user name. The lowest rowid then wins,
// and the password is compared with that row alone.
const QString kFindCashier = QStringLiteral(
    "SELECT id, password_hash, user_json FROM local_cashiers WHERE email = ? OR username = ? ORDER BY rowid LIMIT 1");

const QString kCountCashiers = QStringLiteral("SELECT COUNT(*) AS n FROM local_cashiers");

const QString kDeleteSupervisors = QStringLiteral("DELETE FROM local_supervisors");
const QString kInsertSupervisor = QStringLiteral(
    "INSERT INTO local_supervisors (id, full_name, pin_hash, permissions_json, cached_at) VALUES (?,?,?,?,?)");
// Rowid order makes the answer repeatable when supervisors share a PIN, since matchSupervisor
// takes the first suitable row.
const QString kSupervisors
    = QStringLiteral("SELECT id, full_name, pin_hash, permissions_json FROM local_supervisors ORDER BY rowid");
const QString kCountSupervisors = QStringLiteral("SELECT COUNT(*) AS n FROM local_supervisors");

const QString kInsertAuthorization
    = QStringLiteral("INSERT INTO local_authorizations (id, permission, reason, authorized_by, cashier_id, occurred_at)"
                     " VALUES (?,?,?,?,?,?)");

const QString kMarkAuthorizationUploaded = QStringLiteral(
    "UPDATE local_authorizations SET synced_at = ?, sync_error = NULL, sync_error_at = NULL WHERE id = ?");

// Entries that are not strings are dropped: ["a", 3, "b"] gives a and b. An empty array gives an
// empty list.
QStringList stringsOf(const QJsonArray& array)
{
    QStringList strings;
    for (const auto& value : array) {
        if (value.isString())
            strings.append(value.toString());
    }
    return strings;
}

QString lowerOrNull(const QString& text)
{
    return text.isNull() ? QString() : text.trimmed().toLower();
}

// The coroutines below take their arguments by value from the public functions' named values: GCC 12
// destroys a by-value coroutine argument made from a temporary twice.

QCoro::Task<std::optional<OfflineSignIn>> checkCashier(QString password, db::Row row)
{
    if (row.isEmpty())
        co_return std::nullopt;
    const bool matches = co_await bcryptMatchesAsync(password, row.value(QStringLiteral("password_hash")).toString());
    if (!matches)
        co_return std::nullopt;
    // A right password is not enough: without a readable user object there is nobody to sign in,
    // so the result is the same as for a wrong one.
    const auto user = parseJsonObject(row.value(QStringLiteral("user_json")).toString());
    if (!user)
        co_return std::nullopt;
    co_return OfflineSignIn { *user, row.value(QStringLiteral("id")).toString() };
}

// A match without the permission does not end the search, because a later supervisor may have the
// same PIN and hold it. If A and B share a PIN and just B holds the permission, B is returned as
// valid. If neither does, A is returned with insufficientPermission set and valid false.
QCoro::Task<SupervisorAuthorization> matchSupervisor(QString pin, QString requiredPermission, db::Rows supervisors)
{
    std::optional<SupervisorAuthorization> withoutPermission;
    for (const auto& row : supervisors) {
        if (!co_await bcryptMatchesAsync(pin, row.value(QStringLiteral("pin_hash")).toString()))
            continue;
        // Unreadable permissions count as none, so such a supervisor can still authorise when no
        // particular permission is required.
        const QStringList permissions = stringsOf(
            parseJsonArray(row.value(QStringLiteral("permissions_json")).toString()).value_or(QJsonArray()));
        SupervisorAuthorization found;
        found.userId = row.value(QStringLiteral("id")).toString();
        found.fullName = row.value(QStringLiteral("full_name")).toString();
        if (!requiredPermission.isEmpty() && !permissions.contains(requiredPermission)) {
            // Keeps the first such match; later ones do not replace it.
            if (!withoutPermission) {
                found.insufficientPermission = true;
                withoutPermission = found;
            }
            continue;
        }
        found.valid = true;
        found.permissions = permissions;
        co_return found;
    }
    // When no PIN matched, both valid and insufficientPermission are false, which lets the caller
    // tell a wrong PIN from a missing permission.
    co_return withoutPermission.value_or(SupervisorAuthorization {});
}

} // namespace

LocalCashier cashierFromServer(const QJsonObject& c)
{
    LocalCashier cashier;
    cashier.id = jsonString(c, QStringLiteral("id"));
    cashier.email = jsonString(c, QStringLiteral("email"));
    cashier.username = jsonString(c, QStringLiteral("username"));
    cashier.passwordHash = jsonString(c, QStringLiteral("passwordHash"));
    cashier.fullName = jsonString(c, QStringLiteral("fullName"));
    // The server sends the role as {id, name}; older answers as its name.
    const QJsonValue role = c.value(QStringLiteral("role"));
    cashier.role
        = role.isObject() ? jsonString(role.toObject(), QStringLiteral("name")) : jsonString(c, QStringLiteral("role"));
    cashier.authorizedBranchIds = stringsOf(c.value(QStringLiteral("authorizedBranchIds")).toArray());
    // Left unset when the server sent no array, so that upsertLocalCashiers omits the key from
    // user_json. An empty array is different: it is stored as an explicit empty list.
    if (c.value(QStringLiteral("permissions")).isArray())
        cashier.permissions = stringsOf(c.value(QStringLiteral("permissions")).toArray());
    return cashier;
}

// The list must be complete, because whoever is missing from it is deleted; an empty list clears
// the table. Updating on conflict, rather than deleting and inserting again, keeps a known
// cashier's rowid and so the order kFindCashier relies on.
void upsertLocalCashiers(db::Database& db, const Clock& clock, const QList<LocalCashier>& cashiers)
{
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        QSet<QString> listed;
        for (const auto& c : cashiers) {
            // The object keeps names and e-mail as the server wrote them, for use after sign-in.
            // The trimmed, lower-case forms go into the columns that are searched.
            QJsonObject user {
                { QStringLiteral("id"), c.id },
                { QStringLiteral("email"), c.email.isNull() ? QJsonValue() : QJsonValue(c.email) },
                { QStringLiteral("username"), c.username },
                { QStringLiteral("fullName"), c.fullName },
                { QStringLiteral("role"), c.role },
                { QStringLiteral("authorizedBranchIds"), QJsonArray::fromStringList(c.authorizedBranchIds) },
            };
            if (c.permissions)
                user.insert(QStringLiteral("permissions"), QJsonArray::fromStringList(*c.permissions));
            // A missing or blank e-mail becomes NULL, which no identifier can equal in the lookup.
            const QString email = lowerOrNull(c.email);
            db.execute(kUpsertCashier,
                { c.id, email.isEmpty() ? QVariant() : QVariant(email), c.username.trimmed().toLower(), c.passwordHash,
                    jsonText(user), now });
            listed.insert(c.id);
        }
        // A cashier removed on the server can no longer sign in offline.
        for (const auto& row : db.select(kCashierIds)) {
            const QString id = row.value(QStringLiteral("id")).toString();
            // The ids were all read before this loop began, so deleting here does not disturb a
            // running query.
            if (!listed.contains(id))
                db.execute(kDeleteCashier, { id });
        }
    });
}

QCoro::Task<std::optional<OfflineSignIn>> verifyCashierLocally(
    db::Database& db, const QString& identifier, const QString& password)
{
    // Must fold exactly as the upsert does for the stored columns: " ANA " typed here finds the
    // row saved as "ana".
    const QString key = identifier.trimmed().toLower();
    // Rows stored before user names existed hold an empty one: an empty identifier names nobody.
    const auto rows = key.isEmpty() ? db::Rows() : db.select(kFindCashier, { key, key });
    const db::Row row = rows.isEmpty() ? db::Row() : rows.first();
    // This function is not itself a coroutine: a failing query throws straight to the caller,
    // before any task exists.
    return checkCashier(password, row);
}

qint64 countLocalCashiers(db::Database& db)
{
    return countOf(db, kCountCashiers);
}

LocalSupervisor supervisorFromServer(const QJsonObject& s)
{
    LocalSupervisor supervisor;
    supervisor.id = jsonString(s, QStringLiteral("id"));
    supervisor.fullName = jsonString(s, QStringLiteral("fullName"));
    supervisor.pinHash = jsonString(s, QStringLiteral("pinHash"));
    supervisor.permissions = stringsOf(s.value(QStringLiteral("permissions")).toArray());
    return supervisor;
}

void upsertLocalSupervisors(db::Database& db, const Clock& clock, const QList<LocalSupervisor>& supervisors)
{
    const QString now = sqliteNow(clock);
    // If an insert fails, the transaction also undoes the clearing and the previous supervisors
    // remain. An empty list leaves none, and then no PIN is accepted.
    replaceMirror(
        db, kDeleteSupervisors, kInsertSupervisor, supervisors, [&](const LocalSupervisor& s) -> QVariantList {
            return { s.id, s.fullName, s.pinHash, jsonText(QJsonArray::fromStringList(s.permissions)), now };
        });
}

QCoro::Task<SupervisorAuthorization> verifyPinLocally(
    db::Database& db, const QString& pin, const QString& requiredPermission)
{
    // Anchored on the whole text: "$" alone would also accept a PIN followed by a line break.
    static const QRegularExpression pinForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,6}")));
    // A malformed PIN is refused without comparing it with any hash.
    const db::Rows supervisors = pinForm.match(pin).hasMatch() ? db.select(kSupervisors) : db::Rows();
    // A malformed PIN arrives with no rows and so gets the same answer as one that matches nobody.
    return matchSupervisor(pin, requiredPermission, supervisors);
}

qint64 countLocalSupervisors(db::Database& db)
{
    return countOf(db, kCountSupervisors);
}

bool anotarAutorizacion(db::Database& db, const Clock& clock, const AuthorizationRecord& r)
{
    // Created before the try block so that the warning can name the row that failed.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        // A blank permission or id is stored as NULL, but a null reason becomes an empty text.
        db.execute(kInsertAuthorization,
            { id, blankAsNull(r.permission), r.reason.isNull() ? QStringLiteral("") : cutText(r.reason),
                blankAsNull(r.authorizedBy), blankAsNull(r.cashierId), sqliteNow(clock) });
        return true;
    } catch (const std::exception& error) {
        // The authorised operation goes on; the missing journal row must at least reach the log.
        qCWarning(lcUsers).noquote() << "No se pudo anotar la autorización con PIN" << id << "(permiso"
                                     << (r.permission.isEmpty() ? QStringLiteral("ninguno") : r.permission)
                                     << "):" << QString::fromUtf8(error.what());
        return false;
    }
}

QList<AuthorizationRow> autorizacionesPorSubir(db::Database& db, const Clock& clock, int limit, bool retryRejected)
{
    const RejectionFilter filter = rejectionFilter(clock, retryRejected);
    const QString sql = QStringLiteral(
        "SELECT id, permission, reason, authorized_by, cashier_id, occurred_at, synced_at, sync_error, sync_error_at"
        " FROM local_authorizations WHERE synced_at IS NULL AND %1 ORDER BY occurred_at, rowid LIMIT ?")
                            .arg(filter.sql);
    QList<AuthorizationRow> result;
    // Values bind by position: the filter's placeholders come before LIMIT in the statement, so
    // its values must come first. Times are stored to the second, and rowid settles the order of
    // rows sharing one.
    for (const auto& row : db.select(sql, filter.values + QVariantList { limit })) {
        // Filled by position, so this order must follow the fields of AuthorizationRow. They are
        // all QString, and a swapped pair would still compile.
        result.append({ row.value(QStringLiteral("id")).toString(), textOf(row.value(QStringLiteral("permission"))),
            textOf(row.value(QStringLiteral("reason"))), textOf(row.value(QStringLiteral("authorized_by"))),
            textOf(row.value(QStringLiteral("cashier_id"))), textOf(row.value(QStringLiteral("occurred_at"))),
            textOf(row.value(QStringLiteral("synced_at"))), textOf(row.value(QStringLiteral("sync_error"))),
            textOf(row.value(QStringLiteral("sync_error_at"))) });
    }
    return result;
}

void marcarAutorizacionesSubidas(db::Database& db, const Clock& clock, const QStringList& ids)
{
    const QString now = sqliteNow(clock);
    // Either every id is marked or, if a statement throws, none is, and the rows stay pending. An
    // id that is not in the table changes nothing.
    db.transaction([&] {
        for (const QString& id : ids)
            db.execute(kMarkAuthorizationUploaded, { now, id });
    });
}

} // namespace talmir::data
