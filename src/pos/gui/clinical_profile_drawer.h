#pragma once

// The customer's clinical profile beside the sale: who they are, alerts, last purchase, pending
// prescriptions and the clinical record, which can be edited and saved (online, or kept for upload).
//
// Children: "profileHeader", "offlineNote", "identity", "alerts", "lastPurchase", "pendingPrescriptions",
// "clinicalView", "editButton", "closeButton", "emailField", "addressField", "birthDateField",
// "emailsSwitch", "saveButton", "cancelEdit", "failure".

#include "data/customers_repository.h"
#include "pos/clinical_record.h"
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
    bool editing() const { return m_editing; }

signals:
    void closeRequested();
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
    QCheckBox* m_emails;
    QPushButton* m_saveButton;
    QLabel* m_failure;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "hoy", "ayer", "hace 5 días", "hace 1 mes", "hace 3 meses".
QString daysAgoText(qint64 days);

} // namespace talmir::pos::gui
