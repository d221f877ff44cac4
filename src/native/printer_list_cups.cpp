/*
 * Lists print queues and sends raw jobs through CUPS, on systems other than Windows. Each call
 * makes its own CupsConnection, which opens a link to the given server or falls back to the CUPS
 * default, so the spooler keeps just the server text between calls. Failures are taken from the
 * last-error state of CUPS, which a later request can overwrite, so they are read before another
 * one starts and leave as SpoolerError.
 */
#include "native/printer_list.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QUrl>

#include <cups/cups.h>

namespace talmir::native {

namespace {

QString lastCupsError()
{
    const char* text = cupsLastErrorString();
    // Without a text from CUPS the numeric status is shown, so the message is not empty.
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("error de CUPS %1").arg(int(cupsLastError()));
}

// A connection to the chosen server, closed with the object; the default connection is CUPS's own.
class CupsConnection
{
public:
    explicit CupsConnection(const std::optional<QString>& server)
    {
        if (!server)
            return;
        // "caja:8631" gives host "caja" and port 8631; a text without a colon is all host and
        // takes the CUPS default port.
        const qsizetype colon = server->lastIndexOf(QLatin1Char(':'));
        const QByteArray host = (colon < 0 ? *server : server->left(colon)).toUtf8();
        const int port = colon < 0 ? ippPort() : server->mid(colon + 1).toInt();
        int cancel = 0;
        // AF_UNSPEC allows both IPv4 and IPv6, and the attempt is given up after 5000 ms.
        m_http
            = httpConnect2(host.constData(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, &cancel);
        if (!m_http)
            throw SpoolerError(QStringLiteral("no se pudo conectar con CUPS en %1").arg(*server));
    }
    ~CupsConnection()
    {
        if (m_http)
            httpClose(m_http);
    }
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    http_t* http() const { return m_http ? m_http : CUPS_HTTP_DEFAULT; }

private:
    // Stays null when no server was given; http() then answers with the default connection, and
    // the destructor has nothing to close.
    http_t* m_http = nullptr;
};

class CupsSpooler final : public PrinterSpooler
{
public:
    explicit CupsSpooler(std::optional<QString> server)
        : m_server(std::move(server))
    { }

    QStringList printers() override
    {
        const CupsConnection connection(m_server);
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(connection.http(), &dests);
        const ipp_status_t status = cupsLastError();
        QStringList names;
        for (int i = 0; i < count; ++i) {
            // Instances are sets of options over the same queue; raw jobs have no use for them.
            if (!dests[i].instance)
                names << QString::fromUtf8(dests[i].name);
        }
        cupsFreeDests(count, dests);
        // No queues with a good status is a valid empty list. Only an empty list with an error
        // status throws; names that did arrive are returned whatever the status.
        if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE)
            throw SpoolerError(lastCupsError());
        return names;
    }

    // One Print-Job request whose document format is raw: CUPS passes the bytes to the printer untouched.
    void printRaw(const QString& printer, QByteArrayView data) override
    {
        const CupsConnection connection(m_server);
        const QByteArray name = printer.toUtf8();
        char uri[HTTP_MAX_URI];
        // The queue name is percent-encoded here and in the resource path below, so "Caja 1"
        // becomes "/printers/Caja%201" in both.
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
            name.constData());
        const QByteArray resource = "/printers/" + QUrl::toPercentEncoding(printer);

        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "talmir-pos");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
        // The length covers the IPP header and the document that follows it: a 200-byte header
        // with 1000 bytes of data announces 1200.
        http_status_t status = cupsSendRequest(connection.http(), request, resource.constData(),
            ippLength(request) + size_t(data.size())); // the whole body
        if (status == HTTP_STATUS_CONTINUE && !data.isEmpty())
            status = cupsWriteRequestData(connection.http(), data.data(), size_t(data.size()));
        // The response is read only if the request and its data went through, since reading it
        // ends the exchange.
        ipp_t* response
            = status == HTTP_STATUS_CONTINUE ? cupsGetResponse(connection.http(), resource.constData()) : nullptr;
        // cupsSendRequest leaves the request with its caller, unlike cupsDoRequest, so it is freed
        // here on success and failure alike; ippDelete accepts the null response of a failed send.
        ippDelete(request);
        ippDelete(response);
        // A job can fail in transit, seen in the HTTP status, or be refused by the server, seen in
        // an IPP status above the successful ones.
        if (status != HTTP_STATUS_CONTINUE || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
            throw SpoolerError(lastCupsError());
    }

private:
    std::optional<QString> m_server;
};

} // namespace

std::unique_ptr<PrinterSpooler> cupsSpooler(const std::optional<QString>& server)
{
    return std::make_unique<CupsSpooler>(server);
}

std::unique_ptr<PrinterSpooler> systemSpooler()
{
    return cupsSpooler();
}

} // namespace talmir::native

#endif
