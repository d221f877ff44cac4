/*
 * Fills a picker of in-stock alternatives and a reservation form whose work runs in coroutines.
 * The picker begins in a searching state; its caller later supplies rows or reports failure, and a
 * chosen row is copied before the dialog accepts. The form keeps the available quantity, whether
 * the name is known, a lookup number and a saving flag, and redraws itself from them through one
 * refresh step. Stock reload, customer lookup and reservation each wait on a callback from the
 * caller. After each wait the code first checks that the dialog still exists, because it may have
 * been closed meanwhile.
 */
#include "pos/gui/other_branch_dialogs.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "documents/identity_document.h"
#include "ui/plain_text.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

QString qty(double value)
{
    return formatDecimal(value, 0, 3);
}

QString chargedPrice(const CatalogItem& item)
{
    return formatUsd(item.price);
}

// The label starts empty and without a parent; adding it to a layout is what gives it an owner.
QLabel* caption(const ui::Theme& theme, const QString& name)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme.font(ui::TextStyle::Caption));
    return label;
}

} // namespace

// The delegate reads whole rows through rows(), so data() serves just the name, which the view's
// type-to-search and accessibility need.
class AlternativesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset pair makes the view drop its old indexes and selection; swapping m_rows without it
    // would leave the view working with the former row count.
    void setRows(const QList<Alternative>& rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    const QList<Alternative>& rows() const { return m_rows; }
    // A flat list has no children, so a valid parent must report 0 rows.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Alternative& row = m_rows.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.item.name;
        return {};
    }

private:
    QList<Alternative> m_rows;
};

namespace {

// Name and price on the first line; laboratory, the kind of match, the prescription mark, the stock and
// the Bs value on the second.
class AlternativeDelegate : public QStyledItemDelegate
{
public:
    // Theme and model are held by reference, so both must stay alive for as long as the list can
    // paint.
    AlternativeDelegate(
        const ui::Theme& theme, const AlternativesModel& model, std::optional<double> rate, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_theme(theme)
        , m_model(model)
        , m_rate(rate)
    { }

    // Each row is 54 high whatever its content, which is what lets the list use uniform item
    // sizes. paint() lays out its two lines for this height: 42 remain inside the 6 px margins,
    // and the second line ends at 22 + 18 = 40.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return { option.rect.width(), 54 };
    }

    // The view shares one painter between rows, so the pen and font changes are kept between
    // save() and restore().
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Alternative& row = m_model.rows().at(index.row());
        const ui::ThemeColors& colors = m_theme.colors;
        painter->save();
        const bool current = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
        painter->fillRect(option.rect, current ? colors.primary.lighter : colors.paper);
        painter->setPen(colors.divider);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // For a row 560 wide, inner is 560 - 24 = 536: the right column takes 140 and the left
        // texts get 396. Longer left texts are elided to that width, so they do not run into the
        // prices.
        const QRect inner = option.rect.adjusted(12, 6, -12, -6);
        const int right = 140;
        const QFont title = m_theme.font(ui::TextStyle::Subtitle2);
        const QFont small = m_theme.font(ui::TextStyle::Caption);
        painter->setFont(title);
        painter->setPen(colors.textPrimary);
        painter->drawText(QRect(inner.left(), inner.top(), inner.width() - right, 20), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(title).elidedText(row.item.name, Qt::ElideRight, inner.width() - right));
        painter->setFont(m_theme.monoFont(14, QFont::Bold));
        painter->drawText(QRect(inner.right() - right, inner.top(), right, 20), Qt::AlignRight | Qt::AlignVCenter,
            chargedPrice(row.item));

        // Laboratory and prescription mark appear only when they apply; the kind of match and the
        // stock are always listed. Elision cuts from the right, so on a narrow row the stock is
        // the first to go.
        QStringList parts;
        if (!row.item.lab.isEmpty())
            parts << row.item.lab;
        parts << (row.sameIngredient ? u"Mismo principio activo"_s : u"Misma acción"_s);
        if (row.item.requiresRx)
            parts << u"Requiere récipe"_s;
        parts << u"Stock "_s + qty(row.item.stock);
        painter->setFont(small);
        painter->setPen(row.sameIngredient ? colors.success.darker : colors.info.darker);
        painter->drawText(QRect(inner.left(), inner.top() + 22, inner.width() - right, 18),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(small).elidedText(parts.join(u" · "_s), Qt::ElideRight, inner.width() - right));
        painter->setPen(colors.textSecondary);
        painter->setFont(m_theme.monoFont(11));
        // The rate may be absent; the optional is handed on as it is, and the formatter decides
        // what to show without one.
        painter->drawText(QRect(inner.right() - right, inner.top() + 22, right, 18), Qt::AlignRight | Qt::AlignVCenter,
            formatUsdAsBs(row.item.price, m_rate));
        painter->restore();
    }

private:
    const ui::Theme& m_theme;
    const AlternativesModel& m_model;
    std::optional<double> m_rate;
};

} // namespace

