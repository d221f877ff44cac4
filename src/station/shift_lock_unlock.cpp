/*
 * Checks the password typed at the idle lock against the local cashier data and lifts the lock
 * when it matches the signed-in user. submit runs one check at a time and reports through the
 * error text and its signals. switchUser is the other way out: it ends the session instead.
 */
#include "station/shift_lock_unlock.h"

#include "data/users_repository.h"
#include "station/session.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcUnlock, "talmir.core.shiftlock")

} // namespace

const QString ShiftUnlockForm::wrongPasswordMessage = u"Clave incorrecta."_s;
const QString ShiftUnlockForm::checkFailedMessage = u"No se pudo verificar la clave en este equipo."_s;

ShiftUnlockForm::ShiftUnlockForm(Session& session, db::Database& db, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_db(db)
{ }

QString ShiftUnlockForm::userName() const
{
    return m_session.user() ? m_session.user()->displayName() : QString();
}

void ShiftUnlockForm::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit changed();
}

QCoro::Task<> ShiftUnlockForm::submit()
{
    if (!canSubmit())
        co_return;
    m_checking = true;
    m_error.reset();
    emit changed();

    QString identifier;
    // The email stands in for an empty username.
    if (const auto& user = m_session.user())
        identifier = !user->username().isEmpty() ? user->username() : user->email();
    // The check gets a copy, because setPassword can change the field while it is suspended.
    const QString password = m_password;
    // Empty means the check itself failed, which keeps the typed password for another try; false
    // means a wrong password, which is cleared.
    std::optional<bool> matches;
    try {
        const auto match = co_await data::verifyCashierLocally(m_db, identifier, password);
        matches = match.has_value();
    } catch (const std::exception& error) {
        qCWarning(lcUnlock) << "password not checked:" << error.what();
    }
    m_checking = false;
    if (!matches) {
        m_error = checkFailedMessage;
    } else if (!*matches) {
        m_error = wrongPasswordMessage;
        m_password.clear();
        emit passwordCleared();
    } else {
        m_password.clear();
        emit passwordCleared();
        m_session.shiftLock().unlock();
    }
    emit changed();
}

QCoro::Task<> ShiftUnlockForm::switchUser()
{
    try {
        co_await m_session.logout();
    } catch (const std::exception& error) {
        qCWarning(lcUnlock) << "Logout failed" << error.what();
    }
}

} // namespace talmir
