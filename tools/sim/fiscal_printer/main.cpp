// The fiscal printer simulator as a program: serves a pseudo-terminal, prints its path and answers as a
// printer until it is interrupted.
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sim/fiscal_printer/port_program.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::FiscalPrinterState;
using talmir::sim::PortLink;
using talmir::sim::StopSignals;

// Sets up the printer's state from the options, starts the simulator, announces its port and then
// waits for a stop signal while a second thread reports the papers.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated fiscal printer on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption serial(
        QStringLiteral("serial"), QStringLiteral("Machine serial."), QStringLiteral("text"));
    const QCommandLineOption rif(QStringLiteral("rif"), QStringLiteral("Fiscal ID (RIF)."), QStringLiteral("text"));
    const QCommandLineOption lastInvoice(
        QStringLiteral("last-invoice"), QStringLiteral("Last invoice number."), QStringLiteral("number"));
    const QCommandLineOption lastZ(
        QStringLiteral("last-z"), QStringLiteral("Number of the last Z."), QStringLiteral("number"));
    const QCommandLineOption link(
        QStringLiteral("link"), QStringLiteral("Also reach the port through this symlink."), QStringLiteral("path"));
    const QCommandLineOption igtf(
        QStringLiteral("igtf"), QStringLiteral("Programmed to close its documents with IGTF (flag 50)."));
    parser.addOptions({ serial, rif, lastInvoice, lastZ, link, igtf });
    parser.process(app);

    FiscalPrinterState state;
    if (parser.isSet(serial))
        state.serial = parser.value(serial);
    if (parser.isSet(rif))
        state.rif = parser.value(rif);
    // An option left out has an empty value, which converts to 0, the same as the default; text
    // that is not a number also gives 0.
    state.lastInvoice = parser.value(lastInvoice).toULongLong();
    state.zCounter = parser.value(lastZ).toULongLong();
    if (parser.isSet(igtf))
        state.flags.insert(50, 1);

    // The simulator's thread must not take the signals that end the program.
    const StopSignals stopSignals;

    FiscalPrinterSimulator printer(state);
    // Needs the path of the running printer, so it comes after it. Being destroyed in reverse
    // order, the link also disappears before the port it points to.
    const PortLink portLink(printer.portPath(), parser.value(link));
    if (portLink.failed()) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(parser.value(link)));
        return 1;
    }
    std::printf("%s\n", qPrintable(printer.portPath()));
    // Output to a pipe is held back in a buffer, so without the flush a program that started this
    // one could wait indefinitely for the path.
    std::fflush(stdout);

    // Each paper that comes out, with the commands that made it, so a demo can see what was printed.
    std::atomic<bool> stopping = false;
    // Polls the printed list five times a second at most; `seen` counts the papers already
    // reported, so a pass prints just the new ones.
    std::thread reporter([&] {
        qsizetype seen = 0;
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const QList<talmir::sim::PrintedPaper> printed = printer.state().printed;
            for (; seen < printed.size(); ++seen) {
                const auto& paper = printed[seen];
                std::printf("printed %s %llu\n", qPrintable(paper.what), static_cast<unsigned long long>(paper.number));
                for (const QByteArray& command : paper.commands)
                    std::printf("  %s\n", command.constData());
            }
            std::fflush(stdout);
        }
    });
    stopSignals.wait();
    // The thread uses `printer` and `stopping` by reference, so it has to be joined before they
    // are destroyed. It may take about 200 ms to notice the flag, and a pass that was asleep still
    // reports its papers before ending.
    stopping = true;
    reporter.join();
    return 0;
}
