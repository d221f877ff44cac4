#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace talmir {

class LocalStorage;
class Session;

// The sign-in error as a cashier should read it: connection failures in plain words, every other
// message (the server's and the session's Spanish texts) unchanged.
QString signInErrorMessage(const std::exception_ptr& error);
QString signInErrorMessage(const QString& message);

// The state of the sign-in page: the two fields and their checks, the error of the last attempt,
// the notice for a cashier signed out because the server no longer lists them, and the attempt.
class SignInForm : public QObject
{
    Q_OBJECT

public:
    static const QString userRequiredMessage;
    static const QString passwordRequiredMessage;
    static const QString passwordTooShortMessage;

    SignInForm(Session& session, LocalStorage& storage, QObject* parent = nullptr);

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    void setEmail(const QString& email);
    void setPassword(const QString& password);

    // The first failing check of each field, shown once a submit was tried.
    std::optional<QString> emailError() const { return m_emailError; }
    std::optional<QString> passwordError() const { return m_passwordError; }
    std::optional<QString> error() const { return m_error; }
    // REVOKED_USER_MESSAGE when the page opened after a revoked cashier was signed out; gone once an
    // attempt failed, until the page opens again.
    std::optional<QString> revocationNotice() const { return m_error ? std::nullopt : m_revocationNotice; }
    bool busy() const { return m_busy; }
    bool passwordVisible() const { return m_passwordVisible; }
    void togglePasswordVisible();

    // Checks the fields; when both pass, signs in and re-reads the session. Never throws.
    QCoro::Task<> submit();

signals:
    void changed();
    // The session now has a user; the route moves on.
    void signedIn();

private:
    bool validate();

    Session& m_session;
    LocalStorage& m_storage;
    QString m_email;
    QString m_password;
    std::optional<QString> m_emailError;
    std::optional<QString> m_passwordError;
    std::optional<QString> m_error;
    std::optional<QString> m_revocationNotice;
    bool m_busy = false;
    bool m_passwordVisible = false;
    bool m_submitted = false;
};

} // namespace talmir
