#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// The system's print spooler, as far as receipts need it: the names of its printers and raw jobs.
// CUPS stands for it on Linux and the Windows spooler on Windows, behind the same interface.
namespace talmir::native {

// A failure of the spooler; its text is the spooler's own and goes into the command's message.
class SpoolerError : public std::runtime_error
{
public:
    explicit SpoolerError(const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_detail(detail)
    { }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

class PrinterSpooler
{
public:
    virtual ~PrinterSpooler() = default;

    // The printers known to the user (local printers and connections), in the spooler's order.
    // Throws SpoolerError when the spooler cannot be asked.
    virtual QStringList printers() = 0;

    // One job of data type RAW, so the bytes reach the printer unaltered. Throws SpoolerError.
    virtual void printRaw(const QString& printer, QByteArrayView data) = 0;
};

// The spooler of this system.
std::unique_ptr<PrinterSpooler> systemSpooler();

#ifndef Q_OS_WIN
// Asks a CUPS server: the user's default one, or `server` ("host:port") when given.
std::unique_ptr<PrinterSpooler> cupsSpooler(const std::optional<QString>& server = std::nullopt);
#endif

// `list_printers`: the spooler's printer names; empty when it cannot be asked. Never fails.
QStringList listPrinters(PrinterSpooler& spooler);

} // namespace talmir::native
