#pragma once

// "Reporte X": the partial cut of the shift in progress (what the drawer should hold now and how the
// shift's money splits by payment method), refreshed every time the dialog opens, and the fiscal
// printer's own X report printed on demand. Keyboard first: Tab to "Imprimir Reporte X fiscal", Enter
// presses the focused button, Esc closes.
//
// Widgets by name: "xTitle", "noShift", "xSpinner", "xError", "offlineWarning", "parkedWarning",
// "expectedUsd", "expectedBs", "figure-<label>", "methodsCaption", "methodsTable", "fiscalCaption",
// "printFiscalX", "fiscalError", "generatedAt", "closeButton".

#include "cash/fiscal_x_print.h"
#include "cash/x_report_view.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QVBoxLayout;

namespace talmir {
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class CashSessionService;
class NoticePanel;

struct XReportDialogContext
{
    CashSessionService& cash;
    Notices& notices;
    QString sessionId; // empty: no shift
    // The terminal's parked-sales money; none when it cannot be read.
    std::function<std::optional<ParkedMoneyFigures>()> parkedMoney {};
    // Payment-method labels by code.
    std::function<QHash<QString, QString>()> methodLabels {};
    FiscalXContext fiscalX {};
    QTimeZone zone = QTimeZone::systemTimeZone();
};

class XReportDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 720;

    XReportDialog(XReportDialogContext context, const ui::Theme& theme, QWidget* parent = nullptr);

    // Reads the report again, with the spinner until it is in (the dialog does it when made).
    void reload();
    bool isLoading() const { return m_loading; }
    const std::optional<XReport>& report() const { return m_report; }
    bool fiscalEnabled() const { return m_fiscalEnabled; }
    bool isPrinting() const { return m_printing; }
    // The fiscal report printed in this opening; none before.
    QWidget* fiscalReport() const { return m_fiscalReport; }

    // "Imprimir Reporte X fiscal".
    void printFiscalX();

signals:
    void reportShown();
    void fiscalXDone();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Flows;
    void showReport(const std::optional<XReport>& report, const QString& error);
    void showFiscalX(const FiscalXPrint& printed);
    QLabel* figureLabel(const QString& name, QWidget* parent, bool large);

    XReportDialogContext m_context;
    const ui::Theme& m_theme;
    int m_run = 0;
    bool m_loading = false;
    bool m_printing = false;
    bool m_fiscalEnabled = false;
    std::optional<XReport> m_report;
    QProgressBar* m_spinner;
    QLabel* m_error;
    QWidget* m_content;
    NoticePanel* m_offline;
    NoticePanel* m_parked;
    QLabel* m_expectedUsd;
    QLabel* m_expectedBs;
    QGridLayout* m_figures;
    QLabel* m_methodsCaption;
    QTableView* m_methods;
    QStandardItemModel* m_methodsModel;
    QWidget* m_fiscal;
    QPushButton* m_print;
    QLabel* m_fiscalError;
    QVBoxLayout* m_fiscalResult;
    QPointer<QWidget> m_fiscalReport;
    QLabel* m_generated;
    QPushButton* m_close;
};

} // namespace talmir::cash
