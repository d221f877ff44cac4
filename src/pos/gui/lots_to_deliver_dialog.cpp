/*
 * Shows the sold lines with their lots in a read-only table that is filled again whenever
 * allocations arrive. The constructor builds the empty model and view and then calls
 * setAllocations() with an empty map, so the lines appear before any answer. Each later call
 * computes all rows again from the stored lines and the map it was given; maps are not merged, so
 * a caller passes everything known so far.
 */
#include "pos/gui/lots_to_deliver_dialog.h"

#include "ui/dialog_frame.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

constexpr int kDialogWidth = 620;
constexpr int kDialogHeight = 320;

} // namespace

LotsToDeliverDialog::LotsToDeliverDialog(QList<SoldLine> lines, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_lines(std::move(lines))
{
    setObjectName(u"lotsToDeliverDialog"_s);
    setWindowTitle(u"Lotes a entregar"_s);
    setMinimumSize(theme.px(kDialogWidth), theme.px(kDialogHeight));

    const ui::DialogFrame frame(this, u"Lotes a entregar"_s, theme);

    m_model = new QStandardItemModel(0, 5, this);
    m_model->setHorizontalHeaderLabels({ u"Producto"_s, u"Cantidad"_s, u"Lote"_s, u"Entregar"_s, u"Vence"_s });
    m_table = new QTableView(this);
    m_table->setObjectName(u"lotsTable"_s);
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 0, the product, takes the width the other columns leave; this must follow the call
    // above, which sets the mode of all sections.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    frame.body()->addWidget(m_table, 1);

    auto* close = new QPushButton(u"Cerrar"_s, this);
    close->setObjectName(u"closeButton"_s);
    close->setDefault(true);
    close->setMinimumHeight(theme.px(36));
    frame.buttons()->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // Needs m_model, so it runs after the model is created.
    setAllocations({});
    close->setFocus(Qt::OtherFocusReason);
}

void LotsToDeliverDialog::setAllocations(const QMap<QString, LotAllocation>& allocations)
{
    m_rows = lotsToDeliverRows(m_lines, allocations);
    // Removes the old rows but keeps the header labels, which clear() would drop as well.
    m_model->setRowCount(0);
    for (const LotsToDeliverRow& row : std::as_const(m_rows)) {
        QList<QStandardItem*> cells;
        for (const QString& text : { row.producto, row.cantidad, row.lote, row.entregar, row.vence })
            cells << new QStandardItem(text);
        cells.at(1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells.at(3)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The model takes ownership of the cells.
        m_model->appendRow(cells);
    }
}

} // namespace talmir::pos::gui
