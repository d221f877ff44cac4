#pragma once

#include <QString>

#include <optional>

namespace talmir::native {

// Checks of outside values at the native boundary, so that no argument changes which device, file or
// program a command touches, nor what the companion program is told to do. Handlers call them before
// any work and answer the text of their command when a check fails.

// A serial port the till may open: "COM" and 1 to 3 digits (any letter case), "/dev/tty" and letters or
// digits, or a pseudo-terminal "/dev/pts/<n>"; off Windows also an absolute link that leads to one of those.
// Nothing else: no other path, no blank, no option-like text.
bool isValidPortName(const QString& port);

// The port names a repair may write into the card-terminal agent's configuration: the text trimmed, then
// ASCII only, "COM" and 1 to 3 digits (any letter case) or "/dev/tty" and one or more letters or digits.
bool isAgentRepairPortName(const QString& port);

// Raw printing: the three modes, exactly.
bool isRawPrintMode(const QString& mode);

// A network printer: a host name or IPv4 address, or a bracketed IPv6 address, optionally followed by
// ":" and a port 1..65535. No blanks, paths, user names or schemes.
bool isValidNetworkTarget(const QString& target);

// A spooler printer name: 1 to 256 characters without control characters. (The printer itself must
// then be found among the listed ones, exactly.)
bool isValidPrinterName(const QString& name);

// The text to answer when `target` does not suit `mode`; nullopt when it does. An unknown mode is left
// to the command's own text ("Modo de salida desconocido: {}").
std::optional<QString> rawPrintTargetProblem(const QString& mode, const QString& target);

// A printer command handed to the companion program (on its command line or in its commands file): at
// most 512 characters, no control characters, and not beginning with "-", so it is never read as one of
// the program's own options. The empty text is allowed (a bare "--cmd").
bool isValidFiscalCommand(const QString& command);

// The card-terminal agent's executable: a file name "e-sitef.exe" (or, off Windows, "e-sitef"; any letter
// case), on an absolute path to an existing regular file that is not a link.
bool isAgentExecutablePath(const QString& path);

// "«{}» no es un puerto serie.", the port as received.
QString notASerialPortText(const QString& port);

// "«{}» no es un comando de la impresora fiscal.", the command's start on one line.
QString notAFiscalCommandText(const QString& command);

} // namespace talmir::native
