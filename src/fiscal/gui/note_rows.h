#pragma once

// The rows of the note dialogs' lists (sales found by number, notes waiting to be printed): a chip, a
// title, a detail line, small chips, an optional warning and an optional button, drawn by one delegate.

#include "fiscal/pending_notes.h"
#include "fiscal/sale_lookup.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

enum NoteRowRole {
    LeadChipRole = Qt::UserRole + 1, // "NC"; empty: none
    TitleRole,
    DetailRole,
    ChipsRole, // QStringList
    WarningRole, // a line under the row; empty: none
    ButtonRole, // the row's button; empty: none
    ButtonEnabledRole,
    IdRole,
};

// Sales one number matched, for the sale picker.
class SaleMatchesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setMatches(const QList<SaleSearchMatch>& matches);
    const SaleSearchMatch& match(int row) const { return m_matches.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SaleSearchMatch> m_matches;
};

// Notes waiting to be printed, with what this till can do with each.
class PendingNotesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setNotes(const QList<PendingNote>& notes, const std::optional<QString>& pairedSerial);
    void remove(const QString& noteId);
    // While one note prints, no other can be asked to.
    void setPrinting(bool printing);
    const PendingNote& note(int row) const { return m_notes.at(row); }
    int rowOf(const QString& noteId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<PendingNote> m_notes;
    std::optional<QString> m_paired;
    bool m_printing = false;
};

class NoteRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    NoteRowDelegate(const ui::Theme& theme, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the row's button is drawn; empty when the row has none.
    QRect buttonRect(const QRect& row, const QModelIndex& index) const;

private:
    const ui::Theme& m_theme;
};

} // namespace talmir::fiscal
