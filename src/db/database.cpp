#include "db/database.h"

#include "db/background.h"
#include "db/migrations.h"
#include "platform/owner_only_file.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace talmir::db {

namespace {

// Statement texts are code constants, so the cache stays small; this only bounds texts that a
// caller builds (IN lists of varying length, say).
constexpr qsizetype maxCachedStatements = 512;
constexpr int maxValuesPerInsert = 900;

// The log is copied back into the file once it holds this many pages (SQLite's own threshold), and a log
// file left larger than the limit is cut back to it when it starts again from the beginning.
constexpr int checkpointPages = 1'000;
constexpr char journalSizeLimit[] = "PRAGMA journal_size_limit = 16777216";
constexpr char backgroundCacheSize[] = "PRAGMA cache_size = -32768"; // KiB

// How long a background transaction that gave way waits for the till's write before it begins again;
// the till's write itself gives up after the busy time-out.
constexpr auto giveWayLimit = std::chrono::seconds(10);

// A plain file path, as opposed to ":memory:" or a "file:" URI, which SQLite names itself.
bool isFilePath(const QString& path)
{
    return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:"));
}

// folded_key(text): foldedKey() for statements. NULL stays NULL; numbers are read as their text.
void foldedKeyFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const QByteArray folded = foldedKey(QString::fromUtf8(text, sqlite3_value_bytes(values[0]))).toUtf8();
    sqlite3_result_text64(context, folded.constData(), quint64(folded.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

[[noreturn]] void throwLast(sqlite3* handle)
{
    throw DbError(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
}

void bindValue(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const auto unsignedValue = value.toULongLong();
            if (unsignedValue > quint64(std::numeric_limits<qint64>::max()))
                throw DbError(SQLITE_RANGE, "value out of the range of a 64-bit integer");
            rc = sqlite3_bind_int64(stmt, index, qint64(unsignedValue));
            break;
        }
        case QMetaType::Float:
        case QMetaType::Double:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::QString: {
            // Bound where it lies, with no copy: the statement is stepped, reset and its bindings cleared
            // while `value` lives (ResetOnExit). SQLite turns it into the file's UTF-8 itself.
            const auto* text = static_cast<const QString*>(value.constData());
            const char16_t* units = text->isNull() ? u"" : reinterpret_cast<const char16_t*>(text->utf16());
            rc = sqlite3_bind_text64(stmt, index, reinterpret_cast<const char*>(units),
                quint64(text->size()) * sizeof(char16_t), SQLITE_STATIC, SQLITE_UTF16);
            break;
        }
        case QMetaType::QByteArray: {
            const auto bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(stmt, index, bytes.constData(), quint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QJsonObject:
        case QMetaType::QJsonArray: {
            const auto document = value.metaType().id() == QMetaType::QJsonObject ? QJsonDocument(value.toJsonObject())
                                                                                  : QJsonDocument(value.toJsonArray());
            const auto text = document.toJson(QJsonDocument::Compact);
            rc = sqlite3_bind_text64(
                stmt, index, text.constData(), quint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default:
            throw DbError(SQLITE_MISMATCH,
                std::string("cannot bind a value of type ") + value.metaType().name() + " (parameter "
                    + std::to_string(index) + ")");
        }
    }
    if (rc != SQLITE_OK)
        throwLast(sqlite3_db_handle(stmt));
}

QVariant columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        return QByteArray(blob, sqlite3_column_bytes(stmt, column));
    }
    default:
        return QVariant();
    }
}

// Leaves a cached statement ready for its next use, whatever happened to this one.
struct ResetOnExit
{
    sqlite3_stmt* stmt;
    ~ResetOnExit()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

} // namespace

struct Database::Impl
{
    Database* owner = nullptr;
    std::optional<QList<Migration>> migrations; // empty: the ones built into the program
    sqlite3* handle = nullptr;
    // Writers of the till's connection about to take the write lock; a background transaction gives way
    // to them. Shared by the connection and its background.
    std::shared_ptr<std::atomic_int> writeTurns = std::make_shared<std::atomic_int>(0);
    bool isBackground = false;
    std::function<void(bool)> commitListener;
    std::map<std::string, std::shared_ptr<void>> companions;
    std::unique_ptr<Background> background;
    QHash<QString, sqlite3_stmt*> statements;
    int transactionDepth = 0;
    // SQLite ended the caller's transaction by itself (an I/O error, a full disk, an OR ROLLBACK
    // conflict): nothing more of that unit may run, or it would commit on its own.
    bool transactionLost = false;

    ~Impl() { close(); }

    void close()
    {
        companions.clear(); // they may still follow this connection and its background
        background.reset(); // waits for what it is doing with the file
        clearStatements();
        if (handle)
            sqlite3_close_v2(handle);
        handle = nullptr;
    }

    void clearStatements()
    {
        for (auto* stmt : std::as_const(statements))
            sqlite3_finalize(stmt);
        statements.clear();
    }

    void open(const QString& filePath)
    {
        // Made owner-only before SQLite sees it; SQLite gives its -wal and -shm the same mode. A file
        // left readable by an older build is narrowed here, with its companions.
        if (isFilePath(filePath)) {
            ensureOwnerOnlyFile(filePath);
            for (const auto* suffix : { "-wal", "-shm", "-journal" })
                restrictToOwner(filePath + QLatin1String(suffix));
        }
        sqlite3* opened = nullptr;
        const int rc = sqlite3_open_v2(
            filePath.toUtf8().constData(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            const DbError error(
                opened ? sqlite3_extended_errcode(opened) : rc, opened ? sqlite3_errmsg(opened) : sqlite3_errstr(rc));
            sqlite3_close_v2(opened);
            throw error;
        }
        try {
            sqlite3_extended_result_codes(opened, 1);
            // Migrations wait for another connection's lock as statements do.
            sqlite3_busy_timeout(opened, 5000);
            // Both must hold on every connection: the cascades rely on the first, the revision
            // trigger of terminal_charges on the second.
            exec(opened, "PRAGMA foreign_keys = ON");
            exec(opened, "PRAGMA recursive_triggers = OFF");
            // Only ever used in statements, never in the schema: other tools can still read the file.
            if (sqlite3_create_function_v2(opened, "folded_key", 1,
                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, &foldedKeyFunction, nullptr,
                    nullptr, nullptr)
                != SQLITE_OK)
                throwLast(opened);
            applyMigrations(opened, migrations ? *migrations : embeddedMigrations());
        } catch (...) {
            sqlite3_close_v2(opened);
            throw;
        }
        // Best effort: a database that refuses either keeps its own journal mode and time-out.
        if (sqlite3_exec(opened, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK)
            sqlite3_exec(opened, "PRAGMA busy_timeout=5000", nullptr, nullptr, nullptr);
        sqlite3_exec(opened, journalSizeLimit, nullptr, nullptr, nullptr);
        if (isBackground) {
            // Its commits are pages of the catalogue, which the next pull brings again: the log is synced
            // at checkpoints (and by the till's own next commit, which comes after them in the log) rather
            // than at every commit. Its cache holds the index pages a bulk write keeps going back to; it
            // is released once the pull is done (Background::checkpoint).
            sqlite3_exec(opened, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
            sqlite3_exec(opened, backgroundCacheSize, nullptr, nullptr, nullptr);
        }
        // The till's connection leaves the copying of the log to its background connection: a checkpoint
        // after a large pull can take longer than a screen may freeze. The background connection copies
        // after its own commits, on its own thread.
        if (isFilePath(filePath))
            sqlite3_wal_hook(opened, isBackground ? &Impl::afterBackgroundCommit : &Impl::afterCommit, this);
        handle = opened;
    }

    // SQLite's own checkpoint, which this hook replaces.
    static int afterBackgroundCommit(void* context, sqlite3* connection, const char* database, int pages)
    {
        auto* self = static_cast<Impl*>(context);
        if (self->commitListener)
            self->commitListener(true);
        if (pages >= checkpointPages)
            sqlite3_wal_checkpoint_v2(connection, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }

    static int afterCommit(void* context, sqlite3*, const char*, int pages)
    {
        auto* self = static_cast<Impl*>(context);
        if (self->commitListener)
            self->commitListener(true);
        if (pages >= checkpointPages) {
            if (auto* background = self->owner->background())
                background->checkpoint();
        }
        return SQLITE_OK;
    }

    // Marks a write of the till's connection as waiting for the lock, for as long as it lives.
    class WriteTurn
    {
    public:
        explicit WriteTurn(std::atomic_int* turns)
            : m_turns(turns)
        {
            if (m_turns)
                m_turns->fetch_add(1);
        }
        ~WriteTurn()
        {
            if (m_turns)
                m_turns->fetch_sub(1);
        }
        WriteTurn(const WriteTurn&) = delete;
        WriteTurn& operator=(const WriteTurn&) = delete;

    private:
        std::atomic_int* m_turns;
    };

    std::atomic_int* turnsToAnnounce() { return isBackground ? nullptr : writeTurns.get(); }

    static void exec(sqlite3* on, const char* sql)
    {
        if (sqlite3_exec(on, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throwLast(on);
    }

    sqlite3_stmt* prepare(const QString& sql)
    {
        if (auto* cached = statements.value(sql))
            return cached;
        const auto text = sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail)
            != SQLITE_OK)
            throwLast(handle);
        if (!stmt)
            throw DbError(SQLITE_MISUSE, "empty statement");
        // One statement per call: a second one would otherwise be silently ignored.
        sqlite3_stmt* second = nullptr;
        const int rc = sqlite3_prepare_v2(handle, tail, int(text.constData() + text.size() - tail), &second, nullptr);
        if (rc != SQLITE_OK || second) {
            sqlite3_finalize(second);
            sqlite3_finalize(stmt);
            throw DbError(SQLITE_MISUSE, "more than one statement in one call");
        }
        if (statements.size() >= maxCachedStatements)
            clearStatements();
        statements.insert(sql, stmt);
        return stmt;
    }

    // Inside transaction(), every statement first checks that the transaction is still there.
    void checkTransaction(sqlite3* db)
    {
        if (transactionDepth == 0)
            return;
        if (!transactionLost && sqlite3_get_autocommit(db))
            transactionLost = true;
        if (transactionLost)
            throw DbError(SQLITE_ABORT_ROLLBACK, lostTransactionText);
    }

    static constexpr char lostTransactionText[]
        = "La base de datos deshizo la operación por un error anterior: no se guardó nada de ella.";

    void bind(sqlite3_stmt* stmt, const QVariantList& values)
    {
        const int expected = sqlite3_bind_parameter_count(stmt);
        if (values.size() != expected) {
            throw DbError(SQLITE_RANGE,
                "statement takes " + std::to_string(expected) + " values, " + std::to_string(values.size()) + " given");
        }
        for (int i = 0; i < expected; ++i)
            bindValue(stmt, i + 1, values[i]);
    }
};

Database::Database(QString filePath)
    : m_filePath(std::move(filePath))
    , m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

Database::Database(QString filePath, QList<Migration> migrations)
    : Database(std::move(filePath))
{
    m_impl->migrations = std::move(migrations);
}

Database::~Database() = default;

bool Database::isOpen() const
{
    return m_impl->handle != nullptr;
}

sqlite3* Database::handle()
{
    if (!m_impl->handle)
        m_impl->open(m_filePath);
    return m_impl->handle;
}

Background* Database::background()
{
    if (m_impl->isBackground || !isFilePath(m_filePath))
        return nullptr;
    if (!m_impl->background)
        m_impl->background = std::make_unique<Background>(m_filePath, m_impl->migrations, m_impl->writeTurns);
    return m_impl->background.get();
}

// Here, where a connection's insides are known.
Database& Background::connection()
{
    if (!m_connection) {
        m_connection = m_migrations ? std::make_unique<Database>(m_filePath, *m_migrations)
                                    : std::make_unique<Database>(m_filePath);
        m_connection->m_impl->isBackground = true;
        m_connection->m_impl->writeTurns = m_writeTurns;
    }
    return *m_connection;
}

void Database::setCommitListener(std::function<void(bool committed)> listener)
{
    auto* db = handle();
    m_impl->commitListener = std::move(listener);
    if (m_impl->commitListener) {
        sqlite3_rollback_hook(
            db, [](void* context) { static_cast<Impl*>(context)->commitListener(false); }, m_impl.get());
    } else {
        sqlite3_rollback_hook(db, nullptr, nullptr);
    }
}

std::shared_ptr<void> Database::companion(const char* key) const
{
    const auto it = m_impl->companions.find(key);
    return it == m_impl->companions.end() ? nullptr : it->second;
}

void Database::setCompanion(const char* key, std::shared_ptr<void> companion)
{
    m_impl->companions[key] = std::move(companion);
}

bool Database::giveWayToWaitingWriters()
{
    auto* db = handle();
    if (!m_impl->isBackground || m_impl->transactionDepth != 1 || m_impl->writeTurns->load() == 0)
        return false;
    m_impl->checkTransaction(db);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throwLast(db);
    const auto until = std::chrono::steady_clock::now() + giveWayLimit;
    while (m_impl->writeTurns->load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Should this fail, transaction() finds no transaction left and reports it as lost.
    Impl::exec(db, "BEGIN IMMEDIATE");
    return true;
}

Rows Database::select(const QString& sql, const QVariantList& values)
{
    auto* db = handle();
    m_impl->checkTransaction(db);
    auto* stmt = m_impl->prepare(sql);
    const ResetOnExit reset { stmt };
    m_impl->bind(stmt, values);

    const int columns = sqlite3_column_count(stmt);
    QStringList names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));

    Rows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < columns; ++i)
            row.insert(names[i], columnValue(stmt, i));
        rows.append(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throwLast(db);
    return rows;
}

ExecResult Database::execute(const QString& sql, const QVariantList& values)
{
    auto* db = handle();
    m_impl->checkTransaction(db);
    auto* stmt = m_impl->prepare(sql);
    const ResetOnExit reset { stmt };
    m_impl->bind(stmt, values);

    // A write outside a transaction takes the lock itself: a background transaction makes way for it.
    const bool takesLock = m_impl->transactionDepth == 0 && !sqlite3_stmt_readonly(stmt);
    const Impl::WriteTurn turn(takesLock ? m_impl->turnsToAnnounce() : nullptr);
    const auto changesBefore = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE)
        throwLast(db);
    // sqlite3_changes64 keeps the count of the last writing statement; a statement that wrote
    // nothing (a DDL, a SELECT, an UPDATE that matched no row) must report 0, not that stale count.
    const bool wrote = sqlite3_total_changes64(db) != changesBefore;
    return { wrote ? sqlite3_changes64(db) : 0, sqlite3_last_insert_rowid(db) };
}

void Database::insertInBatches(const QString& prefix, const QString& rowPlaceholders, const QList<QVariantList>& rows)
{
    if (rows.isEmpty())
        return;
    const auto width = rows.constFirst().size();
    for (const auto& row : rows) {
        if (row.size() != width)
            throw DbError(SQLITE_RANGE, "rows of different widths in one batch insert");
    }
    const auto rowsPerStatement = std::max<qsizetype>(1, maxValuesPerInsert / std::max<qsizetype>(1, width));

    for (qsizetype start = 0; start < rows.size(); start += rowsPerStatement) {
        const auto count = std::min(rowsPerStatement, rows.size() - start);
        QString sql;
        sql.reserve(prefix.size() + 1 + count * (rowPlaceholders.size() + 1));
        sql += prefix;
        sql += QLatin1Char('\n');
        QVariantList values;
        values.reserve(count * width);
        for (qsizetype i = 0; i < count; ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += rowPlaceholders;
            values += rows[start + i];
        }
        execute(sql, values);
    }
}

void Database::transaction(const std::function<void()>& work)
{
    auto* db = handle();
    const int depth = m_impl->transactionDepth;
    if (depth > 0)
        m_impl->checkTransaction(db);
    // A nested call runs in a savepoint of the outer transaction: it commits with the outer one,
    // and its own failure undoes only its own part before the exception goes on.
    const auto savepoint = QByteArrayLiteral("talmir_nested_") + QByteArray::number(depth);
    if (depth == 0) {
        const Impl::WriteTurn turn(m_impl->turnsToAnnounce());
        Impl::exec(db, "BEGIN IMMEDIATE");
    } else {
        Impl::exec(db, ("SAVEPOINT " + savepoint).constData());
    }
    m_impl->transactionDepth = depth + 1;
    const auto leave = [&] {
        m_impl->transactionDepth = depth;
        if (depth == 0)
            m_impl->transactionLost = false;
    };
    try {
        work();
        // The work may have caught the error of a statement after which SQLite rolled back by itself.
        m_impl->checkTransaction(db);
    } catch (...) {
        const bool lost = m_impl->transactionLost;
        leave();
        if (!sqlite3_get_autocommit(db) && !lost) {
            if (depth == 0) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            } else {
                sqlite3_exec(db, ("ROLLBACK TO " + savepoint).constData(), nullptr, nullptr, nullptr);
                sqlite3_exec(db, ("RELEASE " + savepoint).constData(), nullptr, nullptr, nullptr);
            }
        }
        throw;
    }
    leave();
    if (depth > 0) {
        Impl::exec(db, ("RELEASE " + savepoint).constData());
        return;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const DbError error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw error;
    }
}

} // namespace talmir::db
