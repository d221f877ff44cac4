#pragma once

// Contingency: when the fiscal printer cannot issue a document the till may issue it on a pre-printed
// form ("formato") from an authorised printing house. This holds the reasons the fiscal rules allow, the
// machine's state and form ranges as the server keeps them, the next form to fill, the numbers of a
// contingency invoice, and the local record of a printer failure with its reports to the server.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
class LocalStorage;
} // namespace talmir

namespace talmir::fiscal {

struct ContingencyReason
{
    QString clave;
    QString rotulo;

    friend bool operator==(const ContingencyReason&, const ContingencyReason&) = default;
};

// The reasons of the fiscal rules (article 11, numerals 1 to 7), in their order.
extern const QList<ContingencyReason> MOTIVOS_DE_CONTINGENCIA;
inline const QString MOTIVO_POR_DEFECTO = QStringLiteral("maquina_inoperante");

// A range of pre-printed forms of the branch.
struct PreprintedRange
{
    QString series; // printed on the forms
    QString siguiente; // the next form; its last part after a "-" is the form number
    std::optional<qint64> numberFrom; // first form number of the range
    std::optional<qint64> controlFrom; // control number of that first form
    QString controlPrefix; // put before control numbers; may be empty
};

struct FiscalMachineState
{
    QString status; // "averiada" while registered as broken
    QString failedAt;
    QString registrationNumber; // copied into a contingency invoice; empty when unknown
    QString zPendienteEstado; // "reparada" once the machine works while its Z is pending
    QString zPendienteFallaEl;
    QList<PreprintedRange> lotes; // the first one is in use
    QList<ContingencyReason> causales; // the server's reasons; empty: the built-in ones

    // None for anything but an object. Fields of the wrong type read as missing; ranges and reasons of
    // the wrong shape are skipped.
    static std::optional<FiscalMachineState> fromJson(const QJsonValue& value);

    // The server's reasons when it sent any, else the built-in ones.
    QList<ContingencyReason> reasons() const;
    std::optional<PreprintedRange> firstRange() const;
};

// The numbers of a form as texts, for pre-filling one: all empty without a range; only the series when
// the range's next form cannot be read.
struct PreprintedForm
{
    QString series;
    QString number;
    QString control;

    friend bool operator==(const PreprintedForm&, const PreprintedForm&) = default;
};
PreprintedForm nextPreprintedForm(const std::optional<PreprintedRange>& range);

// "A-00000123": the series trimmed and upper-cased, the number padded to 8 digits (never cut).
QString formatContingencyNumber(const QString& series, qint64 number);
// "00-00004567" with a prefix, "00004567" without one.
QString formatControlNumber(const QString& prefix, qint64 control);

// The numbers of a filled form.
struct FormNumbers
{
    QString series;
    qint64 number = 0;
    qint64 control = 0;
};

// What the cashier wrote down from a filled form.
struct ContingencyFormData
{
    QString series; // trimmed, upper case
    qint64 number = 0;
    qint64 control = 0;
    QString controlPrefix; // of the first range; empty when none
    QString reason; // the chosen reason's key
    QString emittedAt; // ISO-8601, the moment the cashier confirmed
    std::optional<QString> machineRegistration;

    friend bool operator==(const ContingencyFormData&, const ContingencyFormData&) = default;
};

// The sale's one emitted document once a contingency invoice covers it.
QJsonObject contingencyEmittedDocument(const ContingencyFormData& form);

// The local record of a printer failure, kept in the till's storage under "caja.fallaDeLaImpresora".
inline const QString kPrinterFailureKey = QStringLiteral("caja.fallaDeLaImpresora");

struct PrinterFailureRecord
{
    QString fecha; // ISO-8601 of the failure; kept from the first record until it is removed
    bool enviada = false; // the server has it
    QString detalle;
    QString autorizadoPor;

    friend bool operator==(const PrinterFailureRecord&, const PrinterFailureRecord&) = default;
};

// A value that is not JSON, or has no text "fecha", counts as no record; storage failures are ignored.
std::optional<PrinterFailureRecord> readPrinterFailure(const LocalStorage& storage);
// Storing none removes the key.
void storePrinterFailure(LocalStorage& storage, const std::optional<PrinterFailureRecord>& record);

struct BrokenMark
{
    bool enviada = false;
    QString fecha;
};

struct ContingencyContext
{
    BackendClient& client;
    LocalStorage& storage;
    const Clock& clock;
    std::chrono::milliseconds timeout { 5'000 }; // every call but the note registration
};

// The server calls of contingency and the failure record's life: none → unsent → sent → none once the
// repair is told. A report that fails is tried again at the next contingency invoice, printed sale or
// broken mark; there is no timer. The reports run one at a time, so a repair told while the failure is
// still being sent never sends it twice.
class FiscalContingency : public QObject
{
    Q_OBJECT

public:
    explicit FiscalContingency(ContingencyContext context, QObject* parent = nullptr);

    // The machine's state and the branch's ranges; none on any failure (network, time-out, refusal, an
    // answer of the wrong shape).
    QCoro::Task<std::optional<FiscalMachineState>> fetchEstadoMaquinaFiscal();

    // A fiscal note written on a pre-printed form; the server's refusal reaches the caller.
    QCoro::Task<> registerNoteOnPreprintedForm(QString noteId, FormNumbers form);

    // From the Z dialog, after a supervisor's PIN: the machine is marked broken once.
    QCoro::Task<BrokenMark> markPrinterBroken(QString authorizingUserId);
    // After a contingency invoice: the failure is kept and told to the server while it is not.
    QCoro::Task<> reportContingencyUse(QString failureTime);
    // After each sale the fiscal printer printed: the server hears that it works again.
    QCoro::Task<> reportPrinterRepaired();

    bool isReporting() const { return m_reporting; }

signals:
    void laneFreed();

private:
    QCoro::Task<bool> postMachineEvent(QString path, QString fecha, QString detalle, QString autorizadoPor);
    QCoro::Task<bool> sendPrinterFailure(PrinterFailureRecord record);
    QCoro::Task<> enterLane();
    void leaveLane();

    ContingencyContext m_context;
    bool m_reporting = false;
};

} // namespace talmir::fiscal
