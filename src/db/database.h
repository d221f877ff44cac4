#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

struct sqlite3;

namespace talmir::db {

class Background;
struct Migration;

// One row keyed by column name (or the alias the statement gives). INTEGER comes back as qint64,
// REAL as double, TEXT as QString, BLOB as QByteArray, NULL as a null QVariant.
using Row = QVariantMap;
using Rows = QList<Row>;

struct ExecResult
{
    qint64 rowsAffected = 0;
    qint64 lastInsertId = 0;
};

// A failed open or statement. `code` is SQLite's extended result code; the message is SQLite's text.
class DbError : public std::runtime_error
{
public:
    DbError(int code, const std::string& message)
        : std::runtime_error(message)
        , code(code)
    { }
    int code;
};

// The local database pos.db. Opened (and migrated) on the first statement and kept for the life of
// the process; a failed open is retried on the next statement. Used from one thread.
// A migration that cannot be applied fails the open with a MigrationError (db/migrations.h): a
// DbError whose message is Spanish and carries the migration runner's own text.
//
// Binding: a null or invalid QVariant binds NULL (a QVariant holding a null QString is text, not NULL:
// pass QVariant() for NULL); bool binds 1/0; integers bind INTEGER; double binds
// REAL; QString binds TEXT; QByteArray binds BLOB; QJsonObject/QJsonArray bind their compact JSON text.
// Any other type is refused with DbError. Statement texts are code constants; every value is bound.
class Database
{
public:
    explicit Database(QString filePath);
    // Opens with another list of migrations than the one built into the program (tests of the runner).
    Database(QString filePath, QList<Migration> migrations);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Rows select(const QString& sql, const QVariantList& values = {});
    ExecResult execute(const QString& sql, const QVariantList& values = {});

    // Several multi-row INSERTs of at most 900 bound values each. `prefix` is the INSERT up to and
    // including VALUES; `rowPlaceholders` is one row's group, e.g. "(?,?,?)". No transaction of its
    // own: wrap it in transaction() when the rows must land together.
    void insertInBatches(const QString& prefix, const QString& rowPlaceholders, const QList<QVariantList>& rows);

    // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and is rethrown.
    // Nested calls join the outer transaction.
    void transaction(const std::function<void()>& work);

    bool isOpen() const;
    const QString& filePath() const { return m_filePath; }

    // The open handle (opening it if needed), for code that needs SQLite itself.
    sqlite3* handle();

    // The second connection to this file, on a thread of its own (db/background.h); made on first use.
    // None for a database that is not a file.
    Background* background();

    // On a background connection, inside transaction(): when the till's connection waits to write, commits
    // what the transaction wrote so far, waits for that write to be done and begins again. Returns whether
    // it did. Work that calls it must leave the database consistent at each call.
    bool giveWayToWaitingWriters();

    // Told, on the connection's thread, of each transaction it ends: true once a commit is in the file's
    // log (and so seen by other connections), false after a rollback. One listener per connection; an
    // empty one removes it.
    void setCommitListener(std::function<void(bool committed)> listener);

    // What lives as long as this connection is open and goes first when it closes (a searcher with a
    // thread and a connection of its own), one per key. Used from the connection's thread.
    std::shared_ptr<void> companion(const char* key) const;
    void setCompanion(const char* key, std::shared_ptr<void> companion);

private:
    friend class Background;
    struct Impl;
    QString m_filePath;
    std::unique_ptr<Impl> m_impl;
};

// The one form in which typed codes are compared (prescription numbers, machine serials): white space
// trimmed at both ends and upper case, the Unicode way ("rx-ñ01 " and "RX-Ñ01" are one code). Statements
// reach the same function as folded_key(text); SQLite's own upper() and trim() fold ASCII only.
QString foldedKey(const QString& text);

// Accents removed (NFD, combining marks U+0300..U+036F dropped), then upper case.
QString normalizeSearchText(const QString& text);

// Parts that are null, empty, false or numeric 0 are dropped; the rest joined by one space,
// normalised, runs of white space collapsed and both ends trimmed.
QString buildSearchText(const QVariantList& parts);

} // namespace talmir::db
