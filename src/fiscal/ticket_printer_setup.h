#pragma once

// The receipt-printer settings as support staff edit them: how the printer is reached, the papers'
// header and footer, and a test paper. The dialog shows this state and forwards the cashier's intents.

#include "core/liveness.h"
#include "fiscal/ticket_printer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace talmir {
class Notices;
}

namespace talmir::fiscal {

inline const QString TICKET_PRINTER_TITLE = QStringLiteral("Impresora de recibos");

struct TicketPrinterSetupContext
{
    TicketPrinter& printer;
    Notices& notices;
    // Tells the server what this station prints on ({thermalPrinterName}); its failure is ignored.
    std::function<QCoro::Task<>(QJsonObject)> reportarEquipo;
};

class TicketPrinterSetup : public QObject
{
    Q_OBJECT

public:
    explicit TicketPrinterSetup(TicketPrinterSetupContext context, QObject* parent = nullptr);
    ~TicketPrinterSetup() override;

    // Loads the settings and, at the same time, the system's printers.
    void open();

    const QString& mode() const { return m_mode; }
    const TicketPrinterMode& modeRow() const;
    const QString& target() const { return m_target; }
    const BusinessHeader& business() const { return m_business; }
    const QString& encabezadoDe() const { return m_encabezadoDe; }
    const QStringList& printers() const { return m_printers; }
    bool loading() const { return m_loadingConfig; }
    bool saving() const { return m_saving; }
    bool printingTest() const { return m_printingTest; }
    bool canPrintTest() const { return !m_target.trimmed().isEmpty() && !m_printingTest; }

    // The header preview: the non-empty RIF, name, address, city and phone, one per line.
    QStringList headerLines() const;
    QString headerSourceText() const;

    // Another way of reaching the printer empties the target.
    void setMode(const QString& mode);
    void setTarget(const QString& target);
    void setFooter(const QString& footer);

    void save();
    void printTest();

signals:
    void changed();

private:
    QCoro::Task<> runLoadConfig();
    QCoro::Task<> runLoadPrinters();
    QCoro::Task<> runSave();
    QCoro::Task<> runPrintTest();
    TicketPrinterConfig formConfig() const;

    TicketPrinterSetupContext m_context;
    QString m_mode = kDefaultTicketPrinterMode;
    QString m_target;
    BusinessHeader m_business = defaultBusinessHeader();
    QString m_encabezadoDe = HEADER_FROM_STATION;
    QStringList m_printers;
    bool m_loadingConfig = false;
    bool m_edited = false; // the form was changed before the settings came in
    bool m_saving = false;
    bool m_printingTest = false;
    Liveness m_liveness;
};

} // namespace talmir::fiscal
