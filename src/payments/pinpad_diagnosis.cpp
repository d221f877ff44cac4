/*
 * Compares the serial port where the pinpad is plugged in with the one the SiTef agent is
 * configured for, and can rewrite that configuration. readPinpadSituation runs the two listing
 * commands and parses their JSON, diagnosePinpadPort turns the pair into a worded result, and
 * fixPinpadPort acts on the same diagnosis that detectPinpadPort only reports. Unreadable or
 * refused listings leave as PinpadSituationError, while a failed repair comes back as a result
 * that is not approved.
 */
#include "payments/pinpad_diagnosis.h"

#include "data/settings_repository.h"
#include "native/dispatcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace talmir::payments {

namespace {

const QString kPortsCommand = QStringLiteral("pinpad_puertos");
const QString kAgentCommand = QStringLiteral("sitef_agente");
const QString kRepairCommand = QStringLiteral("sitef_corregir_puerto");

// An empty text counts the same as a missing one, so a blank path from the agent is treated as not
// found.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Valid JSON that is not an object, such as a bare array, is refused like broken text. `what`
// names the thing being read inside the message.
QJsonObject objectOf(const QString& json, const QString& what)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw PinpadSituationError(QStringLiteral("No se pudo leer %1: la respuesta no es válida.").arg(what));
    return document.object();
}

// A text member, or none for null; anything else is a malformed answer.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key, const QString& what)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as Undefined, which isNull() does not match, so both are tested.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throw PinpadSituationError(QStringLiteral("No se pudo leer %1: la respuesta no es válida.").arg(what));
    return value.toString();
}

// Lists what was found on both sides. Every diagnosis carries this text as its voucher, whatever
// its outcome, and fixPinpadPort puts it ahead of its own addition.
QString diagnosisText(const QList<PinpadPort>& puertos, const SitefAgentInfo& agente)
{
    QStringList lines;
    if (puertos.isEmpty()) {
        lines << QStringLiteral("El equipo no publica ningún puerto serie.");
    } else {
        lines << QStringLiteral("Puertos del equipo:");
        for (const PinpadPort& port : puertos)
            lines << QStringLiteral("  ") + pinpadPortLabel(port);
    }
    if (hasText(agente.ini)) {
        // The empty string joins as a blank line between the ports and the agent's part.
        lines << QString() << QStringLiteral("SiTef: ") + *agente.ini
              << QStringLiteral("Busca el pinpad en: ") + agente.puerto.value_or(QStringLiteral("(sin puerto)"));
    }
    return lines.join(QLatin1Char('\n'));
}

// Always fills the voucher, which fixPinpadPort relies on when it dereferences it.
AgentResult resultOf(bool approved, const QString& message, const QString& voucher)
{
    AgentResult result;
    result.approved = approved;
    result.outcome = approved ? agent_outcome::approved : agent_outcome::terminalError;
    result.message = message;
    result.voucher = voucher;
    result.raw = QJsonValue(QJsonValue::Null);
    return result;
}

// A refused command becomes an exception carrying the reply's own text, or the command's name when
// that text is empty.
QString textOf(const native::CommandReply& reply, const QString& command)
{
    if (!reply.ok)
        throw PinpadSituationError(reply.text().isEmpty() ? QStringLiteral("Falló %1.").arg(command) : reply.text());
    return reply.text();
}

} // namespace

// Empty maker and product are left out along with the dash: COM3 with only the product "USB
// Serial" gives "COM3 — USB Serial", and with neither just "COM3".
QString pinpadPortLabel(const PinpadPort& port)
{
    QString label = port.puerto;
    QStringList named;
    for (const QString& part : { port.fabricante, port.producto }) {
        if (!part.isEmpty())
            named << part;
    }
    if (!named.isEmpty())
        label += QStringLiteral(" \u2014 ") + named.join(QLatin1Char(' '));
    if (port.pinpad)
        label += QStringLiteral("  \u2190 pinpad");
    return label;
}

