#pragma once

#include "station/pairing.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {

class Notices;

// What the subdomain field keeps of a change: lower case, only a to z, 0 to 9 and "-".
QString filterSubdomainInput(const QString& text);
// What the code field keeps of a change: upper case, at most 11 characters.
QString filterPairingCodeInput(const QString& text);

// The code as the server knows it: upper case, and nine characters typed without dashes put in their
// three groups ("52pwckmfm" -> "52P-WCK-MFM"). Anything else is only trimmed.
QString normalizePairingCode(const QString& text);

inline constexpr int PAIRING_CODE_LENGTH = 11;
inline constexpr auto INSTALL_HINT_NOTICE_ID = "aviso-instalacion";
inline constexpr std::chrono::milliseconds INSTALL_HINT_DURATION { 8'000 };

// The state of the pairing screen: the two fields, the error, the attempt.
class PairingForm : public QObject
{
    Q_OBJECT

public:
    static const QString tenantRequiredMessage;
    static const QString codeFormMessage;
    static const QString fallbackFailureMessage;
    static const QString installHintText;

    PairingForm(PairingService& service, Notices* notices, QObject* parent = nullptr);

    QString subdomain() const { return m_subdomain; }
    QString code() const { return m_code; }
    // Each applies the field's filter.
    void setSubdomain(const QString& text);
    void setCode(const QString& text);

    std::optional<QString> error() const { return m_error; }
    bool busy() const { return m_busy; }
    // The button is enabled while the code has something besides blanks and no attempt runs.
    bool canSubmit() const { return !m_busy && !m_code.trimmed().isEmpty(); }

    // Checks the fields and redeems the code; never throws. Texts that the screen refuses are never
    // sent to the server.
    QCoro::Task<> submit();

signals:
    void changed();
    void paired(const talmir::PairingAnswer& answer);

private:
    PairingService& m_service;
    Notices* m_notices;
    QString m_subdomain;
    QString m_code;
    std::optional<QString> m_error;
    bool m_busy = false;
};

} // namespace talmir
