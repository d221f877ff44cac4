// The receipt-printer sink as a program: takes raw jobs over TCP (and a pseudo-terminal when asked), says
// what it got, and keeps each job in a file when given a folder.
#include "sim/fiscal_printer/port_program.h"
#include "sim/print_sink/print_sink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdio>

using talmir::sim::PortLink;
using talmir::sim::PrintSink;
using talmir::sim::PrintSinkOptions;
using talmir::sim::StopSignals;

// Standard output is the program's report: a "tcp" line, a "serial" line when there is a
// pseudo-terminal, then one "job" line per job. Failing to start the sink or to create the link
// goes to standard error and ends with 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receipt printer that keeps what it is sent."));
    parser.addHelpOption();
    const QCommandLineOption host(
        QStringLiteral("host"), QStringLiteral("Address to listen on (127.0.0.1)."), QStringLiteral("address"));
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("TCP port (9100; 0 for any free one)."), QStringLiteral("number"));
    const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("Also serve a serial printer."));
    const QCommandLineOption link(QStringLiteral("link"),
        QStringLiteral("Also reach the serial printer through this symlink."), QStringLiteral("path"));
    const QCommandLineOption out(
        QStringLiteral("out"), QStringLiteral("Folder where each job is saved."), QStringLiteral("folder"));
    parser.addOptions({ host, port, pty, link, out });
    parser.process(app);

    PrintSinkOptions options;
    if (parser.isSet(host))
        options.host = parser.value(host);
    options.port = parser.isSet(port) ? quint16(parser.value(port).toUInt()) : quint16(9100);
    // The link leads to the pseudo-terminal, so asking for --link alone turns that on too.
    options.pseudoTerminal = parser.isSet(pty) || parser.isSet(link);

    // The sink's thread must not take the signals that end the program.
    const StopSignals stopSignals;

    std::unique_ptr<PrintSink> sink;
    try {
        sink = std::make_unique<PrintSink>(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const PortLink portLink(sink->portPath(), parser.value(link));
    if (portLink.failed()) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(parser.value(link)));
        return 1;
    }
    // The port is asked of the sink, not taken from the options, where 0 stands for any free one.
    std::printf("tcp %s:%u\n", qPrintable(options.host), unsigned(sink->tcpPort()));
    if (options.pseudoTerminal)
        std::printf("serial %s\n", qPrintable(sink->portPath()));
    // Output to a pipe is held in a buffer, so without this a program that waits for these lines
    // would not see them yet.
    std::fflush(stdout);

    const QString folder = parser.value(out);
    if (!folder.isEmpty())
        QDir().mkpath(folder);

    // Report jobs as they end, until told to stop.
    std::thread reporter;
    std::atomic<bool> stopping = false;
    reporter = std::thread([&] {
        qsizetype seen = 0;
        while (!stopping) {
            // Waits for one job more than those reported. The 200 ms limit brings the loop back to
            // `stopping` when no job comes.
            if (!sink->waitForJobs(seen + 1, std::chrono::milliseconds(200)))
                continue;
            const QList<QByteArray> jobs = sink->jobs();
            // Several jobs may have ended since the last look; each is reported once, in order, as
            // `seen` moves up to the size of the list.
            for (; seen < jobs.size(); ++seen) {
                std::printf("job %lld: %lld bytes\n", static_cast<long long>(seen + 1),
                    static_cast<long long>(jobs[seen].size()));
                if (!folder.isEmpty()) {
                    // The number is padded to four digits, so the first job goes to job-0001.bin.
                    // Numbering starts again with each run, and opening for writing replaces a
                    // file left by an earlier one.
                    QFile file(
                        QDir(folder).filePath(QStringLiteral("job-%1.bin").arg(seen + 1, 4, 10, QLatin1Char('0'))));
                    if (file.open(QIODevice::WriteOnly))
                        file.write(jobs[seen]);
                }
            }
            std::fflush(stdout);
        }
    });

    stopSignals.wait();
    // The reporter uses the sink, the folder and this flag by reference, so it must be joined
    // before they go out of scope; destroying a thread that was not joined would also terminate
    // the program.
    stopping = true;
    reporter.join();
    return 0;
}
