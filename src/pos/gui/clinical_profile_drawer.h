#pragma once

// The customer's clinical profile beside the sale: who they are, alerts, last purchase, pending
// prescriptions and the clinical record, which can be edited and saved (online, or kept for upload).
//
// Children: "profileHeader", "offlineNote", "identity", "alerts", "lastPurchase", "pendingPrescriptions",
// "loadPrescription", "clinicalView", "editButton", "closeButton", "emailField", "addressField", "allergyPicker"
// and "chronicPicker" (ClinicalConditionPicker), "birthDateField", "emailsSwitch", "saveButton", "cancelEdit",
// "failure".

#include "core/liveness.h"
#include "data/customers_repository.h"
#include "pos/clinical_record.h"
#include "pos/gui/clinical_condition_picker.h"
#include "ui/theme.h"

#include <QFrame>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace talmir::pos::gui {

class ClinicalProfileDrawer : public QFrame
{
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<ClinicalSaved>(QString customerId, ClinicalEdit edit)>;

    ClinicalProfileDrawer(const ui::Theme& theme, Save save, QWidget* parent = nullptr);
    ~ClinicalProfileDrawer() override;

    void setLoading();
    void setFailed();
    void setProfile(const data::ClinicalProfile& profile, const QDateTime& now);
    void startEditing();
    // Where the condition pickers read the catalogue and add to it.
    void setConditionSources(ClinicalConditionPicker::Load load, ClinicalConditionPicker::Create create);
    bool editing() const { return m_editing; }

signals:
    void closeRequested();
    // "Cargar récipe": a paper prescription to record for this customer.
    void captureRequested();
    // Saved; the text is the notice for the cashier.
    void saved(const QString& notice);

private:
    QCoro::Task<> runSave();
    void showMode();

    const ui::Theme& m_theme;
    Save m_save;
    std::optional<data::ClinicalProfile> m_profile;
    bool m_editing = false;
    bool m_saving = false;
    QLabel* m_status;
    QLabel* m_offline;
    QLabel* m_identity;
    QLabel* m_alerts;
    QLabel* m_lastPurchase;
    QLabel* m_pending;
    QLabel* m_clinical;
    QPushButton* m_edit;
    QWidget* m_editor;
    QLineEdit* m_email;
    QLineEdit* m_address;
    QLineEdit* m_birthDate;
    ClinicalConditionPicker* m_allergies;
    ClinicalConditionPicker* m_chronic;
    QPushButton* m_loadPrescription;
    QCheckBox* m_emails;
    QPushButton* m_saveButton;
    QLabel* m_failure;
    Liveness m_liveness;
};

// "hoy", "ayer", "hace 5 días", "hace 1 mes", "hace 3 meses".
QString daysAgoText(qint64 days);

} // namespace talmir::pos::gui
