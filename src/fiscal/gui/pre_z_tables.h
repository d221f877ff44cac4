#pragma once

#include "fiscal/pre_z_reconciliation.h"

#include <QAbstractTableModel>
#include <QColor>

class QTableView;

namespace talmir::fiscal {

// The seven reconciliation rows: concept, "Sistema", "Máquina", "Dif.". A failing difference is red; one
// that matches only by the tolerance is in small type.
class ReconciliationRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ReconciliationRowsModel(QList<ReconciliationRow> rows, QColor failing, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<ReconciliationRow> m_rows;
    QColor m_failing;
};

// Lines of the sessions and media sections: label, detail, amount.
class PreZLinesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PreZLinesModel(QList<PreZLine> lines, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<PreZLine> m_lines;
};

// A read-only table as tall as its rows, without scroll bars or focus.
QTableView* fixedTable(QAbstractTableModel* model, bool header, QWidget* parent);

} // namespace talmir::fiscal