// The cases run from the least known to the most: no pinpad, several, no agent, matching ports,
// different ports. `pinpad` is set only when exactly one port is marked and `coincide` only when
// the ports match; fixPinpadPort decides by these two and not by the message.
PinpadDiagnosis diagnosePinpadPort(const QList<PinpadPort>& puertos, const SitefAgentInfo& agente)
{
    const QString text = diagnosisText(puertos, agente);
    QList<PinpadPort> marked;
    for (const PinpadPort& port : puertos) {
        if (port.pinpad)
            marked << port;
    }

    PinpadDiagnosis diagnosis;
    if (marked.isEmpty()) {
        diagnosis.resultado = resultOf(false,
            QStringLiteral("No se ve ningún pinpad conectado. Revise el cable USB y que el driver del pinpad esté "
                           "instalado."),
            text);
        return diagnosis;
    }
    if (marked.size() > 1) {
        diagnosis.resultado = resultOf(false,
            QStringLiteral("Hay %1 pinpads conectados: deje sólo el de esta caja y vuelva a detectar.")
                .arg(marked.size()),
            text);
        return diagnosis;
    }

    const PinpadPort& pinpad = marked.first();
    // Set before the agent is looked at, so the results below still say which port holds the
    // pinpad.
    diagnosis.pinpad = pinpad;
    if (!hasText(agente.ini)) {
        diagnosis.resultado = resultOf(false,
            QStringLiteral("El pinpad está en %1, pero no se encuentra el programa de SiTef: ábralo una vez y vuelva a "
                           "detectar.")
                .arg(pinpad.puerto),
            text);
        return diagnosis;
    }
    // The configured port is trimmed and case is ignored on both sides, so " com4 " in the
    // configuration matches "COM4". A missing port becomes an empty text here.
    if (agente.puerto.value_or(QString()).trimmed().toUpper() == pinpad.puerto.toUpper()) {
        diagnosis.coincide = true;
        QString message = QStringLiteral("El pinpad está en %1 y SiTef lo busca ahí.").arg(pinpad.puerto);
        if (!agente.corriendo)
            message += QStringLiteral(" El programa de SiTef está cerrado: ábralo para cobrar.");
        // Matching ports are approved only while the agent runs; when it is closed `coincide`
        // stays true, so no repair is tried for what only needs the program opened.
        diagnosis.resultado = resultOf(agente.corriendo, message, text);
        return diagnosis;
    }
    diagnosis.resultado = resultOf(false,
        QStringLiteral("El pinpad está en %1, pero SiTef lo busca en %2. Use «Corregir el puerto del pinpad».")
            .arg(pinpad.puerto, agente.puerto.value_or(QStringLiteral("ningún puerto"))),
        text);
    return diagnosis;
}

QList<PinpadPort> parsePinpadPorts(const QString& json)
{
    const QString what = QStringLiteral("la lista de puertos del equipo");
    const QJsonValue list = objectOf(json, what).value(QLatin1String("puertos"));
    if (!list.isArray())
        throw PinpadSituationError(QStringLiteral("No se pudo leer %1: la respuesta no es válida.").arg(what));
    QList<PinpadPort> ports;
    for (const QJsonValue& item : list.toArray()) {
        // An entry that is not an object converts to an empty one, has no name and is refused
        // below. One bad entry rejects the whole list rather than hiding a port.
        const QJsonObject object = item.toObject();
        const std::optional<QString> name = optionalText(object, QStringLiteral("puerto"), what);
        if (!item.isObject() || !name)
            throw PinpadSituationError(QStringLiteral("No se pudo leer %1: la respuesta no es válida.").arg(what));
        PinpadPort port;
        port.puerto = *name;
        // A missing or non-boolean flag reads as false, unlike the texts, where a wrong type
        // throws.
        port.usb = object.value(QLatin1String("usb")).toBool();
        port.fabricante = optionalText(object, QStringLiteral("fabricante"), what).value_or(QString());
        port.producto = optionalText(object, QStringLiteral("producto"), what).value_or(QString());
        port.pinpad = object.value(QLatin1String("pinpad")).toBool();
        ports << port;
    }
    return ports;
}

SitefAgentInfo parseSitefAgentInfo(const QString& json)
{
    const QString what = QStringLiteral("dónde está el programa de SiTef");
    const QJsonObject object = objectOf(json, what);
    SitefAgentInfo info;
    info.corriendo = object.value(QLatin1String("corriendo")).toBool();
    // These three may be absent without an error; diagnosePinpadPort and fixPinpadPort check for
    // them before using them.
    info.ejecutable = optionalText(object, QStringLiteral("ejecutable"), what);
    info.ini = optionalText(object, QStringLiteral("ini"), what);
    info.puerto = optionalText(object, QStringLiteral("puerto"), what);
    return info;
}