// Opens before the results are known: the state text is visible and the list hidden until
// setAlternatives() or setFailed() is called.
AlternativesDialog::AlternativesDialog(
    const CatalogItem& product, std::optional<double> rate, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"alternativesDialog"_s);
    setWindowTitle(u"Alternativas"_s);
    setMinimumSize(560, 420);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    QString heading = u"Alternativas para "_s + product.name;
    if (!product.activo.isEmpty())
        heading += u" · "_s + product.activo;
    auto* title = ui::plainLabel(heading);
    title->setObjectName(u"alternativesTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    title->setWordWrap(true);
    column->addWidget(title);
    m_state = ui::plainLabel(u"Buscando alternativas…"_s);
    m_state->setObjectName(u"alternativesState"_s);
    m_state->setWordWrap(true);
    m_state->setAlignment(Qt::AlignCenter);
    column->addWidget(m_state);
    m_model = new AlternativesModel(this);
    m_list = new QListView;
    m_list->setObjectName(u"alternativesList"_s);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AlternativeDelegate(theme, *m_model, rate, m_list));
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->hide();
    column->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(u"Cerrar"_s);
    close->setObjectName(u"closeButton"_s);
    // An auto-default Close could become the dialog's default button and answer the Enter that is
    // meant for the list.
    close->setAutoDefault(false);
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // A single click arrives as clicked and Enter as activated; both end in pick(), so mouse and
    // keyboard choose by the same rule.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) { pick(index.row()); });
    close->setFocus();
}

AlternativesDialog::~AlternativesDialog() = default;

// Shows either the list or the message, never both. It may be called again: the new rows replace
// the old ones and the first becomes current.
void AlternativesDialog::setAlternatives(const QList<Alternative>& alternatives)
{
    m_model->setRows(alternatives);
    const bool any = !alternatives.isEmpty();
    ui::setPlainText(m_state,
        any ? QString() : u"No hay alternativas en stock con el mismo principio activo o acción terapéutica."_s);
    m_state->setVisible(!any);
    m_list->setVisible(any);
    if (any) {
        // The arrows and Enter work at once.
        m_list->setCurrentIndex(m_model->index(0));
        m_list->setFocus();
    }
}

// The rows are emptied as well as hidden, so nothing from an earlier result can still be picked.
void AlternativesDialog::setFailed()
{
    m_model->setRows({});
    ui::setPlainText(m_state, u"No se pudieron cargar las alternativas."_s);
    m_state->show();
    m_list->hide();
}

// The item is copied into m_picked before accept(), so the caller can read it once the dialog has
// closed. A row outside the model changes nothing and leaves the dialog open; closing without a
// pick leaves m_picked empty.
void AlternativesDialog::pick(int row)
{
    if (row < 0 || row >= m_model->rows().size())
        return;
    m_picked = m_model->rows().at(row).item;
    accept();
}

