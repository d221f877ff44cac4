/*
 * Answers a small part of IPP over HTTP/1.1 on a loopback port that the system picks. The
 * constructor binds the port and starts one thread, in which run() accepts a connection, serve()
 * cuts HTTP requests out of its byte stream, and answer() parses the IPP body and builds the
 * reply. Connections are served one at a time: the next one waits until the current one ends. Jobs
 * and the refusal message are shared with the callers' threads under m_mutex, while m_stopping
 * ends the thread, which looks at it between waits of at most 50 ms.
 */
#include "sim/print_sink/ipp_server.h"

#include <QHash>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace talmir::sim {

namespace {

// IPP operations and status codes used here.
enum : quint16 {
    PrintJob = 0x0002,
    GetPrinterAttributes = 0x000B,
    CupsGetDefault = 0x4001,
    CupsGetPrinters = 0x4002,

    SuccessfulOk = 0x0000,
    NotFound = 0x0406,
    OperationNotSupported = 0x0501,
    NotAcceptingJobs = 0x0506,
};

// Value tags.
enum : char {
    TagInteger = 0x21,
    TagBoolean = 0x22,
    TagEnum = 0x23,
    TagText = 0x41,
    TagName = 0x42,
    TagUri = 0x45,
    TagCharset = 0x47,
    TagLanguage = 0x48,
    TagMimeType = 0x49,
};

// IPP numbers travel high byte first: 0x0406 becomes the bytes 04 06.
QByteArray be16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value);
    return out;
}

QByteArray be32(quint32 value)
{
    return be16(quint16(value >> 16)) + be16(quint16(value));
}

