#pragma once

// What the Z dialog shows and does, without the widgets: on opening it settles a closing left uncertain,
// reads the X report as a preview and sets it against the pre-Z summary; it tells whether the day may be
// closed, closes it behind a supervisor PIN, records and uploads the Z, and asks the printer again when
// the closing's answer is lost.

#include "core/liveness.h"
#include "fiscal/fiscal_reports.h"
#include "fiscal/fiscal_z.h"
#include "fiscal/pre_z_summary.h"
#include "payments/supervisor_prompt.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class Notices;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::fiscal {

class FiscalPrinterStore;

// The answer of marking the printer broken: whether the server heard it, and the failure's date.
struct PrinterBrokenMark
{
    bool enviada = false;
    QString fecha; // ISO-8601
};

using MarkPrinterBroken = std::function<QCoro::Task<PrinterBrokenMark>(QString authorizingUserId)>;

struct ZReportFlowContext
{
    FiscalPrinterStore& store;
    FiscalReports& reports;
    FiscalZ& z;
    db::Database& db;
    Notices& notices;
    payments::SupervisorPinPrompt supervisor;
    // The station's branch and terminal.
    std::function<FiscalZStation()> station;
    std::function<QCoro::Task<PreZSummary>(QString machineSerial)> fetchSummary;
    // Whether the terminal has a shift open; empty: it never has one.
    std::function<QCoro::Task<bool>()> hasCurrentCashSession {};
    // Records the printer as broken (the contingency's); empty: the dialog does not offer it.
    MarkPrinterBroken markPrinterBroken {};
    // How many of this till's sales wait for their fiscal invoice; empty: none are counted.
    std::function<QCoro::Task<qint64>()> salesAwaitingInvoice {};
};

struct ZMade
{
    FiscalReportFigures report;
    FiscalZUploadResult upload;
};

struct ZReportState
{
    bool loading = false;
    QString port; // empty: none configured
    qint64 pendingEmissions = 0;
    qint64 salesAwaitingInvoice = 0; // sales without their invoice: the machine has none of them
    bool cashSessionOpen = false;
    std::optional<FiscalReportFigures> preview; // the X report read on opening
    QString error;
    std::optional<PreZSummary> summary;
    std::optional<QString> preZError; // the summary could not be made
    qint64 unsentDocuments = 0;
    bool closeWithoutSummary = false; // "Revisé el Reporte X y cierro el Z sin el cuadre previo"
    bool closing = false;
    bool markingBroken = false;
    std::optional<ZMade> made; // a Z was made in this dialog
    std::optional<PrinterBrokenMark> broken; // the printer was marked broken in this dialog
};

// "Cerrar día fiscal (Z)" may run.
bool zClosingAllowed(const ZReportState& state);
// "La máquina no imprime: marcarla averiada" is offered.
bool brokenMarkOffered(const ZReportState& state);

// The texts the dialog shows for a state.
QString zResultTitle(const ZMade& made); // "Cierre Z N° 88 · Máquina Z1B8000001"
QString zResultCaption(const FiscalZUploadResult& upload);
QString brokenMarkHtml(const PrinterBrokenMark& mark);

inline const QString Z_REPORT_TITLE = QStringLiteral("Cierre fiscal del día (Z)");

class ZReportFlow : public QObject
{
    Q_OBJECT
public:
    explicit ZReportFlow(ZReportFlowContext context, QObject* parent = nullptr);
    ~ZReportFlow() override;

    const ZReportState& state() const { return m_state; }
    bool brokenMarkAvailable() const { return static_cast<bool>(m_context.markPrinterBroken); }

    // Starts afresh: the recovery, the X preview, the summary. What a load still running would bring is
    // dropped.
    void open();
    // Forgets everything shown; results that arrive later are dropped. Refused while the closing runs.
    bool close();

    void setCloseWithoutSummary(bool checked);

    // Asks the supervisor's PIN, then closes the fiscal day. Does nothing unless the closing is allowed.
    QCoro::Task<> closeZ();
    // Asks the supervisor's PIN, then records the printer as broken.
    QCoro::Task<> markBroken();

signals:
    void changed();
    // A load or an action ended (its outcome is in the state).
    void settled();

private:
    QCoro::Task<> load(quint64 generation);
    QCoro::Task<std::optional<data::SupervisorAuthorization>> authorize(QString reason);
    void update();

    ZReportFlowContext m_context;
    ZReportState m_state;
    quint64 m_generation = 0;
    Liveness m_liveness;
};

} // namespace talmir::fiscal