// m_available is read from m_target, not from the parameter, which has already been moved from.
// This depends on m_target being declared before m_available in the class.
ReservationDialog::ReservationDialog(ReservationTarget target, const std::optional<PosCustomer>& customer,
    ReservationDeps deps, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_target(std::move(target))
    , m_deps(std::move(deps))
    , m_available(m_target.branch.quantity)
{
    setObjectName(u"reservationDialog"_s);
    const QString branch = m_target.branch.branchName;
    setWindowTitle(u"Reservar en "_s + branch);
    setMinimumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* title = ui::plainLabel(u"Reservar en "_s + branch);
    title->setObjectName(u"reservationTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    m_line = ui::plainLabel(QString());
    m_line->setObjectName(u"reservationLine"_s);
    m_line->setWordWrap(true);
    column->addWidget(m_line);
    auto* note = ui::plainLabel(u"Aparta el stock en %1; esa sucursal la verá en sus Reservas y la venderá al "
                                "cliente. Vence en 24 h."_s.arg(branch));
    note->setObjectName(u"reservationNote"_s);
    note->setWordWrap(true);
    note->setProperty("box", u"info"_s);
    column->addWidget(note);

    // Adds a label and its edit to the column and returns the edit. The local caption hides the
    // function of that name inside this lambda only; further down, caption() is the function
    // again.
    const auto field = [&](const QString& label, const QString& name) {
        auto* caption = ui::plainLabel(label);
        caption->setFont(theme.font(ui::TextStyle::Subtitle2));
        column->addWidget(caption);
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        caption->setBuddy(edit);
        column->addWidget(edit);
        return edit;
    };
    m_quantity = field(u"Cantidad a reservar"_s, u"quantityField"_s);
    // Up to six digits can be typed, so 999999 is the highest entry. An empty field also passes
    // the validator, which is why submit() checks the text again.
    m_quantity->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,6}"_s), m_quantity));
    m_quantity->setText(u"1"_s);
    m_document = field(u"Cédula del cliente"_s, u"documentField"_s);
    m_document->setPlaceholderText(u"V-12345678"_s);
    m_name = field(u"Nombre del cliente"_s, u"nameField"_s);
    m_hint = caption(theme, u"customerHint"_s);
    column->addWidget(m_hint);
    m_error = caption(theme, u"reservationError"_s);
    ui::setTone(m_error, u"error-strong"_s);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_reserve = new QPushButton(u"Reservar"_s);
    m_reserve->setObjectName(u"reserveButton"_s);
    m_reserve->setDefault(true);
    m_reserve->setProperty("variant", u"contained"_s);
    m_reserve->setProperty("color", u"primary"_s);
    buttons->addWidget(m_reserve);
    column->addLayout(buttons);

    // Each edit restarts this single-shot timer, so one lookup follows a burst of typing: edits at
    // 0, 200 and 400 ms lead to a single lookup at about 750 ms.
    m_pause = new QTimer(this);
    m_pause->setSingleShot(true);
    m_pause->setInterval(kLookupPauseMs);
    connect(m_pause, &QTimer::timeout, this, [this] {
        // Named first: GCC 12 destroys a coroutine's by-value argument made from a temporary twice.
        const QString doc = m_document->text().trimmed();
        // The raised number is stored and passed on together. If this lookup gets 5 and the
        // document is then edited, m_lookup becomes 6 and the answer to 5 no longer counts.
        lookUp(doc, ++m_lookup);
    });
    // textEdited fires for the user's changes and not for setText(), so filling in the document
    // below neither clears the name nor starts a lookup by itself.
    connect(m_document, &QLineEdit::textEdited, this, [this] {
        // Another person: the name is theirs to find or type.
        ++m_lookup;
        // Only a name that came from a known customer is cleared; one typed by hand survives a
        // correction of the document.
        if (m_nameKnown) {
            m_nameKnown = false;
            m_name->clear();
        }
        ui::setPlainText(m_hint, QString());
        m_pause->start();
        refresh();
    });
    connect(m_cancel, &QPushButton::clicked, this, &ReservationDialog::reject);
    connect(m_reserve, &QPushButton::clicked, this, [this] { submit(); });

    // A customer with both id and name is taken as known without asking. With only a usable
    // document the timer is started by hand, and the lookup then runs as if the document had been
    // typed.
    if (customer && !customer->doc.isEmpty() && customer->doc != u"MOSTRADOR"_s) {
        m_document->setText(customer->doc);
        if (!customer->id.isEmpty() && !customer->name.isEmpty()) {
            m_name->setText(customer->name);
            m_nameKnown = true;
            ui::setPlainText(m_hint, u"Cliente existente"_s);
        } else {
            m_pause->start();
        }
    }
    setTabOrder(m_quantity, m_document);
    setTabOrder(m_document, m_name);
    setTabOrder(m_name, m_cancel);
    setTabOrder(m_cancel, m_reserve);
    refresh();
    m_quantity->setFocus();
    m_quantity->selectAll();
    // The coroutine runs up to its first wait and then returns here, so the dialog can open with
    // the given quantity and correct it later.
    reload();
}

ReservationDialog::~ReservationDialog()
{
    // Marks the dialog as gone for coroutines still waiting; when they resume they see it and
    // leave without touching members.
    m_liveness.end();
}

// Derives the stock line and the widgets' states from m_available, m_nameKnown and m_saving, so
// call it after changing one of them. A known name is read-only: to change it, the document has to
// change first.
void ReservationDialog::refresh()
{
    ui::setPlainText(
        m_line, u"%1 · disponible en %2: %3"_s.arg(m_target.productName, m_target.branch.branchName, qty(m_available)));
    m_name->setReadOnly(m_nameKnown);
    // The casts give the braced list a single element type, since it mixes line edits and buttons.
    for (QWidget* widget : { static_cast<QWidget*>(m_quantity), static_cast<QWidget*>(m_document),
             static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_reserve) })
        widget->setEnabled(!m_saving);
}

