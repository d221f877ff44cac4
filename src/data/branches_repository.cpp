/*
 * Turns the server's branch and terminal JSON into structs and keeps a local copy of both in
 * local_branches and local_terminals. Data moves in two steps: the FromServer functions map
 * camelCase keys without touching the database, then the upsert and guardar functions write the
 * struct. A full pull replaces the whole table, while the guardar functions touch a single row by
 * id. The list functions hide inactive rows; the find functions return them as well.
 */
#include "data/branches_repository.h"

#include "data/till_values.h"

namespace talmir::data {

namespace {

// The SELECTs splice this list in through arg and branchFromRow reads the values by name. The
// order is therefore free, but a column the mapper reads must be listed here.
const QString kBranchColumns = QStringLiteral(
    "id, name, rif, address, phone, email, legal_name, city_state, logo_base64, stamp_base64, is_active,"
    " is_withholding_agent, cached_at");

// There is no WHERE: a full pull clears the table first, so a branch the server no longer sends
// disappears locally.
const QString kDeleteBranches = QStringLiteral("DELETE FROM local_branches");
// The thirteen values are bound by position, in the order upsertLocalBranches lists them. A column
// added here needs its placeholder and its value at the same place.
const QString kInsertBranch = QStringLiteral(
    "INSERT INTO local_branches (id, name, rif, address, phone, email, legal_name, city_state, logo_base64,"
    " stamp_base64, is_active, is_withholding_agent, cached_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");

// The till's own branch as fetched on its own carries no images; the ones from the last branches
// pull stay.
const QString kSaveOwnBranch = QStringLiteral(
    "INSERT INTO local_branches (id, name, rif, address, phone, email, legal_name, city_state, is_active,"
    " is_withholding_agent, cached_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
    " ON CONFLICT(id) DO UPDATE SET name = excluded.name, rif = excluded.rif, address = excluded.address,"
    " phone = excluded.phone, email = excluded.email, legal_name = excluded.legal_name,"
    " city_state = excluded.city_state, is_active = excluded.is_active,"
    " is_withholding_agent = excluded.is_withholding_agent, cached_at = excluded.cached_at");

// Leaves cached_at alone, so that column still tells when the rest of the row was fetched.
const QString kBranchCondition = QStringLiteral("UPDATE local_branches SET is_withholding_agent = ? WHERE id = ?");

// Works like kBranchColumns: terminalFromRow looks these up by name.
const QString kTerminalColumns = QStringLiteral("id, branch_id, code, name, is_active, cached_at");
const QString kDeleteTerminals = QStringLiteral("DELETE FROM local_terminals");
const QString kInsertTerminal = QStringLiteral(
    "INSERT INTO local_terminals (id, branch_id, code, name, is_active, cached_at) VALUES (?,?,?,?,?,?)");

// Optional columns go through textOf, and the stored 0/1 integers through flagOf. The id and name
// are read directly because they are written without textOrNull.
LocalBranch branchFromRow(const db::Row& row)
{
    LocalBranch b;
    b.id = row.value(QStringLiteral("id")).toString();
    b.name = row.value(QStringLiteral("name")).toString();
    b.rif = textOf(row.value(QStringLiteral("rif")));
    b.address = textOf(row.value(QStringLiteral("address")));
    b.phone = textOf(row.value(QStringLiteral("phone")));
    b.email = textOf(row.value(QStringLiteral("email")));
    b.legalName = textOf(row.value(QStringLiteral("legal_name")));
    b.cityState = textOf(row.value(QStringLiteral("city_state")));
    b.logoBase64 = textOf(row.value(QStringLiteral("logo_base64")));
    b.stampBase64 = textOf(row.value(QStringLiteral("stamp_base64")));
    b.isActive = flagOf(row.value(QStringLiteral("is_active")));
    b.isWithholdingAgent = flagOf(row.value(QStringLiteral("is_withholding_agent")));
    b.cachedAt = textOf(row.value(QStringLiteral("cached_at")));
    return b;
}

LocalTerminal terminalFromRow(const db::Row& row)
{
    LocalTerminal t;
    t.id = row.value(QStringLiteral("id")).toString();
    t.branchId = row.value(QStringLiteral("branch_id")).toString();
    t.code = row.value(QStringLiteral("code")).toString();
    t.name = textOf(row.value(QStringLiteral("name")));
    t.isActive = flagOf(row.value(QStringLiteral("is_active")));
    t.cachedAt = textOf(row.value(QStringLiteral("cached_at")));
    return t;
}

} // namespace

// A branch sent without isActive counts as active, and one without isWithholdingAgent as not an
// agent. cachedAt stays empty here, since the write takes its time from the clock and not from the
// struct.
LocalBranch branchFromServer(const QJsonObject& branch)
{
    LocalBranch b;
    b.id = jsonString(branch, QStringLiteral("id"));
    b.name = jsonString(branch, QStringLiteral("name"));
    b.rif = jsonString(branch, QStringLiteral("rif"));
    b.address = jsonString(branch, QStringLiteral("address"));
    b.phone = jsonString(branch, QStringLiteral("phone"));
    b.email = jsonString(branch, QStringLiteral("email"));
    b.legalName = jsonString(branch, QStringLiteral("legalName"));
    b.cityState = jsonString(branch, QStringLiteral("cityState"));
    b.logoBase64 = jsonString(branch, QStringLiteral("logoBase64"));
    b.stampBase64 = jsonString(branch, QStringLiteral("stampBase64"));
    b.isActive = jsonFlag(branch, QStringLiteral("isActive"), true);
    b.isWithholdingAgent = jsonFlag(branch, QStringLiteral("isWithholdingAgent"), false);
    return b;
}

QList<LocalBranch> listLocalBranches(db::Database& db)
{
    // Built once, on the first call; only the column list is spliced in, and no caller's text
    // enters the SQL.
    static const QString sql
        = QStringLiteral("SELECT %1 FROM local_branches WHERE is_active = 1 ORDER BY name").arg(kBranchColumns);
    QList<LocalBranch> branches;
    for (const auto& row : db.select(sql))
        branches.append(branchFromRow(row));
    return branches;
}

std::optional<LocalBranch> findLocalBranch(db::Database& db, const QString& id)
{
    // There is no is_active filter, so a branch that has been deactivated can still be resolved by
    // its id.
    static const QString sql = QStringLiteral("SELECT %1 FROM local_branches WHERE id = ?").arg(kBranchColumns);
    const auto rows = db.select(sql, { id });
    if (rows.isEmpty())
        return std::nullopt;
    return branchFromRow(rows.first());
}

void upsertLocalBranches(db::Database& db, const Clock& clock, const QList<LocalBranch>& branches)
{
    // Read once before the loop, so all rows of one pull share the same cached_at.
    const QString now = sqliteNow(clock);
    // The values follow the column order of kInsertBranch. Absent optional texts are written as
    // NULL, images included: a pull without a logo clears the stored one, unlike
    // guardarSucursalDeLaCaja.
    replaceMirror(db, kDeleteBranches, kInsertBranch, branches, [&](const LocalBranch& b) -> QVariantList {
        return { b.id, b.name, textOrNull(b.rif), textOrNull(b.address), textOrNull(b.phone), textOrNull(b.email),
            textOrNull(b.legalName), textOrNull(b.cityState), textOrNull(b.logoBase64), textOrNull(b.stampBase64),
            b.isActive ? 1 : 0, b.isWithholdingAgent ? 1 : 0, now };
    });
}

void guardarSucursalDeLaCaja(db::Database& db, const Clock& clock, const LocalBranch& b)
{
    // Eleven values, with no logo or stamp among them. For a known id the conflict clause updates
    // the named columns and the images survive; for a new id the row is inserted with both image
    // columns at their defaults.
    db.execute(kSaveOwnBranch,
        { b.id, b.name, textOrNull(b.rif), textOrNull(b.address), textOrNull(b.phone), textOrNull(b.email),
            textOrNull(b.legalName), textOrNull(b.cityState), b.isActive ? 1 : 0, b.isWithholdingAgent ? 1 : 0,
            sqliteNow(clock) });
}

// Updates a branch that is already stored. With an unknown id no row matches and nothing is
// written or reported.
void guardarCondicionDeLaSucursal(db::Database& db, const QString& branchId, bool withholdingAgent)
{
    db.execute(kBranchCondition, { withholdingAgent ? 1 : 0, branchId });
}

LocalTerminal terminalFromServer(const QJsonObject& terminal)
{
    LocalTerminal t;
    t.id = jsonString(terminal, QStringLiteral("id"));
    t.branchId = jsonString(terminal, QStringLiteral("branchId"));
    t.code = jsonString(terminal, QStringLiteral("code"));
    t.name = jsonString(terminal, QStringLiteral("name"));
    t.isActive = jsonFlag(terminal, QStringLiteral("isActive"), true);
    return t;
}

QList<LocalTerminal> listLocalTerminals(db::Database& db, const QString& branchId)
{
    // Two statements, because the branch filter brings a placeholder that needs a bound value
    // while the other query takes none.
    static const QString all
        = QStringLiteral("SELECT %1 FROM local_terminals WHERE is_active = 1 ORDER BY code").arg(kTerminalColumns);
    static const QString ofBranch
        = QStringLiteral("SELECT %1 FROM local_terminals WHERE is_active = 1 AND branch_id = ? ORDER BY code")
              .arg(kTerminalColumns);
    QList<LocalTerminal> terminals;
    // An empty branchId, the default, lists the active terminals of all branches.
    const auto rows = branchId.isEmpty() ? db.select(all) : db.select(ofBranch, { branchId });
    for (const auto& row : rows)
        terminals.append(terminalFromRow(row));
    return terminals;
}

// Also finds inactive terminals, which listLocalTerminals leaves out.
std::optional<LocalTerminal> findLocalTerminal(db::Database& db, const QString& id)
{
    static const QString sql = QStringLiteral("SELECT %1 FROM local_terminals WHERE id = ?").arg(kTerminalColumns);
    const auto rows = db.select(sql, { id });
    if (rows.isEmpty())
        return std::nullopt;
    return terminalFromRow(rows.first());
}

void upsertLocalTerminals(db::Database& db, const Clock& clock, const QList<LocalTerminal>& terminals)
{
    const QString now = sqliteNow(clock);
    // Values in the column order of kInsertTerminal; only the name may be NULL.
    replaceMirror(db, kDeleteTerminals, kInsertTerminal, terminals, [&](const LocalTerminal& t) -> QVariantList {
        return { t.id, t.branchId, t.code, textOrNull(t.name), t.isActive ? 1 : 0, now };
    });
}

} // namespace talmir::data
