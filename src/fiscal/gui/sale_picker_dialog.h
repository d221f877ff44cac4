#pragma once

#include "fiscal/sale_lookup.h"

#include <QDialog>

class QListView;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

class NoteRowDelegate;
class SaleMatchesModel;

// "¿Cuál venta?": the sales of the branch one number matched, for the cashier to pick the one the customer
// holds. Enter or a click on a row picks it (and the dialog closes accepted); "Cancelar" or Esc closes.
//
// Children: "saleList", "cancelButton".
class SalePickerDialog : public QDialog
{
    Q_OBJECT
public:
    SalePickerDialog(const QString& number, const QList<SaleSearchMatch>& matches, const ui::Theme& theme,
        QWidget* parent = nullptr);

    QListView* list() const { return m_list; }

signals:
    void chosen(const QString& saleId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pick(const QModelIndex& index);

    SaleMatchesModel* m_model;
    QListView* m_list;
    QPushButton* m_cancel;
};

} // namespace talmir::fiscal
