#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {

class Session;
namespace db {
class Database;
}

// The state of the lock's dialog: the password, checked on the till itself against the signed-in
// cashier's local copy; the server is never asked.
class ShiftUnlockForm : public QObject
{
    Q_OBJECT

public:
    static const QString wrongPasswordMessage;
    static const QString checkFailedMessage;

    ShiftUnlockForm(Session& session, db::Database& db, QObject* parent = nullptr);

    // The user's `fullName`, else `username`.
    QString userName() const;
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    std::optional<QString> error() const { return m_error; }
    bool checking() const { return m_checking; }
    bool canSubmit() const { return !m_checking && !m_password.isEmpty(); }

    // Checks the password; the right one unlocks the station. Never throws.
    QCoro::Task<> submit();
    // "Ingresar como otro cajero": ends the session, which leads to the sign-in page.
    QCoro::Task<> switchUser();

signals:
    void changed();
    // The field was emptied; the dialog puts the focus back in it.
    void passwordCleared();

private:
    Session& m_session;
    db::Database& m_db;
    QString m_password;
    std::optional<QString> m_error;
    bool m_checking = false;
};

} // namespace talmir
