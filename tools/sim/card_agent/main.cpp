// The card-terminal agent simulator as a program named e-sitef, like the agent it stands for: for the
// demo, and for the tests that find, stop and restart the agent's process.

#include "sim/card_agent/card_agent_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace talmir::sim;

namespace {

// Flushed at once because output to a pipe is held in a buffer, and a process waiting for the
// listening line would not see it while the event loop runs.
void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("e-sitef"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated SiTef card-terminal agent on 127.0.0.1. Without --port it listens on TALMIR_CARD_AGENT_PORT, "
        "else on 5000: an agent started again with no arguments keeps its test's port."));
    parser.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."), QStringLiteral("port"));
    const QCommandLineOption networks(QStringLiteral("afiliado"),
        QStringLiteral("Acquirer networks the terminal belongs to (platco, consorcio); repeat for both."),
        QStringLiteral("red"));
    const QCommandLineOption credit(QStringLiteral("tarjeta-credito"),
        QStringLiteral("The customer's card is a credit card, whatever the till asks for."));
    const QCommandLineOption debit(QStringLiteral("tarjeta-debito"),
        QStringLiteral("The customer's card is a debit card, whatever the till asks for."));
    parser.addOptions({ port, networks, credit, debit });
    // Ends the program by itself on --help or an unknown option, before anything listens.
    parser.process(app);

    CardAgentState::Settings settings;
    // The networks given replace the default set, so platco has to be named again to keep it.
    if (parser.isSet(networks))
        settings.affiliated = QSet<QString>(parser.values(networks).cbegin(), parser.values(networks).cend());
    // Credit wins if both options are given; with neither, the type stays unset and each charge
    // follows the till's request.
    if (parser.isSet(credit))
        settings.cardIsCredit = true;
    else if (parser.isSet(debit))
        settings.cardIsCredit = false;

    QString portText = parser.value(port);
    if (portText.isEmpty())
        portText = qEnvironmentVariable("TALMIR_CARD_AGENT_PORT", QStringLiteral("5000"));
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    // Checked before the cast to quint16, which would turn 65536 into 0 and so into any free port.
    // Exit code 2 means a bad port, 1 a port that could not be opened.
    if (!ok || number > 65535) {
        print(QStringLiteral("Puerto inválido: %1").arg(portText));
        return 2;
    }

    CardAgentSimulator simulator(settings);
    if (!simulator.listen(quint16(number))) {
        print(QStringLiteral("No se pudo escuchar en 127.0.0.1:%1").arg(number));
        return 1;
    }
    simulator.http().setLogging(true);

    // Asks the simulator for the port, because a requested 0 leaves the choice to the system.
    print(QStringLiteral("e-sitef escuchando en 127.0.0.1:%1").arg(simulator.port()));
    return app.exec();
}
