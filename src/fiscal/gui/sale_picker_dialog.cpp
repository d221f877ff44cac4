/*
 * Lists the sales that matched one number and reports the id of the one picked. A click and the
 * Enter key both lead to pick(), which emits chosen and then accepts the dialog. The event filter
 * is there to catch Enter before the list view handles it.
 */
#include "fiscal/gui/sale_picker_dialog.h"

#include "fiscal/gui/note_dialog_parts.h"
#include "fiscal/gui/note_rows.h"
#include "fiscal/note_texts.h"
#include "ui/notice_box.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

SalePickerDialog::SalePickerDialog(
    const QString& number, const QList<SaleSearchMatch>& matches, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"salePickerDialog"_s);
    setWindowTitle(u"¿Cuál venta?"_s);
    setModal(true);
    setFixedWidth(theme.px(680));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);
    column->addLayout(dialogHeading(u"¿Cuál venta?"_s, u"pos:search"_s, theme, this));
    column->addWidget(ui::noticeBox(u"warning"_s, QString(), salePickerWarning(number, matches.size()), this));

    m_model = new SaleMatchesModel(this);
    m_model->setMatches(matches);
    m_list = new QListView(this);
    m_list->setObjectName(u"saleList"_s);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NoteRowDelegate(theme, this));
    m_list->setProperty("paper", u"outlined"_s);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for up to five rows, and further ones scroll. If theme.px(62) gives 62, three matches
    // make 3 * 62 + 4 = 190 pixels and eight make 5 * 62 + 4 = 314.
    m_list->setFixedHeight(std::min<int>(static_cast<int>(matches.size()), 5) * theme.px(62) + 4);
    m_list->installEventFilter(this);
    column->addWidget(m_list);
    connect(m_list, &QListView::clicked, this, &SalePickerDialog::pick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // With the first row current, Enter works at once without moving the selection. With no
    // matches the current index stays invalid, and pick() ignores it.
    if (!matches.isEmpty())
        m_list->setCurrentIndex(m_model->index(0));
    m_list->setFocus();
}

void SalePickerDialog::pick(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The id goes out before accept(), so a directly connected listener has it by the time exec()
    // returns or accepted is emitted.
    emit chosen(index.data(IdRole).toString());
    accept();
}

bool SalePickerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            pick(m_list->currentIndex());
            // Consumed even when no row was current, so the list view does not act on the same
            // key.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::fiscal
