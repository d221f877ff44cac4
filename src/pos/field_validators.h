#pragma once

// Checks of the fields a cashier types for a customer or a prescription. An empty or blank text is
// valid: whether a field is required is decided by the form.

#include <QSet>
#include <QString>

namespace talmir::pos {

struct FieldCheck
{
    bool valid = true;
    QString reason {};

    static FieldCheck ok() { return {}; }
    static FieldCheck fail(const QString& reason) { return { false, reason }; }
    friend bool operator==(const FieldCheck&, const FieldCheck&) = default;
};

inline const QString kEmailExample = QStringLiteral("ana@correo.com");

FieldCheck validatePersonName(const QString& text, const QString& label = QStringLiteral("El nombre"));
FieldCheck validatePersonDocument(const QString& text, const QString& label = QStringLiteral("El médico"));
FieldCheck validateMpps(const QString& text);
FieldCheck validateCode(const QString& text, const QString& label = QStringLiteral("El número"));
FieldCheck validatePhone(const QString& text);
FieldCheck validateEmail(const QString& text);
FieldCheck validateQuantity(double n, double min = 1, double max = 9999);

// Which fields were left at least once: their errors show from then on.
class TouchedFields
{
public:
    void touch(const QString& field) { m_touched.insert(field); }
    void reset() { m_touched.clear(); }
    bool showError(const QString& field, const FieldCheck& check) const
    {
        return m_touched.contains(field) && !check.valid;
    }

private:
    QSet<QString> m_touched;
};

// Five common webmail domains offered to complete an e-mail address.
inline const QStringList kEmailDomains { QStringLiteral("gmail.com"), QStringLiteral("hotmail.com"),
    QStringLiteral("outlook.com"), QStringLiteral("yahoo.com"), QStringLiteral("icloud.com") };

// Whether the completion chips are offered: text typed that does not yet look like "x@y.z".
bool offersEmailCompletion(const QString& text);
// The address with everything after "@" replaced by the domain (or "@domain" appended).
QString completeEmail(const QString& text, const QString& domain);

} // namespace talmir::pos
