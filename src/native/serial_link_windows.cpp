#include "native/serial_link.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QLoggingCategory>
#include <QRegularExpression>

#include <qt_windows.h>

#include <algorithm>

namespace talmir::native {

namespace {

Q_LOGGING_CATEGORY(lcSerial, "talmir.native.serial", QtInfoMsg)

// Bytes read from the driver at once; what the device sends beyond it waits in the driver's own queue.
constexpr DWORD kReadBufferBytes = 4096;

QString systemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("error de Windows %1").arg(error);
    if (text)
        LocalFree(text);
    return result;
}

class Win32SerialLink final : public SerialLink
{
public:
    Win32SerialLink(HANDLE handle)
        : m_handle(handle)
    { }
    ~Win32SerialLink() override { CloseHandle(m_handle); }

    void write(QByteArrayView bytes) override;
    bool flush() override { return FlushFileBuffers(m_handle) != 0; }
    Read readByte(std::chrono::milliseconds timeout) override;
    qsizetype pending() override;

private:
    // Takes in what the driver holds, without waiting; false (with the error kept) when the read failed.
    bool takeIn();

    HANDLE m_handle;
    QByteArray m_buffer; // read from the driver, not yet given out
    DWORD m_error = ERROR_SUCCESS;
};

void Win32SerialLink::write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 16));
        if (!WriteFile(m_handle, bytes.data() + done, chunk, &written, nullptr))
            throw SerialLinkError(systemText(GetLastError()));
        // A write that ends early ran out of time: the device did not take the bytes.
        if (written == 0)
            throw SerialLinkError(systemText(ERROR_TIMEOUT));
        done += written;
    }
}

bool Win32SerialLink::takeIn()
{
    const qsizetype room = qsizetype(kReadBufferBytes) - m_buffer.size();
    if (room <= 0)
        return true;
    const qsizetype held = m_buffer.size();
    m_buffer.resize(held + room);
    DWORD got = 0;
    const bool read = ReadFile(m_handle, m_buffer.data() + held, DWORD(room), &got, nullptr);
    m_buffer.resize(held + (read ? qsizetype(got) : 0));
    if (!read)
        m_error = GetLastError();
    return read;
}

SerialLink::Read Win32SerialLink::readByte(std::chrono::milliseconds timeout)
{
    // Reads never wait in the driver (see openSerialLink): the wait for a first byte is a short sleep
    // between looks, which behaves alike on every Windows and under Wine, whose serial driver does not
    // end a timed read at the first byte.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buffer.isEmpty()) {
        if (!takeIn())
            return { Read::Outcome::Failed, 0, systemText(m_error) };
        if (!m_buffer.isEmpty() || std::chrono::steady_clock::now() >= deadline)
            break;
        Sleep(1);
    }
    if (m_buffer.isEmpty())
        return { Read::Outcome::TimedOut, 0, {} };
    const char byte = m_buffer.front();
    m_buffer.remove(0, 1);
    return { Read::Outcome::Byte, byte, {} };
}

qsizetype Win32SerialLink::pending()
{
    // What the driver already holds, taken in without waiting (not every driver keeps its own count).
    takeIn();
    return m_buffer.size();
}

DWORD millisecondsOf(std::chrono::milliseconds duration)
{
    // MAXDWORD has its own meaning in COMMTIMEOUTS; one below it is still some seven weeks.
    return DWORD(std::clamp<long long>(duration.count(), 1, MAXDWORD - 1));
}

void applySetting(const QString& name, bool applied, const char* what)
{
    if (!applied)
        qCDebug(lcSerial) << "setting skipped on" << name << what << systemText(GetLastError());
}

} // namespace

std::unique_ptr<SerialLink> openSerialLink(
    const QString& name, const SerialLineSettings& settings, std::chrono::milliseconds timeout)
{
    // Only a COM port is opened here: the device namespace holds other things a name must not reach.
    static const QRegularExpression comPort(
        QStringLiteral("^(\\\\\\\\\\.\\\\)?(COM[0-9]{1,3})$"), QRegularExpression::CaseInsensitiveOption);
    const auto match = comPort.match(name);
    if (!match.hasMatch())
        throw SerialLinkError(QStringLiteral("nombre de puerto no válido"));
    const QString path = QStringLiteral("\\\\.\\") + match.captured(2);

    // No sharing: the port is this program's until the link goes.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A COM port another program holds answers "access denied".
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY)
            throw SerialLinkError(busyPortDetail());
        throw SerialLinkError(systemText(error));
    }

    DCB line {};
    line.DCBlength = sizeof line;
    if (GetCommState(handle, &line)) {
        line.BaudRate = DWORD(settings.baudRate);
        line.ByteSize = 8;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fParity = settings.parity == SerialLineSettings::Parity::Even;
        line.Parity = settings.parity == SerialLineSettings::Parity::Even ? EVENPARITY : NOPARITY;
        line.fOutxCtsFlow = FALSE;
        line.fOutxDsrFlow = FALSE;
        line.fDsrSensitivity = FALSE;
        line.fOutX = FALSE;
        line.fInX = FALSE;
        line.fNull = FALSE;
        line.fAbortOnError = FALSE;
        if (settings.modemLinesLow) {
            line.fDtrControl = DTR_CONTROL_DISABLE;
            line.fRtsControl = RTS_CONTROL_DISABLE;
        }
        applySetting(name, SetCommState(handle, &line), "line settings");
    } else {
        applySetting(name, false, "line settings");
    }
    if (settings.modemLinesLow) {
        applySetting(name, EscapeCommFunction(handle, CLRDTR), "DTR");
        applySetting(name, EscapeCommFunction(handle, CLRRTS), "RTS");
    }
    // A read returns at once with what the driver holds; a write may take up to the link's time-out.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = millisecondsOf(timeout);
    if (!SetCommTimeouts(handle, &timeouts)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        throw SerialLinkError(systemText(error));
    }
    // A real port starts empty; drop whatever a device sent while nobody listened.
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    return std::make_unique<Win32SerialLink>(handle);
}

} // namespace talmir::native

#endif
