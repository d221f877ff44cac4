#pragma once

// The fiscal-printer set-up as support staff drive it: the port (typed or detected) and a connection test,
// the binding to the serial the server holds for the till, the IGTF medium and the programming of the
// printer for IGTF, and diagnostics. Every printer access goes through the till's single fiscal queue.
// The dialog shows this state and forwards the intents.

#include "core/liveness.h"
#include "fiscal/fiscal_binding.h"
#include "fiscal/fiscal_reports.h"
#include "station/pairing.h"
#include "sync/tax_settings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::fiscal {

class FiscalStation;

inline const QString FISCAL_PRINTER_SETUP_TITLE = QStringLiteral("Impresora fiscal");

// The server's side of the set-up.
struct FiscalSetupServer
{
    std::function<QCoro::Task<MyTerminal>()> fetchMyTerminal;
    // {port, igtfFiscalMedium}; its failure is ignored.
    std::function<QCoro::Task<>(QJsonObject)> reportarEquipo;
    // Its failure is ignored.
    std::function<QCoro::Task<QJsonValue>(bool)> setFiscalIgtf;
};

struct FiscalPrinterSetupContext
{
    FiscalStation& station;
    Notices& notices;
    FiscalSetupServer server;
    // The till's tax rates; empty: the usual ones.
    std::function<sync::TaxRates()> taxRates {};
};

// What the companion answered to a connection check, a test print or a manual command.
struct CompanionRunPanel
{
    enum class Origin {
        Connection, // "Probar conexión"
        Diagnostics, // "Imprimir prueba" and "Enviar"
    };
    Origin origin = Origin::Connection;
    bool ok = false;
    QString title;
    QStringList lines;
};

// The companion's reply to a connection check or a command, as the panel shows it.
CompanionRunPanel companionRunPanel(const QJsonObject& reply, CompanionRunPanel::Origin origin);

class FiscalPrinterSetup : public QObject
{
    Q_OBJECT

public:
    enum class Action {
        Detect,
        TestConnection,
        SavePort,
        SaveMedium,
        Bind,
        Program,
        TestPrint,
        ReadX,
        Voucher,
        Manual,
    };

    // The medium the server holds for the till.
    enum class ServerMedium {
        None, // not asked yet, or none between 1 and 19
        Known,
        Unknown, // the server could not be asked
    };

    explicit FiscalPrinterSetup(FiscalPrinterSetupContext context, QObject* parent = nullptr);
    ~FiscalPrinterSetup() override;

    // Reads the settings and asks the server for the till's medium.
    void open();

    const QString& port() const { return m_port; }
    void setPort(const QString& port);
    bool igtfEnabled() const { return m_igtfEnabled; }
    const QString& mediumText() const { return m_mediumText; }
    // Digits only, at most two.
    void setMediumText(const QString& text);
    ServerMedium serverMedium() const { return m_serverMedium; }
    // The server answered about the till's medium, or could not be asked.
    bool serverAnswered() const { return m_serverAnswered; }
    bool mediumEditable() const { return m_serverMedium != ServerMedium::Known; }
    const QString& manualCommand() const { return m_manualCommand; }
    void setManualCommand(const QString& command);

    bool busy(Action action) const { return m_busy.contains(action); }
    bool canSendManual() const { return !m_manualCommand.trimmed().isEmpty() && !busy(Action::Manual); }
    const std::optional<CompanionRunPanel>& runPanel() const { return m_runPanel; }
    const std::optional<BindingOutcome>& bindingOutcome() const { return m_binding; }
    // "Impresora vinculada a esta caja · serial ...", or the failure; empty before a check.
    QString bindingText() const;
    const std::optional<FiscalReportFigures>& report() const { return m_report; }
    // The last failure of the test, X-report and voucher actions.
    const QString& errorText() const { return m_error; }
    bool confirming() const { return m_confirming; }

    FiscalRates rates() const;
    QString igtfStatusText() const;
    QString mediumHelpText() const;
    QString programButtonText() const;
    QString confirmationPortText() const;
    QString confirmationRatesText() const;
    QStringList programmingCommands() const;

    void detect();
    void testConnection();
    void savePort();
    void saveMedium();
    void verifyBinding();
    void askProgramming();
    void cancelProgramming();
    void program();
    void testPrint();
    void readX();
    void printVoucher();
    void sendManual();

signals:
    void changed();

private:
    QCoro::Task<> runOpen();
    QCoro::Task<> runDetect();
    QCoro::Task<> runCompanion(Action action, std::optional<QString> command, CompanionRunPanel::Origin origin);
    QCoro::Task<> runSave(Action action);
    QCoro::Task<> runBinding();
    QCoro::Task<> runProgram();
    QCoro::Task<> runReadX();
    QCoro::Task<> runVoucher();
    bool start(Action action);
    void finish(Action action);
    void refreshIgtfFlag();

    FiscalPrinterSetupContext m_context;
    QString m_port = QStringLiteral("COM3");
    bool m_igtfEnabled = false;
    QString m_mediumText;
    ServerMedium m_serverMedium = ServerMedium::None;
    bool m_serverAnswered = false;
    QString m_manualCommand;
    QSet<Action> m_busy;
    std::optional<CompanionRunPanel> m_runPanel;
    std::optional<BindingOutcome> m_binding;
    std::optional<FiscalReportFigures> m_report;
    QString m_error;
    bool m_confirming = false;
    Liveness m_liveness;
};

} // namespace talmir::fiscal
