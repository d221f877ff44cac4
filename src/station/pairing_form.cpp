/*
 * Holds what is typed on the pairing screen and runs one redemption at a time. Typed text reaches
 * the fields only through the filters, and the setters signal only when the filtered value
 * differs. submit then puts the code in its grouped form, checks both fields locally and only
 * after that calls the pairing service. A failure ends up in the error text, a success in paired()
 * with the server's answer.
 */
#include "station/pairing_form.h"

#include "core/chained_error.h"
#include "core/notices.h"

using namespace Qt::StringLiterals;

namespace talmir {

const QString PairingForm::tenantRequiredMessage = u"Escriba la farmacia (subdominio) que le indicó el proveedor."_s;
const QString PairingForm::codeFormMessage
    = u"El código de emparejamiento son 9 letras o números en tres grupos: XXX-XXX-XXX."_s;
const QString PairingForm::fallbackFailureMessage = u"No se pudo emparejar."_s;
const QString PairingForm::installHintText
    = u"Ctrl+Alt+I no funciona antes de vincular la estación. Escriba la farmacia y el código: al terminar puede "
      u"ajustar las impresoras y el pinpad."_s;

QString filterSubdomainInput(const QString& text)
{
    QString kept;
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')
            kept.append(c);
    }
    return kept;
}

QString filterPairingCodeInput(const QString& text)
{
    // Characters, not UTF-16 units: an emoji is never cut in half.
    const QString upper = text.toUpper();
    qsizetype units = 0;
    for (int kept = 0; kept < PAIRING_CODE_LENGTH && units < upper.size(); ++kept) {
        // A valid surrogate pair counts as one character but advances two units, so ten letters
        // and an emoji keep 12 units. A lone surrogate advances one.
        const bool pair
            = upper[units].isHighSurrogate() && units + 1 < upper.size() && upper[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return upper.left(units);
}

// Only the length decides on the grouping: "52p wck mfm" becomes "52PWCKMFM" and then
// "52P-WCK-MFM", and a code already grouped comes out the same. Wrong characters are left for
// isPairingCode to refuse in submit.
QString normalizePairingCode(const QString& text)
{
    QString bare;
    for (const QChar c : text.toUpper()) {
        if (c != u'-' && !c.isSpace())
            bare.append(c);
    }
    // Nine characters typed without their dashes (or with blanks) are the code in its three groups.
    if (bare.size() == 9)
        return bare.left(3) + u'-' + bare.mid(3, 3) + u'-' + bare.right(3);
    return text.trimmed().toUpper();
}

PairingForm::PairingForm(PairingService& service, Notices* notices, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_notices(notices)
{ }

void PairingForm::setSubdomain(const QString& text)
{
    const auto filtered = filterSubdomainInput(text);
    if (filtered == m_subdomain)
        return;
    m_subdomain = filtered;
    emit changed();
}

void PairingForm::setCode(const QString& text)
{
    const auto filtered = filterPairingCodeInput(text);
    if (filtered == m_code)
        return;
    m_code = filtered;
    emit changed();
}

QCoro::Task<> PairingForm::submit()
{
    if (m_busy)
        co_return;
    m_error.reset();
    const QString tenant = m_subdomain.trimmed().toLower();
    const QString code = normalizePairingCode(m_code);
    // The grouped form goes back into the field, even when a check below refuses it.
    if (code != m_code && code.size() <= PAIRING_CODE_LENGTH)
        m_code = code;
    if (tenant.isEmpty()) {
        m_error = tenantRequiredMessage;
        emit changed();
        co_return;
    }
    if (!isPairingCode(code)) {
        m_error = codeFormMessage;
        emit changed();
        co_return;
    }

    // Set before the first suspension, so a second submit during the request returns at once. Both
    // handlers below swallow the failure so that the flag is reset afterwards.
    m_busy = true;
    emit changed();
    std::optional<PairingAnswer> answer;
    try {
        answer = co_await m_service.redeemPairingCode(code, tenant);
    } catch (const std::exception& error) {
        const auto message = errorMessage(error);
        m_error = message.isEmpty() ? fallbackFailureMessage : message;
    } catch (...) {
        m_error = fallbackFailureMessage;
    }
    // Cleared before the signals, so their listeners already see an idle form.
    m_busy = false;
    emit changed();
    if (!answer)
        co_return;
    if (m_notices)
        m_notices->success(u"Equipo emparejado a terminal "_s + answer->terminalCode);
    emit paired(*answer);
}

} // namespace talmir
