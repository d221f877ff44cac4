#pragma once

#include "core/liveness.h"
#include "fiscal/contingency.h"
#include "pos/contingency_invoice.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace talmir {
class Clock;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::pos {

// The machine's state and the branch's ranges from the server; none when it cannot be had.
using MachineStateSource = std::function<QCoro::Task<std::optional<fiscal::FiscalMachineState>>()>;

// "Factura de contingencia": the cashier copies the series, number and control number of the pre-printed
// form filled by hand, and chooses the reason. On opening the dialog asks the server for the next form
// of the branch and its reasons, and pre-fills what it can; it works offline too (the server checks the
// numbers when the sale goes up). Enter registers, Escape or "Facturar después" gives no document.
//
// Children: "contingencyIntro", "contingencyNote", "contingencyLoading", "seriesField", "numberField",
// "controlField", "reasonBox", "formError", "laterButton", "registerButton".
class ContingencyInvoiceDialog : public QDialog
{
    Q_OBJECT

public:
    ContingencyInvoiceDialog(
        MachineStateSource source, const Clock& clock, const ui::Theme& theme, QWidget* parent = nullptr);
    ~ContingencyInvoiceDialog() override;

    // Opens for the sale's provisional number (empty: the current sale) and asks for the machine's state.
    void ask(const QString& provisionalNumber);

    bool isLoading() const { return m_loading; }
    // The form recorded; none until "Registrar factura de contingencia" accepts it.
    const std::optional<fiscal::ContingencyFormData>& formData() const { return m_result; }

signals:
    // The machine's state was asked and the form is ready to type in.
    void loaded();

private:
    QCoro::Task<> load();
    void setLoading(bool loading);
    void showState(const std::optional<fiscal::FiscalMachineState>& state);
    void submit();
    void keepDigits(QLineEdit* field, const QString& typed);

    MachineStateSource m_source;
    const Clock& m_clock;
    Liveness m_liveness;
    bool m_loading = false;
    std::optional<fiscal::FiscalMachineState> m_state;
    std::optional<fiscal::ContingencyFormData> m_result;

    QLabel* m_intro;
    QFrame* m_note;
    QLabel* m_noteText;
    QProgressBar* m_busy;
    QLineEdit* m_series;
    QLineEdit* m_number;
    QLineEdit* m_control;
    QComboBox* m_reason;
    QFrame* m_errorBox;
    QLabel* m_error;
    QPushButton* m_later;
    QPushButton* m_register;
};

// The application's prompt: the dialog over `parent`, answered when it closes.
ContingencyInvoicePrompt contingencyInvoiceDialogPrompt(
    MachineStateSource source, const Clock& clock, const ui::Theme& theme, QWidget* parent);

} // namespace talmir::pos
