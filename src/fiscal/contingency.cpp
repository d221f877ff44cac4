#include "fiscal/contingency.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "platform/clock.h"
#include "platform/local_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <QCoroSignal>

#include <cmath>
#include <functional>
#include <limits>

Q_LOGGING_CATEGORY(lcContingency, "talmir.fiscal.contingency")

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

const QList<ContingencyReason> MOTIVOS_DE_CONTINGENCIA {
    { u"no_imprime_rif"_s, u"La máquina no puede imprimir el nombre y el RIF del comprador (art. 11 num. 1)"_s },
    { u"maquina_inoperante"_s, u"La máquina fiscal está inoperante o averiada (art. 11 num. 2)"_s },
    { u"no_emite_notas"_s, u"La máquina no puede emitir notas de débito o crédito (art. 11 num. 3)"_s },
    { u"cuenta_de_terceros"_s, u"Operación por cuenta de terceros (art. 11 num. 4)"_s },
    { u"exportacion"_s, u"Operación de exportación (art. 11 num. 5)"_s },
    { u"fuera_del_establecimiento"_s, u"Venta fuera del establecimiento (art. 11 num. 6)"_s },
    { u"varias_copias"_s, u"La norma o un ente público exige más de una copia (art. 11 num. 7)"_s },
};

namespace {

const QString kFailureDetail = u"Reportada por la caja al cobrar."_s;
const QString kBrokenDetail = u"Marcada averiada al cerrar: la máquina no imprime y el Z de lo que emitió queda "
                              "pendiente por avería."_s;
const QString kRepairedDetail = u"La impresora volvió a emitir en la caja."_s;

// A whole number written as a number or as digits; none for anything else.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 9007199254740991.0)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        const auto text = value.toString().trimmed();
        bool ok = false;
        const auto number = text.toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

std::optional<ContingencyReason> reasonFrom(const QJsonValue& value)
{
    const auto object = value.toObject();
    const auto clave = stringField(object, u"clave"_s).trimmed();
    const auto rotulo = stringField(object, u"rotulo"_s).trimmed();
    if (clave.isEmpty() || rotulo.isEmpty())
        return std::nullopt;
    return ContingencyReason { clave, rotulo };
}

std::optional<PreprintedRange> rangeFrom(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    PreprintedRange range;
    range.series = stringField(object, u"series"_s);
    range.siguiente = stringField(object, u"siguiente"_s);
    range.numberFrom = wholeNumber(object.value(u"numberFrom"_s));
    range.controlFrom = wholeNumber(object.value(u"controlFrom"_s));
    range.controlPrefix = stringField(object, u"controlPrefix"_s);
    return range;
}

// Only digits, and not beyond what a whole number holds.
std::optional<qint64> positiveDigits(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const auto number = text.toLongLong(&ok);
    if (!ok || number <= 0)
        return std::nullopt;
    return number;
}

QString padded(qint64 number)
{
    return QString::number(number).rightJustified(8, u'0');
}

} // namespace

std::optional<FiscalMachineState> FiscalMachineState::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    FiscalMachineState state;
    const auto maquina = object.value(u"maquina"_s).toObject();
    state.status = stringField(maquina, u"status"_s);
    state.failedAt = stringField(maquina, u"failedAt"_s);
    state.registrationNumber = stringField(maquina, u"registrationNumber"_s);
    const auto pending = maquina.value(u"zPendiente"_s).toObject();
    state.zPendienteEstado = stringField(pending, u"estado"_s);
    state.zPendienteFallaEl = stringField(pending, u"fallaEl"_s);
    for (const auto& entry : object.value(u"lotes"_s).toArray()) {
        if (auto range = rangeFrom(entry))
            state.lotes.append(*range);
    }
    for (const auto& entry : object.value(u"causales"_s).toArray()) {
        if (auto reason = reasonFrom(entry))
            state.causales.append(*reason);
    }
    return state;
}

QList<ContingencyReason> FiscalMachineState::reasons() const
{
    return causales.isEmpty() ? MOTIVOS_DE_CONTINGENCIA : causales;
}

std::optional<PreprintedRange> FiscalMachineState::firstRange() const
{
    if (lotes.isEmpty())
        return std::nullopt;
    return lotes.first();
}

