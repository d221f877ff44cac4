/*
 * Builds a list widget in which bills are marked by click or Space, with optional heading and
 * search field. BillChoice holds the state; BillListModel is only a flat picture of it, rebuilt by
 * render() after a change of bills, marks or search text. A click or Space goes through toggle(),
 * which asks BillChoice for the new list of ids, stores it with setChosen() and then emits
 * changed(). setBills() and setChosen() called from outside redraw without emitting.
 */
#include "payments/gui/bill_chooser.h"

#include "ui/plain_text.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// The groups and bills as one flat list: a heading row per denomination (not selectable), then its bills.
class BillListModel : public QAbstractListModel
{
public:
    static constexpr int BillIdRole = Qt::UserRole + 1;

    BillListModel(const ui::Theme& theme, QObject* parent)
        : QAbstractListModel(parent)
        , m_theme(theme)
    { }

    void setGroups(const QList<BillChoice::Group>& groups)
    {
        beginResetModel();
        m_rows.clear();
        for (const BillChoice::Group& group : groups) {
            // The empty id sets a heading apart for toggle(), which ignores such rows. Two groups
            // with 2 and 1 bills give headings at rows 0 and 3 and bills at rows 1, 2 and 4.
            m_rows.append({ true, group.title, QString(), false });
            for (const BillChoice::Row& row : group.rows)
                m_rows.append({ false, row.label, row.id, row.chosen });
        }
        endResetModel();
    }

    int rowOf(const QString& billId) const
    {
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (!m_rows.at(i).heading && m_rows.at(i).id == billId)
                return static_cast<int>(i);
        }
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list has no children, so a valid parent must report zero rows.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row& row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.text;
        case Qt::CheckStateRole:
            // An empty QVariant draws no check box on a heading. The box only displays the mark:
            // flags() leaves out ItemIsUserCheckable, so the view does not change it by itself.
            return row.heading ? QVariant() : QVariant(row.chosen ? Qt::Checked : Qt::Unchecked);
        case Qt::FontRole:
            return row.heading ? QVariant(m_theme.font(ui::TextStyle::Subtitle2)) : QVariant(m_theme.monoFont(14));
        case Qt::ForegroundRole:
            return row.heading ? QVariant(m_theme.colors.textSecondary) : QVariant();
        case BillIdRole:
            return row.id;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Without flags a heading can be neither selected nor reached with the arrow keys, and
        // render() relies on this to find the first bill.
        if (!index.isValid() || index.row() >= m_rows.size() || m_rows.at(index.row()).heading)
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

private:
    struct Row
    {
        bool heading = false;
        QString text;
        QString id;
        bool chosen = false;
    };

    // Held by reference, so the theme must outlive the model; data() reads it on each font or
    // colour request.
    const ui::Theme& m_theme;
    QList<Row> m_rows;
};

BillChooser::BillChooser(const ui::Theme& theme, Options options, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_options(options)
    , m_choice({}, {}, {})
{
    setObjectName(u"billChooser"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget;
    outer->addWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (!options.sinEncabezado) {
        auto* header = new QHBoxLayout;
        m_heading = ui::plainLabel(BILL_CHOOSER_HEADING);
        m_heading->setObjectName(u"billChooserHeading"_s);
        m_heading->setFont(theme.font(ui::TextStyle::Overline));
        header->addWidget(m_heading);
        header->addStretch(1);
        m_chip = ui::plainLabel(QString());
        m_chip->setObjectName(u"billChooserChip"_s);
        m_chip->setProperty("chip", u"soft"_s);
        header->addWidget(m_chip);
        column->addLayout(header);
    }
    if (options.conBuscador) {
        m_search = new QLineEdit;
        m_search->setObjectName(u"billSearch"_s);
        m_search->setPlaceholderText(BILL_CHOOSER_SEARCH);
        m_search->setClearButtonEnabled(true);
        // The filter on the field and the one on the list both end in eventFilter(), which sees
        // their keys before they do.
        m_search->installEventFilter(this);
        connect(m_search, &QLineEdit::textChanged, this, &BillChooser::render);
        column->addWidget(m_search);
    }

    m_model = new BillListModel(theme, this);
    m_list = new QListView;
    m_list->setObjectName(u"billList"_s);
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(2);
    m_list->setMinimumHeight(220);
    m_list->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, &BillChooser::toggle);
    column->addWidget(m_list, 1);

    m_footer = ui::plainLabel(QString());
    m_footer->setObjectName(u"billChooserFooter"_s);
    m_footer->setWordWrap(true);
    m_footer->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(m_footer, u"secondary"_s);
    column->addWidget(m_footer);

    setFocusProxy(m_search ? static_cast<QWidget*>(m_search) : m_list);
    // Needs the list, model and footer created above, since render() uses them without a null
    // check; only the chip and the search field may be absent.
    render();
}

void BillChooser::setBills(
    const QList<double>& denominaciones, const QList<data::DrawerBill>& enGaveta, const QStringList& elegidos)
{
    m_choice = BillChoice(denominaciones, enGaveta, elegidos);
    render();
}

void BillChooser::setChosen(const QStringList& elegidos)
{
    // The comparison depends on order: the same ids in another order still rebuild the list.
    if (elegidos == m_choice.chosen())
        return;
    m_choice = BillChoice(m_choice.denominations(), m_choice.drawer(), elegidos);
    render();
}

void BillChooser::render()
{
    const bool shown = m_choice.hasCandidates();
    // Visibility follows the choice and not the search text, so a search without matches does not
    // hide the field being typed in.
    m_body->setVisible(shown);
    if (m_chip) {
        ui::setPlainText(m_chip, m_choice.chipText());
        m_chip->setProperty("color", m_choice.allIdentified() ? u"success"_s : u"default"_s);
        // A style sheet rule that depends on a property is not evaluated again when the property
        // changes; repolishing applies the new colour.
        m_chip->style()->unpolish(m_chip);
        m_chip->style()->polish(m_chip);
    }
    ui::setPlainText(m_footer, m_choice.footerText());

    // Read before setGroups(), because the model reset clears the view's current index. The id,
    // unlike the row number, still finds the bill after filtering.
    const QString current = m_list->currentIndex().data(BillListModel::BillIdRole).toString();
    m_model->setGroups(m_choice.groups(m_search ? m_search->text() : QString()));
    int row = m_model->rowOf(current);
    if (row < 0) {
        // The first bill, so that Space works at once.
        for (int i = 0; i < m_model->rowCount() && row < 0; ++i) {
            if (m_model->flags(m_model->index(i)) & Qt::ItemIsEnabled)
                row = i;
        }
    }
    // With no bill listed, row stays -1 and there is no current index; Space then reaches toggle()
    // with an invalid index, which yields an empty id and does nothing.
    if (row >= 0)
        m_list->setCurrentIndex(m_model->index(row));
}

void BillChooser::toggle(const QModelIndex& index)
{
    // The id is taken out first, as setChosen() can reset the model and leave the index stale.
    const QString id = index.data(BillListModel::BillIdRole).toString();
    if (id.isEmpty())
        return;
    const QStringList next = m_choice.toggled(id);
    setChosen(next);
    // Emitted after the new marks are stored, so a listener that reads choice() already sees them.
    emit changed(next);
}

bool BillChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Space marks; Enter is left to the dialog around (its "Listo").
        if (watched == m_list && key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_Space) {
            toggle(m_list->currentIndex());
            return true;
        }
        // Without a search field m_search is null and matches no watched object. render() has
        // already made a bill current if one is listed, so Space can mark it right after Down.
        if (watched == m_search && key->key() == Qt::Key_Down) {
            m_list->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::payments
