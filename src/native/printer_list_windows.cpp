/*
 * Lists printers and sends raw jobs through the Windows spooler. Each job opens its own
 * PrinterHandle, whose destructor closes it even when a later step throws. Error codes are read
 * straight after the failing call, before cleanup can replace them, and leave as SpoolerError with
 * the system's text.
 */
#include "native/printer_list.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <vector>
#include <windows.h>
#include <winspool.h>

#ifdef _MSC_VER
#pragma comment(lib, "winspool.lib")
#endif

namespace talmir::native {

namespace {

QString systemErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in the pointer, hence
    // the cast and the LocalFree below. Trimming drops the line break that ends system messages; a
    // code without a text, say 5, gives "error del sistema 5".
    const DWORD length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QStringLiteral("error del sistema %1").arg(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}

class PrinterHandle
{
public:
    explicit PrinterHandle(const QString& name)
    {
        std::wstring wide = name.toStdWString();
        // A throw from the constructor skips the destructor, so ClosePrinter gets only handles
        // that were opened.
        if (!OpenPrinterW(wide.data(), &m_handle, nullptr))
            throw SpoolerError(systemErrorText(GetLastError()));
    }
    ~PrinterHandle() { ClosePrinter(m_handle); }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

class WindowsSpooler final : public PrinterSpooler
{
public:
    QStringList printers() override
    {
        const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD needed = 0;
        DWORD returned = 0;
        // The first call has no buffer and just measures: failing with ERROR_INSUFFICIENT_BUFFER
        // is the expected result and sets the size needed. If the list grows before the second
        // call, that call can fail and its error is thrown without another try.
        if (!EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned)
            && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            throw SpoolerError(systemErrorText(GetLastError()));
        if (needed == 0)
            return {};
        std::vector<BYTE> buffer(needed);
        if (!EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &returned))
            throw SpoolerError(systemErrorText(GetLastError()));
        // The level 4 asked for above fixes this record type. The names it points to lie in the
        // same buffer, so they are copied into the list before the buffer goes.
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        QStringList names;
        for (DWORD i = 0; i < returned; ++i)
            names << QString::fromWCharArray(info[i].pPrinterName);
        return names;
    }

    void printRaw(const QString& printer, QByteArrayView data) override
    {
        const PrinterHandle handle(printer);
        wchar_t documentName[] = L"talmir-pos";
        wchar_t dataType[] = L"RAW";
        // Zeroing leaves the output file null, which sends the job to the printer and not to a
        // file.
        DOC_INFO_1W document {};
        document.pDocName = documentName;
        document.pDatatype = dataType;
        if (StartDocPrinterW(handle.get(), 1, reinterpret_cast<LPBYTE>(&document)) == 0)
            throw SpoolerError(systemErrorText(GetLastError()));
        StartPagePrinter(handle.get());
        DWORD written = 0;
        // An empty job skips the write and counts as sent; otherwise accepting fewer bytes than
        // given is a failure too.
        const bool sent = data.isEmpty()
            || (WritePrinter(handle.get(), const_cast<char*>(data.data()), DWORD(data.size()), &written)
                && written == DWORD(data.size()));
        // Kept before the page and document are ended, as those calls may change it. A short write
        // can leave it at 0, and then the message below says that only part was taken.
        const DWORD error = sent ? 0 : GetLastError();
        EndPagePrinter(handle.get());
        EndDocPrinter(handle.get());
        if (!sent)
            throw SpoolerError(
                error ? systemErrorText(error) : QStringLiteral("la cola aceptó solo parte del trabajo"));
    }
};

} // namespace

std::unique_ptr<PrinterSpooler> systemSpooler()
{
    return std::make_unique<WindowsSpooler>();
}

} // namespace talmir::native

#endif
