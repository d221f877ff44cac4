#pragma once

#include "pos/checkout.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

// "Documento": which document the customer gets. One large button per emission method, "Facturar
// después" and "Cancelar"; the first method's button has the focus, so Enter prints it and Escape cancels.
//
// Children: "documentText", "methodButton" (one per method, property "key"), "deferButton", "cancelButton".
class DocumentChoiceDialog : public QDialog
{
    Q_OBJECT

public:
    DocumentChoiceDialog(const QList<DocumentOption>& options, const ui::Theme& theme, QWidget* parent = nullptr);

    DocumentChoice choice() const { return m_choice; }

private:
    void answer(DocumentChoice choice);

    DocumentChoice m_choice;
};

// The application's prompt: the dialog over `parent`, answered when it closes.
DocumentChoicePrompt documentChoiceDialogPrompt(const ui::Theme& theme, QWidget* parent);

} // namespace talmir::pos::gui
