/*
 * Shows the pending sends as a list of warning boxes, each with a button that hands its send's id
 * to the callback. Rows enter through setRows, the model matches them by id, and the view calls
 * one function to build an entry and another to fill it from the model. The enabled state is kept
 * here because entries can be filled after it was set.
 */
#include "payments/gui/review_list.h"

#include "payments/gui/form_fields.h"
#include "ui/notice_box.h"
#include "ui/row_widget_view.h"

#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

void ReviewRowsModel::setRows(const QList<ReviewRow>& rows)
{
    // The id is a row's identity, so a changed text or action under the same id updates that row
    // instead of making a new one.
    syncRows(rows, [](const ReviewRow& row) { return row.id; });
}

QVariant ReviewRowsModel::data(const QModelIndex& index, int role) const
{
    const ReviewRow* row = rowAt(index);
    if (!row || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return row->text;
}

ReviewList::ReviewList(std::function<void(const QString& id)> onReview, QWidget* parent)
    : QWidget(parent)
    , m_model(new ReviewRowsModel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new ui::RowWidgetView(
        [onReview](QWidget* parent) {
            auto* entry = new QWidget(parent);
            auto* entryColumn = new QVBoxLayout(entry);
            entryColumn->setSpacing(4);
            entryColumn->addWidget(ui::noticeBox(u"warning"_s, QString(), QString(), entry));
            auto* action = button(u"reviewButton"_s, QString(), false, entry);
            entryColumn->addWidget(action, 0, Qt::AlignLeft);
            // The id is read from the entry at the click, not captured, because filling the entry
            // again can change the send it stands for.
            QObject::connect(action, &QPushButton::clicked, entry, [entry, onReview] {
                if (onReview)
                    onReview(entry->property("sendId").toString());
            });
            return entry;
        },
        [this](QWidget* entry, const QModelIndex& index) {
            const ReviewRow& row = m_model->rows().at(index.row());
            entry->setProperty("sendId", row.id);
            ui::setNotice(entry->findChild<QFrame*>(u"notice"_s), u"warning"_s, QString(), row.text);
            auto* action = entry->findChild<QPushButton*>(u"reviewButton"_s);
            action->setText(row.action);
            // Without this, an entry filled while the buttons are off would show an active one.
            action->setEnabled(m_enabled);
            // The gap to the next send is the row's own: the list has none.
            entry->layout()->setContentsMargins(0, 0, 0, index.row() < m_model->rowCount() - 1 ? 6 : 0);
        },
        this);
    m_view->setObjectName(u"reviewList"_s);
    m_view->setModel(m_model);
    column->addWidget(m_view);
}

void ReviewList::setRows(const QList<ReviewRow>& rows)
{
    m_model->setRows(rows);
}

void ReviewList::setButtonsEnabled(bool enabled)
{
    m_enabled = enabled;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // A row may have no widget yet; it takes m_enabled when it is filled.
        if (QWidget* entry = m_view->rowWidget(row))
            entry->findChild<QPushButton*>(u"reviewButton"_s)->setEnabled(enabled);
    }
}

} // namespace talmir::payments