PinpadPortService::PinpadPortService(native::Dispatcher& dispatcher, db::Database& db, const Clock& clock)
    : m_dispatcher(dispatcher)
    , m_db(db)
    , m_clock(clock)
{ }

QCoro::Task<PinpadSituation> PinpadPortService::readPinpadSituation()
{
    std::optional<QString> remembered;
    // The remembered path is only a hint for the search, so a failed read sends null and the
    // lookup goes on.
    try {
        remembered = data::getLocalSetting(m_db, data::kSettingSitefAgent);
    } catch (const std::exception&) {
        remembered.reset();
    }

    const QJsonObject noArguments;
    const QJsonObject agentArguments { { QStringLiteral("conocido"),
        remembered ? QJsonValue(*remembered) : QJsonValue(QJsonValue::Null) } };
    // Both listings run at once on the dispatcher's pool.
    auto portsCall = m_dispatcher.call(kPortsCommand, noArguments);
    auto agentCall = m_dispatcher.call(kAgentCommand, agentArguments);
    // Both calls were started above, so awaiting them one after the other does not make the second
    // wait to start.
    const native::CommandReply portsReply = co_await portsCall;
    const native::CommandReply agentReply = co_await agentCall;

    // Both read before anything is remembered: a broken answer changes nothing.
    PinpadSituation situation;
    situation.puertos = parsePinpadPorts(textOf(portsReply, kPortsCommand));
    situation.agente = parseSitefAgentInfo(textOf(agentReply, kAgentCommand));
    const SitefAgentInfo& agent = situation.agente;
    // Written only when a running agent reports a path other than the remembered one; with nothing
    // remembered yet, any path differs and is stored.
    if (agent.corriendo && hasText(agent.ejecutable) && agent.ejecutable != remembered) {
        try {
            data::setLocalSetting(m_db, m_clock, data::kSettingSitefAgent, *agent.ejecutable);
        } catch (const std::exception&) {
            // Only a help for the next lookup while the agent is closed.
        }
    }
    co_return situation;
}

QCoro::Task<AgentResult> PinpadPortService::detectPinpadPort()
{
    const PinpadSituation situation = co_await readPinpadSituation();
    co_return diagnosePinpadPort(situation.puertos, situation.agente).resultado;
}

// Reads the situation afresh instead of trusting an earlier detection, since the cable may have
// moved in between. When there is nothing to repair, or something needed is unknown, the diagnosis
// itself is the answer.
QCoro::Task<AgentResult> PinpadPortService::fixPinpadPort()
{
    const PinpadSituation situation = co_await readPinpadSituation();
    const PinpadDiagnosis diagnosis = diagnosePinpadPort(situation.puertos, situation.agente);
    const SitefAgentInfo& agent = situation.agente;
    // The repair command needs both the executable and the .ini path, and diagnosePinpadPort
    // checks only the .ini.
    if (diagnosis.coincide || !diagnosis.pinpad || !hasText(agent.ini) || !hasText(agent.ejecutable))
        co_return diagnosis.resultado;

    const QString port = diagnosis.pinpad->puerto;
    const QJsonObject arguments { { QStringLiteral("ejecutable"), *agent.ejecutable },
        { QStringLiteral("ini"), *agent.ini }, { QStringLiteral("puerto"), port } };
    const native::CommandReply reply = co_await m_dispatcher.call(kRepairCommand, arguments);
    const QString before = *diagnosis.resultado.voucher;
    if (!reply.ok)
        co_return resultOf(false, QStringLiteral("No se pudo corregir el puerto: ") + reply.text(), before);
    // Approval rests on the command's reply alone; the ports are not read again. The reply's text,
    // the former .ini, is kept in the voucher after the diagnosis.
    co_return resultOf(true,
        QStringLiteral("Listo: SiTef ahora busca el pinpad en %1. Se reinició el programa de SiTef; espere unos "
                       "segundos y use «Pruebas de comunicación».")
            .arg(port),
        before + QStringLiteral("\n\nCopia del .ini anterior:\n") + reply.text());
}

} // namespace talmir::payments