PreprintedForm nextPreprintedForm(const std::optional<PreprintedRange>& range)
{
    if (!range)
        return {};
    const auto dash = range->siguiente.lastIndexOf(u'-');
    const auto tail = (dash < 0 ? range->siguiente : range->siguiente.mid(dash + 1)).trimmed();
    const auto number = positiveDigits(tail);
    if (!number)
        return { range->series, {}, {} };
    PreprintedForm form { range->series, QString::number(*number), {} };
    // The control follows the form number one for one within the range; without the range's start it is
    // left for the cashier to copy from the paper.
    if (range->numberFrom && range->controlFrom) {
        const qint64 control = *range->controlFrom + (*number - *range->numberFrom);
        if (control > 0)
            form.control = QString::number(control);
    }
    return form;
}

QString formatContingencyNumber(const QString& series, qint64 number)
{
    return series.trimmed().toUpper() + u'-' + padded(number);
}

QString formatControlNumber(const QString& prefix, qint64 control)
{
    return prefix.isEmpty() ? padded(control) : prefix + u'-' + padded(control);
}

QJsonObject contingencyEmittedDocument(const ContingencyFormData& form)
{
    QJsonObject raw {
        { u"series"_s, form.series },
        { u"number"_s, static_cast<double>(form.number) },
        { u"control"_s, static_cast<double>(form.control) },
        { u"reason"_s, form.reason },
        { u"machineRegistration"_s,
            form.machineRegistration ? QJsonValue(*form.machineRegistration) : QJsonValue(QJsonValue::Null) },
    };
    return QJsonObject {
        { u"methodKey"_s, u"contingencia"_s },
        { u"documentType"_s, u"factura_contingencia"_s },
        { u"documentNumber"_s, formatContingencyNumber(form.series, form.number) },
        { u"controlNumber"_s, formatControlNumber(form.controlPrefix, form.control) },
        { u"status"_s, u"emitted"_s },
        { u"emittedAt"_s, form.emittedAt },
        { u"rawResponse"_s, raw },
    };
}

std::optional<PrinterFailureRecord> readPrinterFailure(const LocalStorage& storage)
{
    std::optional<QString> stored;
    try {
        stored = storage.getItem(kPrinterFailureKey);
    } catch (const std::exception& error) {
        qCWarning(lcContingency).noquote() << "no se pudo leer la falla de la impresora:" << error.what();
        return std::nullopt;
    }
    if (!stored)
        return std::nullopt;
    const auto document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const auto object = document.object();
    PrinterFailureRecord record;
    record.fecha = stringField(object, u"fecha"_s);
    if (record.fecha.isEmpty())
        return std::nullopt;
    record.enviada = object.value(u"enviada"_s).toBool(false);
    record.detalle = stringField(object, u"detalle"_s);
    record.autorizadoPor = stringField(object, u"autorizadoPor"_s);
    return record;
}

