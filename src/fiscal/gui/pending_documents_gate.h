#pragma once

#include "data/fiscal_journals_repository.h"
#include "fiscal/gui/sale_void_dialog.h"
#include "fiscal/pending_invoicing.h"
#include "fiscal/sale_void.h"
#include "payments/supervisor_prompt.h"
#include "ui/row_list_model.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace talmir {
class Notices;
}
namespace talmir::ui {
class RowWidgetView;
struct Theme;
}

namespace talmir::fiscal {

struct PendingDocumentsGateContext
{
    PendingInvoicingContext invoicing;
    SaleVoidContext voids;
    Notices& notices;
    payments::SupervisorPinPrompt supervisor;
    std::optional<QString> branchId;
    QString terminalId;
    QString terminalCode;
    // After a void: the drawer and the queries that show stock and the shift are refreshed.
    std::function<void()> afterVoid {};
};

// One row of "Por facturar" as its section shows it: the sale's or emission's key, its two lines and whether
// its buttons take a press now.
struct PendingDocumentRow
{
    QString key; // the queued sale's client UUID, the server sale's id or the emission's client UUID
    QString first;
    QString second;
    bool enabled = true;

    friend bool operator==(const PendingDocumentRow&, const PendingDocumentRow&) = default;
};

class PendingDocumentRowsModel final : public ui::RowListModel<PendingDocumentRow>
{
public:
    using RowListModel::RowListModel;

    void setRows(const QList<PendingDocumentRow>& rows);
    QVariant data(const QModelIndex& index, int role) const override;
};

// "Por facturar": what this station owes a fiscal document. Queued sales without a document can be voided;
// the server's sales waiting for their invoice can be invoiced ("Facturar") or voided; failed emissions that
// block the Z can be dismissed. Loaded when the dialog opens and on "Refrescar"; one invoice at a time.
//
// Children: "pendingLoading", "pendingError", "pendingEmpty", "pendingRows", "refreshButton", "closeButton";
// the sections' lists "pendingQueued", "pendingServer", "pendingEmissions"; per row "queuedVoid-<clientUuid>",
// "serverVoid-<id>", "serverInvoice-<id>", "emissionDiscard-<clientUuid>".
class PendingDocumentsGate : public QDialog
{
    Q_OBJECT
public:
    PendingDocumentsGate(PendingDocumentsGateContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~PendingDocumentsGate() override;

    bool isBusy() const { return m_loading || m_invoicing || m_voiding; }
    SaleVoidDialog* voidDialog() const { return m_voidDialog; }

public slots:
    void reload();
    void done(int result) override;

signals:
    void loaded();
    void invoiceEnded();
    void voidEnded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Voidable
    {
        QString ref;
        bool serverSale = false;
        QString clientUuid;
        QString provisionalNumber;
        QString saleId;
    };

    // A section's heading and caption (none for the server's sales) and its list, whose rows carry one button
    // per (object name prefix, text).
    struct Section
    {
        PendingDocumentRowsModel* model = nullptr;
        ui::RowWidgetView* view = nullptr;
        QWidget* heading = nullptr;
        QWidget* caption = nullptr;
    };
    Section makeSection(const QString& name, const QList<std::pair<QString, QString>>& buttons, const QString& title,
        const QString& caption);

    QCoro::Task<> runLoad();
    QCoro::Task<> runInvoice(QJsonObject sale);
    QCoro::Task<> runVoid(Voidable sale, QString reason);
    void askVoid(const Voidable& sale, const QStringList& methods);
    void discardEmission(const data::EmissionRow& row);
    void rebuild();
    void focusFirstAction();
    void pressRow(const QString& button, const QString& key);
    void dropSale(const QString& key);

    PendingDocumentsGateContext m_context;
    const ui::Theme& m_theme;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loading = false;
    bool m_invoicing = false;
    bool m_voiding = false;
    bool m_shown = false;
    QString m_port;
    QString m_error;
    QList<QJsonObject> m_server;
    QList<QueuedSaleWithoutDocument> m_queued;
    QList<data::EmissionRow> m_emissions;

    QProgressBar* m_spinner;
    QFrame* m_errorBox;
    QLabel* m_empty;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    Section m_queuedRows;
    Section m_serverRows;
    Section m_emissionRows;
    QPushButton* m_refresh;
    QPushButton* m_close;
    QPointer<SaleVoidDialog> m_voidDialog;
};

} // namespace talmir::fiscal
