/*
 * Feeds two kinds of list, sales matched by a search and notes waiting to be printed, to one
 * delegate that draws both. The models answer the same set of roles, and a role left empty makes
 * the delegate skip that part of the row, so a sale shows no lead chip, warning or button.
 * PendingNotesModel also holds the paired serial and the printing flag, from which it derives
 * whether a note's button is enabled. The delegate only draws; buttonRect() gives the button's
 * place to paint() and to whoever has to match a click against it.
 */
#include "fiscal/gui/note_rows.h"

#include "fiscal/note_texts.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// Inset at both ends of a row, and also the gap after the lead chip and before the button; paint()
// and buttonRect() have to share it.
constexpr int kPadding = 14;

} // namespace

void SaleMatchesModel::setMatches(const QList<SaleSearchMatch>& matches)
{
    beginResetModel();
    m_matches = matches;
    endResetModel();
}

int SaleMatchesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_matches.size());
}

QVariant SaleMatchesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_matches.size())
        return {};
    const SaleSearchMatch& match = m_matches.at(index.row());
    switch (role) {
    case TitleRole:
        return describeSaleMatch(match);
    case DetailRole:
        return saleMatchLine(match);
    case ChipsRole:
        return saleMatchChips(match);
    case IdRole:
        return match.id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return describeSaleMatch(match) + u" · "_s + saleMatchLine(match);
    default:
        return {};
    }
}

void PendingNotesModel::setNotes(const QList<PendingNote>& notes, const std::optional<QString>& pairedSerial)
{
    beginResetModel();
    m_notes = notes;
    m_paired = pairedSerial;
    endResetModel();
}

void PendingNotesModel::remove(const QString& noteId)
{
    // An id that is no longer listed is ignored, since beginRemoveRows() needs a real row.
    const int row = rowOf(noteId);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_notes.removeAt(row);
    endRemoveRows();
}

void PendingNotesModel::setPrinting(bool printing)
{
    m_printing = printing;
    // Only the enabled state depends on the flag, so one role is announced. With no notes,
    // index(-1) would be invalid, hence the check.
    if (!m_notes.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), { ButtonEnabledRole });
}

int PendingNotesModel::rowOf(const QString& noteId) const
{
    for (qsizetype i = 0; i < m_notes.size(); ++i) {
        if (m_notes.at(i).id == noteId)
            return static_cast<int>(i);
    }
    return -1;
}

int PendingNotesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_notes.size());
}

QVariant PendingNotesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_notes.size())
        return {};
    const PendingNote& note = m_notes.at(index.row());
    const bool contingency = isContingencyNote(note);
    const bool elsewhere = isOfAnotherMachine(note, m_paired);
    switch (role) {
    case LeadChipRole:
        return pendingNoteChip(note);
    case TitleRole:
        return pendingNoteTitle(note);
    case DetailRole:
        return pendingNoteDetail(note);
    case ChipsRole:
        // The machine chip explains a disabled print button; a contingency note isn't printed from
        // here, so it gets the warning text instead.
        return !contingency && elsewhere ? QStringList { u"Solo en máquina "_s + note.affectedMachineSerial }
                                         : QStringList {};
    case WarningRole:
        return contingency ? CONTINGENCY_NOTE_TEXT : QString();
    case ButtonRole:
        return contingency ? u"Registrar en formato"_s : u"Imprimir"_s;
    case ButtonEnabledRole:
        // A contingency note stays enabled even while another prints. For the rest both conditions
        // count: with printing on, or with a note of another machine, the button is off.
        return contingency || (!m_printing && !elsewhere);
    case IdRole:
        return note.id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return pendingNoteChip(note) + u" · "_s + pendingNoteTitle(note) + u" · "_s + pendingNoteDetail(note);
    default:
        return {};
    }
}

NoteRowDelegate::NoteRowDelegate(const ui::Theme& theme, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
{ }

QSize NoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool warning = !index.data(WarningRole).toString().isEmpty();
    // The heights match the fixed offsets in paint(): 62 holds the two text lines and 96 adds the
    // warning box. Changing one side means changing the other.
    return { option.rect.width(), m_theme.px(warning ? 96 : 62) };
}

QRect NoteRowDelegate::buttonRect(const QRect& row, const QModelIndex& index) const
{
    const QString label = index.data(ButtonRole).toString();
    if (label.isEmpty())
        return {};
    const QFont font = m_theme.font(ui::TextStyle::Button);
    const int width = QFontMetrics(font).horizontalAdvance(label) + m_theme.px(28);
    const int height = m_theme.px(32);
    // Centred on 31, half of the 62 high row, so a warning below doesn't move the button. At a
    // scale of 1 the top is 31 - 16 = 15 below the row's top.
    const int top = row.top() + m_theme.px(31) - height / 2;
    return { row.right() - kPadding - width, top, width, height };
}

void NoteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ui::ThemeColors& c = m_theme.colors;
    // The painter is shared with the view's other rows, so pen, font and render hint are put back
    // at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool current = option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected;
    if (current)
        painter->fillRect(row, c.actionSelected);
    // The last row gets no divider.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(c.divider);
        painter->drawLine(row.bottomLeft(), row.bottomRight());
    }

    const int lineTop = row.top() + m_theme.px(8);
    const int lineHeight = m_theme.px(23);
    int x = row.left() + kPadding;
    const auto chip
        = [&](const QString& text, int left, int centerY, const QColor& fill, const QColor& ink, const QFont& font) {
              const QFontMetrics metrics(font);
              const QRect box(
                  left, centerY - m_theme.px(11), metrics.horizontalAdvance(text) + m_theme.px(16), m_theme.px(22));
              QPainterPath path;
              path.addRoundedRect(box, 8, 8);
              painter->fillPath(path, fill);
              painter->setPen(ink);
              painter->setFont(font);
              painter->drawText(box, Qt::AlignCenter, text);
              // The right edge is returned so that the title can start after the lead chip.
              return box.right();
          };

    const QString lead = index.data(LeadChipRole).toString();
    if (!lead.isEmpty()) {
        QColor soft = c.info.main;
        soft.setAlphaF(0.16);
        x = chip(lead, x, row.top() + m_theme.px(31), soft, c.info.dark, m_theme.monoFont(13, QFont::DemiBold))
            + kPadding;
    }

    const QRect button = buttonRect(row, index);
    int right = (button.isEmpty() ? row.right() - kPadding : button.left() - kPadding);
    const QFont chipFont = m_theme.font(ui::TextStyle::Caption);
    const QStringList chips = index.data(ChipsRole).toStringList();
    // Laid out from the right edge inwards, last chip first, so that they read in list order. With
    // right at 500 and chips 60 and 40 wide, the second starts at 460, right becomes 454, the
    // first starts at 394 and right ends at 388, where the title has to stop.
    for (auto it = chips.crbegin(); it != chips.crend(); ++it) {
        const int width = QFontMetrics(chipFont).horizontalAdvance(*it) + m_theme.px(16);
        QColor soft = c.grey(500);
        soft.setAlphaF(0.16);
        chip(*it, right - width, lineTop + lineHeight / 2, soft, c.textSecondary, chipFont);
        right -= width + m_theme.px(6);
    }

    // A narrow row with many chips can leave less than nothing, so the width is held at zero.
    const int width = std::max(0, right - x);
    QFont titleFont = m_theme.font(ui::TextStyle::Subtitle2);
    painter->setFont(titleFont);
    painter->setPen(c.textPrimary);
    painter->drawText(QRect(x, lineTop, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(index.data(TitleRole).toString(), Qt::ElideRight, width));
    // The small chips sit on the title's line only, so the detail line runs on below them up to
    // the button.
    const int detailWidth = std::max(0, (button.isEmpty() ? row.right() - kPadding : button.left() - kPadding) - x);
    QFont detailFont = m_theme.font(ui::TextStyle::Body2);
    painter->setFont(detailFont);
    painter->setPen(c.textSecondary);
    painter->drawText(QRect(x, lineTop + lineHeight, detailWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(detailFont).elidedText(index.data(DetailRole).toString(), Qt::ElideRight, detailWidth));

    const QString warning = index.data(WarningRole).toString();
    if (!warning.isEmpty()) {
        // At a scale of 1 the box starts at 8 + 2 * 23 + 4 = 58 and is 30 high, so it ends at 88
        // and leaves 8 free in the 96 that sizeHint() asks for.
        const QRect box(row.left() + kPadding, lineTop + 2 * lineHeight + m_theme.px(4), row.width() - 2 * kPadding,
            m_theme.px(30));
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        QColor soft = c.warning.main;
        soft.setAlphaF(0.14);
        painter->fillPath(path, soft);
        QFont font = m_theme.font(ui::TextStyle::Caption);
        painter->setFont(font);
        painter->setPen(c.warning.darker);
        painter->drawText(box.adjusted(m_theme.px(8), 0, -m_theme.px(8), 0),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, warning);
    }

    if (!button.isEmpty()) {
        const bool enabled = index.data(ButtonEnabledRole).toBool();
        QPainterPath path;
        path.addRoundedRect(button, 8, 8);
        // A disabled button keeps its grey even on the current row; the darker primary marks only
        // an enabled one there.
        painter->fillPath(path, !enabled ? c.actionDisabledBackground : current ? c.primary.dark : c.primary.main);
        painter->setPen(enabled ? c.primary.contrastText : c.textDisabled);
        painter->setFont(m_theme.font(ui::TextStyle::Button));
        painter->drawText(button, Qt::AlignCenter, index.data(ButtonRole).toString());
    }
    painter->restore();
}

} // namespace talmir::fiscal
