#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <optional>
#include <span>

namespace talmir::native {

// The failure of a command: its text is the rejection the caller receives, unchanged.
class CommandError : public std::exception
{
public:
    explicit CommandError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    { }

    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// How one named argument of a command is typed in its JSON object.
enum class ArgType {
    Text, // a string; required
    OptionalText, // a string; a missing key or null gives no value
    TextList, // an array of strings; required
    ByteList, // an array of integers 0..255; required
};

struct ArgDecl
{
    const char* key;
    ArgType type;
};

// The decoded arguments of one call, read by key. Reading a key the command does not declare, or with
// another type than declared, is a programming error (asserted).
class CommandArgs
{
public:
    QString text(const QString& key) const;
    std::optional<QString> optionalText(const QString& key) const;
    QStringList textList(const QString& key) const;
    QByteArray bytes(const QString& key) const;

private:
    friend CommandArgs decodeArguments(const QString&, std::span<const ArgDecl>, const QJsonObject&);
    QHash<QString, QVariant> m_values; // a null QVariant for an absent optional text
};

// Decodes the arguments in the order declared; keys not declared are ignored. Throws CommandError
// with "command {} missing required key {}" for a missing required key and with
// "invalid args `{}` for command `{}`: {}" (key, command, what was wrong) for a value of the wrong type.
CommandArgs decodeArguments(const QString& command, std::span<const ArgDecl> decls, const QJsonObject& arguments);

} // namespace talmir::native
