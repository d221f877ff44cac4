#pragma once

#include "payments/bill_choice.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QLabel;
class QPushButton;

namespace talmir::payments {

class BillChooser;

// The bar that says which bills leave and how many are identified: "Billetes que entrega" with
// "Identificar", or "Billetes identificados" with "Cambiar". The button opens "¿Cuál billete le está
// dando?" with the chooser and its search, closed by "Listo" (Enter) or Escape; every mark there is
// passed on at once. Hidden when nothing leaves or the drawer holds none of what leaves.
//
// Children: "billPickerLabel", "billPickerChip", "billPickerButton"; the dialog "billChooserDialog" with
// its chooser and "doneButton".
class BillPicker : public QWidget
{
    Q_OBJECT

public:
    explicit BillPicker(const ui::Theme& theme, QWidget* parent = nullptr);

    void setBills(
        const QList<double>& denominaciones, const QList<data::DrawerBill>& enGaveta, const QStringList& elegidos);
    const BillChoice& choice() const { return m_choice; }
    // The open dialog; none while closed.
    QDialog* dialog() const { return m_dialog; }

signals:
    void changed(const QStringList& chosen);

private:
    void render();
    void openChooser();

    const ui::Theme& m_theme;
    BillChoice m_choice;
    QLabel* m_label;
    QLabel* m_chip;
    QPushButton* m_button;
    QPointer<QDialog> m_dialog;
    QPointer<BillChooser> m_chooser;
};

} // namespace talmir::payments
