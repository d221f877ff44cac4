#pragma once

// The float the last closing left: "El cierre anterior dejó $40 + €20 de fondo", when it was closed, and
// the bills one per row with an exclusive "Está" / "No está". Framed green when every answer is given
// (and a missing bill is explained), amber otherwise. Keyboard first: the arrows move along the bills,
// E (or Space) says it is there, N says it is not; "Están todos" answers every bill at once.
//
// Widgets by name: "floatTitle", "floatClosedAt", "allPresentButton", "floatTable", "missingNote",
// "floatProblems".

#include "cash/pending_float.h"

#include <QAbstractTableModel>
#include <QTimeZone>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

// The float bills and their answers: bill, serial, "Está", "No está" (the last two checkable, exclusive).
class FloatBillsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { BillColumn, SerialColumn, PresentColumn, MissingColumn, ColumnCount };

    explicit FloatBillsModel(QObject* parent = nullptr);

    void setFloat(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers);
    const FloatAnswers& answers() const { return m_answers; }
    void setAnswer(int row, const QString& answer);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void answered(const QString& billId, const QString& answer);

private:
    QList<PendingFloatBill> m_fondo;
    FloatAnswers m_answers;
};

class PendingFloatPanel : public QWidget
{
    Q_OBJECT

public:
    PendingFloatPanel(const ui::Theme& theme, QWidget* parent = nullptr);

    void setFloat(const QList<PendingFloatBill>& fondo, const QTimeZone& zone = QTimeZone::systemTimeZone());
    const QList<PendingFloatBill>& fondo() const { return m_fondo; }
    const FloatAnswers& answers() const { return m_model->answers(); }
    QString note() const;
    QStringList problems() const;
    QTableView* table() const { return m_table; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QList<PendingFloatBill> m_fondo;
    FloatBillsModel* m_model;
    QFrame* m_frame;
    QLabel* m_title;
    QLabel* m_closedAt;
    QPushButton* m_allPresent;
    QTableView* m_table;
    QLabel* m_noteLabel;
    QLineEdit* m_note;
    QLabel* m_problems;
};

} // namespace talmir::cash
