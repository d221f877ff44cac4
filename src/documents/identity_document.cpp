/*
 * Reads typed identity documents, checks their length and check digit, and decides what a search
 * text refers to. Input goes through documentKey(), which strips separators, then through one
 * pattern that yields a letter and digits; validateDocumento() and classifySearchInput() both
 * build on that result. Parsing says nothing of validity: a search accepts a document whose check
 * digit is wrong.
 */
#include "documents/identity_document.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

const QRegularExpression kDocumento(u"^([VEJGP])([0-9]+)$"_s);
const QRegularExpression kTicketNumber(u"^T[A-Z0-9]{1,3}-[0-9]+$"_s);

bool isSeparator(QChar c)
{
    return c.isSpace() || c == u'.' || c == u'-';
}

int letterValue(QChar letter)
{
    switch (letter.unicode()) {
    case 'V':
        return 1;
    case 'E':
        return 2;
    case 'J':
        return 3;
    case 'P':
        return 4;
    case 'G':
        return 5;
    default:
        return 0;
    }
}

} // namespace

QString Documento::canonical() const
{
    return QString(letter) + u'-' + digits;
}

QString documentKey(const QString& text)
{
    QString key;
    key.reserve(text.size());
    for (const QChar c : text) {
        if (!isSeparator(c))
            key.append(c.toUpper());
    }
    return key;
}

std::optional<Documento> parseDocumento(const QString& text)
{
    const auto match = kDocumento.match(documentKey(text));
    if (!match.hasMatch())
        return std::nullopt;
    return Documento { match.captured(1).at(0), match.captured(2) };
}

// A weighted sum modulo 11. For J-12345678 the letter gives 3 * 4 = 12 and the digits 138,
// together 150; 150 % 11 = 7 and 11 - 7 = 4, so the full number is J-123456784.
bool isRifCheckDigitValid(QChar letter, const QString& digits)
{
    if (digits.size() != 9)
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    static constexpr int weights[8] = { 3, 2, 7, 6, 5, 4, 3, 2 };
    int sum = letterValue(letter.toUpper()) * 4;
    for (int i = 0; i < 8; ++i)
        sum += (digits.at(i).unicode() - '0') * weights[i];
    int check = 11 - sum % 11;
    // Remainders 0 and 1 give 11 and 10, which are no single digit; both become 0.
    if (check >= 10)
        check = 0;
    return check == digits.at(8).unicode() - '0';
}

DocumentoCheck validateDocumento(const QString& text)
{
    const auto documento = parseDocumento(text);
    if (!documento)
        return { false, kFormatoInvalido };
    const auto count = documento->digits.size();
    switch (documento->letter.unicode()) {
    case 'V':
    case 'E':
        if (count < 6 || count > 9)
            return { false, kCedulaInvalida };
        // Nine digits are a person's RIF, which carries a check digit.
        if (count == 9 && !isRifCheckDigitValid(documento->letter, documento->digits))
            return { false, kVerificadorInvalido };
        break;
    // Passports have a length range only, no check digit.
    case 'P':
        if (count < 6 || count > 15)
            return { false, kPasaporteInvalido };
        break;
    default: // J, G
        if (count != 9)
            return { false, kRifEmpresaInvalido };
        if (!isRifCheckDigitValid(documento->letter, documento->digits))
            return { false, kVerificadorInvalido };
        break;
    }
    return { true, {} };
}

SearchInput classifySearchInput(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Blanks inside are dropped: "# 12 3" looks for invoice "123", and "#" alone gives an empty
    // value.
    if (trimmed.startsWith(u'#')) {
        QString rest;
        for (const QChar c : QStringView(trimmed).mid(1)) {
            if (!c.isSpace())
                rest.append(c);
        }
        return { SearchKind::Factura, rest };
    }
    const QString upper = trimmed.toUpper();
    if (kTicketNumber.match(upper).hasMatch())
        return { SearchKind::Factura, upper };
    // "v 12.345.678" becomes customer "V-12345678", while "P100" has only three digits and falls
    // through to products as typed.
    if (const auto documento = parseDocumento(trimmed);
        documento && documento->digits.size() >= kMinCustomerSearchDigits)
        return { SearchKind::Cliente, documento->canonical() };
    return { SearchKind::Producto, trimmed };
}

QString customerTypeLabel(const QString& customerType)
{
    if (customerType == u"frecuente")
        return u"Frecuente"_s;
    if (customerType == u"corporativo")
        return u"Corporativo"_s;
    // Unknown and empty types land here too; the comparisons above are case-sensitive.
    return u"Nuevo"_s;
}

} // namespace talmir::documents
