#pragma once

#include "core/liveness.h"
#include "fiscal/preprinted_note_form.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir {
class BackendClient;
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Registrar la nota en un formato": the affected invoice's data to copy onto the form, and the form's
// "Serie", "Número" and "Número de control", prefilled with the next form of the machine's range. Errors
// show inside the dialog; both buttons wait while the registration is sent.
//
// Children: "formText", "seriesField", "numberField", "controlField", "formError", "registerButton",
// "cancelButton".
class PreprintedNoteFormDialog : public QDialog
{
    Q_OBJECT
public:
    PreprintedNoteFormDialog(
        PendingNote note, BackendClient& client, Notices& notices, const ui::Theme& theme, QWidget* parent = nullptr);
    ~PreprintedNoteFormDialog() override;

    bool isSaving() const { return m_saving; }

public slots:
    void registerNote();
    void reject() override;

signals:
    // The suggestion of the next form arrived (or did not).
    void prefilled();
    // The note was registered on its form.
    void registered();
    void saveEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> prefill();
    QCoro::Task<> save(PreprintedNoteEntry entry);
    void setSaving(bool saving);

    PendingNote m_note;
    BackendClient& m_client;
    Notices& m_notices;
    bool m_saving = false;
    Liveness m_liveness;

    QLineEdit* m_series;
    QLineEdit* m_number;
    QLineEdit* m_control;
    QLabel* m_error;
    QPushButton* m_register;
    QPushButton* m_cancel;
};

} // namespace talmir::fiscal
