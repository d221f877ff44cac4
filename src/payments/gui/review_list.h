#pragma once

#include "ui/row_list_model.h"

#include <QWidget>

#include <functional>

namespace talmir::ui {
class RowWidgetView;
}

namespace talmir::payments {

// A send whose outcome is not known, as the review list shows it: its warning and the button that asks again.
struct ReviewRow
{
    QString id; // the send's client UUID
    QString text;
    QString action;

    friend bool operator==(const ReviewRow&, const ReviewRow&) = default;
};

class ReviewRowsModel final : public ui::RowListModel<ReviewRow>
{
public:
    using RowListModel::RowListModel;

    void setRows(const QList<ReviewRow>& rows);
    QVariant data(const QModelIndex& index, int role) const override;
};

// The sends to review, one warning box and its "reviewButton" each, kept in place across refreshes so that
// the cashier stays on a button while the form refreshes. `onReview` gets the send's id.
//
// Children: "reviewList" (the model's view), and per row a warning notice box and "reviewButton".
class ReviewList : public QWidget
{
public:
    ReviewList(std::function<void(const QString& id)> onReview, QWidget* parent = nullptr);

    void setRows(const QList<ReviewRow>& rows);
    bool isEmpty() const { return m_model->rowCount() == 0; }
    void setButtonsEnabled(bool enabled);
    ReviewRowsModel* model() const { return m_model; }

private:
    ReviewRowsModel* m_model;
    ui::RowWidgetView* m_view;
    bool m_enabled = true;
};

} // namespace talmir::payments
