// hka-sidecar: the companion fiscal program. The till starts it for the printer's document work
// (invoices, notes, programming, X and Z printing, one raw command) and reads the one JSON line it prints.
#include "hka-sidecar/sidecar_modes.h"
#include "hka-sidecar/sidecar_options.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace talmir::sidecar;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto parsed = parseOptions(app.arguments().mid(1));

    Reply reply;
    if (const auto* reason = std::get_if<QString>(&parsed)) {
        reply = badArguments(*reason);
    } else {
        const SidecarOptions& options = std::get<SidecarOptions>(parsed);
        switch (options.mode) {
        case Mode::Emit:
            reply = emitDocument(options);
            break;
        case Mode::Config:
            reply = configure(options);
            break;
        case Mode::PrintX:
        case Mode::CloseZ:
            reply = printReport(options);
            break;
        case Mode::Run:
            reply = runCommand(options);
            break;
        }
    }

    const QByteArray line = reply.json.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    if (!reply.ok) {
        const QString message = QJsonDocument::fromJson(line).object().value(QLatin1String("message")).toString();
        std::fprintf(stderr, "hka-sidecar: %s\n", message.toUtf8().constData());
    }
    return std::holds_alternative<QString>(parsed) ? 2 : (reply.ok ? 0 : 1);
}
