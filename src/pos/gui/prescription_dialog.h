#pragma once

// The prescription a product is dispensed against: the customer's prescriptions that cover the units
// asked, or the paper prescription the customer brought, recorded here behind a supervisor's PIN. In
// capture mode (from the clinical profile) it only records a paper prescription with its medicines.
//
// Children: "coveringList", "shortText", "loadNew", "noCustomer", "doctorSearch" (a SearchPickField),
// "doctorName", "doctorNameHint", "doctorId", "doctorMpps", "rxNumber", "patientName", "patientDocument",
// "authorizedQty", "posology", "createButton", "cancel", "<field>Error" and "<field>Hint" labels; in capture
// mode "issuedDate" (a DateField), "expiry", "expiryHint", "medicineList", "removeMedicine",
// "medicineSearch" (a SearchPickField), "addQuantity", "addPosology", "addMedicine".

#include "core/liveness.h"
#include "payments/supervisor_prompt.h"
#include "pos/field_validators.h"
#include "pos/pos_types.h"
#include "pos/prescriptions_at_till.h"
#include "ui/theme.h"

#include <QDialog>
#include <QMap>

#include <chrono>
#include <functional>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QPushButton;
class QSpinBox;
class QWidget;

namespace talmir::ui {
class DateField;
}

namespace talmir::pos::gui {

class SearchPickField;

struct PrescriptionRequest
{
    QString productId {};
    QString productName {};
    bool isControlled = false;
    QString customerId {};
    QString customerName {};
    double requestedQty = 1;
    bool captureMode = false; // records a paper prescription with several medicines, dispensing nothing
};

inline constexpr std::chrono::milliseconds kPrescriberSearchDelay { 250 };

// The catalogue products whose name or code holds the text (capture mode's "Medicamento").
using MedicineSearch = std::function<QList<CatalogItem>(const QString& text)>;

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
    // Capture mode: the notice of a prescription recorded, or empty.
    const QString& savedNotice() const { return m_savedNotice; }

    void setMedicineSearch(MedicineSearch search) { m_searchMedicines = std::move(search); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ListedMedicine
    {
        CatalogItem product {};
        int quantity = 1;
        QString posology {};
    };

    void buildForm(QVBoxLayout* column);
    QWidget* buildCapturePart();
    void showForm();
    void refreshForm();
    QMap<QString, FieldCheck> fieldChecks() const;
    bool formValid() const;
    bool controlled() const;
    std::optional<QDate> issuedDate() const;
    void pickPrescriber(int row);
    void pickMedicine(int row);
    void addMedicine();
    void removeMedicine();
    QCoro::Task<> runCreate();
    void choose(int row);

    PrescriptionRequest m_request;
    PrescriptionServices m_services;
    payments::SupervisorPinPrompt m_supervisor;
    const ui::Theme& m_theme;
    PrescriptionChoices m_choices;
    std::optional<PrescriptionPick> m_pick;
    QString m_failure;
    QString m_savedNotice;
    TouchedFields m_touched;
    MedicineSearch m_searchMedicines;
    QList<data::Prescriber> m_prescribers; // what the doctor search last listed
    QString m_prescriberId; // the master's doctor chosen, until the name is typed over
    QList<CatalogItem> m_foundMedicines;
    std::optional<CatalogItem> m_chosenMedicine;
    QList<ListedMedicine> m_listed;
    bool m_saving = false;

    QListWidget* m_covering = nullptr;
    QWidget* m_form = nullptr;
    QMap<QString, QLineEdit*> m_fields;
    QMap<QString, QLabel*> m_errors;
    QMap<QString, QLabel*> m_hints;
    SearchPickField* m_doctorSearch = nullptr;
    ui::DateField* m_date = nullptr;
    QLabel* m_expiry = nullptr;
    QLabel* m_expiryHint = nullptr;
    QLabel* m_dateError = nullptr;
    QListWidget* m_medicines = nullptr;
    QPushButton* m_remove = nullptr;
    SearchPickField* m_medicineSearch = nullptr;
    QSpinBox* m_addQuantity = nullptr;
    QLineEdit* m_addPosology = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_failureLabel = nullptr;
    Liveness m_liveness;
};

} // namespace talmir::pos::gui
