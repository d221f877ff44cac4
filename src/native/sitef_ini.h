#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The pinpad section of the card-terminal agent's `CliSitef.ini`: reading the port it names and writing a
// new one. Lines split at LF (a CR before it belongs to the line end); a line is judged by its text trimmed
// of Unicode white space; bytes that are not UTF-8 count as U+FFFD when judged and are copied unchanged.
namespace talmir::native {

// The value of the first `Porta` entry of the pinpad section, trimmed (possibly ""); none when the section
// holds no such entry.
std::optional<QString> pinpadPortOf(const QByteArray& content);

// The file with the section's first `Porta` entry replaced by "Porta=<port>", or the entry (and the section
// when there is none) added. Every other line keeps its bytes.
QByteArray withPinpadPort(const QByteArray& content, const QString& port);

// The port text trimmed when it is a serial port name a repair accepts ("COM" and 1 to 3 digits in any case,
// or "/dev/tty" and letters or digits); none otherwise.
std::optional<QString> acceptedPortName(const QString& port);

// Whether a file name is "CliSitef.ini", ASCII case ignored.
bool isCliSitefIniName(const QString& fileName);

} // namespace talmir::native