void storePrinterFailure(LocalStorage& storage, const std::optional<PrinterFailureRecord>& record)
{
    try {
        if (!record) {
            storage.removeItem(kPrinterFailureKey);
            return;
        }
        QJsonObject object { { u"fecha"_s, record->fecha }, { u"enviada"_s, record->enviada } };
        if (!record->detalle.isEmpty())
            object.insert(u"detalle"_s, record->detalle);
        if (!record->autorizadoPor.isEmpty())
            object.insert(u"autorizadoPor"_s, record->autorizadoPor);
        storage.setItem(kPrinterFailureKey, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& error) {
        qCWarning(lcContingency).noquote() << "no se pudo guardar la falla de la impresora:" << error.what();
    }
}

FiscalContingency::FiscalContingency(ContingencyContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{ }

QCoro::Task<std::optional<FiscalMachineState>> FiscalContingency::fetchEstadoMaquinaFiscal()
{
    RequestOptions options;
    options.timeout = m_context.timeout;
    const QString path = endpoints.maquinaFiscal.contingencia;
    try {
        const auto answer = co_await m_context.client.get(path, options);
        co_return FiscalMachineState::fromJson(answer.data);
    } catch (const std::exception& error) {
        qCInfo(lcContingency).noquote() << "sin estado de la máquina fiscal:" << errorMessage(error);
    }
    co_return std::nullopt;
}

QCoro::Task<> FiscalContingency::registerNoteOnPreprintedForm(QString noteId, FormNumbers form)
{
    const auto series = form.series.trimmed().toUpper();
    if (noteId.trimmed().isEmpty())
        throw ChainedError(u"La nota no tiene identificador."_s);
    if (series.isEmpty())
        throw ChainedError(u"Escriba la «Serie» que trae impresa el formato."_s);
    if (form.number <= 0)
        throw ChainedError(u"El «Número» del formato debe ser un entero mayor que cero."_s);
    if (form.control <= 0)
        throw ChainedError(u"El «Número de control» del formato debe ser un entero mayor que cero."_s);
    const QJsonValue body = QJsonObject {
        { u"series"_s, series },
        { u"number"_s, static_cast<double>(form.number) },
        { u"control"_s, static_cast<double>(form.control) },
    };
    const QString path = endpoints.maquinaFiscal.notaEnFormato(noteId);
    co_await m_context.client.post(path, body);
}

QCoro::Task<bool> FiscalContingency::postMachineEvent(
    QString path, QString fecha, QString detalle, QString autorizadoPor)
{
    QJsonObject object { { u"fecha"_s, fecha } };
    if (!detalle.isEmpty())
        object.insert(u"detalle"_s, detalle);
    if (!autorizadoPor.isEmpty())
        object.insert(u"autorizadoPor"_s, autorizadoPor);
    const QJsonValue body = object;
    RequestOptions options;
    options.timeout = m_context.timeout;
    try {
        co_await m_context.client.post(path, body, options);
        co_return true;
    } catch (const std::exception& error) {
        qCInfo(lcContingency).noquote() << "aviso a la máquina fiscal no enviado:" << path << errorMessage(error);
    }
    co_return false;
}

QCoro::Task<bool> FiscalContingency::sendPrinterFailure(PrinterFailureRecord record)
{
    const QString path = endpoints.maquinaFiscal.falla;
    const QString detalle = record.detalle.isEmpty() ? kFailureDetail : record.detalle;
    co_return co_await postMachineEvent(path, record.fecha, detalle, record.autorizadoPor);
}

QCoro::Task<> FiscalContingency::enterLane()
{
    while (m_reporting)
        co_await qCoro(this, &FiscalContingency::laneFreed);
    m_reporting = true;
}

void FiscalContingency::leaveLane()
{
    m_reporting = false;
    emit laneFreed();
}

namespace {

struct LaneExit
{
    std::function<void()> leave;
    ~LaneExit() { leave(); }
};

} // namespace

QCoro::Task<BrokenMark> FiscalContingency::markPrinterBroken(QString authorizingUserId)
{
    co_await enterLane();
    const LaneExit exit { [this] { leaveLane(); } };
    const auto stored = readPrinterFailure(m_context.storage);
    if (stored && stored->enviada)
        co_return BrokenMark { true, stored->fecha };
    PrinterFailureRecord record;
    record.autorizadoPor = authorizingUserId;
    record.detalle = kBrokenDetail;
    record.fecha = stored ? stored->fecha : Clock::isoText(m_context.clock.now());
    record.enviada = co_await sendPrinterFailure(record);
    storePrinterFailure(m_context.storage, record);
    co_return BrokenMark { record.enviada, record.fecha };
}

QCoro::Task<> FiscalContingency::reportContingencyUse(QString failureTime)
{
    co_await enterLane();
    const LaneExit exit { [this] { leaveLane(); } };
    auto record = readPrinterFailure(m_context.storage);
    if (!record) {
        record = PrinterFailureRecord {};
        record->fecha = failureTime.isEmpty() ? Clock::isoText(m_context.clock.now()) : failureTime;
    }
    if (!record->enviada)
        record->enviada = co_await sendPrinterFailure(*record);
    storePrinterFailure(m_context.storage, record);
}

QCoro::Task<> FiscalContingency::reportPrinterRepaired()
{
    co_await enterLane();
    const LaneExit exit { [this] { leaveLane(); } };
    auto record = readPrinterFailure(m_context.storage);
    if (!record)
        co_return;
    if (!record->enviada) {
        if (!co_await sendPrinterFailure(*record))
            co_return;
        record->enviada = true;
    }
    const QString path = endpoints.maquinaFiscal.reparada;
    const QString now = Clock::isoText(m_context.clock.now());
    const bool told = co_await postMachineEvent(path, now, kRepairedDetail, QString());
    storePrinterFailure(m_context.storage, told ? std::nullopt : record);
}

} // namespace talmir::fiscal
