/*
 * Checks typed customer, prescription and quantity fields and answers with either a pass or a
 * Spanish reason to show. The text checks pass blank input at once, then run from specific to
 * general so that the cashier reads the most useful message. Separators are dropped from
 * documents, registration numbers and phones only for the comparison; the caller's text is never
 * changed. Two further helpers decide when to offer e-mail domains and build the completed
 * address.
 */
#include "pos/field_validators.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Brings the typed variants to one form: "v-12.345.678" becomes "V12345678".
QString withoutSeparators(const QString& text)
{
    QString out = text.toUpper();
    out.remove(QRegularExpression(u"[\\s.\\-]"_s));
    return out;
}

} // namespace

FieldCheck validatePersonName(const QString& text, const QString& label)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return FieldCheck::ok();
    if (name.size() < 3)
        return FieldCheck::fail(label + u" necesita al menos 3 letras."_s);
    if (name.size() > 120)
        return FieldCheck::fail(label + u" es demasiado largo."_s);
    // Digits are tested before the general shape, which would also reject them but with a vaguer
    // message.
    static const QRegularExpression digit(u"\\d"_s);
    if (digit.match(name).hasMatch())
        return FieldCheck::fail(label + u" no lleva números."_s);
    static const QRegularExpression shape(u"^[A-Za-zÁÉÍÓÚáéíóúÜüÑñ][A-Za-zÁÉÍÓÚáéíóúÜüÑñ'. \\-]*$"_s);
    if (!shape.match(name).hasMatch())
        return FieldCheck::fail(label + u" tiene caracteres que no corresponden."_s);
    return FieldCheck::ok();
}

FieldCheck validatePersonDocument(const QString& text, const QString& label)
{
    if (text.trimmed().isEmpty())
        return FieldCheck::ok();
    // The letter is optional and a bare number is read as V: "12345678" gives V with 8 digits and
    // passes.
    static const QRegularExpression shape(u"^([VEPJG])?(\\d+)$"_s);
    const auto match = shape.match(withoutSeparators(text));
    if (!match.hasMatch())
        return FieldCheck::fail(u"Use el formato V-12345678 (solo letra y números)."_s);
    const QString letter = match.captured(1).isEmpty() ? u"V"_s : match.captured(1);
    const qsizetype digits = match.captured(2).size();
    // The pattern accepts J and G on purpose, so that a company's document gets this explanation
    // instead of the format message.
    if (letter == u"J" || letter == u"G")
        return FieldCheck::fail(u"Ese es un RIF de empresa. "_s + label + u" se identifica con su cédula (V/E)."_s);
    if (letter == u"P")
        return digits >= 5 && digits <= 15 ? FieldCheck::ok() : FieldCheck::fail(u"Pasaporte inválido."_s);
    return digits >= 5 && digits <= 9 ? FieldCheck::ok()
                                      : FieldCheck::fail(u"La cédula debe tener entre 5 y 9 dígitos."_s);
}

FieldCheck validateMpps(const QString& text)
{
    if (text.trimmed().isEmpty())
        return FieldCheck::ok();
    QString value = withoutSeparators(text);
    // The prefix goes after the separators, so "mpps-12345" and "12345" both reach the digit check
    // as "12345".
    if (value.startsWith(u"MPPS"))
        value = value.mid(4);
    static const QRegularExpression digits(u"^\\d+$"_s);
    if (!digits.match(value).hasMatch())
        return FieldCheck::fail(u"El MPPS es numérico (ej. MPPS-12345)."_s);
    if (value.size() < 3 || value.size() > 8)
        return FieldCheck::fail(u"El MPPS tiene entre 3 y 8 dígitos."_s);
    return FieldCheck::ok();
}

FieldCheck validateCode(const QString& text, const QString& label)
{
    const QString code = text.trimmed();
    if (code.isEmpty())
        return FieldCheck::ok();
    if (code.size() > 20)
        return FieldCheck::fail(label + u" es demasiado largo."_s);
    static const QRegularExpression shape(u"^[A-Za-z0-9\\-]+$"_s);
    if (!shape.match(code).hasMatch())
        return FieldCheck::fail(label + u" solo admite letras, números y guiones."_s);
    return FieldCheck::ok();
}

FieldCheck validatePhone(const QString& text)
{
    if (text.trimmed().isEmpty())
        return FieldCheck::ok();
    QString digits = text;
    digits.remove(QRegularExpression(u"[\\s().+\\-]"_s));
    static const QRegularExpression onlyDigits(u"^\\d+$"_s);
    if (!onlyDigits.match(digits).hasMatch())
        return FieldCheck::fail(u"El teléfono solo lleva números."_s);
    // The country code is tested first because such a number cannot start with 0. "+58
    // 414-1234567" becomes "584141234567", 12 digits, and passes; "0414-1234567" falls through to
    // the 11-digit rule.
    if (digits.startsWith(u"58"))
        return digits.size() == 12 ? FieldCheck::ok()
                                   : FieldCheck::fail(u"Con el código de país son 12 dígitos (58 + 10)."_s);
    if (digits.size() != 11 || !digits.startsWith(u'0'))
        return FieldCheck::fail(u"Son 11 dígitos empezando por 0 (ej. 0414-1234567)."_s);
    return FieldCheck::ok();
}

FieldCheck validateEmail(const QString& text)
{
    const QString email = text.trimmed();
    if (email.isEmpty())
        return FieldCheck::ok();
    static const QRegularExpression blank(u"\\s"_s);
    if (blank.match(email).hasMatch())
        return FieldCheck::fail(u"El correo no lleva espacios."_s);
    static const QRegularExpression shape(u"^[^@]+@[^@.]+(\\.[^@.]+)+$"_s);
    if (!shape.match(email).hasMatch())
        return FieldCheck::fail(u"Falta el @ o el dominio (ej. %1)."_s.arg(kEmailExample));
    if (email.size() > 120)
        return FieldCheck::fail(u"El correo es demasiado largo."_s);
    return FieldCheck::ok();
}

FieldCheck validateQuantity(double n, double min, double max)
{
    // This must come first: infinity equals its own floor and would pass the whole-unit test,
    // while NaN would get the wrong message.
    if (!std::isfinite(n))
        return FieldCheck::fail(u"Escriba una cantidad."_s);
    if (n != std::floor(n))
        return FieldCheck::fail(u"La cantidad va en unidades enteras."_s);
    if (n < min)
        return FieldCheck::fail(u"La cantidad no puede ser menor que %1."_s.arg(min));
    if (n > max)
        return FieldCheck::fail(u"La cantidad no puede pasar de %1."_s.arg(max));
    return FieldCheck::ok();
}

bool offersEmailCompletion(const QString& text)
{
    static const QRegularExpression complete(u"@[^@]+\\.[^@]+"_s);
    return !text.trimmed().isEmpty() && !complete.match(text).hasMatch();
}

QString completeEmail(const QString& text, const QString& domain)
{
    const QString trimmed = text.trimmed();
    const qsizetype at = trimmed.indexOf(u'@');
    return (at < 0 ? trimmed : trimmed.left(at)) + u'@' + domain;
}

} // namespace talmir::pos
