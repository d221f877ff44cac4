#pragma once

// Venezuelan identity documents: a letter (V, E for people, J, G for companies, P for passports) and
// digits, written "V-12345678". One normaliser reads every typed form (blanks, dots and dashes
// anywhere, any letter case), so a document is found, validated and classified the same way wherever
// it is typed.

#include <QString>

#include <optional>

namespace talmir::documents {

// A document read from a text: the letter and the digits, nothing else.
struct Documento
{
    QChar letter;
    QString digits;

    // "V-12345678".
    QString canonical() const;

    friend bool operator==(const Documento&, const Documento&) = default;
};

// Trimmed, upper-cased, blanks, dots and dashes removed, then a letter V, E, J, G or P and digits;
// none for anything else.
std::optional<Documento> parseDocumento(const QString& text);

// The text with blanks, dots and dashes removed, upper-cased: the form two documents are compared in.
QString documentKey(const QString& text);

struct DocumentoCheck
{
    bool valid = false;
    QString reason {}; // the message when not valid

    friend bool operator==(const DocumentoCheck&, const DocumentoCheck&) = default;
};

inline const QString kFormatoInvalido = QStringLiteral("Formato inválido");
inline const QString kCedulaInvalida = QStringLiteral("La cédula debe tener entre 6 y 9 dígitos.");
inline const QString kVerificadorInvalido
    = QStringLiteral("El dígito verificador del RIF no corresponde: revise el último dígito del número de documento.");
inline const QString kPasaporteInvalido = QStringLiteral("Pasaporte inválido.");
inline const QString kRifEmpresaInvalido
    = QStringLiteral("El RIF de una empresa (J o G) lleva 9 dígitos en el número de documento: los 8 del número y "
                     "el verificador, sin guiones.");

DocumentoCheck validateDocumento(const QString& text);

// The RIF's check digit: nine digits, the ninth checked against the letter and the first eight.
bool isRifCheckDigitValid(QChar letter, const QString& digits);

// What a text typed into the sales screen's search box looks for.
enum class SearchKind {
    Factura,
    Cliente,
    Producto,
};

struct SearchInput
{
    SearchKind kind = SearchKind::Producto;
    QString value {};

    friend bool operator==(const SearchInput&, const SearchInput&) = default;
};

// A document needs this many digits to be searched as a customer: shorter ones ("P100") are product
// codes.
inline constexpr int kMinCustomerSearchDigits = 6;

// "#123" and ticket numbers ("T01-55") are invoices, documents customers, anything else products.
SearchInput classifySearchInput(const QString& text);

// "Frecuente", "Corporativo" or "Nuevo" after the stored customer type.
QString customerTypeLabel(const QString& customerType);

inline const QString MSG_CLIENTE_REACTIVADO = QStringLiteral("Este cliente estaba desactivado: se reactivó.");

} // namespace talmir::documents