// Replaces the starting quantity with a fresh one. Without the callback the starting quantity
// stays, and submit() checks against whichever value is held at that moment.
QCoro::Task<> ReservationDialog::reload()
{
    if (!m_deps.reloadAvailable)
        co_return;
    // The watch lives in the coroutine's own frame, so it can still be asked after the dialog is
    // destroyed, when reading a member would be invalid.
    const auto watch = m_liveness.watch();
    const double now = co_await m_deps.reloadAvailable();
    if (watch.ended())
        co_return;
    m_available = now;
    refresh();
}

// The document is taken by value because the caller's string is gone by the time the coroutine
// resumes.
QCoro::Task<> ReservationDialog::lookUp(QString doc, quint64 generation)
{
    if (!m_deps.lookUp || doc.isEmpty())
        co_return;
    const auto watch = m_liveness.watch();
    ui::setPlainText(m_hint, u"Buscando…"_s);
    const auto found = co_await m_deps.lookUp(doc);
    // An answer for a document typed over meanwhile is dropped.
    if (watch.ended() || generation != m_lookup)
        co_return;
    // A record without a name counts as a new customer, leaving the field editable. A found name
    // overwrites whatever was typed during the wait.
    if (found && !found->name.isEmpty()) {
        m_name->setText(found->name);
        m_nameKnown = true;
        ui::setPlainText(m_hint, u"Cliente existente"_s);
    } else {
        ui::setPlainText(m_hint, u"Cliente nuevo: escriba el nombre"_s);
    }
    refresh();
}

// Empty text clears and hides the label without raising a notice; other text appears both in the
// dialog and as a six-second notice.
void ReservationDialog::showError(const QString& text)
{
    ui::setPlainText(m_error, text);
    m_error->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_deps.notices.error(text, 6s);
}

// Checks the input, locks the form, waits for the reservation, then either closes or unlocks for
// another try with the fields as they were.
QCoro::Task<> ReservationDialog::submit()
{
    if (m_saving)
        co_return;
    const QString doc = m_document->text().trimmed();
    const QString name = m_name->text().trimmed();
    if (const auto refusal = reservationRefusal(m_quantity->text(), m_available, doc, name)) {
        showError(*refusal);
        co_return;
    }
    if (!m_deps.reserve)
        co_return;
    // Dereferenced without a test, so it relies on reservationRefusal() having turned down any
    // text that gives no quantity.
    const double quantity = *reservationQuantity(m_quantity->text());
    const auto watch = m_liveness.watch();
    showError(QString());
    // Set before the wait, so a second Enter or click meanwhile returns at the top and cannot send
    // another reservation.
    m_saving = true;
    refresh();
    const ReservationOutcome outcome = co_await m_deps.reserve(quantity, doc, name);
    if (watch.ended())
        co_return;
    m_saving = false;
    refresh();
    // Reported before the outcome is examined, so the cashier learns of the reactivation even when
    // the reservation itself failed.
    if (outcome.reactivated)
        m_deps.notices.info(documents::MSG_CLIENTE_REACTIVADO, 6s);
    if (!outcome.ok) {
        showError(outcome.message);
        // Works only after the refresh() above, because a disabled button cannot take focus.
        m_reserve->setFocus();
        co_return;
    }
    m_deps.notices.success(outcome.message, 6s);
    accept();
}

// Cancel, Escape and the window's own close button all pass through here, so this one check covers
// them.
void ReservationDialog::reject()
{
    // While the reservation is being made, the dialog stays: its answer is still to come.
    if (m_saving)
        return;
    QDialog::reject();
}

// Enter in a field submits the form directly. During a save it goes to QDialog instead, which
// finds the default button disabled and does nothing.
void ReservationDialog::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_saving) {
        submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::pos::gui
