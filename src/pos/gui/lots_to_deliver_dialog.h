#pragma once

#include "pos/lots_to_deliver.h"

#include <QDialog>

class QStandardItemModel;
class QTableView;

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

// "Lotes a entregar": for each line, the lots its units come from, how many of each and when they expire,
// and the units that have no lot. Lines whose lots are still being asked read "Consultando…". "Cerrar" has
// the focus; Enter and Escape close.
//
// Children: "lotsTable", "closeButton".
class LotsToDeliverDialog : public QDialog
{
    Q_OBJECT

public:
    LotsToDeliverDialog(QList<SoldLine> lines, const ui::Theme& theme, QWidget* parent = nullptr);

    // The allocations as they arrive; lines left out still read "Consultando…".
    void setAllocations(const QMap<QString, LotAllocation>& allocations);
    const QList<LotsToDeliverRow>& rows() const { return m_rows; }

private:
    QList<SoldLine> m_lines;
    QList<LotsToDeliverRow> m_rows;
    QStandardItemModel* m_model;
    QTableView* m_table;
};

} // namespace talmir::pos::gui
