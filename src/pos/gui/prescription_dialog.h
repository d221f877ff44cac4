#pragma once

// The prescription a product is dispensed against: the customer's prescriptions that cover the units
// asked, or the paper prescription the customer brought, recorded here behind a supervisor's PIN.
//
// Children: "coveringList", "shortText", "loadNew", "noCustomer", "doctorName", "doctorId", "doctorMpps",
// "rxNumber", "patientName", "patientDocument", "authorizedQty", "posology", "createButton", "cancel",
// "<field>Error" labels.

#include "payments/supervisor_prompt.h"
#include "pos/field_validators.h"
#include "pos/prescriptions_at_till.h"
#include "ui/theme.h"

#include <QDialog>
#include <QMap>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace talmir::pos::gui {

struct PrescriptionRequest
{
    QString productId {};
    QString productName {};
    bool isControlled = false;
    QString customerId {};
    QString customerName {};
    double requestedQty = 1;
};

class PrescriptionDialog : public QDialog
{
    Q_OBJECT

public:
    PrescriptionDialog(PrescriptionRequest request, PrescriptionServices services,
        payments::SupervisorPinPrompt supervisor, const ui::Theme& theme, QWidget* parent = nullptr);
    ~PrescriptionDialog() override;

    const std::optional<PrescriptionPick>& pick() const { return m_pick; }
    // The message of the last failure to record, or empty.
    const QString& failure() const { return m_failure; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showForm();
    void refreshForm();
    bool formValid() const;
    QCoro::Task<> runCreate();
    void choose(int row);

    PrescriptionRequest m_request;
    PrescriptionServices m_services;
    payments::SupervisorPinPrompt m_supervisor;
    const ui::Theme& m_theme;
    PrescriptionChoices m_choices;
    std::optional<PrescriptionPick> m_pick;
    QString m_failure;
    TouchedFields m_touched;
    bool m_saving = false;

    QListWidget* m_covering = nullptr;
    QWidget* m_form = nullptr;
    QMap<QString, QLineEdit*> m_fields;
    QMap<QString, QLabel*> m_errors;
    QPushButton* m_create = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_failureLabel = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talmir::pos::gui
