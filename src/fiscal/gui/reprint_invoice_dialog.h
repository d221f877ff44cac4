#pragma once

#include "core/liveness.h"
#include "fiscal/invoice_reprint.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;

namespace talmir {
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Reimprimir factura": a copy of an invoice from the printer's audit memory. "Última" offers the printer's
// last invoice; Enter in the field or "Reimprimir" prints the copy and closes. The field is empty at every
// opening.
//
// Children: "invoiceNumberField", "lastButton", "reprintButton", "cancelButton".
class ReprintInvoiceDialog : public QDialog
{
    Q_OBJECT
public:
    // `port`: the configured fiscal port, read at each use.
    ReprintInvoiceDialog(InvoiceReprint& reprint, std::function<QString()> port, Notices& notices,
        const ui::Theme& theme, QWidget* parent = nullptr);
    ~ReprintInvoiceDialog() override;

    bool isBusy() const { return m_busy; }

public slots:
    void lastInvoice();
    void reprint();
    void reject() override;

signals:
    void settled();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runLast();
    QCoro::Task<> runReprint();
    void setBusy(bool busy);

    InvoiceReprint& m_reprint;
    std::function<QString()> m_port;
    Notices& m_notices;
    bool m_busy = false;
    Liveness m_liveness;

    QLineEdit* m_field;
    QPushButton* m_last;
    QPushButton* m_print;
    QPushButton* m_cancel;
};

} // namespace talmir::fiscal
