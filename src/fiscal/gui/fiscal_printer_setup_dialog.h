#pragma once

#include "fiscal/fiscal_printer_setup.h"

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Impresora fiscal": the port, the binding, the IGTF and diagnostics, in four sections. Keyboard first:
// Tab walks the fields and buttons in reading order, Enter presses the focused button (in the port field it
// tests the connection, in the medium field it saves the medium, in the manual field it sends the
// command), Esc closes the programming confirmation first and the dialog after. A busy button shows what it
// is doing and gives the focus back when it is done.
//
// Children: "portField", "portHelp", "detectButton", "testButton", "savePortButton", "connectionPanel",
// "bindingCaption", "bindButton", "bindingText", "igtfStatus", "mediumField", "mediumHelp",
// "saveMediumButton", "igtfWarning", "programButton", "confirmPanel", "confirmCommands",
// "cancelProgramButton", "confirmProgramButton", "diagnosticsToggle", "diagnostics", "testPrintButton",
// "readXButton", "voucherButton", "manualField", "sendManualButton", "diagnosticsPanel", "reportArea" (with
// the FiscalReportSummary of the last X read), "errorLine", "closeButton".
class FiscalPrinterSetupDialog : public QDialog
{
    Q_OBJECT

public:
    FiscalPrinterSetupDialog(FiscalPrinterSetupContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~FiscalPrinterSetupDialog() override;

    FiscalPrinterSetup& setup() { return *m_setup; }

    static constexpr int dialogWidth = 780;
    QSize sizeHint() const override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    QFrame* section(const QString& title, QVBoxLayout*& column);
    void showBusy(QPushButton* button, bool busy, bool enabled, const QString& idle, const QString& working);

    const ui::Theme& m_theme;
    FiscalPrinterSetup* m_setup;
    QScrollArea* m_scroll;
    QWidget* m_content;

    QLineEdit* m_port;
    QPushButton* m_detect;
    QPushButton* m_test;
    QPushButton* m_savePort;
    QFrame* m_connectionPanel;

    QPushButton* m_bind;
    QLabel* m_bindingText;

    QLabel* m_igtfStatus;
    QLineEdit* m_medium;
    QLabel* m_mediumHelp;
    QPushButton* m_saveMedium;
    QPushButton* m_program;
    QFrame* m_confirm;
    QLabel* m_confirmCommands;
    QPushButton* m_cancelProgram;
    QPushButton* m_confirmProgram;

    QToolButton* m_diagnosticsToggle;
    QWidget* m_diagnostics;
    QPushButton* m_testPrint;
    QPushButton* m_readX;
    QPushButton* m_voucher;
    QLineEdit* m_manual;
    QPushButton* m_sendManual;
    QFrame* m_diagnosticsPanel;
    QVBoxLayout* m_reportArea;
    QWidget* m_reportSummary = nullptr;

    QLabel* m_errorLine;
    QPushButton* m_close;
};

} // namespace talmir::fiscal