// Reads `size` bytes, high byte first. It stops at the end of the array, so a field that is cut
// short gives the value of the bytes present, and an offset past the end gives 0.
quint32 readBe(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

struct Request
{
    quint16 operation = 0;
    quint32 id = 0;
    QHash<QByteArray, QByteArray> attributes; // first value of each
    QByteArray data;
};

// The fixed part is 8 bytes, with the operation at 2 and the id at 4; attributes start at 8.
// Nothing is returned unless the tag 0x03 that ends the attributes is reached: a length that
// points past the body moves `at` beyond its end, which leaves the loop.
std::optional<Request> parseRequest(const QByteArray& body)
{
    if (body.size() < 9)
        return std::nullopt;
    Request request;
    request.operation = quint16(readBe(body, 2, 2));
    request.id = readBe(body, 4, 4);
    qsizetype at = 8;
    while (at < body.size()) {
        const char tag = body[at++];
        if (tag == 0x03) {
            request.data = body.mid(at);
            return request;
        }
        // Such a tag has no name or value after it, so only its one byte is consumed. The cast
        // matters where char is signed: a tag of 0x80 or more would be negative and pass for a
        // group.
        if (quint8(tag) <= 0x0F)
            continue; // the start of a group
        const quint32 nameLength = readBe(body, at, 2);
        const QByteArray name = body.mid(at + 2, nameLength);
        // For "printer-uri" this steps over 2 + 11 = 13 bytes and lands on the value's length.
        at += 2 + nameLength;
        const quint32 valueLength = readBe(body, at, 2);
        const QByteArray value = body.mid(at + 2, valueLength);
        at += 2 + valueLength;
        // Further values of the same attribute come with an empty name and are skipped; a name
        // that comes again keeps its first value.
        if (!name.isEmpty() && !request.attributes.contains(name))
            request.attributes.insert(name, value);
    }
    return std::nullopt;
}

class Response
{
public:
    // The charset and the language must be the first attributes of an IPP answer, so they are
    // written here, in a group already opened. An add() with no group() before it lands in that
    // same group, as status-message does. The id is the request's own, by which the client pairs
    // the two.
    Response(quint16 status, quint32 id)
    {
        m_bytes = QByteArrayLiteral("\x02\x00") + be16(status) + be32(id) + char(0x01);
        add(TagCharset, "attributes-charset", "utf-8");
        add(TagLanguage, "attributes-natural-language", "en");
    }
    Response& group(char tag)
    {
        m_bytes += tag;
        return *this;
    }
    // Writes the tag, the name's length, the name, the value's length and the value. For job-id 1
    // that is 1 + 2 + 6 + 2 + 4 = 15 bytes. Lengths have 16 bits, so a name or value must stay
    // below 65536 bytes.
    Response& add(char tag, const QByteArray& name, const QByteArray& value)
    {
        m_bytes += tag + be16(quint16(name.size())) + name + be16(quint16(value.size())) + value;
        return *this;
    }
    QByteArray finish() const { return m_bytes + char(0x03); }

private:
    QByteArray m_bytes;
};

// The printer a request names through its printer-uri (".../printers/NAME").
QString printerOf(const Request& request)
{
    const QUrl uri(QString::fromUtf8(request.attributes.value("printer-uri")));
    const QString path = uri.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a printer-uri the path is empty, no slash is found, and the name comes out empty.
    return slash < 0 ? QString() : path.mid(slash + 1);
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
// by the client into an error result; otherwise SIGPIPE could end the whole process.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

IppServer::IppServer(const QStringList& printers)
    : m_printers(printers)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system choose a free one. When the constructor
    // throws, the destructor does not run, so the socket has to be closed on this path.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0) {
        ::close(m_listener);
        throw std::runtime_error("the IPP server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses m_listener and, through address(), m_port.
    m_thread = std::thread([this] { run(); });
}

IppServer::~IppServer()
{
    // The order matters: the flag lets the thread leave its loops, the join waits for that, and
    // only then is the socket it polls closed.
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

QString IppServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QList<IppServer::Job> IppServer::jobs() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs;
}

void IppServer::refuseJobs(const std::optional<QString>& message)
{
    std::lock_guard lock(m_mutex);
    m_refusal = message;
}

void IppServer::run()
{
    while (!m_stopping) {
        pollfd listener { m_listener, POLLIN, 0 };
        // A bounded wait instead of a blocking accept, so that the destructor's join is not held
        // up when no client comes.
        if (::poll(&listener, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        ::close(connection);
    }
}

// HTTP/1.1 requests on one connection, one after another, until the client closes it.
void IppServer::serve(int connection)
{
    // Bytes received but not yet consumed. It lives as long as the connection, because one recv()
    // may bring the end of one request together with the start of the next.
    QByteArray buffer;
    // True once at least one more byte is in the buffer; false when the server is stopping, the
    // client has closed or the read failed. take() and line() pass that on as an empty optional,
    // which ends the connection.
    const auto readMore = [&]() -> bool {
        for (;;) {
            if (m_stopping)
                return false;
            pollfd in { connection, POLLIN, 0 };
            if (::poll(&in, 1, 50) <= 0)
                continue;
            char chunk[8192];
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
            return true;
        }
    };
    const auto take = [&](qsizetype count) -> std::optional<QByteArray> {
        while (buffer.size() < count) {
            if (!readMore())
                return std::nullopt;
        }
        const QByteArray out = buffer.left(count);
        buffer.remove(0, count);
        return out;
    };
    const auto line = [&]() -> std::optional<QByteArray> {
        while (!buffer.contains("\r\n")) {
            if (!readMore())
                return std::nullopt;
        }
        const qsizetype end = buffer.indexOf("\r\n");
        const QByteArray out = buffer.left(end);
        buffer.remove(0, end + 2);
        return out;
    };

    for (;;) {
        const auto requestLine = line();
        if (!requestLine)
            return;
        if (requestLine->isEmpty())
            continue;
        QHash<QByteArray, QByteArray> headers;
        for (;;) {
            const auto header = line();
            if (!header)
                return;
            if (header->isEmpty())
                break;
            const qsizetype colon = header->indexOf(':');
            headers.insert(header->left(colon).trimmed().toLower(), header->mid(colon + 1).trimmed());
        }
        // A client that sends this header may hold its body back until it sees the interim answer,
        // so this must go out before the body is read.
        if (headers.value("expect").toLower() == "100-continue"
            && !sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        QByteArray body;
        if (headers.value("transfer-encoding").toLower() == "chunked") {
            for (;;) {
                const auto size = line();
                if (!size)
                    return;
                bool ok = false;
                // The size is hexadecimal and may be followed by extensions after a semicolon:
                // "1a;x=y" means 26 bytes.
                const qsizetype length = size->split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return;
                if (length == 0) {
                    line(); // the empty line after the last chunk
                    break;
                }
                const auto data = take(length);
                // The line() consumes the line break that follows a chunk's data; left in the
                // buffer, it would be read as the next size.
                if (!data || !line())
                    return;
                body += *data;
            }
        } else {
            // With no Content-Length this takes 0 bytes, and answer() then reports the empty body
            // as an IPP error.
            const auto data = take(headers.value("content-length").toLongLong());
            if (!data)
                return;
            body = *data;
        }
        const QByteArray ipp = answer(body);
        // The HTTP status is 200 even when IPP refuses the request; the outcome is in the IPP
        // status within the body.
        const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
            + QByteArray::number(ipp.size()) + "\r\n\r\n" + ipp;
        if (!sendAll(connection, response) || headers.value("connection").toLower() == "close")
            return;
    }
}

QByteArray IppServer::answer(const QByteArray& body)
{
    const auto request = parseRequest(body);
    if (!request)
        return Response(0x0400, 0).finish();
    const quint32 id = request->id;
    const QByteArray base = "ipp://" + address().toUtf8();

    // Held until the answer is built, so the refusal check and the storing of a job see one state.
    // The mutex is not recursive: nothing below may call jobs() or refuseJobs().
    std::lock_guard lock(m_mutex);
    // Opens a group for each printer, which is how a client tells where one printer's attributes
    // end and the next one's begin.
    const auto printerGroup = [&](Response& response, const QString& name) {
        response.group(0x04)
            .add(TagName, "printer-name", name.toUtf8())
            .add(TagUri, "printer-uri-supported", base + "/printers/" + name.toUtf8())
            .add(TagEnum, "printer-state", be32(3))
            .add(TagEnum, "printer-type", be32(0))
            .add(TagBoolean, "printer-is-accepting-jobs", QByteArray(1, '\x01'))
            .add(TagText, "printer-info", name.toUtf8())
            .add(TagText, "printer-make-and-model", "ESC/POS");
    };
    switch (request->operation) {
    case CupsGetPrinters: {
        Response response(SuccessfulOk, id);
        for (const QString& name : std::as_const(m_printers))
            printerGroup(response, name);
        return response.finish();
    }
    case GetPrinterAttributes: {
        const QString printer = printerOf(*request);
        if (!m_printers.contains(printer))
            return Response(NotFound, id).finish();
        Response response(SuccessfulOk, id);
        printerGroup(response, printer);
        return response.finish();
    }
    case PrintJob: {
        const QString printer = printerOf(*request);
        if (!m_printers.contains(printer))
            return Response(NotFound, id).finish();
        // Checked before a number is taken, so a refused job is not kept and leaves no gap in the
        // job ids.
        if (m_refusal)
            return Response(NotAcceptingJobs, id).add(TagText, "status-message", m_refusal->toUtf8()).finish();
        const int job = m_nextJob++;
        m_jobs.append({ printer, QString::fromUtf8(request->attributes.value("document-format")), request->data });
        return Response(SuccessfulOk, id)
            .group(0x02)
            .add(TagInteger, "job-id", be32(quint32(job)))
            .add(TagUri, "job-uri", base + "/jobs/" + QByteArray::number(job))
            .add(TagEnum, "job-state", be32(9))
            .finish();
    }
    case CupsGetDefault:
        return Response(NotFound, id).finish();
    default:
        return Response(OperationNotSupported, id).finish();
    }
}

} // namespace talmir::sim
